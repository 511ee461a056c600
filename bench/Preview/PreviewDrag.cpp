// preview_drag [IMAGE] [--seconds N] [--hz N]
//
// Drags a radial mask over a photo the way a user's pointer does and measures the
// preview coordinator on the real develop engine and a real Qt main queue. The base is
// IMAGE decoded and scaled to 1800 pixels on its long edge, or a generated 1800 x 1200
// picture. The recipe holds one global change and five locals (linear, brush,
// luminance range, colour range, and the radial being dragged, last, so that the
// four before it can be kept as the cached prefix). Requests go to the coordinator at
// `hz` per second (120) for `seconds` (5); then the harness waits for the pump to
// settle and prints:
//   jobs completed, frames published, median and 95th-percentile job time (pixel work
//   of one job on the render queue), the longest render() call on the main thread and
//   the longest main-thread stall (lateness of a 1 ms heartbeat).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoreApplication>
#include <QObject>

#include <fmt/core.h>

#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/Preview/PreviewRenderCoordinator.h"
#include "Platform/Dispatch/MainQueue.h"

using namespace vesk;

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The real engine with a stopwatch around the pixel work of each preview job: a job
// starts with its tail and ends with its last render (image, tint or histogram).
class TimedEngine final : public PreviewEngine {
public:
    explicit TimedEngine(std::shared_ptr<PreviewEngine> inner) : inner_(std::move(inner)) {}

    std::vector<double> jobTimes() {
        std::lock_guard lock(mutex_);
        std::vector<double> out = finished_;
        if (jobStart_) out.push_back(msBetween(*jobStart_, lastEnd_));
        return out;
    }

    std::optional<RawLensInfo> lensInfo(const FileURL& url) override { return inner_->lensInfo(url); }
    std::optional<image::Image> decode(const FileURL& url, const RAWParams& raw) override {
        return inner_->decode(url, raw);
    }
    image::Image downscale(const image::Image& decoded, double maxEdge) override {
        return inner_->downscale(decoded, maxEdge);
    }
    bool warm(const image::Image& image) override { return inner_->warm(image); }
    image::Image renderSpotInput(const EditRecipe& recipe, const image::Image& decoded,
                                 const SubjectMasks& subjectMasks, const MaskImagesByLocal* precomputed,
                                 RenderTaps* taps, std::optional<int> cacheBoundary) override {
        return inner_->renderSpotInput(recipe, decoded, subjectMasks, precomputed, taps, cacheBoundary);
    }
    std::optional<image::Image> maskCoverage(const EditRecipe& recipe, const image::Image& content,
                                             const SubjectMasks& subjectMasks, std::size_t localIndex) override {
        return inner_->maskCoverage(recipe, content, subjectMasks, localIndex);
    }
    image::Image maskImage(const LocalAdjustment& local, const image::Rect& extent, const image::Image& content,
                           const SubjectMasks& subjectMasks, const SubjectRenderFocus& renderFocus) override {
        return inner_->maskImage(local, extent, content, subjectMasks, renderFocus);
    }
    image::Image outputGeometry(const EditRecipe& recipe, const image::Image& image) override {
        return inner_->outputGeometry(recipe, image);
    }
    image::Image tail(const EditRecipe& recipe, const image::Image& spotInput) override {
        startJob();
        return ended(inner_->tail(recipe, spotInput));
    }
    PreviewBitmap rasterize(const image::Image& image) override { return ended(inner_->rasterize(image)); }
    PreviewBitmap tintOverlay(const image::Image& finalImage, const image::Image& coverage) override {
        return ended(inner_->tintOverlay(finalImage, coverage));
    }
    std::optional<image::HistogramData> maskedHistogram(const image::Image& image, const image::Image& mask) override {
        return ended(inner_->maskedHistogram(image, mask));
    }
    std::optional<image::HistogramData> globalHistogram(const image::Image& image) override {
        return ended(inner_->globalHistogram(image));
    }
    std::shared_ptr<MaskRasterStore> makeMaskRasterStore(std::size_t capacity) override {
        return inner_->makeMaskRasterStore(capacity);
    }

private:
    void startJob() {
        std::lock_guard lock(mutex_);
        if (jobStart_) finished_.push_back(msBetween(*jobStart_, lastEnd_));
        jobStart_ = Clock::now();
        lastEnd_ = *jobStart_;
    }
    template <class T>
    T ended(T value) {
        std::lock_guard lock(mutex_);
        lastEnd_ = Clock::now();
        return value;
    }

    std::shared_ptr<PreviewEngine> inner_;
    std::mutex mutex_;
    std::optional<Clock::time_point> jobStart_;
    Clock::time_point lastEnd_;
    std::vector<double> finished_;
};

