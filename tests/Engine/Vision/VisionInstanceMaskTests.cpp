/*
 * Checks how instance masks are chosen and combined: a selection plan built from the instance
 * numbers, a focus flag, the picked instance and the scope; the instance under a point; a 5 × 5
 * read of a mask; and the geometry of the crop taken around a point. Evaluation runs the full
 * frame first and, only after a miss with a point, a tap crop whose result is pasted back into a
 * black frame the size of the picture. Fake observations serve fixed masks and can be told which
 * instances fail. The fake backend is given one script per expected pass and records the extent of
 * each handler it makes.
 */
#include <gtest/gtest.h>

#include "Engine/Vision/FakeVisionBackend.h"
#include "Engine/Vision/VisionInstanceMask.h"

using namespace vesk;
using VIM = VisionInstanceMask;
using Plan = VIM::InstanceSelectionPlan;
using Scope = VIM::SegmentationScope;
using Outcome = VIM::Outcome;

namespace {

// Instances are numbered from 1 in the order of `masks`, and an instance listed in `failing`
// cannot have its mask made.
std::shared_ptr<test::FakeInstanceObservation> observation(std::vector<image::Image> masks) {
    auto o = std::make_shared<test::FakeInstanceObservation>();
    o->masks = std::move(masks);
    return o;
}

// A 100 × 100 instance mask white inside the top-left box [x0, x1) × [y0, y1).
image::Image boxMask(int x0, int y0, int x1, int y1, std::uint8_t value = 255) {
    // Rows count from the top here, while test::redAt counts from the bottom, so this box shows
    // near the top of a rendered mask.
    return test::greyImage(100, 100, [=](int x, int y) {
        return std::uint8_t(x >= x0 && x < x1 && y >= y0 && y < y1 ? value : 0);
    });
}

} // namespace

TEST(VisionInstanceMask, SelectionPlanTable) {
    const std::vector<int> none, all{1, 2, 3};
    struct Case {
        std::vector<int> all;
        bool focus;
        std::optional<int> picked;
        Scope scope;
        Plan plan;
    };
    // With no instances, only a focus in the full frame asks for the crop fallback. Without a
    // focus, every instance is planned. A focus on a listed instance keeps just that one in either
    // scope. A focus on no instance, or on one not listed such as 7, falls back to the crop in the
    // full frame but takes every instance inside the crop itself.
    for (const Case& c : {
             Case{none, false, std::nullopt, Scope::fullFrame, Plan::none()},
             Case{none, false, 2, Scope::tapCrop, Plan::none()},
             Case{none, true, std::nullopt, Scope::fullFrame, Plan::tapCropFallback()},
             Case{none, true, 1, Scope::tapCrop, Plan::none()},
             Case{all, false, std::nullopt, Scope::fullFrame, Plan::of(all)},
             Case{all, false, 2, Scope::tapCrop, Plan::of(all)},
             Case{all, true, 2, Scope::fullFrame, Plan::of({2})},
             Case{all, true, 3, Scope::tapCrop, Plan::of({3})},
             Case{all, true, std::nullopt, Scope::fullFrame, Plan::tapCropFallback()},
             Case{all, true, 7, Scope::fullFrame, Plan::tapCropFallback()},
             Case{all, true, std::nullopt, Scope::tapCrop, Plan::of(all)},
             Case{all, true, 7, Scope::tapCrop, Plan::of(all)},
         }) {
        EXPECT_EQ(VIM::selectionPlan(c.all, c.focus, c.picked, c.scope), c.plan);
    }
}

TEST(VisionInstanceMask, TheInstanceUnderAPointNeedsMoreThanHalf) {
    const NormPoint centre(0.5, 0.5);
    struct Case {
        std::uint8_t first, second;
        std::optional<int> picked;
    };
    // An instance counts as under the point only from 128 up, the first value above half of 255
    // (127/255 ≈ 0.498, 128/255 ≈ 0.502). Of several, the higher value wins (130 against 255 gives
    // 2), and a tie goes to the lower number (200 and 200 give 1).
    for (const Case& c : {Case{127, 0, std::nullopt}, Case{128, 0, 1}, Case{0, 128, 2}, Case{200, 200, 1},
                          Case{130, 255, 2}, Case{0, 0, std::nullopt}}) {
        const auto o = observation({test::flatGrey(100, 100, c.first), test::flatGrey(100, 100, c.second)});
        EXPECT_EQ(VIM::instance(centre, o->allInstances(), *o), c.picked) << int(c.first) << " " << int(c.second);
    }
    // An instance whose mask cannot be made is skipped.
    auto o = observation({test::flatGrey(100, 100, 255), test::flatGrey(100, 100, 200)});
    // The first instance is brighter but cannot be made, so the second is returned rather than no
    // instance.
    o->failing = {1};
    EXPECT_EQ(VIM::instance(centre, o->allInstances(), *o), 2);
}

