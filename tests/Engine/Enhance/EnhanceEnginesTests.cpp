// Which path the deblur and enlargement engines take, and what they report, for each
// request, with the model's answer faked.

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "Engine/Enhance/EnhanceEngines.h"
#include "TestSupport/GradientImage.h"

namespace vesk {
namespace {

// Each case sets the strength, the method, whether the model counts as installed and whether the
// fake model returns an image, and the expected Status gives the requested method, the model's
// availability and the path taken. A strength of 0, 0.0000005, NaN or the off method leaves
// availability notEvaluated and nothing applied, while 0.00001 already runs deblurLite, so the
// cut-off lies between those two strengths.
TEST(EnhanceEngines, DeblurDecisions) {
    const image::Image img = test::gradientImage(8, 6);
    const image::Image model = test::gradientImage(8, 6);
    using A = OptionalModelAvailability;
    using P = DeblurEngine::Path;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double strength;
        DeblurMethod method;
        bool installed;
        bool modelGives;
        DeblurEngine::Status expected;
    };
    const std::vector<Case> cases = {
        {0, DeblurMethod::deblurLite, false, false, {DeblurMethod::deblurLite, A::notEvaluated, P::notApplied}},
        {0.0000005, DeblurMethod::ai, true, true, {DeblurMethod::ai, A::notEvaluated, P::notApplied}},
        {nan, DeblurMethod::deblurLite, false, false, {DeblurMethod::deblurLite, A::notEvaluated, P::notApplied}},
        {0.8, DeblurMethod::off, true, true, {DeblurMethod::off, A::notEvaluated, P::notApplied}},
        {0.00001, DeblurMethod::deblurLite, false, false, {DeblurMethod::deblurLite, A::notRequested, P::deblurLite}},
        {1.5, DeblurMethod::ai, false, false, {DeblurMethod::ai, A::modelMissing, P::deblurLite}},
        {0.5, DeblurMethod::ai, true, false, {DeblurMethod::ai, A::failed, P::deblurLite}},
        {1.0, DeblurMethod::ai, true, true, {DeblurMethod::ai, A::installed, P::restormer}},
    };
    for (const auto& c : cases) {
        DeblurEngine::Dependencies deps;
        deps.modelInstalled = c.installed;
        // The fake captures the current case by reference and hands back the second gradient image
        // only when modelGives is set; otherwise it reports failure with nullopt.
        deps.onnxDeblur = [&](const image::Image&) -> std::optional<image::Image> {
            if (c.modelGives) return model;
            return std::nullopt;
        };
        const auto result = DeblurEngine::deblurWithStatus(img, c.strength, c.method, deps);
        EXPECT_EQ(result.status, c.expected) << c.strength;
        // When no path is applied the result must share the input's own node, so the input passes
        // straight through rather than being rebuilt.
        if (c.expected.adopted == P::notApplied) {
            EXPECT_EQ(result.image.node(), img.node());
        }
    }
    // An uncropped constant image is expected to be left unapplied even at full strength with
    // deblurLite and default (empty) dependencies.
    const auto infinite = image::Image::constant({1, 1, 1, 1});
    EXPECT_EQ(DeblurEngine::deblurWithStatus(infinite, 1, DeblurMethod::deblurLite, {}).status.adopted, P::notApplied);
}

// The expected widths follow from the 10-pixel input: factors 1 and 0.5 leave it at 10, factor 2
// gives 20 and 1.5 gives 15, while factor 6 on the fast path gives 40 rather than 60.
TEST(EnhanceEngines, UpscaleDecisions) {
    const image::Image img = test::gradientImage(10, 8);
    using A = OptionalModelAvailability;
    using P = UpscaleEngine::Path;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double factor;
        UpscaleMethod method;
        bool installed, modelGives;
        UpscaleEngine::Status expected;
        double width;
    };
    const std::vector<Case> cases = {
        {1, UpscaleMethod::fast, false, false, {UpscaleMethod::fast, A::notEvaluated, P::notApplied}, 10},
        {0.5, UpscaleMethod::ai, true, true, {UpscaleMethod::ai, A::notEvaluated, P::notApplied}, 10},
        {nan, UpscaleMethod::fast, false, false, {UpscaleMethod::fast, A::notEvaluated, P::notApplied}, 10},
        {6, UpscaleMethod::fast, false, false, {UpscaleMethod::fast, A::notRequested, P::lanczos}, 40},
        {2, UpscaleMethod::ai, false, true, {UpscaleMethod::ai, A::modelMissing, P::lanczos}, 20},
        {2, UpscaleMethod::ai, true, true, {UpscaleMethod::ai, A::installed, P::realESRGAN}, 20},
        {1.5, UpscaleMethod::ai, true, false, {UpscaleMethod::ai, A::failed, P::lanczos}, 15},
    };
    for (const auto& c : cases) {
        UpscaleEngine::Dependencies deps;
        deps.modelInstalled = c.installed;
        // The fake model scales with lanczos itself, so a model answer and the fallback give the
        // same width and only the reported Status tells the paths apart.
        const auto scaled = [](const image::Image& i, double f) { return UpscaleEngine::lanczos(i, f); };
        deps.onnxUpscale = [&](const image::Image& i, double f) -> std::optional<image::Image> {
            if (c.modelGives) return scaled(i, f);
            return std::nullopt;
        };
        const auto result = UpscaleEngine::upscaleWithStatus(img, c.factor, c.method, deps);
        EXPECT_EQ(result.status, c.expected) << c.factor;
        EXPECT_NEAR(result.image.extent().width, c.width, 1e-9) << c.factor;
    }
}

} // namespace
} // namespace vesk
