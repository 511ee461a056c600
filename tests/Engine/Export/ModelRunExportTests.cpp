// Model runs inside an export, with stand-in runtimes: every tile of a stage runs once
// under the export's strip render, whatever stage follows; a slow model whose tiles
// queue for the load lock ends installed; a cancel stops the waiting tiles; and every
// run is checked after the encode that used it, so a model that failed while the
// encoder rendered is replaced and reported.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Engine/Enhance/EnhanceEngines.h"
#include "Engine/Export/ExportService.h"
#include "Engine/Export/ImageExporter.h"
#include "Engine/Models/ModelStoreFacade.h"
#include "Engine/Models/TiledModelRunner.h"
#include "Platform/Preferences/Preferences.h"
#include "ExportTestSupport.h"
#include "Platform/Image/RenderContext.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/StandardStages.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using A = OptionalModelAvailability;
using models::TiledRunOptions;
using models::TiledRunState;
using models::TileOperation;

// A counting stand-in runtime: the same tile back (×1) or each pixel repeated (×4).
TileOperation countingTile(int scale, std::shared_ptr<std::atomic<long>> calls) {
    // Reads three planes of 256×256 and writes three planes of T×T. Each output pixel copies the
    // input at (r/scale, x/scale), so with scale 4, output row 9, column 6 reads input row 2,
    // column 1. Calls are counted atomically because tiles may run on several threads.
    return [scale, calls](std::span<const float> in, std::vector<float>& out) {
        calls->fetch_add(1);
        const int S = 256, T = S * scale;
        out.resize(std::size_t(3) * T * T);
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < T; ++r)
                for (int x = 0; x < T; ++x)
                    out[std::size_t(c) * T * T + std::size_t(r) * T + x] =
                        in[std::size_t(c) * S * S + std::size_t(r / scale) * S + x / scale];
        return true;
    };
}

// The state is shared with an engine, and calls counts every invocation of the tile operation.
struct CountedRun {
    std::shared_ptr<TiledRunState> state = std::make_shared<TiledRunState>();
    std::shared_ptr<std::atomic<long>> calls = std::make_shared<std::atomic<long>>(0);
};

TEST(ModelRunExport, TheStripRenderRunsEveryTileOfEveryStageOnce) {
    // Tiles are 256 wide with an overlap of 16 on each side, which gives a stride of 224:
    // ceil(450/224)=3 across and ceil(1000/224)=5 down.
    const image::Image photo = test::gradientImage(450, 1000); // 3 × 5 tiles of 224
    struct Case {
        double factor;
        bool modelUpscale;
    };
    // The cases are a model ×4, a model ×2 (×4 followed by Lanczos at 0.5), ×2 without the model,
    // and no enlargement at all.
    for (const Case c : {Case{4, true}, Case{2, true}, Case{2, false}, Case{1, false}}) {
        CountedRun deblurRun, upscaleRun;
        DeblurEngine::Dependencies deblurDeps;
        deblurDeps.modelInstalled = true;
        deblurDeps.modelRun = deblurRun.state;
        deblurDeps.onnxDeblur = [&](const image::Image& img) {
            TiledRunOptions options;
            options.state = deblurRun.state;
            return models::OnnxDeblur::tiledTransform(img, 256, 16, countingTile(1, deblurRun.calls), options);
        };
        UpscaleEngine::Dependencies upscaleDeps;
        upscaleDeps.modelInstalled = c.modelUpscale;
        upscaleDeps.modelRun = upscaleRun.state;
        upscaleDeps.onnxUpscale = [&](const image::Image& img, double f) -> std::optional<image::Image> {
            TiledRunOptions options;
            options.state = upscaleRun.state;
            auto enlarged = models::OnnxUpscaler::tiledUpscale4x(img, countingTile(4, upscaleRun.calls), options);
            // Factor 4 returns the model's output as is; any other factor scales it by f/4, so ×2
            // becomes Lanczos at 0.5.
            if (!enlarged || f == 4) return enlarged;
            return UpscaleEngine::lanczos(*enlarged, f / 4);
        };
        const auto deblurred = DeblurEngine::deblurWithStatus(photo, 0.6, DeblurMethod::ai, deblurDeps);
        ASSERT_EQ(deblurred.status.adopted, DeblurEngine::Path::restormer);
        const auto enlarged = UpscaleEngine::upscaleWithStatus(deblurred.image, c.factor, UpscaleMethod::ai, upscaleDeps);
        // The export's strip render: 64 rows at a time, a few strips in flight.
        const auto rendered = image::RenderContext::shared().renderStrips(
            enlarged.image, image::RenderContext::wholeRegion(enlarged.image), 64,
            [](int, const image::PixelBuffer&) { return true; });
        ASSERT_TRUE(rendered) << c.factor;

        // The counts are read after the strip render, so they include any tile that ran while the
        // strips were rendered; each of the 15 tiles must have run exactly once.
        EXPECT_EQ(deblurRun.state->tilesTotal.load(), 15);
        EXPECT_EQ(deblurRun.calls->load(), 15) << "deblur under ×" << c.factor << (c.modelUpscale ? " model" : "");
        EXPECT_FALSE(deblurRun.state->failed.load());
        if (c.modelUpscale) {
            // These are checked only when the model path ran. The deblurred image keeps its
            // 450×1000 size, so it splits into the same 15 tiles.
            EXPECT_EQ(upscaleRun.calls->load(), upscaleRun.state->tilesTotal.load()) << c.factor;
            EXPECT_EQ(upscaleRun.calls->load(), 15) << c.factor;
        }
    }
}