// The editor as the harness plays it: the one photo, nothing toggled.
class HarnessHost final : public PreviewRenderHost {
public:
    EditRecipe recipeValue;
    std::optional<FileURL> selected;

    EditRecipe recipe() const override { return recipeValue; }
    bool cropping() const override { return false; }
    bool showBefore() const override { return false; }
    bool showSplitCompare() const override { return false; }
    bool maskOverlayVisibleInPreview() const override { return false; }
    std::optional<std::ptrdiff_t> selectedMaskIndex() const override { return std::nullopt; }
    bool curveBackdropOnScreen() const override { return false; }
    std::optional<FileURL> selectedURL() const override { return selected; }
    bool isZoomed() const override { return false; }
    double zoomTileMaxEdge() const override { return 2048; }
    NormRect zoomVisibleRegion() const override { return NormRect::full(); }
    SubjectMasks subjectMasks() const override { return SubjectMasks::none(); }
    std::optional<FileURL> subjectMasksURL() const override { return std::nullopt; }
    long long subjectMaskGeneration() const override { return 0; }
    void computeSubjectMasksIfNeeded(const image::Image&, const FileURL&, const std::vector<VisionMaskRoute>&) override {}
    void postRenderStatus(const std::string& text) override { fmt::print(stderr, "status: {}\n", text); }
    void clearRenderStatus(const std::string&) override {}
};

// A generated photo: smooth colour ramps with fine detail, so that every stage has
// something to change.
image::Image generatedBase(int w, int h) {
    auto buffer = std::make_shared<image::PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = buffer->at(x, y);
            const float u = float(x) / float(w), v = float(y) / float(h);
            const float detail = 0.04f * std::sin(float(x) * 0.3f) * std::cos(float(y) * 0.2f);
            p[0] = std::clamp(0.05f + 0.7f * u + detail, 0.0f, 1.0f);
            p[1] = std::clamp(0.1f + 0.6f * v - detail, 0.0f, 1.0f);
            p[2] = std::clamp(0.15f + 0.5f * (1 - u) * v + detail, 0.0f, 1.0f);
            p[3] = 1;
        }
    return image::Image::fromBuffer(buffer, image::AlphaMode::Straight, "preview-drag-base");
}

EditRecipe dragRecipe(double t) {
    EditRecipe r;
    r.global.exposureEV = 0.3; // the global change

    LocalAdjustment linear = LocalAdjustment::newLinear(NormPoint(0.5, 0.0), NormPoint(0.5, 0.4));
    linear.id = "LINEAR";
    linear.adjustment.exposureEV = -0.5;
    r.locals.push_back(linear);

    LocalAdjustment brush = LocalAdjustment::newBrush();
    brush.id = "BRUSH";
    auto& strokes = std::get<BrushMask>(brush.mask.value).strokes;
    strokes.push_back(BrushStroke({NormPoint(0.1, 0.7), NormPoint(0.3, 0.8), NormPoint(0.5, 0.75)}, 0.04, 0.6));
    strokes.push_back(BrushStroke({NormPoint(0.6, 0.2), NormPoint(0.8, 0.3)}, 0.06, 0.4));
    brush.adjustment.saturation = 30;
    r.locals.push_back(brush);

    LocalAdjustment luminance = LocalAdjustment::newBrush();
    luminance.id = "LUMINANCE";
    RangeMaskSpec highlights = RangeMaskSpec::highlightsWindow();
    luminance.mask = MaskSpec::luminance(highlights);
    luminance.adjustment.highlights = -40;
    r.locals.push_back(luminance);

    LocalAdjustment color = LocalAdjustment::newBrush();
    color.id = "COLOR";
    RangeMaskSpec warm;
    warm.colorEnabled = true;
    warm.colorTarget = NormColor(0.8, 0.4, 0.2);
    color.mask = MaskSpec::color(warm);
    color.adjustment.saturation = -20;
    r.locals.push_back(color);

    // The dragged radial circles the middle of the picture, one turn a second.
    const double angle = 2 * M_PI * t;
    LocalAdjustment radial =
        LocalAdjustment::newRadial(NormPoint(0.5 + 0.2 * std::cos(angle), 0.5 + 0.2 * std::sin(angle)), 0.15, 0.1);
    radial.id = "RADIAL";
    radial.adjustment.exposureEV = 0.8;
    r.locals.push_back(radial);
    return r;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double rank = p * double(v.size() - 1);
    const auto lo = std::size_t(std::floor(rank)), hi = std::size_t(std::ceil(rank));
    return v[lo] + (v[hi] - v[lo]) * (rank - double(lo));
}