TEST(VisionInstanceMask, MaskValueReadsAFiveByFiveWindowTopLeft) {
    // White only in the top-left 5 × 5 corner of a 100 × 100 mask.
    const image::Image corner = boxMask(0, 0, 5, 5);
    // The normalized origin is the top-left corner, so (0, 0) lies on the white box.
    EXPECT_GT(VIM::maskValue(corner, NormPoint(0.0, 0.0)), 0.99);
    EXPECT_EQ(VIM::maskValue(corner, NormPoint(0.0, 1.0)), 0.0); // bottom-left
    EXPECT_GT(VIM::maskValue(corner, NormPoint(-3, -3)), 0.99);  // clamped into the corner
    // A constant image has no finite extent to read from and gives 0.
    EXPECT_EQ(VIM::maskValue(image::Image::constant({1, 1, 1, 1}), NormPoint(0.5, 0.5)), 0.0);
    // A picture one pixel high gives exactly its grey level, 127 of 255.
    EXPECT_EQ(VIM::maskValue(test::flatGrey(127, 1, 127), NormPoint(0.5, 0.5)), 127.0 / 255);
}

TEST(VisionInstanceMask, GeometryOfTheTapCrop) {
    const NormRect box = VIM::boxAround(NormPoint(0.5, 0.5), VIM::focusCropSide);
    const NormRect padded = VIM::padBox(box, VIM::roiPaddingFraction);
    const image::Rect crop = VIM::pixelRect(padded, image::Rect(0, 0, 1000, 800));
    // The expected sizes follow from a box side of 0.32 padded by 0.12 of its width on each side:
    // 0.32 × 1.24 = 0.3968, which is 396.8 of 1000 pixels and 317.44 of 800, starting at 0.5 −
    // 0.1984 = 0.3016.
    EXPECT_NEAR(crop.width, 396.8, 1e-9);
    EXPECT_NEAR(crop.height, 317.44, 1e-9);
    EXPECT_NEAR(crop.x, 301.6, 1e-9);
    EXPECT_NEAR(crop.y, 241.28, 1e-9);

    // Near the left edge the box is clipped, not shifted: 0.05 − 0.16 falls below 0 and is cut to
    // 0, leaving 0.05 + 0.16 = 0.21. Padding then grows only the right side: 0.21 × 1.12 = 0.2352.
    const NormRect edge = VIM::boxAround(NormPoint(0.05, 0.5), VIM::focusCropSide);
    EXPECT_DOUBLE_EQ(edge.x, 0);
    EXPECT_NEAR(edge.w, 0.21, 1e-12);
    const NormRect edgePadded = VIM::padBox(edge, VIM::roiPaddingFraction);
    EXPECT_DOUBLE_EQ(edgePadded.x, 0);
    EXPECT_NEAR(edgePadded.w, 0.2352, 1e-12);

    // y flips: a box at the top of the image lies at the top of the bottom-left plane.
    const image::Rect top = VIM::pixelRect(NormRect(0, 0, 1, 0.25), image::Rect(10, 20, 100, 200));
    // With y counted up from the rect's bottom at 20, the box's lower edge sits at 20 + (1 − 0 −
    // 0.25) × 200 = 170, and its height is 0.25 × 200 = 50.
    EXPECT_DOUBLE_EQ(top.y, 20 + 150);
    EXPECT_DOUBLE_EQ(top.height, 50);

    // A point maps to its place inside the box, so the box's own centre maps to (0.5, 0.5).
    const NormPoint mapped = VIM::mapFocusIntoBox(NormPoint(0.5, 0.5), padded);
    EXPECT_NEAR(mapped.x, 0.5, 1e-12);
    EXPECT_NEAR(mapped.y, 0.5, 1e-12);
    // A zero-width box gives the middle, 0.5, on that axis. A point past the box, (2 − 0.2) / 0.5
    // = 3.6, is clamped to 1.
    const NormPoint degenerate = VIM::mapFocusIntoBox(NormPoint(0.9, 2), NormRect(0.2, 0.2, 0, 0.5));
    EXPECT_EQ(degenerate.x, 0.5);
    EXPECT_EQ(degenerate.y, 1.0);
}

