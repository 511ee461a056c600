// The vision masks and the eye detector on the OpenCV backend and the real photographs
// of tests/fixtures/vision (an astronaut's portrait, a cat).

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "Engine/Vision/EyeDetector.h"
#include "Engine/Vision/VisionInstanceMask.h"
#include "Engine/Vision/VisionMaskProviders.h"
#include "Engine/Vision/VisionMaskSupport.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/ImageIO/ImageReader.h"
#include "Platform/Vision/OpenCVVisionBackend.h"

using namespace vesk;

namespace {

image::Image fixture(const char* name) {
    auto decoded = imageio::readImage(std::filesystem::path(VESK_VISION_FIXTURES) / name);
    EXPECT_TRUE(decoded) << name;
    if (!decoded) return image::Image();
    return image::Image::fromBuffer(std::make_shared<const image::PixelBuffer>(std::move(*decoded)));
}

vision::OpenCVVisionSettings installedData() {
    vision::OpenCVVisionSettings s;
    s.dataFolder = "/usr/share/opencv4";
    return s;
}

bool inside(const NormPoint& p, const NormRect& r) {
    return p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h;
}

} // namespace

TEST(OpenCVVision, TheAstronautsFaceEyesAndPerson) {
    const vision::OpenCVVisionBackend backend(installedData());
    const image::Image astronaut = fixture("astronaut.png");

    const auto faces = EyeDetector::detectFaceBoxes(backend, astronaut);
    ASSERT_EQ(faces.kind, EyeDetector::FaceBoxDetection::Kind::observations);
    std::optional<NormRect> face;
    for (const NormRect& b : faces.boxes) {
        const NormPoint c(b.x + b.w / 2, b.y + b.h / 2);
        if (c.x >= 0.40 && c.x <= 0.48 && c.y >= 0.17 && c.y <= 0.28) face = b;
    }
    ASSERT_TRUE(face) << "no face centred where the astronaut's face is";

    std::vector<EyeCandidate> eyes;
    for (const EyeCandidate& c : EyeDetector::detect(backend, astronaut))
        if (c.source == EyeSource::face && inside(c.point, *face)) eyes.push_back(c);
    ASSERT_EQ(eyes.size(), 2u);
    EXPECT_LT(eyes[0].point.x, eyes[1].point.x); // the left eye first
    EXPECT_EQ(eyes[0].confidence, EyeDetector::faceConfidence);

    const NormPoint faceCentre(face->x + face->w / 2, face->y + face->h / 2);
    const VisionMaskResult person = VisionMaskProvider::evaluate(backend, astronaut, VisionMaskRoute::person());
    ASSERT_EQ(person.status(), VisionMaskStatus::coverage);
    EXPECT_EQ(person.image->extent(), astronaut.extent());
    EXPECT_GT(VisionInstanceMask::maskValue(*person.image, faceCentre), 0.5);
    EXPECT_LT(VisionInstanceMask::maskValue(*person.image, NormPoint(0.92, 0.08)), 0.5); // the backdrop

    const VisionMaskResult under = VisionMaskProvider::evaluate(backend, astronaut, VisionMaskRoute::person(faceCentre));
    ASSERT_EQ(under.status(), VisionMaskStatus::coverage);
    EXPECT_GT(VisionInstanceMask::maskValue(*under.image, faceCentre), 0.5);

    const VisionMaskResult faceMask = VisionMaskProvider::evaluate(backend, astronaut, VisionMaskRoute::face());
    ASSERT_EQ(faceMask.status(), VisionMaskStatus::coverage);
    EXPECT_GT(VisionInstanceMask::maskValue(*faceMask.image, faceCentre), 0.99);
}

TEST(OpenCVVision, TheCatIsASubject) {
    const vision::OpenCVVisionBackend backend(installedData());
    const image::Image cat = fixture("chelsea.png");
    const VisionMaskResult subject = VisionMaskProvider::evaluate(backend, cat, VisionMaskRoute::subject());
    EXPECT_EQ(subject.status(), VisionMaskStatus::coverage);
    ASSERT_TRUE(subject.image);
    EXPECT_FALSE(VisionMaskSupport::isEmptyRaster(*subject.image, image::RenderContext::shared()));
}

TEST(OpenCVVision, MissingDataMakesTheFaceRouteUnavailable) {
    const char* saved = std::getenv("VESK_VISION_DATA");
    const std::string previous = saved ? saved : "";
    ::setenv("VESK_VISION_DATA", "", 1);
    EXPECT_FALSE(vision::OpenCVVisionBackend::dataFolderFromEnvironment());
    const vision::OpenCVVisionBackend backend; // from the environment: no data
    if (saved)
        ::setenv("VESK_VISION_DATA", previous.c_str(), 1);
    else
        ::unsetenv("VESK_VISION_DATA");

    const image::Image astronaut = fixture("astronaut.png");
    EXPECT_EQ(VisionMaskProvider::evaluate(backend, astronaut, VisionMaskRoute::face()).status(),
              VisionMaskStatus::unavailable);
    EXPECT_EQ(VisionMaskProvider::evaluate(backend, astronaut, VisionMaskRoute::person()).status(),
              VisionMaskStatus::unavailable);

    vision::OpenCVVisionSettings elsewhere;
    elsewhere.dataFolder = "/nonexistent/vision-data";
    const vision::OpenCVVisionBackend missing(elsewhere);
    EXPECT_EQ(EyeDetector::detectFaceBoxes(missing, astronaut), EyeDetector::FaceBoxDetection::unavailable());
}

TEST(OpenCVVision, EightThreadsAgreeOnTheFaceRoute) {
    const vision::OpenCVVisionBackend backend(installedData());
    const image::Image astronaut = fixture("astronaut.png");
    std::vector<std::optional<image::Grey8Bitmap>> masks(8);
    std::vector<VisionMaskStatus> statuses(8, VisionMaskStatus::unavailable);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            const VisionMaskResult r = VisionMaskProvider::evaluate(backend, astronaut, VisionMaskRoute::face());
            statuses[i] = r.status();
            if (!r.image) return;
            auto grey = image::RenderContext::shared().renderGrey8(*r.image, image::IRect(0, 0, 512, 512));
            if (grey) masks[i] = std::move(*grey);
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(masks[0]);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(statuses[i], VisionMaskStatus::coverage) << i;
        ASSERT_TRUE(masks[i]) << i;
        EXPECT_EQ(masks[i]->pixels, masks[0]->pixels) << i;
    }
}
