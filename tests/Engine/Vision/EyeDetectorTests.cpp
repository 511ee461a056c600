/*
 * These tests cover the conversion of vision-backend results into eye candidates in normalised
 * top-left coordinates: face landmarks first, then animal eyes, and a single saliency point only
 * when neither yields anything. The fake backend answers each request from a script and records
 * the requests made and the handler extents, so tests can check the order of requests and whether
 * the backend was reached. They also cover dedupe, which merges nearby candidates by confidence,
 * the flipping of bottom-left boxes, and how a failed request differs from an empty one.
 */
#include <gtest/gtest.h>

#include "Engine/Vision/EyeDetector.h"
#include "Engine/Vision/FakeVisionBackend.h"

using namespace vesk;

namespace {

// The point count equals the number of points here. The test at 420 builds a region whose count
// disagrees to show that a count of zero is not used.
vision::LandmarkRegion region(std::vector<vision::VisionPoint> points) { return {points.size(), std::move(points)}; }

EyeCandidate candidate(double x, double y, double confidence, EyeSource source = EyeSource::face) {
    return {NormPoint(x, y), confidence, source};
}

} // namespace

// Box (0.2, 0.1, 0.5, 0.4) places the eyes at fixed fractions: x = 0.2 + 0.34·0.5 = 0.37 and 0.2 +
// 0.66·0.5 = 0.53, y = 0.1 + 0.22·0.4 = 0.188. A zero width or an infinite x gives no eyes.
TEST(EyeDetector, AnimalAndSalientBoxes) {
    const auto eyes = EyeDetector::eyePointsFromAnimalBox(NormRect(0.2, 0.1, 0.5, 0.4));
    ASSERT_EQ(eyes.size(), 2u);
    EXPECT_NEAR(eyes[0].point.x, 0.37, 1e-12);
    EXPECT_NEAR(eyes[0].point.y, 0.188, 1e-12);
    EXPECT_NEAR(eyes[1].point.x, 0.53, 1e-12);
    EXPECT_NEAR(eyes[1].point.y, 0.188, 1e-12);
    EXPECT_EQ(eyes[0].confidence, EyeDetector::animalConfidence);
    EXPECT_EQ(eyes[1].source, EyeSource::animal);
    EXPECT_TRUE(EyeDetector::eyePointsFromAnimalBox(NormRect(0.2, 0.1, 0, 0.4)).empty());
    EXPECT_TRUE(EyeDetector::eyePointsFromAnimalBox(NormRect(INFINITY, 0.1, 0.2, 0.4)).empty());

    // A salient box gives one point at its horizontal centre, 0.2 + 0.4/2 = 0.4, and y = 0.1 +
    // 0.18·0.5 = 0.19.
    const auto salient = EyeDetector::eyePointsFromSalientBox(NormRect(0.2, 0.1, 0.4, 0.5));
    ASSERT_EQ(salient.size(), 1u);
    EXPECT_NEAR(salient[0].point.x, 0.4, 1e-12);
    EXPECT_NEAR(salient[0].point.y, 0.19, 1e-12);
    EXPECT_EQ(salient[0].source, EyeSource::saliency);
}