// A stand-in for a model of real size: a tile stays inside the model call, holding the
// load lock, until the test lets it go.
class SlowRuntime {
public:
    TileOperation op() {
        // Each call takes the next ticket, wakes any waitEntered, and blocks until released_
        // reaches its ticket. The inner scope drops the mutex before the ×4 work starts.
        return [this](std::span<const float> in, std::vector<float>& out) {
            {
                std::unique_lock lock(mutex_);
                const long mine = ++entered_;
                changed_.notify_all();
                changed_.wait(lock, [&] { return released_ >= mine; });
            }
            return countingTile(4, calls_)(in, out);
        };
    }
    // Sets an absolute bound rather than adding to it: release(3) lets tickets 1 to 3 through.
    void release(long tiles) {
        std::lock_guard lock(mutex_);
        released_ = tiles;
        changed_.notify_all();
    }
    // Until `tiles` have entered the model, or the export ended without them.
    bool waitEntered(long tiles, const std::atomic<bool>& ended) {
        std::unique_lock lock(mutex_);
        // Returns false when the export ended before that many tiles entered.
        changed_.wait(lock, [&] { return entered_ >= tiles || ended; });
        return entered_ >= tiles;
    }
    // Called after ended is set, so a blocked waitEntered rechecks its predicate and sees the end.
    void wake() { changed_.notify_all(); }
    long entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // released_ starts at 1, so ticket 1 passes at once.
    long entered_ = 0, released_ = 1; // the first tile, run when the stage is built, passes
    std::shared_ptr<std::atomic<long>> calls_ = std::make_shared<std::atomic<long>>(0);
};

// An export ×4 of a photo of four tiles in a row through the load lock, whose encode asks
// for the three tiles left at once, from three threads, as the strip render does.
struct SlowExport {
    SlowRuntime slow;
    std::shared_ptr<TiledRunState> run = std::make_shared<TiledRunState>();
    std::stop_source stop;
    std::atomic<bool> ended{false};
    std::optional<ExportService::Output> output;
    std::exception_ptr error;
    test::TempDir dir;
    std::thread exporter;

