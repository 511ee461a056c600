// The coordinator on the real develop engine, end to end: a generated photo is decoded
// through the RAW pipeline, developed and published; recipes change the pixels the way
// the engine says; the pinned prefix never serves stale pixels; a photo left behind
// lets go of its decode; a real camera file goes the same road.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/Preview/PreviewTestSupport.h"
#include "TestSupport/StandardStages.h"
#include "Engine/Develop/PreviewDeblur.h"
#include "Engine/Develop/RAWPipeline.h"
#include "Platform/ImageIO/JpegEncoder.h"
#include "TestSupport/Fixtures.h"
#include "TestSupport/RampImage.h"
#include "TestSupport/TempDir.h"

namespace vesk::test {
namespace {

FileURL writeRamp(const TempDir& dir, const std::string& name, int w, int h) { return writeRampJpeg(dir, name, w, h); }

double meanRGB(const image::Rgba8Bitmap& b) {
    double sum = 0;
    for (std::size_t i = 0; i + 3 < b.pixels.size(); i += 4) sum += b.pixels[i] + b.pixels[i + 1] + b.pixels[i + 2];
    return sum / (3.0 * double(b.width) * double(b.height));
}

const std::uint8_t* pixel(const image::Rgba8Bitmap& b, int x, int y) {
    return b.pixels.data() + (std::size_t(y) * std::size_t(b.width) + std::size_t(x)) * 4;
}

// The real engine, noting every full-size picture it decodes without holding it.
class DecodeWatchingEngine final : public DevelopPreviewEngine {
public:
    DecodeWatchingEngine() : DevelopPreviewEngine(test::sharedStandardStages()) {}
    std::optional<image::Image> decode(const FileURL& url, const RAWParams& raw, std::stop_token stop) override {
        auto decoded = DevelopPreviewEngine::decode(url, raw, std::move(stop));
        if (decoded) decodedPictures.push_back(decoded->node());
        return decoded;
    }
    std::vector<std::weak_ptr<const image::Node>> decodedPictures;
};

class DevelopPreviewTest : public ::testing::Test {
protected:
    DevelopPreviewTest() { coordinator.attach(host); }

    void settle() {
        for (int i = 0; i < 100; ++i) {
            const std::size_t ran = renderQueue->runAll() + decodeQueue->runAll() + main.runReady();
            if (ran == 0) return;
        }
        FAIL() << "the coordinator kept scheduling work";
    }
    // Decodes `url` as the selected photo and lets the follow-up render publish.
    void open(const FileURL& url) {
        host->selected = url;
        coordinator.decodeBase(url, false);
        settle();
    }
    const image::Rgba8Bitmap& shown() {
        const PreviewBitmap& b = coordinator.renderOutput().preview();
        EXPECT_TRUE(b);
        static const image::Rgba8Bitmap none;
        return b ? *b : none;
    }
    // What the engine renders for `recipe` on the adopted base, built directly.
    image::Rgba8Bitmap direct(const EditRecipe& recipe) {
        auto bitmap = RAWPipeline::renderBitmap(EditEngine::render(recipe, *coordinator.base(), SubjectMasks::none(),
                                                                   nullptr, nullptr, {test::standardStages()}));
        EXPECT_TRUE(bitmap);
        return bitmap ? *bitmap : image::Rgba8Bitmap();
    }

