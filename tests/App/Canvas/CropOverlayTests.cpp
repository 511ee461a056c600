// The crop overlay's pieces that do not need a canvas: the guide segments, the stored
// guide kind, and the crop overlay's conversions between the displayed image and the
// unoriented frame in which the recipe keeps the crop.

#include <cmath>
#include <limits>
#include <thread>

#include <QWidget>

#include <gtest/gtest.h>

#include "App/Canvas/CropEditOverlay.h"
#include "App/Canvas/CropOverlayPreference.h"
#include "App/Canvas/FakeCanvasHost.h"

namespace vesk {
namespace {

using Handle = CropHandleGeometry::Handle;
constexpr double kCropInf = std::numeric_limits<double>::infinity();

std::vector<CropOverlaySegment> lines(std::initializer_list<double> xs, std::initializer_list<double> ys,
                                      const RectF& r) {
    std::vector<CropOverlaySegment> out;
    for (double x : xs) out.push_back({{x, r.y}, {x, r.y + r.height}});
    for (double y : ys) out.push_back({{r.x, y}, {r.x + r.width, y}});
    return out;
}

TEST(CropOverlaySegments, EveryKindInItsOrder) {
    // The golden section: the short part is to the long part as the long part is to the whole.
    const double g = CropOverlayGeometry::goldenShort;
    EXPECT_NEAR(g / (1 - g), (1 - g) / 1, 1e-12);
    const RectF thirdsRect{0, 0, 300, 200};
    EXPECT_EQ(CropOverlayGeometry::segments(CropOverlayKind::thirds, thirdsRect),
              lines({100, 200}, {1.0 / 3 * 200, 2.0 / 3 * 200}, thirdsRect));
    const RectF gridRect{0, 0, 600, 400};
    EXPECT_EQ(CropOverlayGeometry::segments(CropOverlayKind::grid6x4, gridRect),
              lines({100, 200, 300, 400, 500}, {100, 200, 300}, gridRect));
    const RectF square{0, 0, 100, 100};
    const auto golden = CropOverlayGeometry::segments(CropOverlayKind::goldenRatio, square);
    ASSERT_EQ(golden.size(), 4u);
    const double expected[] = {100 * g, 100 * (1 - g)};
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(golden[i].start.x, expected[i], 1e-12);
        EXPECT_NEAR(golden[i + 2].start.y, expected[i], 1e-12);
    }
    // Offset rectangle: the lines stay inside it.
    const RectF offset{10, 20, 30, 60};
    EXPECT_EQ(CropOverlayGeometry::segments(CropOverlayKind::diagonals, offset),
              (std::vector<CropOverlaySegment>{{{10, 20}, {40, 80}}, {{40, 20}, {10, 80}}}));
    for (const RectF& bad :
         {RectF{0, 0, 0, 10}, RectF{0, 0, 10, -1}, RectF{kCropInf, 0, 10, 10}, RectF{0, std::nan(""), 10, 10}})
        for (CropOverlayKind k : CropOverlayKinds::allCases) EXPECT_TRUE(CropOverlayGeometry::segments(k, bad).empty());
}

TEST(CropOverlayPreferenceTest, ReadsOnlyTheExactRawValues) {
    auto store = Preferences::inMemory();
    const std::string key(CropOverlayKinds::storageKey);
    EXPECT_EQ(key, "Vesk.cropOverlay");
    EXPECT_EQ(CropOverlayPreference::load(*store), CropOverlayKind::thirds); // missing
    struct Case {
        PreferenceValue stored;
        CropOverlayKind expected;
    };
    const Case cases[] = {
        {std::string("grid6x4"), CropOverlayKind::grid6x4},
        {std::string("goldenRatio"), CropOverlayKind::goldenRatio},
        {std::string("diagonals"), CropOverlayKind::diagonals},
        {std::string("Thirds"), CropOverlayKind::thirds},
        {std::string("GoldenRatio"), CropOverlayKind::thirds},
        {std::string(" diagonals"), CropOverlayKind::thirds},
        {std::string(""), CropOverlayKind::thirds},
        {std::int64_t(2), CropOverlayKind::thirds},
        {true, CropOverlayKind::thirds},
        {PreferenceData{"grid6x4"}, CropOverlayKind::thirds},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(store->set(key, c.stored).hasValue());
        EXPECT_EQ(CropOverlayPreference::load(*store), c.expected);
    }
    for (CropOverlayKind k : CropOverlayKinds::allCases) {
        ASSERT_TRUE(CropOverlayPreference::persist(k, *store).hasValue());
        EXPECT_EQ(store->stringValue(key, ""), CropOverlayKinds::rawValue(k));
        EXPECT_EQ(CropOverlayPreference::load(*store), k);
    }
}

TEST(CropOverlayPreferenceTest, AChoiceIsStoredAtOnceAndToldToEveryHolder) {
    test::app();
    auto store = Preferences::inMemory();
    CropOverlayPreference picker(store), canvas(store);
    int told = 0;
    QObject::connect(&canvas, &CropOverlayPreference::kindChanged, [&] { ++told; });
    picker.setKind(CropOverlayKind::goldenRatio);
    EXPECT_EQ(store->stringValue("Vesk.cropOverlay", ""), "goldenRatio");
    EXPECT_EQ(canvas.kind(), CropOverlayKind::goldenRatio);
    EXPECT_EQ(told, 1);
    picker.setKind(CropOverlayKind::goldenRatio);
    EXPECT_EQ(told, 1);
    // A hand-edited value that only reads as thirds changes nothing that shows.
    picker.setKind(CropOverlayKind::thirds);
    (void)store->set("Vesk.cropOverlay", std::string("Thirds"));
    EXPECT_EQ(told, 2);
    // A later holder (the next start) reads the choice.
    picker.setKind(CropOverlayKind::grid6x4);
    EXPECT_EQ(CropOverlayPreference(store).kind(), CropOverlayKind::grid6x4);

    // A write from another thread reaches the holder on its own thread.
    std::thread writer([&] { (void)store->set("Vesk.cropOverlay", std::string("diagonals")); });
    writer.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(canvas.kind(), CropOverlayKind::diagonals);
}

class CropOverlayConversions : public testing::Test {
protected:
    void SetUp() override { overlay.setImageRect({100, 50, 400, 300}); }
    void orient(int turns, bool mirrored) { host.recipe_.crop.orientation = ImageOrientation(turns, mirrored); }
    static void expectPoint(NormPoint got, NormPoint want) {
        EXPECT_NEAR(got.x, want.x, 1e-12);
        EXPECT_NEAR(got.y, want.y, 1e-12);
    }