    void start() {
        // Starting from a reset store makes the load-lock waiter count start at zero for this
        // export.
        models::ModelStore::resetForTesting();
        ExportService::Dependencies d =
            ExportService::Dependencies::live(Preferences::inMemory(), test::sharedStandardStages());
        d.render = [](const EditRecipe&, const fs::path&) -> std::optional<image::Image> {
            // With a stride of 224, a width of 896 gives exactly four tiles in a row and one row
            // of them.
            return test::gradientImage(896, 100);
        };
        d.deblur = [](const image::Image& img, double s, DeblurMethod m) {
            return DeblurEngine::deblurWithStatus(img, s, m, {});
        };
        d.upscale = [this](const image::Image& img, double f, UpscaleMethod m) {
            UpscaleEngine::Dependencies u;
            u.modelInstalled = true;
            u.modelRun = run;
            u.onnxUpscale = [this](const image::Image& in, double) {
                TiledRunOptions options;
                options.state = run;
                // The guard is tied to the run's cancel token, so a cancel can stop tiles that are
                // waiting for the load lock.
                options.guard = models::ModelStore::runGuard(run->cancel.get_token());
                return models::OnnxUpscaler::tiledUpscale4x(in, slow.op(), options);
            };
            return UpscaleEngine::upscaleWithStatus(img, f, m, u);
        };
        d.metadata = [](const fs::path&) { return std::optional<imageio::ImageMetadata>(); };
        // Each thread renders 16×16 pixels at x = 896·core+10 of the ×4 image, whose tiles are 896
        // pixels wide: x = 906, 1802 and 2698 fall in tiles 2, 3 and 4.
        d.encode = [](const image::Image& picture, ExportFormat, const ExportCompressionSpec&,
                      const std::optional<imageio::ImageMetadata>&, std::stop_token) -> std::optional<std::string> {
            std::vector<std::thread> askers;
            for (int core = 1; core <= 3; ++core)
                askers.emplace_back([&picture, core] {
                    image::RenderContext one(image::RenderSettings{64, 1});
                    (void)one.renderFloat(picture, image::IRect::fromSize(896 * core + 10, 10, 16, 16));
                });
            for (auto& asker : askers) asker.join();
            return std::string("bytes");
        };
        // The thread copies d and keeps any exception in error. It sets ended before waking, so
        // waiters see the end rather than hanging.
        exporter = std::thread([this, d] {
            try {
                output = ExportService::exportImage(d, EditRecipe(), "/photos/IMG_0003.CR3", dir / "out",
                                                    ExportFormat::jpeg, 4.0, UpscaleMethod::ai, stop.get_token());
            } catch (...) {
                error = std::current_exception();
            }
            ended = true;
            slow.wake();
        });
    }
    // Until `count` tiles wait behind the one in the model, or a tile gave up, or the
    // export ended.
    void waitForWaiters(std::size_t count) {
        // Spins with yield until that many waiters are queued, or a tile gave up, or the export
        // ended.
        while (models::ModelStore::loadLockWaitersForTesting() < count && !run->failed && !ended)
            std::this_thread::yield();
    }
    ~SlowExport() {
        // Releasing every ticket unblocks any tile still held, so the join cannot hang when a test
        // returns early.
        slow.release(1000);
        if (exporter.joinable()) exporter.join();
        models::ModelStore::resetForTesting();
    }
};

