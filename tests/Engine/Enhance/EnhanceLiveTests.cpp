// The engines' live dependencies on the real model runtime (tiny generated models
// installed into a temporary models folder).

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Engine/Enhance/EnhanceEngines.h"
#include "Engine/Models/ModelStoreFacade.h"
#include "Engine/Models/TestModels.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/ML/ModelCompilation.h"
#include "TestSupport/GradientImage.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using A = OptionalModelAvailability;
using models::Model;
namespace ModelStore = models::ModelStore;

// Runs f on a new thread and waits for it; the result goes into an optional so that its type needs
// no default constructor, and the join comes before the read so the value is set.
template <typename F> auto onWorker(F&& f) {
    std::optional<std::invoke_result_t<F&>> result;
    std::thread([&] { result.emplace(f()); }).join();
    return std::move(*result);
}

// Writes a generated test model (such as "nearest4") as the package file the store names for m,
// creating the models folder first.
void place(Model m, const std::string& model) {
    fs::create_directories(ModelStore::modelsDirectory());
    models::test::makeModelPackage(ModelStore::modelsDirectory(),
                                   std::string(ModelStore::modelNames(m).packageFileName), model);
}

class EnhanceLive : public ::testing::Test {
protected:
    // Clears the store's state and points model compilation at the build's compiler program;
    // TearDown clears it again so nothing carries into the next test.
    void SetUp() override {
        ModelStore::resetForTesting();
        ml::setCompilerProgram(VESK_MODEL_COMPILE_PROGRAM);
    }
    void TearDown() override { ModelStore::resetForTesting(); }
    test::TempDir home;
};

// With no package, the fast and AI methods both fall back to lanczos; a "nearest4" package is used
// for AI at factor 2 and at factor 4 (widths 80 and 160 from 40); a "garbage" package fails and
// falls back to lanczos at factor 3 (width 120).
TEST_F(EnhanceLive, UpscaleTriplesWithTheRealRuntime) {
    const image::Image img = test::gradientImage(40, 30);
    struct Case {
        const char* installed; // nullptr: no package
        UpscaleMethod method;
        double factor;
        UpscaleEngine::Status expected;
        double width;
    };
    using P = UpscaleEngine::Path;
    const std::vector<Case> cases = {
        {nullptr, UpscaleMethod::fast, 2, {UpscaleMethod::fast, A::notRequested, P::lanczos}, 80},
        {nullptr, UpscaleMethod::ai, 2, {UpscaleMethod::ai, A::modelMissing, P::lanczos}, 80},
        {"nearest4", UpscaleMethod::fast, 2, {UpscaleMethod::fast, A::notRequested, P::lanczos}, 80},
        {"nearest4", UpscaleMethod::ai, 4, {UpscaleMethod::ai, A::installed, P::realESRGAN}, 160},
        {"nearest4", UpscaleMethod::ai, 2, {UpscaleMethod::ai, A::installed, P::realESRGAN}, 80},
        {"garbage", UpscaleMethod::ai, 3, {UpscaleMethod::ai, A::failed, P::lanczos}, 120},
    };
    for (const auto& c : cases) {
        // Each case starts from a reset store and an empty models folder, so no package or loaded
        // state from an earlier case can decide its path.
        ModelStore::resetForTesting();
        fs::remove_all(ModelStore::modelsDirectory());
        if (c.installed) place(Model::realESRGAN, c.installed);
        const auto result = onWorker([&] {
            return UpscaleEngine::upscaleWithStatus(img, c.factor, c.method, UpscaleEngine::Dependencies::live());
        });
        EXPECT_EQ(result.status, c.expected) << (c.installed ? c.installed : "none") << " " << c.factor;
        EXPECT_NEAR(result.image.extent().width, c.width, 1e-9) << c.factor;
    }
}

// The test model repeats each input pixel over a 4 by 4 block, so output pixel (c, r) must match
// input pixel (c / 4, r / 4); for example, output (15, 6) reads input (3, 1).
TEST_F(EnhanceLive, TheFourTimesModelResultIsKeptAtFactorFour) {
    place(Model::realESRGAN, "nearest4");
    const image::Image img = test::gradientImage(20, 10);
    const auto result = onWorker([&] {
        return UpscaleEngine::upscaleWithStatus(img, 4, UpscaleMethod::ai, UpscaleEngine::Dependencies::live());
    });
    ASSERT_EQ(result.status.adopted, UpscaleEngine::Path::realESRGAN);
    auto& context = image::RenderContext::shared();
    const auto in = context.renderFloat(img, image::RenderContext::wholeRegion(img));
    const auto out = context.renderFloat(result.image, image::RenderContext::wholeRegion(result.image));
    ASSERT_TRUE(in && out);
    // Only every third row and fifth column is checked, on the green channel, and the expectation
    // clamps the input to 0..1.
    for (int r = 0; r < out->height; r += 3)
        for (int c = 0; c < out->width; c += 5)
            EXPECT_NEAR(out->at(c, r)[1], std::clamp(in->at(c / 4, r / 4)[1], 0.0f, 1.0f), 2e-6) << c << "," << r;
}

// The "identity" package is used for the AI method, the "fp16" package is expected to fail and
// fall back to deblurLite, and a missing package also falls back to deblurLite.
TEST_F(EnhanceLive, DeblurTriplesWithTheRealRuntime) {
    const image::Image img = test::gradientImage(30, 20);
    using P = DeblurEngine::Path;
    struct Case {
        const char* installed;
        DeblurMethod method;
        DeblurEngine::Status expected;
    };
    const std::vector<Case> cases = {
        {nullptr, DeblurMethod::ai, {DeblurMethod::ai, A::modelMissing, P::deblurLite}},
        {"identity", DeblurMethod::deblurLite, {DeblurMethod::deblurLite, A::notRequested, P::deblurLite}},
        {"identity", DeblurMethod::ai, {DeblurMethod::ai, A::installed, P::restormer}},
        {"fp16", DeblurMethod::ai, {DeblurMethod::ai, A::failed, P::deblurLite}},
    };
    for (const auto& c : cases) {
        ModelStore::resetForTesting();
        fs::remove_all(ModelStore::modelsDirectory());
        if (c.installed) place(Model::restormer, c.installed);
        const auto result = onWorker([&] {
            return DeblurEngine::deblurWithStatus(img, 1.0, c.method, DeblurEngine::Dependencies::live());
        });
        EXPECT_EQ(result.status, c.expected) << (c.installed ? c.installed : "none");
        // Whichever path is taken, the deblurred image keeps the input's extent.
        EXPECT_EQ(result.image.extent(), img.extent());
    }
}

} // namespace
} // namespace vesk
