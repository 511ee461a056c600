// decode-bench [--quick] [--runs N] [--size WxH]
//
// Decoding speed and quality of the RAW filter on a synthetic DNG, all in one run so the
// ratios hold on a busy machine:
//   - a full-colour source (default 6000x4000, 24 MP) with a photograph's statistics
//     (detail at every scale, slowly changing colours, hard edges) is written as a
//     16-bit Bayer DNG;
//   - "full" and "half": the RAW filter's full-size and half-size decodes of that file
//     with the camera's default settings (RawFilter::create + outputImage), and the
//     full-size decode without noise reduction and sharpening, and the full-size decode
//     with the sensor data unpacked by LibRaw (on one core) instead of read in parallel;
//   - "unpack": the sensor data alone, read in parallel and unpacked by LibRaw;
//   - "dcraw_emu": LibRaw's own command-line decoder with its default AHD interpolation
//     on the same file (output to /dev/null), when it is installed; otherwise the
//     comparison is skipped with a message;
//   - "chain": the decoded image developed by a few per-pixel stages and a blur and
//     rendered to display bytes;
//   - PSNR of our demosaicking against the source, next to plain bilinear
//     interpolation of the same mosaic.
// Prints the median of each and the ratios full / dcraw_emu, half / dcraw_emu.
// --quick: 1200x800 and two timed runs, for smoke tests.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <tbb/parallel_for.h>

#include "DngWriter.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/Raw/Demosaic.h"
#include "Platform/ImageIO/RawSource.h"
#include "Platform/Raw/RawFilter.h"
#include "Platform/Raw/UncompressedMosaic.h"

extern char** environ;

using namespace vesk;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Smooth value noise: a hash per lattice point, interpolated with a smoothstep.
double valueNoise(double x, double y, int seed) {
    auto hash = [seed](int i, int j) {
        std::uint32_t h = std::uint32_t(i) * 73856093u ^ std::uint32_t(j) * 19349663u ^ std::uint32_t(seed) * 83492791u;
        h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
        return double(h & 0xFFFF) / 65535.0;
    };
    const int i = int(std::floor(x)), j = int(std::floor(y));
    const double fx = x - i, fy = y - j, sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = hash(i, j) + (hash(i + 1, j) - hash(i, j)) * sx;
    const double b = hash(i, j + 1) + (hash(i + 1, j + 1) - hash(i, j + 1)) * sx;
    return a + (b - a) * sy;
}

// A linear sRGB scene with the statistics of a photograph: luminance detail at every
// scale (octaves of noise whose amplitude falls with frequency), colours that change
// slowly and share the luminance structure, and some hard-edged shapes.
std::shared_ptr<image::PixelBuffer> makeSource(int w, int h) {
    auto buf = std::make_shared<image::PixelBuffer>(w, h);
    tbb::parallel_for(0, h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            const double tint[3] = {0.6 + 0.3 * std::sin(6.283 * 1.3 * u),
                                    0.6 + 0.3 * std::sin(6.283 * (1.1 * v + 0.3)),
                                    0.6 + 0.3 * std::cos(6.283 * 0.7 * (u + v))};
            double l = 0.12, amplitude = 0.35;
            for (int octave = 0; octave < 7; ++octave) {
                const double scale = 512.0 / double(1 << octave); // 512 ... 8 pixels
                l += amplitude * valueNoise(x / scale, y / scale, octave);
                amplitude *= 0.6;
            }
            if (((x / 211) + (y / 157)) % 5 == 0) l *= 0.5; // hard-edged shapes
            float* p = buf->at(x, y);
            for (int c = 0; c < 3; ++c) p[c] = float(std::clamp(l * l * tint[c], 0.0, 1.0)); // squared: linear light
            p[3] = 1;
        }
    });
    return buf;
}

// The mosaic the DNG holds, read back as the sensor stage does: 16-bit levels minus
// black, over the range, white balance 1 (the neutral is 1, 1, 1).
raw::BayerImage mosaicOf(const image::PixelBuffer& src, const test::DngOptions& o) {
    raw::BayerImage m;
    m.width = src.width, m.height = src.height;
    m.pattern = o.cfa;
    m.values.resize(std::size_t(m.width) * m.height);
    const double range = o.white - o.black;
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            const double level = std::clamp(std::round(o.black + o.scene(x, y, m.colorAt(x, y)) * range), 0.0, 65535.0);
            m.values[std::size_t(y) * m.width + x] = float((level - o.black) / range);
        }
    return m;
}

