// preview_drag [IMAGE] [--seconds N] [--hz N] [--canvas worker|main] [--pane WxH] [--quick]
//
// Drags a radial mask over a photo the way a user's pointer does and measures the
// preview coordinator on the real develop engine and a real Qt main queue. The base is
// IMAGE decoded and scaled to 1800 pixels on its long edge, or a generated 1800 x 1200
// picture. The recipe holds one global change and five locals (linear, brush,
// luminance range, colour range, and the radial being dragged, last, so that the
// four before it can be kept as the cached prefix). Requests go to the coordinator at
// `hz` per second (120) for `seconds` (5), twice in the same run: once as the editor
// does it, once with the prefix boundary withheld from the engine, so the two job
// times compare on the same machine at the same moment. After each pass the harness
// waits for the pump to settle and prints:
//   jobs completed, frames published, median and 95th-percentile job time (pixel work
//   of one job on the render queue);
//   the main thread's CPU time over the pass, in all and per frame published;
//   with a canvas, the window repaints (one update request paints every widget marked
//   dirty since the one before) against the frames, and the longest repaint;
//   main-thread time in our own code: the longest render() call, the longest graph
//   build (an engine call the coordinator makes on the main thread; a prefix and the
//   locals built on it count as one) with the median and 95th percentile of their CPU
//   time, and the longest
//   main-queue dispatch (every action that ran in one turn of the event loop: ticks,
//   adoptions with the next graph build, the heartbeat), each as wall time and as the
//   main thread's own CPU time, with the context switches and page faults inside the
//   longest one (wall time far above CPU time with no voluntary switch is the machine
//   taking the processor away, not a wait of ours);
//   the longest main-thread stall: lateness of a 1 ms heartbeat, which also counts
//   time the operating system did not schedule the main thread at all, split into the
//   main thread's own CPU time, its wait for a processor while runnable (the kernel's
//   run-queue delay) and the rest (asleep: the event loop's timer granularity), each
//   over the beat's whole interval; how many beats were over 2 and 4 ms late; and the
//   longest lateness less the wait for a processor in its interval (what a machine
//   with processors to spare would show), split in the same way (often another beat).
// Before the two passes the heartbeat runs alone for `seconds`, nothing rendering: the
// lateness the machine itself gives a sleeping main thread, to read the passes' against.
// --canvas shows each published frame as the editor does, in a window of `--pane` size
// (1920 x 1080) on the offscreen platform: the backdrop and the canvas, painted by the
// toolkit in the main thread's turns, so their scaling and blurring count in the
// dispatches and stalls above. `worker` makes a new frame's pictures on workers as the
// editor view does; `main` makes them in the paint, on the main thread.
// --quick runs 0.6 s per pass (a smoke run of a few seconds).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <fmt/core.h>

#include "App/Canvas/EditorBackdrop.h"
#include "App/Canvas/FakeCanvasHost.h"
#include "App/Canvas/PreviewCanvas.h"
#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/Preview/PreviewRenderCoordinator.h"
#include "DragHarnessHost.h"
#include "Platform/Dispatch/MainQueue.h"
#include "TestSupport/StandardStages.h"

using namespace vesk;

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// CPU time of the calling thread, in milliseconds: time it really ran.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Context switches of the calling thread: voluntary ones (it waited: a lock, I/O) and
// involuntary ones (the scheduler preempted it).
struct Switches {
    long voluntary = 0;
    long involuntary = 0;
    long pageFaults = 0; // minor faults: memory touched for the first time
    static Switches now() {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {usage.ru_nvcsw, usage.ru_nivcsw, usage.ru_minflt};
    }
    Switches since(const Switches& start) const {
        return {voluntary - start.voluntary, involuntary - start.involuntary, pageFaults - start.pageFaults};
    }
};

// The calling thread's scheduler statistics, in milliseconds: time on a processor and
// time spent runnable but waiting for one (zero where the kernel keeps no statistics).
struct SchedTimes {
    double cpuMs = 0;
    double waitMs = 0;
    static SchedTimes now() {
        static thread_local const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        char text[128] = {};
        if (fd < 0 || ::pread(fd, text, sizeof text - 1, 0) <= 0) return {};
        unsigned long long run = 0, wait = 0;
        if (std::sscanf(text, "%llu %llu", &run, &wait) != 2) return {};
        return {double(run) / 1e6, double(wait) / 1e6};
    }
};

