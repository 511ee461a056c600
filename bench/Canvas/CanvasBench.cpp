// How long one paint of the canvas and of the backdrop takes on a 2560 x 1440 pane
// with an 1800 x 1200 preview (goals: the canvas under 5 ms fitted, zoomed and split;
// the backdrop under 2 ms). Each paint is a full repaint into an image the size of the
// pane, as a window repaint would be.

#include <memory>

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "App/Canvas/EditorBackdrop.h"
#include "App/Canvas/FakeCanvasHost.h"
#include "App/Canvas/PreviewCanvas.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {
namespace {

constexpr int kW = 2560, kH = 1440;

// A preview with some structure, so that scaling does real work.
PreviewBitmap gradient(int w, int h) {
    auto b = std::make_shared<image::Rgba8Bitmap>();
    b->width = w;
    b->height = h;
    b->pixels.resize(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &b->pixels[(std::size_t(y) * w + x) * 4];
            p[0] = std::uint8_t(x * 255 / w);
            p[1] = std::uint8_t(y * 255 / h);
            p[2] = std::uint8_t((x ^ y) & 255);
            p[3] = 255;
        }
    return b;
}

struct Scene {
    Scene() {
        test::app();
        canvas = std::make_unique<PreviewCanvas>(
            host, output,
            std::make_unique<PreviewHistogramModel>(main, PreviewHistogramModel::Analysis{},
                                                    std::make_shared<ManualSerialQueue>("vesk.histogram")));
        canvas->resize(kW, kH);
        auto preview = gradient(1800, 1200);
        output.setPreview(preview);
        output.setPreviewImage(preview);
        target = QImage(kW, kH, QImage::Format_ARGB32_Premultiplied);
    }
    void paint() {
        target.fill(Qt::transparent);
        canvas->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }

    ManualMainQueue main;
    test::FakeCanvasHost host;
    RenderOutputModel output;
    std::unique_ptr<PreviewCanvas> canvas;
    QImage target;
};

void BM_CanvasFitted(benchmark::State& state) {
    Scene s;
    s.paint();
    for (auto _ : state) s.paint();
}
BENCHMARK(BM_CanvasFitted)->Unit(benchmark::kMillisecond);

void BM_CanvasZoomedWithTile(benchmark::State& state) {
    Scene s;
    s.host.zoomBy(3, {kW / 2.0, kH / 2.0}, {double(kW), double(kH)});
    auto f = s.canvas->frame();
    const RectF& v = f.layout.visibleImageRect;
    s.output.setZoomTile(gradient(int(v.width), int(v.height)), s.host.loupe().zoomVisibleRegion());
    s.paint();
    if (s.canvas->frame().imageLayer != CanvasGeometry::ImageLayer::zoomTile) state.SkipWithError("tile not used");
    for (auto _ : state) s.paint();
}
BENCHMARK(BM_CanvasZoomedWithTile)->Unit(benchmark::kMillisecond);

// Zoomed before the matching tile arrives: the enlarged preview stands in.
void BM_CanvasZoomedStandIn(benchmark::State& state) {
    Scene s;
    s.host.zoomBy(3, {kW / 2.0, kH / 2.0}, {double(kW), double(kH)});
    s.paint();
    for (auto _ : state) s.paint();
}
BENCHMARK(BM_CanvasZoomedStandIn)->Unit(benchmark::kMillisecond);

void BM_CanvasSplit(benchmark::State& state) {
    Scene s;
    s.host.split_ = true;
    s.host.splitFraction_ = 0.4;
    s.output.setBeforeImage(gradient(1800, 1200));
    s.paint();
    int misses = s.canvas->scaledImageMisses();
    for (auto _ : state) s.paint();
    state.counters["scaled"] = s.canvas->scaledImageMisses() - misses;
}
BENCHMARK(BM_CanvasSplit)->Unit(benchmark::kMillisecond);

// A new preview frame (a slider drag): the preview is scaled once more.
void BM_CanvasNewFrame(benchmark::State& state) {
    Scene s;
    PreviewBitmap frames[2] = {gradient(1800, 1200), gradient(1800, 1200)};
    int i = 0;
    for (auto _ : state) {
        s.output.setPreview(frames[i++ & 1]);
        s.paint();
    }
}
BENCHMARK(BM_CanvasNewFrame)->Unit(benchmark::kMillisecond);

struct BackdropScene {
    BackdropScene() {
        test::app();
        backdrop = std::make_unique<EditorBackdrop>(output);
        backdrop->resize(kW, kH);
        output.setPreview(gradient(1800, 1200));
        target = QImage(kW, kH, QImage::Format_ARGB32_Premultiplied);
    }
    void paint() {
        backdrop->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    RenderOutputModel output;
    std::unique_ptr<EditorBackdrop> backdrop;
    QImage target;
};

void BM_BackdropRepaint(benchmark::State& state) {
    BackdropScene s;
    s.paint();
    for (auto _ : state) s.paint();
}
BENCHMARK(BM_BackdropRepaint)->Unit(benchmark::kMillisecond);

// A new preview frame: blur the small copy and enlarge it again.
void BM_BackdropNewPreview(benchmark::State& state) {
    BackdropScene s;
    PreviewBitmap frames[2] = {gradient(1800, 1200), gradient(1800, 1200)};
    int i = 0;
    for (auto _ : state) {
        s.output.setPreview(frames[i++ & 1]);
        s.paint();
    }
}
BENCHMARK(BM_BackdropNewPreview)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vesk

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