TEST(VisionInstanceMask, TwoPassOutcomes) {
    const image::Image picture = test::flatGrey(1000, 800, 90);
    const image::Image white = test::flatGrey(50, 40, 255);
    struct Case {
        const char* name;
        image::Image picture;
        std::optional<NormPoint> focus;
        Outcome::Kind full, crop;
        VisionMaskStatus status;
        int passes;
    };
    // The crop pass runs only after a full-frame miss with a point. So a failed full frame ends at
    // once, and a miss without a point is empty. A 20 × 20 picture's crop of 0.3968 × 20 ≈ 7.9
    // pixels is below eight and is skipped. An infinite extent fails before any pass.
    for (const Case& c : {
             Case{"hit", picture, NormPoint(0.5, 0.5), Outcome::Kind::image, Outcome::Kind::image,
                  VisionMaskStatus::coverage, 1},
             Case{"failed full frame", picture, NormPoint(0.5, 0.5), Outcome::Kind::failed, Outcome::Kind::image,
                  VisionMaskStatus::unavailable, 1},
             Case{"crop hit", picture, NormPoint(0.5, 0.5), Outcome::Kind::miss, Outcome::Kind::image,
                  VisionMaskStatus::coverage, 2},
             Case{"crop miss", picture, NormPoint(0.5, 0.5), Outcome::Kind::miss, Outcome::Kind::miss,
                  VisionMaskStatus::empty, 2},
             Case{"crop failed", picture, NormPoint(0.5, 0.5), Outcome::Kind::miss, Outcome::Kind::failed,
                  VisionMaskStatus::unavailable, 2},
             Case{"no point, nothing found", picture, std::nullopt, Outcome::Kind::miss, Outcome::Kind::image,
                  VisionMaskStatus::empty, 1},
             Case{"crop under eight pixels", test::flatGrey(20, 20, 90), NormPoint(0.5, 0.5), Outcome::Kind::miss,
                  Outcome::Kind::image, VisionMaskStatus::empty, 1},
             Case{"infinite extent", image::Image::constant({1, 1, 1, 1}), NormPoint(0.5, 0.5),
                  Outcome::Kind::image, Outcome::Kind::image, VisionMaskStatus::unavailable, 0},
         }) {
        std::vector<image::Rect> extents;
        std::vector<Scope> scopes;
        const VisionMaskResult r = VIM::evaluate(
            c.picture, c.focus,
            [&](const image::Image&, const std::optional<NormPoint>&, const image::Rect& extent, Scope scope) {
                extents.push_back(extent);
                scopes.push_back(scope);
                const Outcome::Kind k = scope == Scope::fullFrame ? c.full : c.crop;
                if (k == Outcome::Kind::image) return Outcome::of(white.cropped(white.extent()));
                return k == Outcome::Kind::miss ? Outcome::miss() : Outcome::failed();
            });
        EXPECT_EQ(r.status(), c.status) << c.name;
        EXPECT_EQ(int(scopes.size()), c.passes) << c.name;
        // An empty result may still carry an image, and that image then covers the whole picture.
        if (r.image && c.status == VisionMaskStatus::empty) {
            EXPECT_EQ(r.image->extent(), c.picture.extent()) << c.name;
        }
        if (scopes.size() == 2) {
            EXPECT_EQ(scopes[1], Scope::tapCrop);
            // The second pass is handed the crop computed in GeometryOfTheTapCrop for a point at
            // the centre of 1000 × 800.
            EXPECT_NEAR(extents[1].width, 396.8, 1e-9);
            EXPECT_NEAR(extents[1].height, 317.44, 1e-9);
        }
    }
}

