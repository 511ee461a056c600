/*
 * Checks the mask providers built on a vision backend: face ovals drawn from detection boxes, and
 * the outcomes the providers keep apart, where a failed request is unavailable but a request that
 * finds nothing is empty. VisionMaskProvider::masks evaluates each distinct route once on one
 * handler of the picture. It leaves unavailable routes out and gives the same masks as evaluating
 * each route alone. A point that hits no instance makes a crop, and the crop takes a handler of
 * its own. VisionSubjectMaskProvider wraps a shared backend and keeps the handler of the last
 * picture it was asked about while that picture's graph lives.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "Engine/Vision/EyeDetector.h"
#include "Engine/Vision/FakeVisionBackend.h"
#include "Engine/Vision/VisionMaskProviders.h"
#include "Platform/Image/RenderContext.h"

using namespace vesk;

namespace {

vision::FaceObservation face(vision::VisionBox box) { return {box, std::nullopt}; }

} // namespace

TEST(FaceMaskProvider, OvalInscribedInTheBox) {
    const image::Rect extent(0, 0, 1000, 800);
    // The box spans x 250 to 750 and y 200 to 600 of 1000 × 800, so each probe pair sits about
    // five pixels inside and outside one side of the oval.
    const image::Image oval = FaceMaskProvider::oval(NormRect(0.25, 0.25, 0.5, 0.5), extent);
    EXPECT_EQ(oval.extent(), extent);
    struct Probe {
        int x, y, value;
    };
    for (const Probe& p : {Probe{500, 400, 255}, Probe{745, 400, 255}, Probe{755, 400, 0}, Probe{254, 400, 255},
                           Probe{244, 400, 0}, Probe{500, 595, 255}, Probe{500, 605, 0}, Probe{500, 204, 255},
                           Probe{500, 195, 0}, Probe{10, 10, 0}}) {
        EXPECT_EQ(test::redAt(oval, p.x, p.y), p.value) << p.x << "," << p.y;
    }
    // A box near the top of the image is drawn near the top of the plane (y flips).
    const image::Image top = FaceMaskProvider::oval(NormRect(0.4, 0.0, 0.2, 0.2), extent);
    EXPECT_EQ(test::redAt(top, 500, 720), 255);
    EXPECT_EQ(test::redAt(top, 500, 80), 0);
}

TEST(FaceMaskProvider, OverlappingFacesMergeAtOne) {
    const image::Rect extent(0, 0, 200, 100);
    // The boxes span x 20 to 120 and 60 to 160 of 200 pixels, so x = 90 lies inside both ovals.
    const auto mask = FaceMaskProvider::mask({NormRect(0.1, 0.1, 0.5, 0.8), NormRect(0.3, 0.1, 0.5, 0.8)}, extent);
    ASSERT_TRUE(mask);
    EXPECT_EQ(test::redAt(*mask, 90, 50), 255); // inside both
    auto grey = image::RenderContext::shared().renderGrey8(*mask, image::IRect(0, 0, 200, 100));
    ASSERT_TRUE(grey);
    auto values = image::RenderContext::shared().renderFloat(*mask, image::IRect::fromSize(90, 50, 1, 1));
    ASSERT_TRUE(values);
    // Where the ovals overlap, the value stays at 1.0 rather than adding up to 2.
    EXPECT_FLOAT_EQ(values->pixels[0], 1.0f);

    // A zero-width box and a box with a NaN coordinate are both unusable, so no mask is made, just
    // as with no boxes at all.
    EXPECT_FALSE(FaceMaskProvider::mask({NormRect(0.1, 0.1, 0, 0.5), NormRect(NAN, 0.1, 0.2, 0.2)}, extent));
    EXPECT_FALSE(FaceMaskProvider::mask({}, extent));
}

TEST(FaceMaskProvider, UnavailableIsNotEmpty) {
    const image::Image picture = test::flatGrey(100, 80, 100);
    struct Case {
        const char* name;
        std::optional<std::vector<vision::FaceObservation>> faces;
        VisionMaskStatus status;
    };
    // A failed detection is unavailable, while finding no face, or only unusable boxes, is empty.
    // Any image that comes back has the picture's extent.
    for (const Case& c : {
             Case{"failed detection", std::nullopt, VisionMaskStatus::unavailable},
             Case{"no face", std::vector<vision::FaceObservation>{}, VisionMaskStatus::empty},
             Case{"only an unusable box", std::vector{face({0.2, 0.2, 0, 0.3})}, VisionMaskStatus::empty},
             Case{"one face", std::vector{face({0.2, 0.2, 0.3, 0.3})}, VisionMaskStatus::coverage},
         }) {
        test::FakeVisionBackend backend;
        backend.scripts[0].faces = c.faces;
        const VisionMaskResult r = VisionMaskProvider::evaluate(backend, picture, VisionMaskRoute::face());
        EXPECT_EQ(r.status(), c.status) << c.name;
        if (r.image) {
            EXPECT_EQ(r.image->extent(), picture.extent()) << c.name;
        }
    }
}

TEST(PersonMaskProvider, SegmentationEmptyOrUnavailable) {
    const image::Image picture = test::flatGrey(100, 80, 100);
    struct Case {
        std::optional<image::Image> segmentation;
        VisionMaskStatus status;
    };
    // A missing segmentation is a failure and an all-black one is empty. A single pixel of value 1
    // already counts as coverage. A mask with an infinite extent is unavailable.
    for (const Case& c : {Case{std::nullopt, VisionMaskStatus::unavailable},
                          Case{test::flatGrey(50, 40, 0), VisionMaskStatus::empty},
                          Case{test::greyImage(50, 40, [](int x, int) { return std::uint8_t(x == 3 ? 1 : 0); }),
                               VisionMaskStatus::coverage},
                          // One faint pixel of a mask smaller than the picture still selects
                          // something once the mask is scaled up.
                          Case{test::greyImage(50, 40, [](int x, int y) { return std::uint8_t(x == 7 && y == 9 ? 3 : 0); }),
                               VisionMaskStatus::coverage},
                          Case{image::Image::constant({1, 1, 1, 1}), VisionMaskStatus::unavailable}}) {
        test::FakeVisionBackend backend;
        backend.scripts[0].personSegmentation = c.segmentation;
        const VisionMaskResult r = VisionMaskProvider::evaluate(backend, picture, VisionMaskRoute::person());
        EXPECT_EQ(r.status(), c.status);
        if (r.image) {
            EXPECT_EQ(r.image->extent(), picture.extent());
        }
    }
}

TEST(VisionMaskProvider, MasksEvaluateEachRouteOnceAndLeaveOutUnavailableOnes) {
    test::FakeVisionBackend backend;
    backend.scripts[0].faces = std::vector{face({0.2, 0.2, 0.3, 0.3})};
    backend.scripts[0].personSegmentation = std::nullopt;
    const image::Image picture = test::flatGrey(100, 80, 100);
    // Face is asked for twice but evaluated once: the backend logs one request per distinct route.
    const SubjectMasks masks = VisionMaskProvider::masks(
        backend, picture, {VisionMaskRoute::face(), VisionMaskRoute::face(), VisionMaskRoute::person()});
    EXPECT_EQ(backend.requests(), (std::vector<std::string>{"faceLandmarks", "personSegmentation"}));
    EXPECT_TRUE(masks.contains(VisionMaskRoute::face()));
    // The person route failed, so it is left out rather than stored as an empty mask.
    EXPECT_FALSE(masks.contains(VisionMaskRoute::person()));
    EXPECT_EQ(masks.byRoute.size(), 1u);

    // The provider object answers the same through the editor's interface.
    auto shared = std::make_shared<test::FakeVisionBackend>();
    shared->scripts[0].faces = std::nullopt;
    const VisionSubjectMaskProvider provider(shared);
    EXPECT_EQ(provider.evaluate(picture, VisionMaskRoute::face()).status(), VisionMaskStatus::unavailable);
    // A failed face leaves the provider's masks with no entry at all.
    EXPECT_TRUE(provider.masks(picture, {VisionMaskRoute::face()}).empty());
}

TEST(SubjectMasks, RestrictedKeepsOnlyPresentRoutes) {
    SubjectMasks masks;
    masks.byRoute.emplace(VisionMaskRoute::face(), test::flatGrey(2, 2, 255));
    // Restricting to no routes keeps nothing. Restricting to face and person keeps only face,
    // since person was never present.
    EXPECT_TRUE(masks.restricted(std::vector<VisionMaskRoute>{}).empty());
    const auto only = masks.restricted(std::vector{VisionMaskRoute::face(), VisionMaskRoute::person()});
    EXPECT_EQ(only.byRoute.size(), 1u);
    EXPECT_FALSE(only.contains(VisionMaskRoute::person()));
}

namespace {

// An instance observation with one instance over the middle of a 50 × 40 mask.
std::shared_ptr<const vision::InstanceObservation> middleInstance() {
    // The box holds the centre pixel (25, 20), so a point at (0.5, 0.5) hits this instance and
    // needs no crop.
    auto observation = std::make_shared<test::FakeInstanceObservation>();
    observation->masks.push_back(
        test::greyImage(50, 40, [](int x, int y) { return std::uint8_t(x >= 15 && x < 35 && y >= 10 && y < 30 ? 255 : 0); }));
    return observation;
}

// Every request the routes below make gets an answer, so no route ends up unavailable.
test::FakeVisionScript everyRouteScript() {
    test::FakeVisionScript script;
    script.faces = std::vector{face({0.2, 0.2, 0.3, 0.3})};
    script.personSegmentation = test::greyImage(50, 40, [](int x, int) { return std::uint8_t(x < 25 ? 255 : 0); });
    script.personInstances = middleInstance();
    script.foregroundInstances = middleInstance();
    return script;
}

std::vector<std::uint8_t> providerMaskPixels(const image::Image& mask) {
    auto grey = image::RenderContext::shared().renderGrey8(mask, image::RenderContext::wholeRegion(mask));
    // A failed render gives an empty vector, which the tests reject before comparing.
    return grey ? grey->pixels : std::vector<std::uint8_t>{};
}

} // namespace

// The routes of one picture go to one handler of it, crops around a point excepted, and
// make the masks each route makes alone.
TEST(VisionMaskProvider, RoutesOfOnePictureShareOneHandler) {
    const image::Image picture = test::flatGrey(100, 80, 100);
    const std::vector<VisionMaskRoute> routes{
        VisionMaskRoute::person(),  VisionMaskRoute::person(NormPoint(0.5, 0.5)),  VisionMaskRoute::face(),
        VisionMaskRoute::subject(), VisionMaskRoute::subject(NormPoint(0.5, 0.5)),
    };
    test::FakeVisionBackend together;
    together.scripts[0] = everyRouteScript();
    const SubjectMasks masks = VisionMaskProvider::masks(together, picture, routes);
    // All five routes together make a single handler, even though two of them carry a point.
    EXPECT_EQ(together.handlerExtents().size(), 1u);
    ASSERT_EQ(masks.byRoute.size(), routes.size());
    for (const VisionMaskRoute& route : routes) {
        test::FakeVisionBackend alone;
        // Each route alone runs on a fresh backend with the same script, so its mask can be
        // compared pixel for pixel.
        alone.scripts[0] = everyRouteScript();
        const VisionMaskResult single = VisionMaskProvider::evaluate(alone, picture, route);
        ASSERT_TRUE(single.image) << route.cacheToken();
        ASSERT_TRUE(masks.contains(route)) << route.cacheToken();
        const std::vector<std::uint8_t> pixels = providerMaskPixels(masks.byRoute.at(route));
        EXPECT_FALSE(pixels.empty()) << route.cacheToken();
        EXPECT_EQ(pixels, providerMaskPixels(*single.image)) << route.cacheToken();
    }

    // A point on no instance crops the picture around it: the crop is another picture.
    test::FakeVisionBackend missing;
    missing.scripts[0] = everyRouteScript();
    // The point (0.05, 0.05) falls near pixel (2.5, 2) of the instance mask, outside its box. The
    // route therefore crops, and the crop gets a second handler.
    VisionMaskProvider::masks(missing, picture, {VisionMaskRoute::face(), VisionMaskRoute::person(NormPoint(0.05, 0.05))});
    EXPECT_EQ(missing.handlerExtents().size(), 2u);
}

// The provider keeps the handler of the picture it was last asked about while that
// picture's graph is alive: routes asked one by one share it; another picture, or the
// same digest once the first graph is gone, gets a new one.
TEST(VisionSubjectMaskProvider, KeepsTheHandlerOfThePictureShown) {
    auto backend = std::make_shared<test::FakeVisionBackend>();
    backend->scripts[0] = everyRouteScript();
    const VisionSubjectMaskProvider provider(backend);
    auto bitmap = std::make_shared<image::Grey8Bitmap>();
    bitmap->width = 60;
    bitmap->height = 40;
    bitmap->pixels.assign(60 * 40, 90);
    // Both images wrap the same bitmap under the same name, so they share a digest while remaining
    // distinct graphs.
    std::optional<image::Image> shown = image::Image::fromGrey8(bitmap, "shown picture");
    const image::Image sameDigest = image::Image::fromGrey8(bitmap, "shown picture");
    ASSERT_EQ(shown->digest(), sameDigest.digest());
    ASSERT_FALSE(shown->isSameAs(sameDigest));
    const image::Image other = test::flatGrey(60, 40, 90);

    struct Step {
        const char* name;
        std::function<void()> ask;
        std::size_t handlers;
    };
    // Counts add up across steps. The same digest, while the shown graph lives, reuses its
    // handler. Another picture makes a second handler, and going back to the first makes a third,
    // since only the last picture's handler is kept. After the reset the digest has no live graph
    // left, so it makes a fourth.
    const Step steps[] = {
        {"the person", [&] { provider.evaluate(*shown, VisionMaskRoute::person()); }, 1},
        {"then its faces", [&] { provider.evaluate(*shown, VisionMaskRoute::face()); }, 1},
        {"a graph of the same digest", [&] { provider.masks(sameDigest, {VisionMaskRoute::subject()}); }, 1},
        {"another picture", [&] { provider.evaluate(other, VisionMaskRoute::face()); }, 2},
        {"the first again", [&] { provider.evaluate(*shown, VisionMaskRoute::face()); }, 3},
        {"its digest once its graph is gone", [&] { shown.reset(); provider.evaluate(sameDigest, VisionMaskRoute::face()); }, 4},
    };
    for (const Step& step : steps) {
        step.ask();
        EXPECT_EQ(backend->handlerExtents().size(), step.handlers) << step.name;
    }
}
