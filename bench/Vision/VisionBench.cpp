// vision-bench [--quick] [--picture TEXT] [--task TEXT] [--runs N] [--save-masks DIR] [--compare-masks DIR]
//
// Times each vision mask route and the eye detector on the OpenCV backend over lazy
// synthetic pictures of 24 and 60 megapixels and the astronaut and cat fixtures enlarged to
// 24 megapixels, printing per task the median time, the median processor time of all threads
// (steadier than the time on a busy machine), the peak resident memory above the start and
// the largest image handed to the backend (at most 16,000,000 pixels).
// Goals at 24 MP on a quiet machine: every route and the eye detector within 1 s, peak growth
// within 300 MB. --quick: one small picture, one run each. --picture and --task keep only
// the pictures and tasks whose names contain the text (to profile one route); --runs sets
// the runs per task (3). With VESK_PERF set, each task is followed by the time of each phase.
// --save-masks writes each mask route's last mask, rendered at the picture's size, into DIR
// (8-bit PGM); --compare-masks reads those files back and prints, per route, the largest
// change of any mask pixel and how many pixels changed (to bound a change of the masks).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "BenchSupport.h"
#include "Engine/Vision/EyeDetector.h"
#include "Engine/Vision/VisionMaskProviders.h"
#include "Platform/Foundation/PerfLog.h"
#include "Platform/Image/Compositing.h"
#include "Platform/Image/Gradients.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/Image/Resample.h"
#include "Platform/ImageIO/ImageReader.h"
#include "Platform/Vision/OpenCVVisionBackend.h"

namespace {

using namespace vesk;

// The OpenCV backend, remembering the largest image any handler was made for.
class MeasuredBackend final : public vision::VisionBackend {
public:
    std::unique_ptr<vision::VisionRequestHandler> handler(const image::Image& image) const override {
        const double pixels = image.extent().width * image.extent().height;
        double seen = largest.load();
        while (pixels > seen && !largest.compare_exchange_weak(seen, pixels)) {
        }
        return inner.handler(image);
    }
    vision::OpenCVVisionBackend inner;
    mutable std::atomic<double> largest{0};
};

// A lazy picture of w × h: a soft bright disc (the subject) on a dark gradient.
image::Image synthetic(int w, int h) {
    const double r = std::min(w, h) * 0.3;
    const image::Image backdrop =
        image::radialGradient(w * 0.2, h * 0.8, 0, std::max(w, h), {0.05f, 0.08f, 0.12f, 1}, {0.3f, 0.25f, 0.2f, 1});
    const image::Image disc = image::radialGradient(w * 0.5, h * 0.5, r * 0.9, r, {0.9f, 0.6f, 0.4f, 1}, {0, 0, 0, 0});
    return disc.composited(backdrop).cropped(image::Rect(0, 0, w, h));
}

// Processor seconds used so far by all threads of the process.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Picture {
    std::string name;
    image::Image image;
};

struct Options {
    bool quick = false;
    std::string picture, task;
    int runs = 3;
    std::string saveMasks, compareMasks;
};

// The file of one picture's mask of one route: its names with spaces made dashes.
std::filesystem::path maskFile(const std::string& folder, const std::string& picture, const std::string& task) {
    std::string name = picture + " " + task + ".pgm";
    std::replace(name.begin(), name.end(), ' ', '-');
    return std::filesystem::path(folder) / name;
}

bool saveMask(const std::filesystem::path& file, const image::Grey8Bitmap& mask) {
    std::ofstream out(file, std::ios::binary);
    out << "P5\n" << mask.width << " " << mask.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(mask.pixels.data()), std::streamsize(mask.pixels.size()));
    return bool(out);
}

std::optional<image::Grey8Bitmap> loadMask(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    image::Grey8Bitmap mask;
    int depth = 0;
    if (!(in >> magic >> mask.width >> mask.height >> depth) || magic != "P5" || depth != 255) return std::nullopt;
    in.get();
    mask.pixels.resize(std::size_t(mask.width) * std::size_t(mask.height));
    if (!in.read(reinterpret_cast<char*>(mask.pixels.data()), std::streamsize(mask.pixels.size()))) return std::nullopt;
    return mask;
}

// The largest change of any pixel between two masks and how many pixels changed, or why
// they cannot be compared.
std::string maskChange(const image::Grey8Bitmap& before, const image::Grey8Bitmap& after) {
    if (before.width != after.width || before.height != after.height) return "sizes differ";
    int largest = 0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.pixels.size(); ++i) {
        const int d = std::abs(int(before.pixels[i]) - int(after.pixels[i]));
        largest = std::max(largest, d);
        changed += d != 0;
    }
    return fmt::format("largest change {}/255, {} of {} pixels changed", largest, changed, before.pixels.size());
}