    TempDir dir;
    ManualMainQueue main;
    std::shared_ptr<ManualSerialQueue> renderQueue = std::make_shared<ManualSerialQueue>("app.zavon.vesk.render");
    std::shared_ptr<ManualSerialQueue> decodeQueue = std::make_shared<ManualSerialQueue>("app.zavon.vesk.decode");
    std::shared_ptr<DecodeWatchingEngine> engine = std::make_shared<DecodeWatchingEngine>();
    std::shared_ptr<FakePreviewHost> host = std::make_shared<FakePreviewHost>(main);
    PreviewRenderCoordinator coordinator{main, engine, {renderQueue, decodeQueue}};
};

struct ExposureCase {
    double ev;
    int direction; // 0: the base itself; +1 brighter; -1 darker
};

class ExposureTest : public DevelopPreviewTest, public ::testing::WithParamInterface<ExposureCase> {};

TEST_P(ExposureTest, TheRecipeDevelopsTheDecodedBase) {
    const ExposureCase& c = GetParam();
    const FileURL url = writeRamp(dir, "ramp.jpg", 96, 64);
    open(url);
    ASSERT_EQ(coordinator.selectedImageDecodeState(), SelectedImageDecodeState::ready(url));
    ASSERT_TRUE(coordinator.base());
    EXPECT_EQ(coordinator.fullResPixelSize(), (PixelSize{96, 64}));
    const image::Rgba8Bitmap base = direct(EditRecipe());

    coordinator.render(requestFor(recipeWithExposure(c.ev)));
    settle();
    const image::Rgba8Bitmap& out = shown();
    ASSERT_EQ(out.width, 96);
    ASSERT_EQ(out.height, 64);
    if (c.direction == 0) {
        EXPECT_EQ(out.pixels, base.pixels);
    } else {
        EXPECT_GT(c.direction * (meanRGB(out) - meanRGB(base)), 10.0);
        EXPECT_EQ(out.pixels, direct(recipeWithExposure(c.ev)).pixels);
    }
    // Without the overlay the displayed and the plain render are the same pixels.
    EXPECT_EQ(coordinator.renderOutput().previewImage()->pixels, out.pixels);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExposureTest,
                         ::testing::Values(ExposureCase{0, 0}, ExposureCase{1, +1}, ExposureCase{-1, -1}),
                         [](const ::testing::TestParamInfo<ExposureCase>& info) {
                             return info.param.direction == 0  ? std::string("neutral")
                                    : info.param.direction > 0 ? std::string("brighter")
                                                               : std::string("darker");
                         });

TEST_F(DevelopPreviewTest, ThePreviewEndsWithTheLightDeblurOfTheRecipe) {
    const FileURL url = writeRamp(dir, "ramp.jpg", 96, 64);
    open(url);
    ASSERT_TRUE(coordinator.base());
    EditRecipe recipe = recipeWithExposure(0.5);
    recipe.deblur.strength = 0.9;
    coordinator.render(requestFor(recipe));
    settle();

    const auto deblurred = RAWPipeline::renderBitmap(
        DeblurEngine::previewDeblur(EditEngine::render(recipe, *coordinator.base(), SubjectMasks::none(), nullptr,
                                                       nullptr, {test::standardStages()}),
                                    recipe.deblur));
    ASSERT_TRUE(deblurred);
    EXPECT_NE(deblurred->pixels, direct(recipe).pixels) << "the deblur changes this picture";
    EXPECT_EQ(shown().pixels, deblurred->pixels);
}

// Every chain runs with the stages it is given: an engine without them is refused.
TEST(DevelopPreviewEngine, IsRefusedWithoutItsStages) {
    EXPECT_THROW(DevelopPreviewEngine(nullptr), std::invalid_argument);
}

// A sanitizer brings an allocator of its own, which the test below cannot look into.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESK_PREVIEW_TESTS_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VESK_PREVIEW_TESTS_SANITIZER_ALLOCATOR 1
#endif
#endif

// The pages a decode leaves free in the C allocator's heaps go back to the system: here
// the holes of blocks of a few megabytes freed between small blocks still held, which
// the allocator would otherwise keep resident. A folder stepped through would pile up
// such holes, picture after picture, by gigabytes.
TEST(DevelopPreviewEngine, ADecodeGivesTheHeapsFreedPagesBack) {
#if !defined(__GLIBC__) || defined(VESK_PREVIEW_TESTS_SANITIZER_ALLOCATOR)
    GTEST_SKIP() << "the C allocator here is not glibc's own";
#else
    const TempDir dir;
    const FileURL url = writeRamp(dir, "small.jpg", 32, 24);
    DevelopPreviewEngine engine{test::sharedStandardStages()};
    const auto block = [](std::size_t bytes) {
        auto* p = static_cast<char*>(std::malloc(bytes));
        if (p) std::memset(p, 1, bytes); // resident
        asm volatile("" : : "g"(p) : "memory");
        return p;
    };
    const auto residentKb = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return 0L;
    };
    // Freed once, a large block lets the allocator hand out blocks of a few megabytes
    // from its heap; the blocks held between the holes are too large to come from
    // anywhere but after them.
    std::free(block(std::size_t(24) << 20));
    std::vector<char*> holes, held;
    for (int i = 0; i < 32; ++i) {
        holes.push_back(block(std::size_t(2) << 20));
        held.push_back(block(std::size_t(1) << 20));
    }
    for (char* hole : holes) std::free(hole);
    const long before = residentKb();
    ASSERT_TRUE(engine.decode(url, RAWParams(), {}));
    const long after = residentKb();
    for (char* p : held) std::free(p);
    EXPECT_LE(after, before - 48 * 1024) << "the 64 MB of holes stayed resident";
#endif
}

TEST(DevelopPreviewEngine, DownscaleKeepsTheLongEdgeAtTheLimitAndNeverEnlarges) {
    DevelopPreviewEngine engine{test::sharedStandardStages()};
    struct Case {
        int w, h;
        double expectW, expectH;
    };
    for (const Case& c : {Case{3600, 2400, 1800, 1200}, Case{1200, 2400, 900, 1800}, Case{1800, 1000, 1800, 1000},
                          Case{640, 480, 640, 480}}) {
        const image::Image big = makeImage(c.w, c.h, "big");
        const image::Image small = engine.downscale(big, PreviewRenderCoordinator::previewMaxEdge);
        EXPECT_NEAR(small.extent().width, c.expectW, 0.5) << c.w << "x" << c.h;
        EXPECT_NEAR(small.extent().height, c.expectH, 0.5) << c.w << "x" << c.h;
        if (c.expectW == c.w) { EXPECT_TRUE(small.isSameAs(big)); }
    }
}

TEST(DevelopPreviewEngine, WarmingKeepsTheMarkedBaseInTheSharedContext) {
    DevelopPreviewEngine engine{test::sharedStandardStages()};
    auto& context = RAWPipeline::context();
    context.clearCache();
    const image::Image base = engine.downscale(makeImage(300, 200, "warm-me"), 150).cached();
    EXPECT_EQ(context.cachedBytes(), 0u);
    ASSERT_TRUE(engine.warm(base, {}));
    EXPECT_EQ(context.cachedBytes(), std::size_t(150 * 100 * 4 * sizeof(float)));
}

// A prefix continued by the engine that built it gives the whole build's graph; an
// engine with other hooks (here: masks as images instead of kernels) builds its own.
TEST(DevelopPreviewEngine, APrefixIsContinuedOnlyWithTheHooksItWasBuiltWith) {
    DevelopStages imageMasks = DevelopStages::standard();
    imageMasks.maskKernel = nullptr;
    struct {
        const char* name;
        DevelopPreviewEngine engine;
    } engines[] = {{"kernels", DevelopPreviewEngine(std::make_shared<DevelopStages>(DevelopStages::standard()))},
                   {"images", DevelopPreviewEngine(std::make_shared<DevelopStages>(imageMasks))}};
    const image::Image base = makeImage(48, 32, "prefix-base");
    EditRecipe recipe;
    for (int i = 0; i < 3; ++i) {
        LocalAdjustment l = LocalAdjustment::newRadial(NormPoint(0.2 + 0.3 * i, 0.5), 0.2, 0.2);
        l.id = "L" + std::to_string(i);
        l.adjustment.exposureEV = 0.5;
        recipe.locals.push_back(l);
    }
    auto whole = [&](DevelopPreviewEngine& engine) {
        return engine.renderSpotInput(recipe, base, SubjectMasks::none(), nullptr, nullptr, 2).digest();
    };
    ASSERT_NE(whole(engines[0].engine), whole(engines[1].engine));
    for (auto& builder : engines) {
        const SpotInputPrefix prefix = builder.engine.spotInputPrefix(recipe, base, SubjectMasks::none(), nullptr, 2);
        for (auto& continuer : engines)
            EXPECT_EQ(continuer.engine.spotInputAfter(prefix, recipe, base, SubjectMasks::none(), nullptr).digest(),
                      whole(continuer.engine))
                << builder.name << " then " << continuer.name;
    }
}

// Tile tasks hand their stop token down to the shared context; a stopped token draws
// nothing and keeps no mask raster, a live one draws as before.
TEST(DevelopPreviewEngine, DrawingAndMaskRastersStopWhenAsked) {
    DevelopPreviewEngine engine{test::sharedStandardStages()};
    const image::Image picture = makeImage(64, 48, "stoppable");
    LocalAdjustment brush = LocalAdjustment::newBrush();
    brush.id = "B";
    brush.adjustment.exposureEV = 1;
    std::get<BrushMask>(brush.mask.value)
        .strokes.push_back(BrushStroke({NormPoint(0.2, 0.2), NormPoint(0.8, 0.8)}, 0.1, 0.5));
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped" : "running");
        std::stop_source source;
        if (stopped) source.request_stop();
        EXPECT_EQ(engine.rasterize(picture, source.get_token()) == nullptr, stopped);
        EXPECT_EQ(engine.tintOverlay(picture, picture, source.get_token()) == nullptr, stopped);

        auto store = engine.makeMaskRasterStore(6);
        store->precompute({brush}, picture.extent(), SubjectMasks::none(), {}, {}, source.get_token());
        const auto lookup = store->lookup({brush}, picture.extent(), SubjectMasks::none(), {}, {});
        EXPECT_EQ(lookup.hits.size(), stopped ? 0u : 1u);
    }
}