    test::FakeCanvasHost host;
    CropEditOverlay overlay{host};
};

TEST_F(CropOverlayConversions, NormAspectIsThePixelRatioOverTheBaseRatio) {
    struct Case {
        std::optional<double> aspect;
        double base;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {1.5, 1.5, 1.0},                   // 3000 × 2000 base
        {1.5, 1.0, 1.5},                   // no base image: the host answers 1
        {1.5, 0.0, 1.5},                   // a base without a positive extent
        {2.0, std::nan(""), 2.0},          //
        {std::nullopt, 1.5, std::nullopt}, // free
        {0.0, 1.5, std::nullopt},          //
        {-1.5, 1.5, std::nullopt},         //
        {kCropInf, 1.5, std::nullopt},         //
        {std::nan(""), 1.5, std::nullopt},
    };
    for (const Case& c : cases) {
        host.recipe_.crop.aspect = c.aspect;
        host.baseAspect_ = c.base;
        const auto got = overlay.normAspect();
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) { EXPECT_DOUBLE_EQ(*got, *c.expected); }
    }
}

TEST_F(CropOverlayConversions, PointersUnderAQuarterTurnAndAMirror) {
    // One clockwise quarter turn: the displayed top-right corner is the unoriented origin.
    orient(1, false);
    expectPoint(overlay.basePointer({500, 50}), {0, 0});
    expectPoint(overlay.basePointer({100, 50}), {0, 1});
    expectPoint(overlay.displayedUnit(Handle::topLeft), {1, 0});
    expectPoint(overlay.displayedUnit(Handle::bottomRight), {0, 1});
    // Not clamped: beyond the right edge the unoriented y goes below 0.
    expectPoint(overlay.basePointer({600, 50}), {0, -0.25});

    // A mirror and no turn: (u, v) becomes (1 - u, v).
    orient(0, true);
    expectPoint(overlay.basePointer({200, 125}), {0.75, 0.25});
    expectPoint(overlay.displayedUnit(Handle::topLeft), {1, 0});
    const SizeF d = overlay.baseTranslation({40, 30});
    EXPECT_NEAR(d.width, -0.1, 1e-12);
    EXPECT_NEAR(d.height, 0.1, 1e-12);

    // Grips sit at the displayed corners of the crop.
    orient(1, false);
    host.recipe_.crop.rect = {0, 0, 0.5, 0.5};
    const RectF pane = overlay.cropPane();
    EXPECT_NEAR(pane.x, 300, 1e-9);
    EXPECT_NEAR(pane.y, 50, 1e-9);
    const PointF tl = overlay.gripCenter(Handle::topLeft);
    EXPECT_NEAR(tl.x, 500, 1e-9);
    EXPECT_NEAR(tl.y, 50, 1e-9);

    // A zero-width image ignores the horizontal pointer position.
    orient(0, false);
    overlay.setImageRect({100, 50, 0, 300});
    expectPoint(overlay.basePointer({999, 125}), {0, 0.25});
    expectPoint(overlay.basePointer({-5, 125}), {0, 0.25});
}

TEST_F(CropOverlayConversions, TheWholeGripSquareIsItsHitArea) {
    host.recipe_.crop.rect = {0.25, 0.25, 0.5, 0.5};
    EXPECT_EQ(CropEditOverlay::gripHitSide, 30);
    EXPECT_EQ(CropEditOverlay::cornerGripSide, 13);
    EXPECT_EQ(CropEditOverlay::edgeGripSide, 15);
    const PointF tl = overlay.gripCenter(Handle::topLeft);
    EXPECT_TRUE(overlay.hitTest(QPointF(tl.x - 14.9, tl.y - 14.9)));  // well outside the drawn 13
    EXPECT_FALSE(overlay.hitTest(QPointF(tl.x - 15.1, tl.y - 14.9))); // outside, not the move area
}

} // namespace
} // namespace vesk
