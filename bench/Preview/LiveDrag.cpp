// live-drag IMAGE [--frames N] [--slider NAME] [--plain]
//
// Frame time of a slider drag in the editor's own render path: IMAGE is decoded as a
// selected photo is (the base the window's preview shows, about 1800 x 1200), and the
// real preview coordinator renders it on the real develop engine and Qt main queue with
// every global stage on, two masks (a radial and a linear one) and a creative LUT.
// Exposure, Clarity, a point of the master tone curve and the radial mask's amount (its
// exposure) are dragged in turn, N frames each (40): a frame is one render request, from
// the request to the published preview, before the next value is asked for (--slider
// drags only the one named, for a profile of it; --plain renders the plain chain, with
// nothing kept between frames, for comparison). Prints two lines per slider:
//   drag <slider> median <ms> p95 <ms>
//   full <slider> after <ms>
// the second being the time from the drag's last change to its full-size frame on
// screen (a drag whose full-size frames are slow shows half-size frames meanwhile).
// No display needed (the offscreen platform is not even loaded: the harness is QtCore).
// With VESK_PERF set, each slider's line is followed by the performance table of its
// frames: the coordinator's steps and each stage of the render context (image.*), the
// intermediates read back from the keep of a drag counted as image.keptHit.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <fmt/core.h>

#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/Preview/PreviewRenderCoordinator.h"
#include "DragHarnessHost.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/PerfLog.h"
#include "TestSupport/StandardStages.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using BenchHost = bench::DragHarnessHost;

// A warm creative look: a 17-point cube file in the temporary folder.
fs::path writeLook() {
    const fs::path path = fs::temp_directory_path() / fmt::format("live-drag-{}.cube", ::getpid());
    std::ofstream out(path);
    const int n = 17;
    out << "LUT_3D_SIZE " << n << "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const double fr = double(r) / (n - 1), fg = double(g) / (n - 1), fb = double(b) / (n - 1);
                out << fmt::format("{:.6f} {:.6f} {:.6f}\n", std::min(1.0, fr * 1.05 + 0.02), fg,
                                   std::max(0.0, fb * 0.92));
            }
    return path;
}

// Every global stage on: each slider of the table a little off its default, a tone curve,
// an HSL band, colour grading; two masks and the look.
EditRecipe everyStage(const fs::path& look) {
    EditRecipe r;
    for (const AdjustmentDescriptor& d : AdjustmentDescriptor::all()) {
        const double span = d.range.upperBound - d.range.lowerBound;
        d.field(r.global) = std::clamp(d.defaultValue() + 0.1 * span, d.range.lowerBound, d.range.upperBound);
    }
    r.global.exposureEV = 0.3;
    r.global.contrast = 0.2;
    r.global.clarity = 0.4;
    r.global.texture = 0.3;
    r.global.hsl.monochrome = 0;
    r.global.hsl.bands[0] = HSLBand(0.1, 0.2, -0.1);
    r.global.toneCurve.master = ToneCurveChannel({CurvePoint(0, 0), CurvePoint(0.5, 0.55), CurvePoint(1, 1)});
    r.global.colorGrading.shadows = ColorGradeZone(220, 0.2, 0);
    r.global.colorGrading.highlights = ColorGradeZone(40, 0.15, 0);

    LocalAdjustment radial = LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.25, 0.2);
    radial.id = "RADIAL";
    radial.adjustment.exposureEV = 0.5;
    r.locals.push_back(radial);
    LocalAdjustment linear = LocalAdjustment::newLinear(NormPoint(0.5, 0.0), NormPoint(0.5, 0.4));
    linear.id = "LINEAR";
    linear.adjustment.saturation = 0.3;
    r.locals.push_back(linear);

    r.lut = LUTRef(look.string(), 0.8);
    return r;
}

// The editor's engine with its keeper ignored: every frame renders the whole chain.
class PlainChainEngine : public DevelopPreviewEngine {
public:
    PlainChainEngine() : DevelopPreviewEngine(test::sharedStandardStages()) {}
    image::Image renderSpotInputKeeping(const EditRecipe& recipe, const image::Image& decoded,
                                        const SubjectMasks& subjectMasks, const MaskImagesByLocal* precomputed,
                                        RenderTaps* taps, StageKeeper&) override {
        return renderSpotInput(recipe, decoded, subjectMasks, precomputed, taps, std::nullopt);
    }
};

struct Slider {
    const char* name;
    std::function<void(EditRecipe&, double t)> set; // t in 0...1 along the drag
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double rank = p * double(v.size() - 1);
    const auto lo = std::size_t(std::floor(rank)), hi = std::size_t(std::ceil(rank));
    return v[lo] + (v[hi] - v[lo]) * (rank - double(lo));
}

int usage() {
    fmt::print(stderr, "usage: live-drag IMAGE [--frames N] [--slider NAME] [--plain]\n");
    return 2;
}