int main2(const Options& options) {
    const bool quick = options.quick;
    std::vector<Picture> pictures;
    if (quick) {
        pictures.push_back({"synthetic 2 MP", synthetic(1800, 1200)});
    } else {
        pictures.push_back({"synthetic 24 MP", synthetic(6000, 4000)});
        pictures.push_back({"synthetic 60 MP", synthetic(9504, 6336)});
        for (const auto& [name, file] :
             {std::pair{"astronaut 24 MP", "astronaut.png"}, std::pair{"cat 24 MP", "chelsea.png"}}) {
            auto photo = imageio::readImage(std::filesystem::path(VESK_VISION_FIXTURES) / file);
            if (!photo) continue;
            const image::Image small =
                image::Image::fromBuffer(std::make_shared<const image::PixelBuffer>(std::move(*photo)));
            const double area = small.extent().width * small.extent().height;
            pictures.push_back({name, image::lanczosScale(small, std::sqrt(24e6 / area))});
        }
    }
    const int runs = quick ? 1 : options.runs;
    const MeasuredBackend backend;
    struct Task {
        std::string name;
        std::function<std::string(const image::Image&)> run;
    };
    std::optional<image::Image> lastMask; // the last mask route's mask
    auto route = [&](VisionMaskRoute r) {
        return [&backend, &lastMask, r](const image::Image& picture) {
            const VisionMaskResult result = VisionMaskProvider::evaluate(backend, picture, r);
            lastMask = result.image;
            return std::string(result.status() == VisionMaskStatus::coverage ? "coverage"
                               : result.status() == VisionMaskStatus::empty ? "empty"
                                                                              : "unavailable");
        };
    };
    const std::vector<Task> tasks{
        {"face boxes", [&](const image::Image& p) {
             const auto d = EyeDetector::detectFaceBoxes(backend, p);
             return d.kind == EyeDetector::FaceBoxDetection::Kind::unavailable ? std::string("unavailable")
                                                                                : fmt::format("{} faces", d.boxes.size());
         }},
        {"eyes (detect)", [&](const image::Image& p) { return fmt::format("{} candidates", EyeDetector::detect(backend, p).size()); }},
        {"person", route(VisionMaskRoute::person())},
        {"person at a point", route(VisionMaskRoute::person(NormPoint(0.5, 0.5)))},
        {"face", route(VisionMaskRoute::face())},
        {"subject", route(VisionMaskRoute::subject())},
        {"subject at a point", route(VisionMaskRoute::subject(NormPoint(0.5, 0.5)))},
    };
    fmt::print("{:<18} {:<20} {:>9} {:>9} {:>10} {:>14}  {}\n", "picture", "task", "median s", "cpu s", "peak MB",
               "backend px", "result");
    for (const Picture& picture : pictures) {
        if (picture.name.find(options.picture) == std::string::npos) continue;
        for (const Task& task : tasks) {
            if (task.name.find(options.task) == std::string::npos) continue;
            std::vector<double> seconds, cpu;
            std::string outcome;
            lastMask.reset();
            backend.largest = 0;
            bench::PeakMemory peak;
            for (int i = 0; i < runs; ++i) {
                const auto start = std::chrono::steady_clock::now();
                const double cpuStart = processSeconds();
                outcome = task.run(picture.image);
                seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                cpu.push_back(processSeconds() - cpuStart);
            }
            std::sort(seconds.begin(), seconds.end());
            std::sort(cpu.begin(), cpu.end());
            PerfLog::dump(picture.name + " " + task.name);
            PerfLog::reset();
            fmt::print("{:<18} {:<20} {:>9.3f} {:>9.3f} {:>10.1f} {:>14.0f}  {}\n", picture.name, task.name,
                       seconds[seconds.size() / 2], cpu[cpu.size() / 2], peak.peakAboveStartMB().first,
                       backend.largest.load(), outcome);
            if (!lastMask || (options.saveMasks.empty() && options.compareMasks.empty())) continue;
            auto pixels = image::RenderContext::shared().renderGrey8(*lastMask, image::RenderContext::wholeRegion(*lastMask));
            if (!pixels) {
                fmt::print("  mask: cannot be rendered\n");
                continue;
            }
            if (!options.saveMasks.empty() && !saveMask(maskFile(options.saveMasks, picture.name, task.name), *pixels))
                fmt::print("  mask: cannot be saved\n");
            if (!options.compareMasks.empty()) {
                const auto before = loadMask(maskFile(options.compareMasks, picture.name, task.name));
                fmt::print("  mask: {}\n", before ? maskChange(*before, *pixels) : std::string("nothing to compare with"));
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--quick") == 0) {
            options.quick = true;
        } else if (hasValue && std::strcmp(argv[i], "--picture") == 0) {
            options.picture = argv[++i];
        } else if (hasValue && std::strcmp(argv[i], "--task") == 0) {
            options.task = argv[++i];
        } else if (hasValue && std::strcmp(argv[i], "--runs") == 0) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (hasValue && std::strcmp(argv[i], "--save-masks") == 0) {
            options.saveMasks = argv[++i];
        } else if (hasValue && std::strcmp(argv[i], "--compare-masks") == 0) {
            options.compareMasks = argv[++i];
        } else {
            fmt::print(stderr, "usage: vision-bench [--quick] [--picture TEXT] [--task TEXT] [--runs N] [--save-masks DIR] "
                                "[--compare-masks DIR]\n");
            return 2;
        }
    }
    return main2(options);
}
