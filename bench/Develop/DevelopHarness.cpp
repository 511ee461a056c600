// develop IMAGE RECIPE.json OUT.{jpg,heic,tiff} [--max-edge N] [--runs N] [--float-out FILE]
//         [--export] [--max-bytes N]
//
// Decodes IMAGE (at half size when the edge allows), scales it down to the edge, runs
// the recipe's develop chain over it and encodes it as an export does, then writes OUT.
// The output's extension picks the encoder: .jpg or .jpeg (JPEG at 0.92), .heic (HEIC
// at 0.92), .tif or .tiff (16-bit TIFF); the source's metadata goes in, sanitised and
// stamped as an export's. --max-bytes N keeps a JPEG or HEIC under N bytes with the
// export's quality search. Each step is timed over every run; the last line holds the
// median of each step in milliseconds and how many encodes the last run made.
// --export runs it as an export does: at full size the picture is decoded in bands as
// the render asks for them where the file allows, and is not rendered whole first, so
// its cost falls in the develop step and the peak memory is an export's; it renders on
// every core, as the command-line export does. With
// --max-edge the scaled picture is rendered once, as the editor's preview base is, and
// the full-size decode is let go before the develop.
// --float-out also writes the developed float pixels (width and height as two 32-bit
// integers, then the RGBA floats, top row first), so two builds' renders can be compared
// bit for bit (scripts/render-compare).

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "Engine/Develop/EditEngine.h"
#include "Engine/Develop/RAWPipeline.h"
#include "Engine/Export/ExportMetadata.h"
#include "Engine/Export/ImageExporter.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/Foundation/Files.h"
#include "TestSupport/StandardStages.h"

using namespace vesk;

namespace {

int usage() {
    fmt::print(stderr, "usage: develop IMAGE RECIPE.json OUT.{{jpg,heic,tiff}} [--max-edge N] [--runs N] "
                       "[--float-out FILE] [--export] [--max-bytes N]\n");
    return 2;
}

bool parsePositive(std::string_view text, int& out) {
    char* end = nullptr;
    const std::string s(text);
    const long v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != '\0' || v < 1 || v > 1'000'000) return false;
    out = int(v);
    return true;
}

bool parseByteCount(std::string_view text, std::int64_t& out) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 1) return false;
    out = v;
    return true;
}

