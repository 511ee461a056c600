// Encoding any valid recipe and reading it back must give the same recipe, byte for
// byte on a second encode. The recipes are generated from a fixed seed, so a failure
// always reproduces.
#include <gtest/gtest.h>

#include <random>

#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Foundation/Uuid.h"

using namespace vesk;

namespace {

// Every value is drawn from the one mt19937 seeded in the constructor, so the recipes depend on
// the seed and on the order of the draws. Adding, removing or reordering a draw changes every
// recipe after it.
class RecipeGenerator {
public:
    explicit RecipeGenerator(unsigned seed) : rng_(seed) {}

    // Coin flips set or skip each optional part, so across many recipes both the absent and the
    // present form of each one is written and read.
    EditRecipe recipe() {
        EditRecipe r;
        r.rawParams.exposureEV = real(-2, 2);
        r.rawParams.boost = real(0, 1);
        if (coin()) r.rawParams.neutralTemperature = real(2500, 9000);
        if (coin()) r.rawParams.neutralTint = real(-100, 100);
        r.rawParams.lensCorrectionAuto = coin();
        r.global = adjustments();
        // The LUT path contains a space, so text with a space must survive encoding.
        if (coin()) r.lut = LUTRef("/looks/" + std::to_string(count(0, 99)) + " film.cube", real(0, 1));
        r.crop.rect = NormRect(real(0, 0.2), real(0, 0.2), real(0.5, 0.8), real(0.5, 0.8));
        r.crop.straightenDegrees = real(-45, 45);
        if (coin()) r.crop.aspect = real(0.5, 2);
        r.crop.orientation = ImageOrientation(count(0, 3), coin());
        for (int i = 0, n = count(0, 4); i < n; ++i) r.locals.push_back(local());
        r.lens.distortion = real(-1, 1);
        r.lens.defringeGreen = real(0, 1);
        // Only the factors 1.0 and 2.0 are drawn.
        r.upscale.factor = coin() ? 1.0 : 2.0;
        r.upscale.method = coin() ? UpscaleMethod::fast : UpscaleMethod::ai;
        for (int i = 0, n = count(0, 5); i < n; ++i) {
            r.spots.emplace_back(makeUuidString(), point(), real(0.01, 0.1), point(),
                                 coin() ? SpotMode::heal : SpotMode::clone);
        }
        // The strength is either exactly 0 or a random value, so the zero case comes up about half
        // the time.
        r.deblur.strength = coin() ? 0.0 : real(0, 1);
        if (coin()) {
            // "Natürlich" carries a non-ASCII letter through the UTF-8 round trip.
            r.quickFinish.appliedLook = coin() ? "Natürlich" : "Warm";
            r.quickFinish.owned["vibrance"] = {real(-1, 1), 0.06};
            r.quickFinish.manualOverrides.insert("contrast");
        }
        r.strengthSessionEnded = coin();
        r.schemaVersion = count(1, 2); // a higher one is a newer program's, read as a loss
        return r;
    }

private:
    // real draws from [lo, hi), and count includes both ends, so coin is a fair 0 or 1.
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    int count(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool coin() { return count(0, 1) == 1; }
    NormPoint point() { return NormPoint(real(0, 1), real(0, 1)); }

    // Half the time this returns the default adjustments. Otherwise it sets a fixed set of fields,
    // including the hue of one of the eight HSL bands.
    GlobalAdjustments adjustments() {
        GlobalAdjustments g;
        if (coin()) return g;
        g.exposureEV = real(-2, 2);
        g.contrast = real(-1, 1);
        g.sharpenRadius = real(0.5, 5);
        g.hsl.bands[static_cast<std::size_t>(count(0, 7))].hue = real(-1, 1);
        g.hsl.monochrome = coin() ? 0.0 : real(0, 1);
        // The curve keeps its end points at (0, 0) and (1, 1), and only the middle point varies.
        g.toneCurve.master.points = {CurvePoint(0, 0), CurvePoint(real(0.2, 0.8), real(0, 1)), CurvePoint(1, 1)};
        g.colorGrading.shadows.hue = real(0, 360);
        g.colorGrading.blending = real(0, 1);
        return g;
    }

    // The switch has eight cases. Draws 0 to 6 build the listed masks, and 7 falls to the face
    // mask.
    MaskSpec spec() {
        switch (count(0, 7)) {
        case 0: {
            RadialMask m;
            m.center = point();
            m.rotationDegrees = real(-90, 90);
            m.inverted = coin();
            return MaskSpec(m);
        }
        case 1: {
            BrushMask m;
            for (int i = 0, n = count(0, 3); i < n; ++i) {
                std::vector<NormPoint> points;
                // Each stroke gets between 1 and 6 points, so no stroke is empty, while a brush
                // may have no strokes at all.
                for (int j = 0, k = count(1, 6); j < k; ++j) points.push_back(point());
                m.strokes.emplace_back(points, real(0.01, 0.2), real(0, 1));
            }
            m.inverted = coin();
            return MaskSpec(m);
        }
        case 2: {
            LinearMask m;
            m.start = point();
            m.end = point();
            return MaskSpec(m);
        }
        case 3: {
            SubjectMask m;
            m.feather = real(0, 1);
            if (coin()) m.focusPoint = point();
            return MaskSpec(m);
        }
        case 4: {
            RangeMaskSpec range;
            // low stays below 0.4 and high stays above 0.6, so the window never inverts.
            range.luminanceLow = real(0, 0.4);
            range.luminanceHigh = real(0.6, 1);
            return MaskSpec::luminance(range, coin());
        }
        case 5: {
            RangeMaskSpec range;
            range.colorEnabled = true;
            // The channels are drawn inside 0 to 1, where the clamping on read leaves them
            // unchanged.
            range.colorTarget = NormColor{real(0, 1), real(0, 1), real(0, 1)};
            return MaskSpec::color(range, coin());
        }
        case 6: {
            PersonMask m;
            if (coin()) m.focus = point();
            return MaskSpec(m);
        }
        default:
            return MaskSpec(FaceMask());
        }
    }

    LocalAdjustment local() {
        // The name is either "Mask" or a non-ASCII name with a digit, since the concatenation
        // binds to the second branch only.
        LocalAdjustment l(makeUuidString(), coin() ? "Mask" : "Sky Ä " + std::to_string(count(0, 9)), spec(),
                          adjustments());
        for (int i = 0, n = count(0, 3); i < n; ++i) {
            // Each operand casts a draw of 0 to 2 to MaskOp.
            l.addMaskOperand(MaskOperand(makeUuidString(), spec(), static_cast<MaskOp>(count(0, 2))));
        }
        return l;
    }

    std::mt19937 rng_;
};

} // namespace

// Each of the 300 recipes must encode, decode with no loss, compare equal and encode again to
// identical bytes. The index and text are printed so that a failing recipe can be found.
TEST(RecipeRoundTrip, EncodeThenDecodeGivesTheSameRecipe) {
    RecipeGenerator generate(20261213);
    for (int i = 0; i < 300; ++i) {
        EditRecipe original = generate.recipe();
        auto bytes = original.encode(json::Style::pretty);
        ASSERT_TRUE(bytes) << i;
        auto decoded = EditRecipe::decode(*bytes);
        ASSERT_TRUE(decoded) << i;
        EXPECT_FALSE(decoded->decodeLoss()) << i << ": " << decoded->decodeLoss()->summary() << "\n" << *bytes;
        EXPECT_EQ(*decoded, original) << i << "\n" << *bytes;
        EXPECT_EQ(*decoded->encode(json::Style::pretty), *bytes) << i;
    }
}
