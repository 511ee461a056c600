// canvas-show FILE [--out DIR] [--quick]
//
// Shows the canvas over its backdrop on a real photo and saves a screenshot of each
// state into DIR (default /tmp/canvas-show): fitted; zoomed to actual pixels with the
// full-resolution tile; panned (the enlarged preview standing in, then the new tile);
// split compare against the unedited rendering; the crop tool; the spot tool with two
// spots; the histogram. Run under a display (xvfb-run) or with QT_QPA_PLATFORM=offscreen.
// --quick without FILE uses a generated picture and skips the tiles.
//
// canvas-show --make-dng PICTURE OUT.dng writes a 6000 x 4000 (24-megapixel) camera RAW
// of PICTURE (stretched, linear light) to look at a large RAW on the canvas.

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>

#include <fmt/core.h>

#include "App/Canvas/EditorBackdrop.h"
#include "App/Canvas/FakeCanvasHost.h"
#include "App/Canvas/PreviewCanvas.h"
#include "ShowHarness.h"
#include "DngWriter.h"
#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/Tiles/FullResTileRenderer.h"
#include "Editor/Tiles/PreviewEngineTileEngine.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "TestSupport/StandardStages.h"

using namespace vesk;

namespace {

using Clock = std::chrono::steady_clock;
// Elapsed milliseconds on the steady clock, kept as a double so fractions of a millisecond
// survive; it times the decode-and-render and each zoom tile.
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// open has to succeed before render or tile is called, because both read the url, full and base
// members that only open sets.
struct Photo {
    std::shared_ptr<DevelopPreviewEngine> engine =
        std::make_shared<DevelopPreviewEngine>(test::sharedStandardStages());
    // Stays empty when no FILE was given; the tile lambda and the fallback size for fullRes_ both
    // check it.
    std::optional<image::Image> full;
    image::Image base;
    FileURL url;

    // Only the recipe's raw parameters matter here. On a failed decode it returns false and base
    // keeps its old value.
    bool open(const FileURL& file, const EditRecipe& recipe) {
        url = file;
        full = engine->decode(url, recipe.rawParams, {});
        if (!full) return false;
        // base is a copy downscaled with a limit of 1800, and previews are rendered from it.
        base = engine->downscale(*full, 1800);
        return true;
    }
    // Works on base rather than full, so the preview's size follows base. The recipe goes through
    // the spot input, then the tail, then rasterisation.
    PreviewBitmap render(const EditRecipe& recipe) {
        auto input = engine->renderSpotInput(recipe, base, {}, nullptr, nullptr, std::nullopt);
        return engine->rasterize(engine->tail(recipe, input), {});
    }
    // Each call makes a new tile engine and a mask store of 4. It passes the already decoded full
    // image as cachedBase and returns null when the render fails.
    PreviewBitmap tile(const EditRecipe& recipe, NormRect region, double maxEdge) {
        PreviewEngineTileEngine tiles(engine);
        FullResTileRenderer::Request r;
        r.url = url;
        r.rawParams = recipe.rawParams;
        r.recipe = recipe;
        r.tileMaxEdge = maxEdge;
        r.maskCache = engine->makeMaskRasterStore(4);
        r.cachedBase = full;
        r.visibleRegion = region;
        auto result = FullResTileRenderer::render(r, tiles);
        return result ? result->bitmap : nullptr;
    }
};

} // namespace

// Nearest-neighbour stretch to 6000 x 4000. For a 1500 x 1000 picture sx is 0.25, so RAW column
// 4001 maps to source column 1000, which is clamped to 999.
int makeDng(const char* picture, const char* out) {
    QImage source(QString::fromLocal8Bit(picture));
    if (source.isNull()) {
        fmt::print(stderr, "cannot read {}\n", picture);
        return 1;
    }
    // Gives every source the same pixel layout before it is sampled.
    source = source.convertToFormat(QImage::Format_RGB32);
    test::DngOptions dng;
    dng.width = 6000;
    dng.height = 4000;
    const double sx = double(source.width()) / dng.width, sy = double(source.height()) / dng.height;
    dng.scene = [&](int x, int y, int c) {
        QRgb p = source.pixel(std::min(int(x * sx), source.width() - 1), std::min(int(y * sy), source.height() - 1));
        int v = c == 0 ? qRed(p) : c == 1 ? qGreen(p) : qBlue(p);
        // Turns 8-bit gamma values into linear light; for example, 128 becomes about 0.22.
        return std::pow(v / 255.0, 2.2);
    };
    test::writeDng(out, dng);
    fmt::print("{}: 6000 x 4000 DNG\n", out);
    return 0;
}