bool parsePositive(std::string_view text, double& out) {
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !(v > 0) || v > 10000) return false;
    out = v;
    return true;
}

int usage() {
    fmt::print(stderr, "usage: preview_drag [IMAGE] [--seconds N] [--hz N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::optional<FileURL> file;
    double seconds = 5, hz = 120;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            if (!parsePositive(argv[++i], seconds)) return usage();
        } else if (arg == "--hz" && i + 1 < argc) {
            if (!parsePositive(argv[++i], hz)) return usage();
        } else if (!arg.empty() && arg[0] != '-' && !file) {
            file = FileURL(arg);
        } else {
            return usage();
        }
    }

    QtMainQueue mainQueue;
    auto engine = std::make_shared<TimedEngine>(std::make_shared<DevelopPreviewEngine>());
    auto host = std::make_shared<HarnessHost>();
    host->recipeValue = dragRecipe(0);
    PreviewRenderCoordinator coordinator(mainQueue, engine, PreviewRenderCoordinator::makeDefaultQueues());
    coordinator.attach(host);

    // The base: decoded like a selected photo, or generated and installed directly.
    if (file) {
        host->selected = *file;
        QObject::connect(&coordinator, &PreviewRenderCoordinator::decodeStateChanged, &app, [&] {
            if (!coordinator.isDecoding()) app.quit();
        });
        coordinator.decodeBase(*file, false);
        app.exec();
        if (!coordinator.base()) {
            fmt::print(stderr, "cannot decode {}\n", file->string());
            return 1;
        }
    } else {
        const FileURL url("/generated/preview-drag-base");
        host->selected = url;
        image::Image base = generatedBase(1800, 1200).cached();
        engine->warm(base);
        coordinator.setBaseForTesting(base, url, RAWParams(), PixelSize{1800, 1200});
    }
    const image::Rect extent = coordinator.base()->extent();
    fmt::print("base {} x {}{}\n", int(extent.width), int(extent.height), file ? " (" + file->string() + ")" : "");

    int published = 0;
    QObject::connect(&coordinator.renderOutput(), &RenderOutputModel::previewChanged, &app, [&] { ++published; });

    // Heartbeat: an action due every millisecond; how late it runs is how long the
    // main thread was busy with something else.
    double longestStall = 0;
    bool beating = true;
    std::function<void(Clock::time_point)> beat = [&](Clock::time_point due) {
        longestStall = std::max(longestStall, msBetween(due, Clock::now()));
        if (!beating) return;
        const auto next = Clock::now() + std::chrono::milliseconds(1);
        mainQueue.postAfter(std::chrono::milliseconds(1), [&, next] { beat(next); });
    };

    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hz));
    const int ticks = int(std::lround(seconds * hz));
    const auto start = Clock::now();
    int issued = 0;
    double longestRenderCall = 0;
    // Lets the pump finish what it holds, then stops.
    std::function<void()> drain = [&] {
        if (!coordinator.isRendering() && !coordinator.hasUnbuiltRequest()) {
            beating = false;
            app.quit();
        } else {
            mainQueue.postAfter(std::chrono::milliseconds(1), [&] { drain(); });
        }
    };
    std::function<void()> tick = [&] {
        const double t = msBetween(start, Clock::now()) / 1000;
        RenderRequest request;
        request.recipe = dragRecipe(t);
        host->recipeValue = request.recipe;
        const auto before = Clock::now();
        coordinator.render(request);
        longestRenderCall = std::max(longestRenderCall, msBetween(before, Clock::now()));
        ++issued;
        if (issued >= ticks) {
            drain();
            return;
        }
        // Drift-free: tick k is due at start + k * period.
        const auto due = start + period * issued;
        mainQueue.postAfter(std::max(Clock::duration::zero(), due - Clock::now()), [&] { tick(); });
    };
    mainQueue.post([&] {
        beat(Clock::now());
        tick();
    });
    app.exec();
    const double wall = msBetween(start, Clock::now());

    const std::vector<double> jobs = engine->jobTimes();
    fmt::print("requests issued        {} at {:g} Hz over {:.2f} s\n", issued, hz, wall / 1000);
    fmt::print("jobs completed         {}\n", jobs.size());
    fmt::print("frames published       {}\n", published);
    fmt::print("job time median        {:.2f} ms\n", percentile(jobs, 0.5));
    fmt::print("job time 95th pct      {:.2f} ms\n", percentile(jobs, 0.95));
    fmt::print("longest render() call  {:.2f} ms\n", longestRenderCall);
    fmt::print("longest main stall     {:.2f} ms\n", longestStall);
    return 0;
}
