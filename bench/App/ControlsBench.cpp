// Paints a 300-point-wide column of 30 develop sliders into an image, as a full
// repaint of an adjustments panel does, at 1x and 2x device pixel ratios, with and
// without increased contrast.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "App/Controls/DevelopSlider.h"
#include "App/Design/AccessibilitySettings.h"

namespace {

using vesk::AccessibilitySettings;
using vesk::DevelopSlider;

std::unique_ptr<QWidget> makeColumn() {
    auto column = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(column.get());
    layout->setSpacing(4);
    for (int i = 0; i < 30; ++i) {
        // A mix of detent ranges and plain ranges, values on both sides of zero.
        const bool detent = i % 3 != 2;
        const double value = detent ? (i * 13 % 200) - 100 : i * 7 % 100;
        layout->addWidget(new DevelopSlider(value, detent ? -100 : 0, 100, QStringLiteral("Slider")));
    }
    column->resize(300, column->sizeHint().height());
    column->setAttribute(Qt::WA_DontShowOnScreen, true);
    column->show();
    return column;
}

void paintColumn(benchmark::State& state) {
    const double dpr = double(state.range(0));
    const bool contrast = state.range(1) != 0;
    (void)AccessibilitySettings::shared().setIncreaseContrast(contrast);
    auto column = makeColumn();
    QImage image(column->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    for (auto _ : state) {
        // Cleared on this thread: QImage::fill hands large images to a thread pool,
        // which would measure the machine's load instead of the sliders.
        std::memset(image.bits(), 0, size_t(image.sizeInBytes()));
        column->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["sliders"] = 30;
}
BENCHMARK(paintColumn)->ArgsProduct({{1, 2}, {0, 1}})->ArgNames({"dpr", "contrast"})->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