// Plain bilinear demosaicking: each missing colour is the mean of its nearest
// neighbours of that colour (edges mirrored).
image::PixelBuffer bilinear(const raw::BayerImage& m) {
    image::PixelBuffer out(m.width, m.height);
    auto at = [&](int x, int y) {
        x = x < 0 ? -x : (x >= m.width ? 2 * m.width - 2 - x : x);
        y = y < 0 ? -y : (y >= m.height ? 2 * m.height - 2 - y : y);
        return std::pair{m.at(x, y), m.colorAt(x, y)};
    };
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            double sum[3] = {0, 0, 0};
            int count[3] = {0, 0, 0};
            const int own = m.colorAt(x, y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    auto [v, c] = at(x + dx, y + dy);
                    if (c == own && (dx || dy)) continue;
                    // Greens at a red or blue site come from the four edge neighbours only.
                    if (c == 1 && own != 1 && dx && dy) continue;
                    sum[c] += v, ++count[c];
                }
            float* p = out.at(x, y);
            for (int c = 0; c < 3; ++c) p[c] = c == own ? m.at(x, y) : float(sum[c] / std::max(1, count[c]));
            p[3] = 1;
        }
    return out;
}

// Peak signal-to-noise ratio over the colour channels, peak 1, values clipped to 0...1,
// leaving out a border where edge handling differs.
double psnr(const image::PixelBuffer& a, const image::PixelBuffer& b, int border = 8) {
    double sum = 0;
    std::size_t n = 0;
    for (int y = border; y < a.height - border; ++y)
        for (int x = border; x < a.width - border; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d =
                    std::clamp(double(a.at(x, y)[c]), 0.0, 1.0) - std::clamp(double(b.at(x, y)[c]), 0.0, 1.0);
                sum += d * d, ++n;
            }
    return 10 * std::log10(1.0 / std::max(1e-20, sum / double(n)));
}

std::optional<std::string> findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Runs the program with its output thrown away; the wall time in ms, or nothing when it
// could not be started or failed.
std::optional<double> timeProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return msSince(t0);
}

// detail false: noise reduction and sharpening off, the work LibRaw's decoder does too.
std::optional<double> timeDecode(const fs::path& file, bool half, bool detail = true) {
    const auto t0 = Clock::now();
    auto f = raw::RawFilter::create(file);
    if (!f) return std::nullopt;
    f->setHalfSize(half);
    if (!detail) {
        f->setLuminanceNoiseReductionAmount(0);
        f->setColorNoiseReductionAmount(0);
        f->setSharpnessAmount(0);
    }
    auto img = f->outputImage();
    if (!img) return std::nullopt;
    return msSince(t0);
}

// Opening the file and unpacking its sensor data: read in parallel, or by LibRaw.
std::optional<double> timeUnpack(const fs::path& file, bool libRaw) {
    const auto t0 = Clock::now();
    auto source = imageio::RawSource::open(file);
    if (!source) return std::nullopt;
    if (libRaw) {
        if (!source->unpack()) return std::nullopt;
    } else if (!raw::readUncompressedMosaic(source->file(), source->libraw())) {
        return std::nullopt;
    }
    return msSince(t0);
}

