/*
 * Pins the exact compact JSON a default EditRecipe encodes to, and checks that decoding that text
 * gives back a default recipe. Keys appear in sorted order and every double carries a decimal
 * point, so a changed default, key name or number format breaks the string comparison.
 */
#include <gtest/gtest.h>

#include "Engine/Recipe/EditRecipe.h"

using namespace vesk;

// The whole document a fresh recipe writes: schema 2, RAW boost 1 with automatic lens
// correction, the full-image crop, enlargement 1 with "fast", deblur 0 with
// "deblurLite", sharpen radius 1.7, colour-grading blending 0.5, eight neutral HSL bands,
// identity curves of two points, every other slider 0.
TEST(FreshRecipe, GoldenJson) {
    // The comparison is byte for byte, so whitespace and writing 1.0 rather than 1 matter as much
    // as the values themselves.
    const std::string golden =
        R"golden({"crop":{"orientation":{"mirrored":false,"quarterTurns":0},"rect":{"h":1.0,"w":1.0,"x":0.0,"y":0.0},"straightenDegrees":0.0},"deblur":{"method":"deblurLite","strength":0.0},"global":{"blacks":0.0,"clarity":0.0,"colorGrading":{"balance":0.0,"blending":0.5,"highlights":{"hue":0.0,"luminance":0.0,"saturation":0.0},"midtones":{"hue":0.0,"luminance":0.0,"saturation":0.0},"shadows":{"hue":0.0,"luminance":0.0,"saturation":0.0}},"contrast":0.0,"dehaze":0.0,"denoiseColor":0.0,"denoiseDetail":0.0,"denoiseLuminance":0.0,"exposureEV":0.0,"highlights":0.0,"hsl":{"bands":[{"hue":0.0,"luminance":0.0,"saturation":0.0},{"hue":0.0,"luminance":0.0,"saturation":0.0},{"hue":0.0,"luminance":0.0,"saturation":0.0},{"hue":0.0,"luminance":0.0,"saturation":0.0},{"hue":0.0,"luminance":0.0,"saturation":0.0},{"hue":0.0,"luminance":0.0,"saturation":0.0},{"hue":0.0,"luminance":0.0,"saturation":0.0},{"hue":0.0,"luminance":0.0,"saturation":0.0}]},"saturation":0.0,"shadows":0.0,"sharpenRadius":1.7,"sharpness":0.0,"temperature":0.0,"texture":0.0,"tint":0.0,"toneCurve":{"blue":{"points":[{"x":0.0,"y":0.0},{"x":1.0,"y":1.0}]},"green":{"points":[{"x":0.0,"y":0.0},{"x":1.0,"y":1.0}]},"master":{"points":[{"x":0.0,"y":0.0},{"x":1.0,"y":1.0}]},"red":{"points":[{"x":0.0,"y":0.0},{"x":1.0,"y":1.0}]}},"vibrance":0.0,"vignette":0.0,"whites":0.0},"lens":{"caBlueYellow":0.0,"caRedCyan":0.0,"defringeGreen":0.0,"defringePurple":0.0,"distortion":0.0,"vignetteCorrection":0.0},"locals":[],"quickFinish":{"appliedValues":{},"manualOverrides":[],"priorValues":{}},"rawParams":{"boost":1.0,"colorNR":0.0,"exposureEV":0.0,"lensCorrectionAuto":true,"luminanceNR":0.0,"sharpness":0.0},"schemaVersion":2,"spots":[],"strengthSessionEnded":false,"upscale":{"factor":1.0,"method":"fast"}})golden";
    auto encoded = EditRecipe().encode(json::Style::compact);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, golden);
    // Decoding the golden must equal a default recipe. That means the explicit schemaVersion 2 is
    // honoured rather than the version-1 fallback, and no loss record is created.
    auto decoded = EditRecipe::decode(golden);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, EditRecipe());
}