TEST(ModelRunExport, ASlowModelWhoseTilesQueueForTheLoadLockEndsInstalled) {
    SlowExport e;
    e.start();
    // Tile 2 is checked with two waiters queued behind it, tile 3 with one and tile 4 with none,
    // and each is released only after its check.
    for (long tile = 2; tile <= 4; ++tile) {
        ASSERT_TRUE(e.slow.waitEntered(tile, e.ended)) << "tile " << tile << " never ran";
        e.waitForWaiters(std::size_t(4 - tile)); // tile 2 runs while tiles 3 and 4 wait
        EXPECT_EQ(models::ModelStore::loadLockWaitersForTesting(), std::size_t(4 - tile));
        e.slow.release(tile);
    }
    e.exporter.join();
    ASSERT_FALSE(e.error);
    ASSERT_TRUE(e.output);
    EXPECT_EQ(e.output->processing.upscale,
              (UpscaleEngine::Status{UpscaleMethod::ai, A::installed, UpscaleEngine::Path::realESRGAN}));
    // Four tiles ran: the one run when the stage was built, plus the three the encode asked for.
    EXPECT_EQ(e.run->tilesRun.load(), 4);
    EXPECT_FALSE(e.run->failed.load());
}

TEST(ModelRunExport, ACancelStopsTheTilesWaitingForTheModelAndWritesNothing) {
    SlowExport e;
    e.start();
    ASSERT_TRUE(e.slow.waitEntered(2, e.ended));
    e.waitForWaiters(2);
    e.stop.request_stop();
    while (models::ModelStore::loadLockWaitersForTesting() != 0) std::this_thread::yield();
    e.slow.release(2);
    e.exporter.join();
    EXPECT_FALSE(e.output);
    EXPECT_TRUE(e.error);
    // Only tickets 1 and 2 ever entered, so the cancelled tiles never reached the model.
    EXPECT_EQ(e.slow.entered(), 2);
    EXPECT_TRUE(e.run->failed.load());
    EXPECT_FALSE(fs::exists(e.dir / "out" / "IMG_0003.jpg"));
}

// The runs that made an encode's pixels are checked after that encode, the encodes of a
// photo made again too: a failed run never reaches the file, and its status says failed.
TEST(ModelRunExport, EveryRunIsCheckedAfterTheEncodeThatUsedIt) {
    using DS = DeblurEngine::Status;
    using US = UpscaleEngine::Status;
    using DP = DeblurEngine::Path;
    using UP = UpscaleEngine::Path;
    const DS deblurInstalled{DeblurMethod::ai, A::installed, DP::restormer};
    const DS deblurFailed{DeblurMethod::ai, A::failed, DP::deblurLite};
    const US upscaleInstalled{UpscaleMethod::ai, A::installed, UP::realESRGAN};
    const US upscaleFailed{UpscaleMethod::ai, A::failed, UP::lanczos};
    struct Case {
        const char* name;
        // The encode counter is 1-based, and 0 never matches it.
        int deblurFailsIn, upscaleFailsIn; // the encode during which the run then in use fails; 0 never
        int encodes;
        DS deblur;
        US upscale;
    };
    // For "deblur, then the fresh enlargement", deblur fails in encode 1 and the photo is made
    // again. That new enlargement run then fails in encode 2, which leads to a third encode. "both
    // at once" fails in encode 1 only, so it needs two.
    const std::vector<Case> cases = {
        {"none fails", 0, 0, 1, deblurInstalled, upscaleInstalled},
        {"deblur", 1, 0, 2, deblurFailed, upscaleInstalled},
        {"enlargement", 0, 1, 2, deblurInstalled, upscaleFailed},
        {"both at once", 1, 1, 2, deblurFailed, upscaleFailed},
        {"deblur, then the fresh enlargement", 1, 2, 3, deblurFailed, upscaleFailed},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        std::shared_ptr<TiledRunState> deblurRun, upscaleRun;
        int encodes = 0;
        ExportService::Dependencies d =
            ExportService::Dependencies::live(Preferences::inMemory(), test::sharedStandardStages());
        d.render = [](const EditRecipe&, const fs::path&) -> std::optional<image::Image> {
            return test::gradientImage(30, 20);
        };
        d.deblur = [&](const image::Image& img, double, DeblurMethod m) {
            // A new run state is made on every call, so a photo that is made again gets fresh
            // runs, and the encode lambda fails whichever run is current.
            deblurRun = std::make_shared<TiledRunState>();
            return DeblurEngine::Result{img, {m, A::installed, DP::restormer}, deblurRun};
        };
        d.upscale = [&](const image::Image& img, double f, UpscaleMethod m) {
            upscaleRun = std::make_shared<TiledRunState>();
            return UpscaleEngine::Result{UpscaleEngine::lanczos(img, f), {m, A::installed, UP::realESRGAN}, upscaleRun};
        };
        d.metadata = [](const fs::path&) { return std::optional<imageio::ImageMetadata>(); };
        d.encode = [&](const image::Image&, ExportFormat, const ExportCompressionSpec&,
                       const std::optional<imageio::ImageMetadata>&, std::stop_token) -> std::optional<std::string> {
            ++encodes;
            if (c.deblurFailsIn == encodes) deblurRun->failed = true;
            if (c.upscaleFailsIn == encodes) upscaleRun->failed = true;
            return "encode " + std::to_string(encodes);
        };
        EditRecipe recipe;
        recipe.deblur = {0.7, DeblurMethod::ai};
        const auto out = ExportService::exportImage(d, recipe, "/photos/IMG_0002.CR3", dir / "out", ExportFormat::jpeg,
                                                    2.0, UpscaleMethod::ai);
        EXPECT_EQ(encodes, c.encodes) << c.name;
        EXPECT_EQ(out.processing.deblur, c.deblur) << c.name;
        EXPECT_EQ(out.processing.upscale, c.upscale) << c.name;
        // The file holds the last encode's bytes, so no encode whose run failed reaches disk.
        EXPECT_EQ(test::readFile(dir / "out/IMG_0002.jpg"), "encode " + std::to_string(c.encodes)) << c.name;
    }
}