TEST_F(DevelopPreviewTest, OverlayTintsInsideTheMaskAndTheBackdropCountsOnlyItsPixels) {
    open(writeRamp(dir, "ramp.jpg", 96, 64));
    EditRecipe recipe;
    LocalAdjustment radial = LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.2, 0.2);
    radial.adjustment.exposureEV = 1;
    recipe.locals.push_back(radial);

    RenderRequest request = requestFor(recipe);
    request.showMaskOverlay = true;
    request.selectedMaskIndex = 0;
    request.curveBackdropOnScreen = true;
    coordinator.render(request);
    settle();

    const image::Rgba8Bitmap& tinted = shown();
    const image::Rgba8Bitmap& plain = *coordinator.renderOutput().previewImage();
    EXPECT_EQ(plain.pixels, direct(recipe).pixels);
    // Red rises and blue falls in the middle of the mask; the far corner is untouched.
    EXPECT_GT(pixel(tinted, 48, 32)[0], pixel(plain, 48, 32)[0]);
    EXPECT_LT(pixel(tinted, 48, 32)[2], pixel(plain, 48, 32)[2]);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(pixel(tinted, 1, 1)[c], pixel(plain, 1, 1)[c]);

    const auto total = [](const image::HistogramData& h) {
        return std::accumulate(h.red.begin(), h.red.end(), std::int64_t(0));
    };
    ASSERT_TRUE(coordinator.curveBackdrop().histogram());
    const std::int64_t masked = total(*coordinator.curveBackdrop().histogram());
    EXPECT_GT(masked, 0);
    EXPECT_LT(masked, 96 * 64 / 2);

    request.selectedMaskIndex = std::nullopt; // the whole image before the tone curve
    coordinator.render(request);
    settle();
    ASSERT_TRUE(coordinator.curveBackdrop().histogram());
    EXPECT_EQ(total(*coordinator.curveBackdrop().histogram()), 96 * 64);
    EXPECT_EQ(coordinator.renderOutput().preview()->pixels, coordinator.renderOutput().previewImage()->pixels);
}