int usage(bool asked = false) {
    fmt::print(asked ? stdout : stderr, "usage: decode-bench [--quick] [--runs N] [--size WxH]\n");
    return asked ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5, width = 6000, height = 4000;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help") {
            return usage(true);
        } else if (a == "--quick") {
            runs = 2, width = 1200, height = 800;
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 16 || height < 16 || width > 20000 ||
                height > 20000)
                return usage();
            width &= ~1, height &= ~1;
        } else {
            return usage();
        }
    }

    char folderTemplate[] = "/tmp/vesk-decode-bench-XXXXXX";
    const char* tmp = std::getenv("TMPDIR");
    std::string folderPattern = tmp && *tmp ? (fs::path(tmp) / "vesk-decode-bench-XXXXXX").string() : folderTemplate;
    if (!::mkdtemp(folderPattern.data())) {
        fmt::print(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const fs::path folder = folderPattern;
    const fs::path file = folder / "source.dng";

    auto t0 = Clock::now();
    const auto source = makeSource(width, height);
    test::DngOptions options;
    options.width = width, options.height = height;
    options.black = 512, options.white = 65000;
    options.scene = test::sceneOf(source);
    test::writeDng(file, options);
    fmt::print("source {}x{} written as DNG ({:.1f} MB) in {:.0f} ms\n", width, height,
               double(fs::file_size(file)) / 1e6, msSince(t0));

    // Quality: our demosaicking and bilinear on the very mosaic the file holds.
    const raw::BayerImage mosaic = mosaicOf(*source, options);
    const double ours = psnr(raw::demosaicFullSize(mosaic), *source);
    const double plain = psnr(bilinear(mosaic), *source);
    fmt::print("PSNR against the source: ours {:.2f} dB, bilinear {:.2f} dB, gain {:.2f} dB\n", ours, plain,
               ours - plain);

    const auto dcraw = findInPath("dcraw_emu");
    if (!dcraw) fmt::print("dcraw_emu not found (Debian package libraw-bin): its comparison is skipped\n");

    std::vector<double> full, half, plainFull, libRawFull, parallelUnpack, libRawUnpack, external, chain;
    timeDecode(file, false); // warm the page cache and the thread pool
    for (int r = 0; r < runs; ++r) {
        if (auto ms = timeDecode(file, false)) full.push_back(*ms);
        if (auto ms = timeDecode(file, true)) half.push_back(*ms);
        if (auto ms = timeDecode(file, false, false)) plainFull.push_back(*ms);
        {
            raw::ScopedLibRawUnpack libRawOnly;
            if (auto ms = timeDecode(file, false)) libRawFull.push_back(*ms);
        }
        if (auto ms = timeUnpack(file, false)) parallelUnpack.push_back(*ms);
        if (auto ms = timeUnpack(file, true)) libRawUnpack.push_back(*ms);
        if (dcraw) {
            if (auto ms = timeProgram({*dcraw, "-Z", "-", file.string()})) external.push_back(*ms);
        }
        // Decode and develop: a few per-pixel stages and a clarity-sized unsharp mask.
        t0 = Clock::now();
        auto f = raw::RawFilter::create(file);
        auto decoded = f ? f->outputImage() : Expected<image::PixelBuffer, Error>(unexpected(f.error()));
        if (decoded) {
            image::Image img = image::Image::fromBuffer(std::make_shared<image::PixelBuffer>(std::move(*decoded)));
            img = image::exposure(img, 0.3);
            img = image::colorMatrix(
                img, image::ColorMatrix::rgb({1.1f, -0.05f, -0.05f, -0.02f, 1.04f, -0.02f, -0.03f, -0.03f, 1.06f}));
            img = image::unsharpMask(img.clampedToExtent(), 50, 0.4).cropped(img.extent());
            if (image::RenderContext::shared().renderRgba8(img, image::RenderContext::wholeRegion(img)))
                chain.push_back(msSince(t0));
        }
    }
    if (full.empty() || half.empty()) {
        fmt::print(stderr, "the RAW filter could not decode the file\n");
        fs::remove_all(folder);
        return 1;
    }
    fmt::print("median of {} runs: full {:.1f} ms, half {:.1f} ms, full without noise reduction and sharpening "
               "{:.1f} ms, decode and develop {:.1f} ms\n",
               runs, median(full), median(half), median(plainFull), median(chain));
    fmt::print("full with LibRaw's unpack {:.1f} ms; unpack alone: in parallel {:.1f} ms, LibRaw {:.1f} ms\n",
               median(libRawFull), median(parallelUnpack), median(libRawUnpack));
    if (dcraw && !external.empty()) {
        const double d = median(external);
        fmt::print("dcraw_emu (AHD) {:.1f} ms; full / dcraw_emu = {:.3f} (target <= 0.5), half / dcraw_emu = {:.3f} "
                   "(target <= 0.25), full without detail / dcraw_emu = {:.3f}\n",
                   d, median(full) / d, median(half) / d, median(plainFull) / d);
    } else if (dcraw) {
        fmt::print("dcraw_emu failed on the file: its comparison is skipped\n");
    }
    fs::remove_all(folder);
    return 0;
}