// An animal's eyes are where the backend found them, mapped through its box with y
// flipped, left first; without both of them, at the fixed fractions of the box.
TEST(EyeDetector, AnimalEyesFoundOrPlacedInTheBox) {
    // Vision boxes have a bottom-left origin, so the top-left y is 1 − (0.5 + 0.4) = 0.1.
    const vision::VisionBox box{0.2, 0.5, 0.5, 0.4}; // top-left (0.2, 0.1, 0.5, 0.4)
    const std::vector<NormPoint> fromTheBox{NormPoint(0.37, 0.188), NormPoint(0.53, 0.188)};
    struct Case {
        const char* name;
        std::optional<vision::FaceLandmarks> eyes;
        std::vector<NormPoint> expected;
    };
    const Case cases[] = {
        // (0.2 + 0.3 · 0.5, 1 − (0.5 + 0.75 · 0.4)) and (0.2 + 0.8 · 0.5, 1 − (0.5 + 0.5 · 0.4)).
        {"both eyes found",
         vision::FaceLandmarks{region({{0.3, 0.75}}), region({{0.8, 0.5}})},
         {NormPoint(0.35, 0.2), NormPoint(0.6, 0.3)}},
        {"no eyes found", std::nullopt, fromTheBox},
        {"one eye found", vision::FaceLandmarks{region({{0.3, 0.75}}), std::nullopt}, fromTheBox},
        {"an eye without points", vision::FaceLandmarks{region({{0.3, 0.75}}), vision::LandmarkRegion{}}, fromTheBox},
        {"a non-finite eye", vision::FaceLandmarks{region({{0.3, 0.75}}), region({{NAN, 0.5}})}, fromTheBox},
    };
    for (const Case& c : cases) {
        // A fresh backend per case keeps each case's scripted results and recorded requests apart.
        test::FakeVisionBackend backend;
        backend.scripts[0].animals = std::vector<vision::RecognizedObject>{{box, c.eyes}};
        const auto eyes = EyeDetector::detect(backend, test::flatGrey(100, 100, 80));
        ASSERT_EQ(eyes.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < eyes.size(); ++i) {
            EXPECT_NEAR(eyes[i].point.x, c.expected[i].x, 1e-12) << c.name << " " << i;
            EXPECT_NEAR(eyes[i].point.y, c.expected[i].y, 1e-12) << c.name << " " << i;
            EXPECT_EQ(eyes[i].confidence, EyeDetector::animalConfidence) << c.name;
            EXPECT_EQ(eyes[i].source, EyeSource::animal) << c.name;
        }
    }
}

// Each candidate is compared with a kept one that lies within the separation. The more confident
// one wins the earlier slot, and ties keep the earlier candidate. A negative or NaN separation
// falls back to 0.04, so 0.03 apart merges and 0.05 apart does not.
TEST(EyeDetector, Dedupe) {
    struct Case {
        const char* name;
        std::vector<EyeCandidate> in;
        double separation;
        std::vector<EyeCandidate> out;
    };
    const auto a = candidate(0.5, 0.5, 0.6, EyeSource::animal);
    const auto closeFace = candidate(0.53, 0.5, 0.95);
    const auto farFace = candidate(0.55, 0.5, 0.95);
    for (const Case& c : {
             Case{"0.03 apart: the more confident in the earlier place", {a, closeFace}, 0.04,
                  {candidate(0.53, 0.5, 0.95)}},
             Case{"equal confidence keeps the earlier", {closeFace, candidate(0.5, 0.5, 0.95)}, 0.04, {closeFace}},
             Case{"0.05 apart both stay", {a, farFace}, 0.04, {a, farFace}},
             Case{"a bad separation falls back to 0.04", {a, closeFace}, -1, {closeFace}},
             Case{"NaN separation too", {a, farFace}, NAN, {a, farFace}},
             Case{"non-finite points are dropped", {candidate(NAN, 0.5, 0.95), a}, 0.04, {a}},
         }) {
        EXPECT_EQ(EyeDetector::dedupe(c.in, c.separation), c.out) << c.name;
    }
    // Only the first close kept candidate is compared.
    const auto left = candidate(0.40, 0.5, 0.6), right = candidate(0.45, 0.5, 0.6);
    const auto between = candidate(0.425, 0.5, 0.4);
    EXPECT_EQ(EyeDetector::dedupe({left, right, between}, 0.04), (std::vector<EyeCandidate>{left, right}));
}

TEST(EyeDetector, VisionBoxesFlipToTopLeft) {
    const NormRect flipped = EyeDetector::normRectTopLeft({0.1, 0.2, 0.3, 0.5});
    EXPECT_EQ(flipped, NormRect(0.1, 1 - (0.2 + 0.5), 0.3, 0.5));
    const NormRect standardised = EyeDetector::normRectTopLeft({0.4, 0.6, -0.3, -0.4});
    EXPECT_NEAR(standardised.x, 0.1, 1e-12);
    EXPECT_NEAR(standardised.y, 0.4, 1e-12);
    EXPECT_NEAR(standardised.w, 0.3, 1e-12);
    EXPECT_NEAR(standardised.h, 0.4, 1e-12);
}