TEST(VisionInstanceMask, TheTapCropIsPastedIntoABlackFrame) {
    // The full frame finds one object in the top-left corner; the point is in the middle,
    // so the crop runs and its object (the crop's whole left half) lands around the point.
    test::FakeVisionBackend backend;
    test::FakeVisionScript full, crop;
    // The full-frame object covers the top-left 100 × 80 pixels, away from the point. The full
    // frame therefore misses, and the second script answers the crop.
    full.foregroundInstances = observation({boxMask(0, 0, 10, 10)});
    crop.foregroundInstances = observation({boxMask(0, 0, 50, 100), boxMask(60, 0, 100, 100)});
    backend.scripts = {full, crop};
    const image::Image picture = test::flatGrey(1000, 800, 90);
    const VisionMaskResult r = VIM::evaluate(backend, picture, NormPoint(0.5, 0.5),
                                             VIM::Request::foregroundInstances);
    ASSERT_EQ(r.status(), VisionMaskStatus::coverage);
    EXPECT_EQ(r.image->extent(), picture.extent());
    // The point (500, 400) lies between the crop's two objects: both are selected.
    EXPECT_EQ(test::redAt(*r.image, 320, 400), 255); // left object
    EXPECT_EQ(test::redAt(*r.image, 680, 400), 255); // right object
    EXPECT_EQ(test::redAt(*r.image, 520, 400), 0);   // the gap
    EXPECT_EQ(test::redAt(*r.image, 5, 795), 0);     // outside the crop: black
    EXPECT_EQ(test::redAt(*r.image, 250, 400), 0);
    const auto extents = backend.handlerExtents();
    ASSERT_EQ(extents.size(), 2u);
    EXPECT_EQ(extents[0], picture.extent());
    EXPECT_NEAR(extents[1].width, 396.8, 1e-6);
}

TEST(VisionInstanceMask, WithoutAPointEveryInstanceJoins) {
    test::FakeVisionBackend backend;
    backend.scripts[0].foregroundInstances = observation({boxMask(0, 0, 20, 20), boxMask(80, 80, 100, 100)});
    const VisionMaskResult r =
        VIM::evaluate(backend, test::flatGrey(200, 200, 50), std::nullopt, VIM::Request::foregroundInstances);
    ASSERT_EQ(r.status(), VisionMaskStatus::coverage);
    // Rows 0 to 20 of the 100 × 100 mask become the top 40 rows of the 200 × 200 picture, that is
    // 160 to 200 counted from the bottom, so the box is probed at y = 190.
    EXPECT_EQ(test::redAt(*r.image, 10, 190), 255); // top-left object
    EXPECT_EQ(test::redAt(*r.image, 190, 10), 255); // bottom-right object
    EXPECT_EQ(test::redAt(*r.image, 100, 100), 0);

    // No observation at all is a failure, not an empty mask; the crop is not tried.
    test::FakeVisionBackend failing;
    failing.scripts[0].foregroundInstances = std::nullopt;
    EXPECT_EQ(VIM::evaluate(failing, test::flatGrey(200, 200, 50), NormPoint(0.5, 0.5),
                            VIM::Request::foregroundInstances)
                  .status(),
              VisionMaskStatus::unavailable);
    // Only one handler was made, so the point did not start a crop after the missing observation.
    EXPECT_EQ(failing.handlerExtents().size(), 1u);

    // A joined mask that cannot be made fails the evaluation.
    test::FakeVisionBackend broken;
    auto o = observation({boxMask(0, 0, 20, 20)});
    o->failing = {1};
    // This case goes through the person request, whose only instance is marked failing.
    broken.scripts[0].personInstances = o;
    EXPECT_EQ(VIM::evaluate(broken, test::flatGrey(200, 200, 50), std::nullopt, VIM::Request::personInstances)
                  .status(),
              VisionMaskStatus::unavailable);
}

TEST(VisionInstanceMask, LargeImagesAreScaledBeforeTheBackendSeesThem) {
    test::FakeVisionBackend backend;
    backend.scripts[0].personInstances = observation({boxMask(0, 0, 100, 100)});
    const image::Image big = image::Image::constant({0.2f, 0.2f, 0.2f, 1}).cropped({0, 0, 6000, 4000});
    const VisionMaskResult r = VIM::evaluate(backend, big, std::nullopt, VIM::Request::personInstances);
    EXPECT_EQ(r.status(), VisionMaskStatus::coverage);
    EXPECT_EQ(r.image->extent(), big.extent());
    const auto extents = backend.handlerExtents();
    ASSERT_EQ(extents.size(), 1u);
    // 6000 × 4000 is 24 megapixels; the backend sees at most 16 million pixels, give or take 0.01
    // %, while the result comes back at the full extent.
    EXPECT_LE(extents[0].width * extents[0].height, 16'000'000 * 1.0001);
}