struct PinnedCase {
    bool brushLast; // a brush local joins the mask raster cache; a radial one never does
    int tolerance;  // cached mask rasters are 8-bit, so they may differ by one level
};

class PinnedPrefixTest : public DevelopPreviewTest, public ::testing::WithParamInterface<PinnedCase> {};

TEST_P(PinnedPrefixTest, APinnedPrefixAndCachedMasksNeverServeStalePixels) {
    const PinnedCase& c = GetParam();
    open(writeRamp(dir, "ramp.jpg", 96, 64));
    // Five locals; the user drags the last one's exposure while the first four stay, so
    // the third build pins the four as a cached intermediate. A brush local is also
    // rasterised into the mask cache after its second unchanged build.
    auto recipeFor = [&](double edit, double global) {
        EditRecipe r;
        r.global.exposureEV = global;
        for (int i = 0; i < 4; ++i) {
            LocalAdjustment l = LocalAdjustment::newRadial(NormPoint(0.2 + 0.2 * i, 0.5), 0.15, 0.15);
            l.id = "L" + std::to_string(i);
            l.adjustment.exposureEV = 0.3;
            r.locals.push_back(l);
        }
        LocalAdjustment last = LocalAdjustment::newRadial(NormPoint(0.3, 0.3), 0.3, 0.2);
        if (c.brushLast) {
            last = LocalAdjustment::newBrush();
            std::get<BrushMask>(last.mask.value)
                .strokes.push_back(BrushStroke({NormPoint(0.1, 0.1), NormPoint(0.9, 0.9)}, 0.1, 0.5));
        }
        last.id = "E";
        last.adjustment.exposureEV = edit;
        r.locals.push_back(last);
        return r;
    };
    const std::vector<std::pair<double, double>> steps{{0.2, 0}, {0.4, 0}, {0.6, 0}, {0.8, 0}, {0.8, 0.5}, {-0.4, 0.5}};
    for (const auto& [edit, global] : steps) {
        coordinator.render(requestFor(recipeFor(edit, global)));
        settle();
        const image::Rgba8Bitmap expected = direct(recipeFor(edit, global));
        ASSERT_EQ(shown().pixels.size(), expected.pixels.size());
        int worst = 0;
        for (std::size_t i = 0; i < expected.pixels.size(); ++i)
            worst = std::max(worst, std::abs(int(shown().pixels[i]) - int(expected.pixels[i])));
        EXPECT_LE(worst, c.tolerance) << "edit " << edit << ", global " << global;
    }
    ASSERT_TRUE(coordinator.prefixCache().lastKey());
    EXPECT_EQ(coordinator.prefixCache().lastKey()->boundary, 4);
    EXPECT_EQ(coordinator.previewMaskRasterStore()
                  .lookup(recipeFor(-0.4, 0.5).locals, coordinator.base()->extent(), SubjectMasks::none(), {}, {})
                  .hits.size(),
              c.brushLast ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PinnedPrefixTest, ::testing::Values(PinnedCase{false, 0}, PinnedCase{true, 1}),
                         [](const ::testing::TestParamInfo<PinnedCase>& info) {
                             return std::string(info.param.brushLast ? "brushLast" : "radialLast");
                         });

TEST_F(DevelopPreviewTest, AFileThatCannotBeDecodedFails) {
    const FileURL broken = dir.write("broken.jpg", "not a picture");
    open(broken);
    EXPECT_EQ(coordinator.selectedImageDecodeState(), SelectedImageDecodeState::failed(broken));
    EXPECT_FALSE(coordinator.base());
    EXPECT_FALSE(coordinator.renderOutput().preview());
}

// How the editor leaves a decoded picture: for another photo (also after a drag on it,
// whose kept stages were built on it), for a re-decode with other RAW parameters, or as
// a decode superseded after it had finished.
enum class LeavingPhoto { forAnother, afterADrag, forARedecode, asASupersededDecode };
constexpr const char* leavingPhotoNames[] = {"forAnother", "afterADrag", "forARedecode", "asASupersededDecode"};

class LeavingAPhotoTest : public DevelopPreviewTest, public ::testing::WithParamInterface<LeavingPhoto> {};

TEST_P(LeavingAPhotoTest, ReleasesItsFullSizePictureOnceTheNextBaseIsAdopted) {
    const FileURL a = writeRamp(dir, "a.jpg", 96, 64), b = writeRamp(dir, "b.jpg", 96, 64),
                  c = writeRamp(dir, "c.jpg", 96, 64);
    auto& context = RAWPipeline::context();
    open(a);
    switch (GetParam()) {
    case LeavingPhoto::forAnother:
        open(b);
        break;
    case LeavingPhoto::afterADrag: {
        // Clarity moved twice: the picture before it and its blur are kept.
        EditRecipe recipe = recipeWithExposure(0.5);
        for (double clarity : {0.2, 0.4}) {
            recipe.global.clarity = clarity;
            coordinator.render(requestFor(recipe));
            settle();
        }
        ASSERT_GT(context.cachedBytes(), std::size_t(96 * 64 * 16)) << "the drag kept nothing of its own";
        open(b);
        break;
    }
    case LeavingPhoto::forARedecode:
        host->recipeValue.rawParams.exposureEV = 1;
        coordinator.decodeBase(a, true);
        settle();
        break;
    case LeavingPhoto::asASupersededDecode:
        host->selected = b;
        coordinator.decodeBase(b, false);
        ASSERT_EQ(decodeQueue->runAll(), 1u); // decoded and warmed; its hand-back waits
        host->selected = c;
        coordinator.decodeBase(c, false);
        settle();
        break;
    }
    ASSERT_TRUE(coordinator.base());
    ASSERT_GE(engine->decodedPictures.size(), 2u);
    for (std::size_t i = 0; i + 1 < engine->decodedPictures.size(); ++i)
        EXPECT_TRUE(engine->decodedPictures[i].expired()) << "decode " << i << " is still held";
    EXPECT_FALSE(engine->decodedPictures.back().expired()) << "the shown base lost its picture";
    // The shown base's warmed pixels stay kept, and nothing else.
    EXPECT_EQ(context.cachedBytes(), std::size_t(96 * 64 * 16));
}

INSTANTIATE_TEST_SUITE_P(Cases, LeavingAPhotoTest,
                         ::testing::Values(LeavingPhoto::forAnother, LeavingPhoto::afterADrag,
                                           LeavingPhoto::forARedecode, LeavingPhoto::asASupersededDecode),
                         [](const ::testing::TestParamInfo<LeavingPhoto>& info) {
                             return std::string(leavingPhotoNames[std::size_t(info.param)]);
                         });

TEST_F(DevelopPreviewTest, ARealCameraFileDecodesDevelopsAndBrightens) {
    const auto folder = rawFixturesFolder();
    if (!folder || !std::filesystem::exists(*folder / "kodak_dc50_DC0008L.kdc"))
        GTEST_SKIP() << "the shared RAW fixtures are not beside this checkout";
    const FileURL url = *folder / "kodak_dc50_DC0008L.kdc";
    open(url);
    ASSERT_EQ(coordinator.selectedImageDecodeState(), SelectedImageDecodeState::ready(url));
    ASSERT_TRUE(coordinator.fullResPixelSize());
    EXPECT_EQ(std::max(coordinator.fullResPixelSize()->width, coordinator.fullResPixelSize()->height), 768);
    const image::Rgba8Bitmap neutral = shown();
    EXPECT_EQ(neutral.pixels, direct(EditRecipe()).pixels);

    coordinator.render(requestFor(recipeWithExposure(1)));
    settle();
    EXPECT_GT(meanRGB(shown()), meanRGB(neutral) + 5);
}

} // namespace
} // namespace vesk::test