// The right eye (0.7, 0.7) maps to x = 0.2 + 0.7·0.4 = 0.48. The face without landmarks adds no
// eyes, and the animal's eyes follow all face eyes. Since faces and animals were found, no
// saliency request is made.
TEST(EyeDetector, DetectOrdersFacesThenAnimalsAndSkipsSaliency) {
    test::FakeVisionBackend backend;
    vision::FaceObservation f{{0.2, 0.5, 0.4, 0.4}, vision::FaceLandmarks{}};
    f.landmarks->leftEye = region({{0.2, 0.6}, {0.4, 0.8}}); // mean (0.3, 0.7)
    f.landmarks->rightEye = region({{0.7, 0.7}});
    vision::FaceObservation noLandmarks{{0.6, 0.1, 0.2, 0.2}, std::nullopt};
    vision::FaceObservation oneEye{{0.0, 0.0, 0.2, 0.2}, vision::FaceLandmarks{}};
    // A count of zero makes this eye unusable, so the face adds only its right eye: x = 0.5·0.2 =
    // 0.1, y = 1 − 0.5·0.2 = 0.9.
    oneEye.landmarks->leftEye = vision::LandmarkRegion{0, {{0.5, 0.5}}}; // a point count of 0
    oneEye.landmarks->rightEye = region({{0.5, 0.5}});
    backend.scripts[0].faces = std::vector{f, noLandmarks, oneEye};
    backend.scripts[0].animals = std::vector<vision::RecognizedObject>{{{0.2, 0.5, 0.5, 0.4}}};
    const auto eyes = EyeDetector::detect(backend, test::flatGrey(100, 100, 80));
    ASSERT_EQ(eyes.size(), 5u);
    // Left eye: (0.2 + 0.3 · 0.4, 1 − (0.5 + 0.7 · 0.4)).
    EXPECT_NEAR(eyes[0].point.x, 0.32, 1e-12);
    EXPECT_NEAR(eyes[0].point.y, 0.22, 1e-12);
    EXPECT_NEAR(eyes[1].point.x, 0.48, 1e-12);
    EXPECT_NEAR(eyes[1].point.y, 1 - (0.5 + 0.28), 1e-12);
    EXPECT_NEAR(eyes[2].point.x, 0.1, 1e-12); // the one eye of the third face
    EXPECT_NEAR(eyes[2].point.y, 0.9, 1e-12);
    EXPECT_EQ(eyes[2].confidence, EyeDetector::faceConfidence);
    EXPECT_EQ(eyes[3].source, EyeSource::animal);
    EXPECT_NEAR(eyes[3].point.y, 0.1 + 0.22 * 0.4, 1e-12);
    EXPECT_EQ(backend.requests(), (std::vector<std::string>{"faceLandmarks", "animals"}));
    EXPECT_EQ(backend.handlerExtents().size(), 1u); // one handler for every request

    const auto boxes = EyeDetector::detectFaceBoxes(backend, test::flatGrey(100, 100, 80));
    ASSERT_EQ(boxes.kind, EyeDetector::FaceBoxDetection::Kind::observations);
    // Face boxes do not depend on landmarks, so all three faces are reported.
    EXPECT_EQ(boxes.boxes.size(), 3u); // the face without landmarks still has its box
}