// A tile that fails while the encoder renders: the photo is made again without the
// model, and the report says the model failed.
TEST(EnhanceExport, AModelThatFailsWhileRenderingIsReplacedAndReported) {
    test::TempDir dir;
    auto deblurRun = std::make_shared<models::TiledRunState>();
    int encodes = 0;
    ExportService::Dependencies d =
        ExportService::Dependencies::live(Preferences::inMemory(), test::sharedStandardStages());
    d.render = [](const EditRecipe&, const fs::path&) -> std::optional<image::Image> {
        return test::gradientImage(30, 20);
    };
    // The same run is returned on every call, so the failure set during the first encode is still
    // visible afterwards.
    d.deblur = [deblurRun](const image::Image& img, double, DeblurMethod m) {
        return DeblurEngine::Result{img, {m, A::installed, DeblurEngine::Path::restormer}, deblurRun};
    };
    d.upscale = [](const image::Image& img, double f, UpscaleMethod m) {
        return UpscaleEngine::upscaleWithStatus(img, f, m, {});
    };
    d.metadata = [](const fs::path&) { return std::optional<imageio::ImageMetadata>(); };
    d.encode = [&](const image::Image&, ExportFormat, const ExportCompressionSpec&,
                   const std::optional<imageio::ImageMetadata>&, std::stop_token) -> std::optional<std::string> {
        // Only the first encode fails the run, so a second encode must follow and succeed.
        if (++encodes == 1) deblurRun->failed = true;
        return std::string("bytes");
    };
    EditRecipe recipe;
    recipe.deblur = {0.7, DeblurMethod::ai};
    // A factor of 1.0 with no upscale method leaves deblur as the only model stage.
    const auto out = ExportService::exportImage(d, recipe, "/photos/IMG_0002.CR3", dir / "out", ExportFormat::jpeg, 1.0,
                                                std::nullopt);
    EXPECT_EQ(encodes, 2);
    EXPECT_EQ(out.processing.deblur,
              (DeblurEngine::Status{DeblurMethod::ai, A::failed, DeblurEngine::Path::deblurLite}));
    EXPECT_TRUE(fs::exists(out.url));
}

} // namespace
} // namespace vesk