// Runs the event loop until the coordinator has nothing left to build or render.
void settle(PreviewRenderCoordinator& coordinator) {
    while (coordinator.isRendering() || coordinator.hasUnbuiltRequest())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::optional<FileURL> file;
    int frames = 40;
    std::string only;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
            if (frames < 2 || frames > 100000) return usage();
        } else if (arg == "--plain") {
            plain = true;
        } else if (arg == "--slider" && i + 1 < argc) {
            only = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && !file) {
            file = FileURL(arg);
        } else {
            return usage();
        }
    }
    if (!file) return usage();

    QtMainQueue mainQueue;
    auto host = std::make_shared<BenchHost>();
    host->selected = *file;
    const fs::path look = writeLook();
    host->recipeValue = everyStage(look);
    PreviewRenderCoordinator coordinator(mainQueue,
                                         plain ? std::make_shared<PlainChainEngine>()
                                               : std::make_shared<DevelopPreviewEngine>(test::sharedStandardStages()),
                                         PreviewRenderCoordinator::makeDefaultQueues());
    coordinator.attach(host);

    // The base, decoded and scaled as for the window.
    coordinator.decodeBase(*file, false);
    while (coordinator.isDecoding()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!coordinator.base()) {
        fmt::print(stderr, "cannot decode {}\n", file->string());
        fs::remove(look);
        return 1;
    }
    const image::Rect extent = coordinator.base()->extent();
    fmt::print(stderr, "base {} x {}\n", int(extent.width), int(extent.height));

    int published = 0;
    QObject::connect(&coordinator.renderOutput(), &RenderOutputModel::previewChanged, &app, [&] { ++published; });

    const Slider sliders[] = {
        {"Exposure", [](EditRecipe& r, double t) { r.global.exposureEV = -0.5 + 1.5 * t; }},
        {"Clarity", [](EditRecipe& r, double t) { r.global.clarity = -0.2 + 0.8 * t; }},
        {"curve-point",
         [](EditRecipe& r, double t) {
             r.global.toneCurve.master =
                 ToneCurveChannel({CurvePoint(0, 0), CurvePoint(0.5, 0.4 + 0.25 * t), CurvePoint(1, 1)});
         }},
        {"mask-amount", [](EditRecipe& r, double t) { r.locals[0].adjustment.exposureEV = -1 + 2 * t; }},
    };
    if (!only.empty() && std::none_of(std::begin(sliders), std::end(sliders),
                                      [&](const Slider& s) { return only == s.name; })) {
        fmt::print(stderr, "no slider named {}\n", only);
        fs::remove(look);
        return 2;
    }
    const EditRecipe start = host->recipeValue;
    // The first render fills the caches a drag starts from (the decode's own prefix).
    {
        RenderRequest request;
        request.recipe = start;
        coordinator.render(request);
        settle(coordinator);
    }
    for (const Slider& slider : sliders) {
        if (!only.empty() && only != slider.name) continue;
        std::vector<double> times;
        Clock::time_point lastChangeAt = Clock::now();
        EditRecipe recipe = start;
        PerfLog::reset();
        for (int i = 0; i < frames + 2; ++i) {
            // Back and forth along the slider, never the same value twice in a row.
            const double phase = double(i % frames) / double(frames);
            slider.set(recipe, i % 2 ? phase : 1 - phase);
            host->recipeValue = recipe;
            RenderRequest request;
            request.recipe = recipe;
            const int before = published;
            const auto t0 = Clock::now();
            lastChangeAt = t0;
            coordinator.render(request);
            // Until this value's picture is on screen: a full-size frame the coordinator
            // starts after it is the next frame's wait, as it is for a hand on the slider.
            while (published == before && (coordinator.isRendering() || coordinator.hasUnbuiltRequest()))
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            // A frame that asked for the value already shown renders nothing: not a frame.
            if (published == before) {
                fmt::print(stderr, "{}: frame {} published nothing\n", slider.name, i);
                continue;
            }
            if (i >= 2) times.push_back(ms); // the first two start the drag
        }
        // The drag ends on its last value: wait for the full-size frame of it.
        const auto lastChange = lastChangeAt;
        while (coordinator.isRendering() || coordinator.hasUnbuiltRequest() || coordinator.showsHalfSizeFrame())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double full = std::chrono::duration<double, std::milli>(Clock::now() - lastChange).count();
        fmt::print("drag {} median {:.1f} p95 {:.1f}\n", slider.name, percentile(times, 0.5), percentile(times, 0.95));
        fmt::print("full {} after {:.1f}\n", slider.name, full);
        std::fflush(stdout);
        PerfLog::dump(fmt::format("drag {}", slider.name));
        // A pause between drags as a hand makes: the next drag starts on its own full frame.
        std::this_thread::sleep_for(std::chrono::duration<double>(PreviewRenderCoordinator::dragWindowSeconds));
    }
    fs::remove(look);
    return 0;
}