// Objectness is tried first. Attention is requested only when objectness fails or finds nothing.
// The chosen box is the most confident, the first of equals, here (0.5, 0.2, 0.4, 0.5), which
// flips to top-left y 0.3 and gives the point (0.7, 0.3 + 0.18·0.5 = 0.39).
TEST(EyeDetector, SaliencyOnlyWithoutFacesAndAnimals) {
    struct Case {
        const char* name;
        std::optional<std::vector<vision::SalientObject>> objectness, attention;
        std::optional<NormPoint> eye;
        std::vector<std::string> requests;
    };
    const std::vector<vision::SalientObject> objects{{{0.1, 0.1, 0.2, 0.2}, 0.5},
                                                     {{0.5, 0.2, 0.4, 0.5}, 0.8},
                                                     {{0.0, 0.0, 0.1, 0.1}, 0.8}};
    const std::vector<std::string> both{"faceLandmarks", "animals", "objectnessSaliency", "attentionSaliency"};
    for (const Case& c : {
             // The most confident, the first of equals: box (0.5, 0.3, 0.4, 0.5) top-left.
             Case{"objectness", objects, std::nullopt, NormPoint(0.7, 0.3 + 0.18 * 0.5),
                  {"faceLandmarks", "animals", "objectnessSaliency"}},
             Case{"attention when objectness finds none", std::vector<vision::SalientObject>{}, objects,
                  NormPoint(0.7, 0.39), both},
             Case{"attention when objectness fails", std::nullopt, objects, NormPoint(0.7, 0.39), both},
             Case{"neither", std::nullopt, std::vector<vision::SalientObject>{}, std::nullopt, both},
         }) {
        test::FakeVisionBackend backend;
        backend.scripts[0].faces = std::nullopt; // a failed face request does not stop the others
        backend.scripts[0].objectness = c.objectness;
        backend.scripts[0].attention = c.attention;
        const auto eyes = EyeDetector::detect(backend, test::flatGrey(100, 100, 80));
        EXPECT_EQ(backend.requests(), c.requests) << c.name;
        if (!c.eye) {
            EXPECT_TRUE(eyes.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(eyes.size(), 1u) << c.name;
        EXPECT_NEAR(eyes[0].point.x, c.eye->x, 1e-12) << c.name;
        EXPECT_NEAR(eyes[0].point.y, c.eye->y, 1e-12) << c.name;
        EXPECT_EQ(eyes[0].confidence, EyeDetector::saliencyConfidence);
    }
}

// A failed face request reports unavailable, while a request that finds nothing reports an empty
// list of observations, so callers can tell failure from absence.
TEST(EyeDetector, FailuresAndUnusableImages) {
    test::FakeVisionBackend failing;
    failing.scripts[0].faces = std::nullopt;
    EXPECT_EQ(EyeDetector::detectFaceBoxes(failing, test::flatGrey(10, 10, 0)),
              EyeDetector::FaceBoxDetection::unavailable());
    test::FakeVisionBackend none;
    EXPECT_EQ(EyeDetector::detectFaceBoxes(none, test::flatGrey(10, 10, 0)),
              EyeDetector::FaceBoxDetection::observations({}));

    test::FakeVisionBackend untouched;
    // For this image both calls return at once without creating a handler, giving no eyes and an
    // unavailable result.
    const image::Image infinite = image::Image::constant({1, 1, 1, 1});
    EXPECT_TRUE(EyeDetector::detect(untouched, infinite).empty());
    EXPECT_EQ(EyeDetector::detectFaceBoxes(untouched, infinite), EyeDetector::FaceBoxDetection::unavailable());
    EXPECT_TRUE(untouched.handlerExtents().empty());

    // Two faces: four candidates of equal confidence, face by face, left before right.
    test::FakeVisionBackend two;
    // Each face's eyes sit at 0.25 and 0.75 of a box 0.2 wide, which gives x 0.15 and 0.25 for the
    // first face and 0.65 and 0.75 for the second.
    vision::FaceObservation a{{0.1, 0.5, 0.2, 0.2}, vision::FaceLandmarks{}}, b{{0.6, 0.5, 0.2, 0.2}, vision::FaceLandmarks{}};
    for (auto* f : {&a, &b}) {
        f->landmarks->leftEye = region({{0.25, 0.6}});
        f->landmarks->rightEye = region({{0.75, 0.6}});
    }
    two.scripts[0].faces = std::vector{a, b};
    const auto eyes = EyeDetector::detect(two, test::flatGrey(100, 100, 80));
    ASSERT_EQ(eyes.size(), 4u);
    EXPECT_NEAR(eyes[0].point.x, 0.15, 1e-12);
    EXPECT_NEAR(eyes[1].point.x, 0.25, 1e-12);
    EXPECT_NEAR(eyes[2].point.x, 0.65, 1e-12);
    EXPECT_NEAR(eyes[3].point.x, 0.75, 1e-12);
}