int main(int argc, char** argv) {
    // Handled before the shared parser and only with exactly four arguments; it needs a
    // QGuiApplication but no widgets.
    if (argc == 4 && !std::strcmp(argv[1], "--make-dng")) {
        QGuiApplication app(argc, argv);
        return makeDng(argv[2], argv[3]);
    }
    bench::ShowArguments args;
    args.out = "/tmp/canvas-show";
    // Returns an exit code for --help, or when FILE is missing without --quick.
    if (auto exit = bench::parseShowArguments(argc, argv, "canvas-show", args)) return *exit;
    const std::string& file = args.file;
    const std::filesystem::path& out = args.out;
    // Created after parsing, because the parser may set QT_QPA_PLATFORM to offscreen, and that has
    // to happen before the application exists.
    QApplication app(argc, argv);
    std::filesystem::create_directories(out);

    EditRecipe edited;
    edited.global.exposureEV = 0.4;
    edited.global.contrast = 0.25;
    edited.global.saturation = 0.2;
    // The default recipe renders the unedited image that the split compare shows.
    EditRecipe plain;

    Photo photo;
    PreviewBitmap preview, before;
    if (!file.empty()) {
        auto t = Clock::now();
        if (!photo.open(file, edited)) {
            fmt::print(stderr, "cannot decode {}\n", file);
            return 1;
        }
        preview = photo.render(edited);
        before = photo.render(plain);
        // Only the edited preview is required; before may be null.
        if (!preview) {
            fmt::print(stderr, "cannot render {}\n", file);
            return 1;
        }
        fmt::print("{}: {} x {} source, preview {} x {} ({:.0f} ms)\n", file, photo.full->extent().width,
                   photo.full->extent().height, preview->width, preview->height, msSince(t));
    } else {
        // Both halves of the split use the same generated picture, so the compare shows no
        // difference.
        preview = bench::generatedPicture(1800, 1200);
        before = bench::generatedPicture(1800, 1200);
    }

    ManualMainQueue main;
    test::FakeCanvasHost host;
    host.recipe_ = edited;
    host.baseAspect_ = double(preview->width) / preview->height;
    // Without a photo, 7200 x 4800 keeps the generated picture's 3:2 shape, so the loupe has a
    // full-resolution size even though tiles are skipped.
    host.fullRes_ = photo.full
                        ? IntSize{std::int64_t(photo.full->extent().width), std::int64_t(photo.full->extent().height)}
                        : IntSize{7200, 4800};
    RenderOutputModel output;

    QWidget window;
    window.setWindowTitle("canvas-show");
    window.resize(1400, 900);
    // Created before the canvas with the same parent and geometry, so the canvas sibling is
    // stacked above it.
    EditorBackdrop backdrop(output, &window);
    backdrop.setGeometry(0, 0, 1400, 900);
    auto histogramQueue = std::make_shared<ManualSerialQueue>("vesk.histogram");
    PreviewCanvas canvas(
        host, output,
        std::make_unique<PreviewHistogramModel>(main, PreviewHistogramModel::standardAnalysis(), histogramQueue),
        &window);
    canvas.setGeometry(0, 0, 1400, 900);
    canvas.setOverlayInsets(Theme::Rail::overlayInsets(false, false));
    window.show();
    output.setPreview(preview);
    output.setPreviewImage(preview);

    int shots = 0;
    // processEvents lets pending repaints land before the grab. Files are numbered in order, for
    // example 1-fitted.png.
    auto shot = [&](const char* name) {
        QApplication::processEvents();
        QImage img = window.grab().toImage();
        auto path = out / (std::to_string(++shots) + "-" + name + ".png");
        img.save(QString::fromStdString(path.string()));
        fmt::print("{}\n", path.string());
    };
    // The tile reaches the output only when it is non-null. The printout tells whether the canvas
    // frame chose the tile layer or the preview layer.
    auto tile = [&] {
        if (!photo.full) return;
        auto t = Clock::now();
        NormRect region = host.loupe().zoomVisibleRegion();
        PreviewBitmap b = photo.tile(edited, region, host.loupe().zoomTileMaxEdge());
        if (b) output.setZoomTile(b, region);
        fmt::print("zoom tile {} x {} in {:.0f} ms, layer {}\n", b ? b->width : 0, b ? b->height : 0, msSince(t),
                   canvas.frame().imageLayer == CanvasGeometry::ImageLayer::zoomTile ? "tile" : "preview");
    };

    shot("fitted");
    // Actual pixels at a point right of the middle.
    host.toggleLoupe(PointF{0.6, 0.45});
    fmt::print("zoom {:.2f} (actual pixels {:.2f})\n", host.loupe().zoomScale(), host.loupe().zoomActualPixelScale());
    shot("zoomed-before-tile");
    tile();
    shot("zoomed-actual-pixels");
    // Panning by (-300, -120) in the 1400 x 900 view; the next shot comes before a new tile is
    // rendered.
    host.scrollPanLoupe({-300, -120}, {1400, 900});
    shot("panned-stale-tile");
    tile();
    shot("panned-new-tile");
    // Clearing both means the later states draw the fitted preview rather than a zoom tile.
    host.resetZoom();
    output.clearZoomTile();

    host.split_ = true;
    host.splitFraction_ = 0.5;
    // touch makes the canvas re-read the host fields. This shot comes before the before image
    // arrives.
    host.touch();
    shot("split-preparing");
    output.setBeforeImage(before);
    host.splitFraction_ = 0.42;
    host.touch();
    shot("split");
    host.split_ = false;

    host.recipe_.crop.rect = {0.12, 0.1, 0.7, 0.75};
    host.setTools({.cropping = true});
    shot("crop-tool");
    // Reset to the full frame so the spots are drawn on the uncropped photo.
    host.recipe_.crop.rect = NormRect::full();
    host.recipe_.spots = {SpotEdit("S1", {0.3, 0.6}, 0.03, {0.4, 0.7}, SpotMode::heal),
                          SpotEdit("S2", {0.7, 0.3}, 0.06, {0.62, 0.22}, SpotMode::clone)};
    host.setTools({.placingSpot = true});
    shot("spot-tool");
    host.setTools({});

    host.showHistogram_ = true;
    host.showClipping_ = true;
    host.badge_ = "Original";
    host.touch();
    // The clock advances 0.2 s so work scheduled in that time comes due. The histogram queue then
    // runs, and runReady delivers its results on the main queue before the shot.
    main.advanceSeconds(0.2);
    histogramQueue->runAll();
    main.runReady();
    shot("histogram");
    return 0;
}
