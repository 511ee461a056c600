// crop-show FILE [--out DIR] [--quick]
//
// The crop tool on a real photo, for looking at it: decodes FILE through the preview
// engine and shows the canvas while cropping a turned, straightened photo with a 3:2
// aspect, once with each guide kind read from the preference store, and writes a
// screenshot of each into DIR (default /tmp/crop-show). Run under a display
// (xvfb-run) or with QT_QPA_PLATFORM=offscreen. --quick without FILE uses a generated
// picture.

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <fmt/core.h>

#include "App/Canvas/CropOverlayPreference.h"
#include "App/Canvas/EditorBackdrop.h"
#include "App/Canvas/FakeCanvasHost.h"
#include "App/Canvas/PreviewCanvas.h"
#include "ShowHarness.h"
#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "TestSupport/StandardStages.h"

using namespace vesk;

namespace {

// The canvas host of the tests, with the guide kind read from the preference.
class Host final : public test::FakeCanvasHost {
public:
    explicit Host(CropOverlayPreference& overlay) : overlay_(overlay) {
        QObject::connect(&overlay_, &CropOverlayPreference::kindChanged, this, [this] { touch(); });
    }
    CropOverlayKind cropOverlayKind() const override { return overlay_.kind(); }

private:
    CropOverlayPreference& overlay_;
};

} // namespace

int main(int argc, char** argv) {
    bench::ShowArguments args;
    args.out = "/tmp/crop-show";
    if (auto exit = bench::parseShowArguments(argc, argv, "crop-show", args)) return *exit;
    const std::string& file = args.file;
    const std::filesystem::path& out = args.out;
    QApplication app(argc, argv);
    std::filesystem::create_directories(out);

    // A turned, slightly straightened 3:2 crop: the recipe keeps it unoriented.
    EditRecipe recipe;
    recipe.crop.orientation = ImageOrientation(1, false);
    recipe.crop.straightenDegrees = 3;
    recipe.crop.aspect = 1.5;

    PreviewBitmap preview;
    if (!file.empty()) {
        auto engine = std::make_shared<DevelopPreviewEngine>(test::sharedStandardStages());
        auto full = engine->decode(file, recipe.rawParams, {});
        if (!full) {
            fmt::print(stderr, "cannot decode {}\n", file);
            return 1;
        }
        image::Image base = engine->downscale(*full, 1800);
        auto input = engine->renderSpotInput(recipe, base, {}, nullptr, nullptr, std::nullopt);
        preview = engine->rasterize(engine->tail(recipe, input), {});
        if (!preview) {
            fmt::print(stderr, "cannot render {}\n", file);
            return 1;
        }
        fmt::print("{}: preview {} x {}\n", file, preview->width, preview->height);
    } else {
        preview = bench::generatedPicture(800, 1200);
    }

    auto store = Preferences::inMemory();
    CropOverlayPreference overlay(store);
    Host host(overlay);
    host.recipe_ = recipe;
    // The displayed (turned) preview is portrait; the unoriented base is its transpose.
    host.baseAspect_ = double(preview->height) / preview->width;
    // Largest centred 3:2 (pixels, unoriented) rectangle, then a little smaller.
    const double norm = 1.5 / host.baseAspect_;
    double w = 1, h = 1;
    if (norm < 1)
        w = norm;
    else
        h = 1 / norm;
    w *= 0.8;
    h *= 0.8;
    host.recipe_.crop.rect = NormRect((1 - w) / 2 - 0.05, (1 - h) / 2, w, h);

    RenderOutputModel output;
    ManualMainQueue main;
    QWidget window;
    window.resize(1000, 760);
    EditorBackdrop backdrop(output, &window);
    backdrop.setGeometry(0, 0, 1000, 760);
    PreviewCanvas canvas(host, output,
                         std::make_unique<PreviewHistogramModel>(main, PreviewHistogramModel::standardAnalysis(),
                                                                 std::make_shared<ManualSerialQueue>("vesk.histogram")),
                         &window);
    canvas.setGeometry(0, 0, 1000, 760);
    canvas.setOverlayInsets(Theme::Rail::overlayInsets(false, false));
    window.show();
    output.setPreview(preview);
    output.setPreviewImage(preview);
    host.setTools({.cropping = true});

    for (CropOverlayKind kind : CropOverlayKinds::allCases) {
        overlay.setKind(kind);
        QApplication::processEvents();
        const auto path = out / fmt::format("crop-{}.png", CropOverlayKinds::rawValue(kind));
        window.grab().toImage().save(QString::fromStdString(path.string()));
        fmt::print("{}\n", path.string());
    }
    return 0;
}