// Longest stretch of main-thread work, as wall time and as thread CPU time, with the
// context switches inside the longest one: a wall time far above the CPU time with
// only involuntary switches is the machine's load, with voluntary ones a wait of ours.
struct BusyMax {
    double wallMs = 0;
    double cpuMs = 0;
    Switches longestSwitches;   // of the longest by wall time
    Switches costliestSwitches; // of the longest by CPU time
    int overFourMsWall = 0;
    int overFourMsCpu = 0;
    long waitsOverFourMs = 0; // stretches over 4 ms wall with a voluntary switch
    void add(double wall, double cpu, Switches switches = {}) {
        if (wall > wallMs) longestSwitches = switches;
        if (cpu > cpuMs) costliestSwitches = switches;
        wallMs = std::max(wallMs, wall);
        cpuMs = std::max(cpuMs, cpu);
        overFourMsWall += wall > 4 ? 1 : 0;
        overFourMsCpu += cpu > 4 ? 1 : 0;
        waitsOverFourMs += wall > 4 && switches.voluntary > 0 ? 1 : 0;
    }
};

// Times every event the main thread dispatches. The Qt main queue runs all actions
// that are due in one timer event, so one dispatch is one uninterrupted stretch of
// our own code on the main thread.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    BusyMax dispatch;
    // The window repaints (one update request paints every widget marked dirty since the
    // last one), and the widgets' own paint events inside them.
    BusyMax repaint;
    int repaints = 0;
    int widgetPaints = 0;

    bool notify(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint) ++widgetPaints;
        const auto wall = Clock::now();
        const double cpu = threadCpuMs();
        const Switches switches = Switches::now();
        const bool handled = QApplication::notify(receiver, event);
        const double wallMs = msBetween(wall, Clock::now()), cpuMs = threadCpuMs() - cpu;
        const Switches used = Switches::now().since(switches);
        dispatch.add(wallMs, cpuMs, used);
        if (type == QEvent::UpdateRequest) {
            ++repaints;
            repaint.add(wallMs, cpuMs, used);
        }
        return handled;
    }
};

// The real engine with a stopwatch around the pixel work of each preview job: a job
// starts with its tail and ends with its last render (image, tint or histogram).
class TimedEngine final : public PreviewEngine {
public:
    explicit TimedEngine(std::shared_ptr<PreviewEngine> inner, bool keepPrefix)
        : inner_(std::move(inner)), keepPrefix_(keepPrefix) {}

    // Builds for which the coordinator chose a prefix boundary (main thread only).
    int boundariesOffered() const { return boundariesOffered_; }
    // The longest graph-building call (main thread only).
    const BusyMax& graphBuild() const { return graphBuild_; }
    // The CPU time of every graph-building call (main thread only).
    const std::vector<double>& graphBuildCpu() const { return graphBuildCpu_; }

    std::vector<double> jobTimes() {
        std::lock_guard lock(mutex_);
        std::vector<double> out = finished_;
        if (jobStart_) out.push_back(msBetween(*jobStart_, lastEnd_));
        return out;
    }