// The encoder an output file's extension names.
std::optional<ExportFormat> formatOf(const std::filesystem::path& out) {
    std::string ext = out.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".jpg" || ext == ".jpeg") return ExportFormat::jpeg;
    if (ext == ".heic") return ExportFormat::heic;
    if (ext == ".tif" || ext == ".tiff") return ExportFormat::tiff16;
    return std::nullopt;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    const std::string imagePath = argv[1], recipePath = argv[2], outPath = argv[3];
    int maxEdge = 0, runs = 1;
    std::optional<std::int64_t> maxBytes;
    std::string floatOut;
    const auto format = formatOf(outPath);
    if (!format) return usage();
    bool exportRun = false;
    for (int i = 4; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--export") {
            exportRun = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (arg == "--max-edge") {
            if (!parsePositive(argv[++i], maxEdge)) return usage();
        } else if (arg == "--runs") {
            if (!parsePositive(argv[++i], runs)) return usage();
        } else if (arg == "--max-bytes") {
            std::int64_t n = 0;
            if (!parseByteCount(argv[++i], n)) return usage();
            maxBytes = n;
        } else if (arg == "--float-out") {
            floatOut = argv[++i];
        } else {
            return usage();
        }
    }

    // A process without an interface thread, like the command-line export: it renders on
    // every core.
    if (exportRun) image::RenderContext::shareEveryCore();
    auto bytes = files::readRegularFileCapped(recipePath, EditRecipe::maxSidecarBytes);
    if (!bytes) {
        fmt::print(stderr, "cannot read recipe {}: {}\n", recipePath, bytes.error().message);
        return 1;
    }
    auto recipe = EditRecipe::decode(*bytes);
    if (!recipe) {
        fmt::print(stderr, "not a recipe: {}: {}\n", recipePath, recipe.error().message);
        return 1;
    }

    // The source's metadata as an export copies it: nothing when it cannot be read.
    const auto metadata = ExportMetadata::sanitizedProperties(imagePath);
    const ExportCompressionSpec compression(ExportCompressionSpec::defaultQuality, maxBytes);

    std::vector<double> tDecode, tDownscale, tDevelop;
    std::string encodedFile;
    int encodes = 0;
    for (int run = 0; run < runs; ++run) {
        auto t0 = Clock::now();
        RAWPipeline::DecodeOptions options{maxEdge};
        // A downscaled export reads the picture through the resampler, which wants it
        // whole: only a full-size one is decoded in bands.
        options.rowsOnDemand = exportRun && maxEdge == 0;
        auto decoded = RAWPipeline::decode(imagePath, recipe->rawParams, options);
        if (!decoded) {
            fmt::print(stderr, "cannot decode {}: {}\n", escapedText(imagePath), decoded.error().message);
            return 1;
        }
        tDecode.push_back(msSince(t0));

        t0 = Clock::now();
        image::Image source = maxEdge > 0 ? RAWPipeline::downscale(*decoded, maxEdge) : *decoded;
        if (!exportRun || maxEdge > 0) {
            // Scaling is lazy: render it so the step's cost is its own. A downscaled
            // export does the same, as the editor's preview renders its base once, and lets
            // the full-size decode go before developing.
            auto basePixels = RAWPipeline::context().renderFloat(source, image::RenderContext::wholeRegion(source));
            if (!basePixels) {
                fmt::print(stderr, "cannot render the base: {}\n", image::renderErrorName(basePixels.error()));
                return 1;
            }
            source = image::Image::fromBuffer(std::make_shared<const image::PixelBuffer>(std::move(*basePixels)));
            *decoded = image::Image();
        }
        tDownscale.push_back(msSince(t0));

        t0 = Clock::now();
        DevelopDiagnostics diagnostics;
        const image::Image developed = EditEngine::render(*recipe, source, SubjectMasks::none(), nullptr, nullptr,
                                                          {test::standardStages(), &diagnostics});
        // Rendered once, in strips, and encoded as the program exports.
        auto encoded = ImageExporter::encode(developed, *format, compression, metadata, &encodes);
        if (!encoded) {
            fmt::print(stderr, "cannot render or encode the developed picture\n");
            return 1;
        }
        encodedFile = std::move(*encoded);
        tDevelop.push_back(msSince(t0));
        if (run == 0 && !diagnostics.empty()) fmt::print(stderr, "{}", diagnostics.summary());
        const image::IRect whole = image::RenderContext::wholeRegion(developed);
        if (run == 0 && !floatOut.empty()) {
            // Only here is the developed picture rendered whole.
            auto pixels = RAWPipeline::context().renderFloat(developed, whole);
            if (!pixels) {
                fmt::print(stderr, "cannot render: {}\n", image::renderErrorName(pixels.error()));
                return 1;
            }
            const std::int32_t size[2] = {pixels->width, pixels->height};
            std::string raw(reinterpret_cast<const char*>(size), sizeof size);
            raw.append(reinterpret_cast<const char*>(pixels->pixels.data()), pixels->pixels.size() * sizeof(float));
            if (auto written = files::writeFileAtomically(floatOut, raw); !written) {
                fmt::print(stderr, "cannot write {}: {}\n", floatOut, written.error().message);
                return 1;
            }
        }
        if (run == 0) fmt::print("{}x{} -> {}\n", whole.width(), whole.height(), outPath);
    }
    if (auto written = files::writeFileAtomically(outPath, encodedFile); !written) {
        fmt::print(stderr, "cannot write {}: {}\n", outPath, written.error().message);
        return 1;
    }
    fmt::print("median ms over {} runs: decode {:.1f} downscale {:.1f} develop+encode {:.1f} encodes {} bytes {}\n",
               runs, median(tDecode), median(tDownscale), median(tDevelop), encodes, encodedFile.size());
    return 0;
}