    std::optional<RawLensInfo> lensInfo(const FileURL& url) override { return inner_->lensInfo(url); }
    std::optional<image::Image> decode(const FileURL& url, const RAWParams& raw, std::stop_token stop) override {
        return inner_->decode(url, raw, std::move(stop));
    }
    image::Image downscale(const image::Image& decoded, double maxEdge) override {
        return inner_->downscale(decoded, maxEdge);
    }
    bool warm(const image::Image& image, std::stop_token stop) override { return inner_->warm(image, std::move(stop)); }
    image::Image renderSpotInput(const EditRecipe& recipe, const image::Image& decoded,
                                 const SubjectMasks& subjectMasks, const MaskImagesByLocal* precomputed,
                                 RenderTaps* taps, std::optional<int> cacheBoundary) override {
        return onMain(
            [&] { return inner_->renderSpotInput(recipe, decoded, subjectMasks, precomputed, taps, cacheBoundary); });
    }
    // Without the prefix the boundary is withheld: no prefix is built, and every build
    // builds the whole chain with nothing marked (the harness asks for no taps).
    SpotInputPrefix spotInputPrefix(const EditRecipe& recipe, const image::Image& decoded,
                                    const SubjectMasks& subjectMasks, const MaskImagesByLocal* precomputed,
                                    int locals) override {
        if (!keepPrefix_) return {locals, decoded, {}, nullptr};
        return onMain([&] { return inner_->spotInputPrefix(recipe, decoded, subjectMasks, precomputed, locals); },
                      true);
    }
    image::Image spotInputAfter(const SpotInputPrefix& prefix, const EditRecipe& recipe, const image::Image& decoded,
                                const SubjectMasks& subjectMasks, const MaskImagesByLocal* precomputed) override {
        ++boundariesOffered_;
        return onMain([&] {
            return keepPrefix_
                       ? inner_->spotInputAfter(prefix, recipe, decoded, subjectMasks, precomputed)
                       : inner_->renderSpotInput(recipe, decoded, subjectMasks, precomputed, nullptr, std::nullopt);
        });
    }
    std::optional<image::Image> maskCoverage(const EditRecipe& recipe, const image::Image& content,
                                             const SubjectMasks& subjectMasks, std::size_t localIndex) override {
        return onMain([&] { return inner_->maskCoverage(recipe, content, subjectMasks, localIndex); });
    }
    image::Image maskImage(const LocalAdjustment& local, const image::Rect& extent, const image::Image& content,
                           const SubjectMasks& subjectMasks, const SubjectRenderFocus& renderFocus) override {
        return onMain([&] { return inner_->maskImage(local, extent, content, subjectMasks, renderFocus); });
    }
    image::Image outputGeometry(const EditRecipe& recipe, const image::Image& image) override {
        return onMain([&] { return inner_->outputGeometry(recipe, image); });
    }
    image::Image tail(const EditRecipe& recipe, const image::Image& spotInput) override {
        startJob();
        return ended(inner_->tail(recipe, spotInput));
    }
    PreviewBitmap rasterize(const image::Image& image, std::stop_token stop) override {
        return ended(inner_->rasterize(image, stop));
    }
    PreviewBitmap tintOverlay(const image::Image& finalImage, const image::Image& coverage,
                              std::stop_token stop) override {
        return ended(inner_->tintOverlay(finalImage, coverage, stop));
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
    // Times one engine call; with `carry` it is counted with the next one instead (a
    // prefix and the locals after it are one build).
    template <class F> auto onMain(F&& f, bool carry = false) -> decltype(f()) {
        const auto wall = Clock::now();
        const double cpu = threadCpuMs();
        const Switches switches = Switches::now();
        auto result = f();
        const Switches used = Switches::now().since(switches);
        carried_.wallMs += msBetween(wall, Clock::now());
        carried_.cpuMs += threadCpuMs() - cpu;
        carried_.switches = {carried_.switches.voluntary + used.voluntary,
                             carried_.switches.involuntary + used.involuntary,
                             carried_.switches.pageFaults + used.pageFaults};
        if (!carry) {
            graphBuild_.add(carried_.wallMs, carried_.cpuMs, carried_.switches);
            graphBuildCpu_.push_back(carried_.cpuMs);
            carried_ = {};
        }
        return result;
    }
    struct Carried {
        double wallMs = 0;
        double cpuMs = 0;
        Switches switches;
    } carried_;

    void startJob() {
        std::lock_guard lock(mutex_);
        if (jobStart_) finished_.push_back(msBetween(*jobStart_, lastEnd_));
        jobStart_ = Clock::now();
        lastEnd_ = *jobStart_;
    }
    template <class T> T ended(T value) {
        std::lock_guard lock(mutex_);
        lastEnd_ = Clock::now();
        return value;
    }

    std::shared_ptr<PreviewEngine> inner_;
    const bool keepPrefix_;
    int boundariesOffered_ = 0;
    BusyMax graphBuild_;
    std::vector<double> graphBuildCpu_;
    std::mutex mutex_;
    std::optional<Clock::time_point> jobStart_;
    Clock::time_point lastEnd_;
    std::vector<double> finished_;
};

using HarnessHost = bench::DragHarnessHost;

enum class CanvasMode { none, worker, main };

struct CanvasOptions {
    CanvasMode mode = CanvasMode::none;
    int width = 1920;
    int height = 1080;
};

// The editor's backdrop and canvas over the coordinator's output, in a shown window.
struct ShownCanvas {
    // `frameWidth` x `frameHeight`: the size of the frames to come.
    ShownCanvas(RenderOutputModel& output, MainQueue& mainQueue, const CanvasOptions& options, int frameWidth,
                int frameHeight) {
        window.resize(options.width, options.height);
        auto* backdrop = new EditorBackdrop(output, &window);
        backdrop->setGeometry(0, 0, options.width, options.height);
        canvas = new PreviewCanvas(host, output, std::make_unique<PreviewHistogramModel>(mainQueue), &window);
        canvas->setGeometry(0, 0, options.width, options.height);
        backdrop->setCoveredBy(canvas, [canvas = canvas] { return canvas->opaqueArea(); });
        if (options.mode == CanvasMode::worker) {
            // As the editor view does: each on its own worker, one repaint for both.
            auto frameRepaint = std::make_shared<FrameRepaint>();
            canvas->scaleFramesOn(mainQueue,
                                  std::make_shared<SerialQueue>("app.zavon.vesk.canvas", QualityOfService::userInteractive),
                                  frameRepaint);
            backdrop->blurFramesOn(mainQueue,
                                   std::make_shared<SerialQueue>("app.zavon.vesk.backdrop",
                                                                 QualityOfService::userInteractive),
                                   frameRepaint);
        }
        window.show();
        // The window's first paints (fonts, the backing store) and its first frame's
        // pictures, which are always made at once, before anything is timed: a drag's
        // frames then find pictures of their size to replace.
        output.setPreview(firstFrame(frameWidth, frameHeight));
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        window.grab();
    }
    static PreviewBitmap firstFrame(int w, int h) {
        auto bitmap = std::make_shared<image::Rgba8Bitmap>();
        bitmap->width = w;
        bitmap->height = h;
        bitmap->pixels.assign(std::size_t(w) * std::size_t(h) * 4, 128);
        return bitmap;
    }
    test::FakeCanvasHost host;
    QWidget window;
    PreviewCanvas* canvas = nullptr;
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

bool parsePane(std::string_view text, CanvasOptions& out) {
    int w = 0, h = 0;
    char tail = 0;
    if (std::sscanf(std::string(text).c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 10000 ||
        h > 10000)
        return false;
    out.width = w;
    out.height = h;
    return true;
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
    fmt::print(stderr, "usage: preview_drag [IMAGE] [--seconds N] [--hz N] [--canvas worker|main] [--pane WxH] "
                       "[--quick]\n");
    return 2;
}

// Lateness of an action due every millisecond on the main queue: how long the main
// thread did not get to it, for whatever reason.
struct Heartbeat {
    double longestStall = 0;
    // The longest stall's beat interval (from the beat before it): the main thread's
    // CPU time and its wait for a processor.
    double stallCpuMs = 0;
    double stallWaitMs = 0;
    int beatsOverTwoMs = 0;
    int beatsOverFourMs = 0;
    // The longest lateness less the main thread's wait for a processor in its beat
    // interval: what is left on a machine with processors to spare (our own work, the
    // event loop's timer granularity, waits of ours).
    double longestUnqueuedStall = 0;
    // Its beat interval, which need not be the longest stall's: the main thread's CPU
    // time and its wait for a processor. What is left of the lateness is the main thread
    // asleep or blocked.
    double unqueuedStallCpuMs = 0;
    double unqueuedStallWaitMs = 0;
    SchedTimes lastBeat = SchedTimes::now();

    // Beats until stop(); the first is due at once. Main thread only, and the object
    // must stay where it is until stop().
    void start(MainQueue& queue) { beat(queue, Clock::now()); }
    void stop() {
        beating_ = false;
        next_.cancel();
    }

private:
    bool beating_ = true;
    WorkHandle next_;

    void beat(MainQueue& queue, Clock::time_point due) {
        const double late = msBetween(due, Clock::now());
        const SchedTimes times = SchedTimes::now();
        if (late > longestStall) {
            longestStall = late;
            stallCpuMs = times.cpuMs - lastBeat.cpuMs;
            stallWaitMs = times.waitMs - lastBeat.waitMs;
        }
        if (late - (times.waitMs - lastBeat.waitMs) > longestUnqueuedStall) {
            longestUnqueuedStall = late - (times.waitMs - lastBeat.waitMs);
            unqueuedStallCpuMs = times.cpuMs - lastBeat.cpuMs;
            unqueuedStallWaitMs = times.waitMs - lastBeat.waitMs;
        }
        beatsOverTwoMs += late > 2 ? 1 : 0;
        beatsOverFourMs += late > 4 ? 1 : 0;
        lastBeat = times;
        if (!beating_) return;
        const auto next = Clock::now() + std::chrono::milliseconds(1);
        next_ = queue.postAfter(std::chrono::milliseconds(1), [this, &queue, next] { beat(queue, next); });
    }
};

struct PassResult {
    int issued = 0;
    double wallMs = 0;
    std::vector<double> jobs;
    int published = 0;
    int boundaries = 0;
    BusyMax renderCall;
    BusyMax graphBuild;
    std::vector<double> graphBuildCpu;
    BusyMax dispatch;
    BusyMax repaint;
    int repaints = 0;
    int widgetPaints = 0;
    double mainCpuMs = 0; // the main thread's CPU time over the whole pass
    Heartbeat heartbeat;
};

// One drag at `hz` for `seconds` on a fresh coordinator over `base`.
PassResult runPass(TimedApplication& app, QtMainQueue& mainQueue, const image::Image& base, const FileURL& url,
                   bool keepPrefix, double seconds, double hz, const CanvasOptions& canvasOptions) {
    auto engine = std::make_shared<TimedEngine>(std::make_shared<DevelopPreviewEngine>(test::sharedStandardStages()),
                                                keepPrefix);
    auto host = std::make_shared<HarnessHost>();
    host->selected = url;
    host->recipeValue = dragRecipe(0);
    PreviewRenderCoordinator coordinator(mainQueue, engine, PreviewRenderCoordinator::makeDefaultQueues());
    coordinator.attach(host);
    const image::Rect extent = base.extent();
    coordinator.setBaseForTesting(base, url, RAWParams(),
                                  PixelSize{int(std::lround(extent.width)), int(std::lround(extent.height))});

    PassResult out;
    QObject::connect(&coordinator.renderOutput(), &RenderOutputModel::previewChanged, &app, [&] { ++out.published; });
    // Destroyed before the coordinator whose output it shows.
    std::optional<ShownCanvas> shown;
    if (canvasOptions.mode != CanvasMode::none)
        shown.emplace(coordinator.renderOutput(), mainQueue, canvasOptions, int(std::lround(extent.width)),
                      int(std::lround(extent.height)));

    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hz));
    const int ticks = std::max(1, int(std::lround(seconds * hz)));
    const auto start = Clock::now();
    // Lets the pump finish what it holds, then stops.
    std::function<void()> drain = [&] {
        if (!coordinator.isRendering() && !coordinator.hasUnbuiltRequest()) {
            out.heartbeat.stop();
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
        const double cpuBefore = threadCpuMs();
        const Switches switches = Switches::now();
        coordinator.render(request);
        out.renderCall.add(msBetween(before, Clock::now()), threadCpuMs() - cpuBefore, Switches::now().since(switches));
        ++out.issued;
        if (out.issued >= ticks) {
            drain();
            return;
        }
        // Drift-free: tick k is due at start + k * period.
        const auto due = start + period * out.issued;
        mainQueue.postAfter(std::max(Clock::duration::zero(), due - Clock::now()), [&] { tick(); });
    };
    app.dispatch = BusyMax{};
    app.repaint = BusyMax{};
    app.repaints = 0;
    app.widgetPaints = 0;
    const double mainCpuStart = threadCpuMs();
    mainQueue.post([&] {
        out.heartbeat.start(mainQueue);
        tick();
    });
    app.exec();
    out.wallMs = msBetween(start, Clock::now());
    out.mainCpuMs = threadCpuMs() - mainCpuStart;
    out.dispatch = app.dispatch;
    out.repaint = app.repaint;
    out.repaints = app.repaints;
    out.widgetPaints = app.widgetPaints;
    out.jobs = engine->jobTimes();
    out.boundaries = engine->boundariesOffered();
    out.graphBuild = engine->graphBuild();
    out.graphBuildCpu = engine->graphBuildCpu();
    out.heartbeat.stop(); // no beat may run after `out` has moved
    return out;
}

void printHeartbeat(const Heartbeat& h) {
    fmt::print("longest main stall       {:.2f} ms (heartbeat lateness, includes scheduling)\n", h.longestStall);
    fmt::print("  its beat interval      {:.2f} ms cpu, {:.2f} ms waiting for a processor\n", h.stallCpuMs,
               h.stallWaitMs);
    fmt::print("  late beats             {} over 2 ms, {} over 4 ms\n", h.beatsOverTwoMs, h.beatsOverFourMs);
    fmt::print("longest stall less wait  {:.2f} ms (lateness less the wait for a processor)\n", h.longestUnqueuedStall);
    fmt::print("  its beat interval      {:.2f} ms cpu, {:.2f} ms waiting for a processor\n", h.unqueuedStallCpuMs,
               h.unqueuedStallWaitMs);
}

// The heartbeat alone for `seconds`, nothing rendering: the lateness the machine itself
// gives a sleeping thread (timer and wake-up delays), against which a pass's is read.
Heartbeat idleHeartbeat(QCoreApplication& app, QtMainQueue& mainQueue, double seconds) {
    Heartbeat h;
    mainQueue.post([&] { h.start(mainQueue); });
    mainQueue.postAfterSeconds(seconds, [&] {
        h.stop();
        app.quit();
    });
    app.exec();
    return h;
}

void printPass(const char* title, const PassResult& r, double hz) {
    fmt::print("-- {}\n", title);
    fmt::print("requests issued          {} at {:g} Hz over {:.2f} s\n", r.issued, hz, r.wallMs / 1000);
    fmt::print("builds with a boundary   {}\n", r.boundaries);
    fmt::print("jobs completed           {}\n", r.jobs.size());
    fmt::print("frames published         {}\n", r.published);
    fmt::print("job time median          {:.2f} ms\n", percentile(r.jobs, 0.5));
    fmt::print("job time 95th pct        {:.2f} ms\n", percentile(r.jobs, 0.95));
    fmt::print("longest render() call    {:.2f} ms wall, {:.2f} ms cpu\n", r.renderCall.wallMs, r.renderCall.cpuMs);
    fmt::print("longest main dispatch    {:.2f} ms wall, {:.2f} ms cpu ({} over 4 ms wall, {} over 4 ms cpu)\n",
               r.dispatch.wallMs, r.dispatch.cpuMs, r.dispatch.overFourMsWall, r.dispatch.overFourMsCpu);
    fmt::print(
        "  the longest one        {} voluntary, {} involuntary switches, {} page faults; over 4 ms with a wait: {}\n",
        r.dispatch.longestSwitches.voluntary, r.dispatch.longestSwitches.involuntary,
        r.dispatch.longestSwitches.pageFaults, r.dispatch.waitsOverFourMs);
    fmt::print("  the costliest (cpu)    {} page faults\n", r.dispatch.costliestSwitches.pageFaults);
    fmt::print("main thread cpu          {:.0f} ms in all, {:.2f} ms per frame published\n", r.mainCpuMs,
               r.published > 0 ? r.mainCpuMs / r.published : 0.0);
    if (r.repaints > 0) {
        fmt::print("window repaints          {} for {} frames ({} widget paints)\n", r.repaints, r.published,
                   r.widgetPaints);
        fmt::print("longest repaint          {:.2f} ms wall, {:.2f} ms cpu ({} over 4 ms wall, {} with a wait)\n",
                   r.repaint.wallMs, r.repaint.cpuMs, r.repaint.overFourMsWall, r.repaint.waitsOverFourMs);
    }
    fmt::print("longest graph build      {:.2f} ms wall, {:.2f} ms cpu (engine calls on the main thread)\n",
               r.graphBuild.wallMs, r.graphBuild.cpuMs);
    fmt::print("graph build cpu          {:.3f} ms median, {:.3f} ms 95th pct\n", percentile(r.graphBuildCpu, 0.5),
               percentile(r.graphBuildCpu, 0.95));
    printHeartbeat(r.heartbeat);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    std::optional<FileURL> file;
    double seconds = 5, hz = 120;
    CanvasOptions canvas;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--canvas" && i + 1 < argc) {
            const std::string_view mode = argv[++i];
            if (mode == "worker")
                canvas.mode = CanvasMode::worker;
            else if (mode == "main")
                canvas.mode = CanvasMode::main;
            else
                return usage();
        } else if (arg == "--pane" && i + 1 < argc) {
            if (!parsePane(argv[++i], canvas)) return usage();
        } else if (arg == "--seconds" && i + 1 < argc) {
            if (!parsePositive(argv[++i], seconds)) return usage();
        } else if (arg == "--hz" && i + 1 < argc) {
            if (!parsePositive(argv[++i], hz)) return usage();
        } else if (arg == "--quick") {
            seconds = 0.6;
        } else if (!arg.empty() && arg[0] != '-' && !file) {
            file = FileURL(arg);
        } else {
            return usage();
        }
    }

    QtMainQueue mainQueue;
    // The base: decoded like a selected photo, or generated and warmed directly.
    std::optional<image::Image> base;
    FileURL url("/generated/preview-drag-base");
    if (file) {
        url = *file;
        auto host = std::make_shared<HarnessHost>();
        host->selected = *file;
        PreviewRenderCoordinator decoder(mainQueue,
                                         std::make_shared<DevelopPreviewEngine>(test::sharedStandardStages()),
                                         PreviewRenderCoordinator::makeDefaultQueues());
        decoder.attach(host);
        QObject::connect(&decoder, &PreviewRenderCoordinator::decodeStateChanged, &app, [&] {
            if (!decoder.isDecoding()) app.quit();
        });
        decoder.decodeBase(*file, false);
        app.exec();
        if (!decoder.base()) {
            fmt::print(stderr, "cannot decode {}\n", file->string());
            return 1;
        }
        base = *decoder.base();
    } else {
        base = generatedBase(1800, 1200).cached();
        DevelopPreviewEngine(test::sharedStandardStages()).warm(*base, {});
    }
    const image::Rect extent = base->extent();
    fmt::print("base {} x {}{}\n", int(extent.width), int(extent.height), file ? " (" + file->string() + ")" : "");
    if (canvas.mode != CanvasMode::none)
        fmt::print("canvas {} x {}, new frames' pictures made {}\n", canvas.width, canvas.height,
                   canvas.mode == CanvasMode::worker ? "on workers" : "in the paint, on the main thread");

    const Heartbeat idle = idleHeartbeat(app, mainQueue, seconds);
    // Without the prefix first, so the cached prefix of the second pass cannot help it.
    const PassResult without = runPass(app, mainQueue, *base, url, false, seconds, hz, canvas);
    const PassResult with = runPass(app, mainQueue, *base, url, true, seconds, hz, canvas);
    fmt::print("-- the heartbeat alone, nothing rendering (the machine's own lateness)\n");
    printHeartbeat(idle);
    printPass("without the prefix cache", without, hz);
    printPass("with the prefix cache (as the editor runs)", with, hz);
    const double a = percentile(without.jobs, 0.5), b = percentile(with.jobs, 0.5);
    fmt::print("-- drag on the fifth local: median job {:.2f} ms without, {:.2f} ms with the prefix cache: {:.2f}x\n",
               a, b, b > 0 ? a / b : 0.0);
    return 0;
}
