// The vision masks and the eye detector on the OpenCV backend and the real photographs
// of tests/fixtures/vision (an astronaut's portrait, a cat).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

#include "Engine/Vision/EyeDetector.h"
#include "Engine/Vision/VisionInstanceMask.h"
#include "Engine/Vision/VisionMaskProviders.h"
#include "Engine/Vision/VisionMaskSupport.h"
#include "Platform/Foundation/PerfLog.h"
#include "Platform/Image/Color.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/Image/Resample.h"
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

// The cat's head fills the frame, its ears cut off, so no cat-face cascade finds it; its
// eyes are still found where they are, in the photograph itself, centred in larger canvases
// of other colours (its place and size in the frame change, its eyes move with it) and
// enlarged to 24 megapixels. The true centres were read off the photograph (451 × 300):
// the near eye's iris at (170, 114) with a radius of about 33 px, the far eye's at
// (318, 138), about 23 px. The astronaut's face makes her the subject: her round badges
// are no animal's eyes.
TEST(OpenCVVision, TheCatsEyesAreFoundOnItsEyes) {
    const vision::OpenCVVisionBackend backend(installedData());
    const image::Image cat = fixture("chelsea.png");
    const double W = cat.extent().width, H = cat.extent().height;
    const std::array<NormPoint, 2> truth{NormPoint(170 / W, 114 / H), NormPoint(318 / W, 138 / H)};
    constexpr double tolerancePx = 14; // of the photograph: inside the smaller iris

    struct Case {
        const char* name;
        double canvas; // the canvas's sides in the photograph's, 1: the photograph itself
        image::Rgba fill;
        double enlarged = 1;
    };
    const Case cases[] = {
        {"the photograph", 1, {}},
        {"on a dark canvas 1.5 times its size", 1.5, {0.03f, 0.03f, 0.03f, 1}},
        {"on a light canvas twice its size", 2, {0.8f, 0.8f, 0.8f, 1}},
        {"on a green canvas four times its size", 4, {0.02f, 0.1f, 0.02f, 1}},
        {"enlarged to 24 megapixels", 1, {}, std::sqrt(24e6 / (W * H))},
    };
    for (const Case& c : cases) {
        const double cw = std::round(W * c.canvas), ch = std::round(H * c.canvas);
        const double dx = (cw - W) / 2, dy = (ch - H) / 2;
        image::Image picture = cat;
        if (c.canvas > 1)
            picture =
                cat.translated(dx, dy).composited(image::Image::constant(c.fill)).cropped(image::Rect(0, 0, cw, ch));
        if (c.enlarged > 1) picture = image::lanczosScale(cat, c.enlarged);
        const auto eyes = EyeDetector::detect(backend, picture);
        ASSERT_EQ(eyes.size(), 2u) << c.name;
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(eyes[i].source, EyeSource::animal) << c.name;
            EXPECT_GE(eyes[i].confidence, EyeDetector::minAutoPlaceConfidence) << c.name;
            // Back into the photograph's pixels.
            const double x = eyes[i].point.x * cw - dx, y = eyes[i].point.y * ch - dy;
            EXPECT_LT(std::hypot(x - truth[i].x * W, y - truth[i].y * H), tolerancePx)
                << c.name << ": eye " << i << " at " << x << "," << y;
        }
    }

    for (const EyeCandidate& c : EyeDetector::detect(backend, fixture("astronaut.png")))
        EXPECT_EQ(c.source, EyeSource::face) << c.point.x << "," << c.point.y;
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

// A program whose vision module is missing or broken reports every route unavailable and
// finds no faces for the eye tools, as without the cascades.
TEST(OpenCVVision, WithoutItsModuleEveryRouteIsUnavailable) {
    const image::Image astronaut = fixture("astronaut.png");
    for (const char* file : {"vesk-no-such-vision-module.so", "vesk-test-probe.so"}) {
        vision::OpenCVVisionSettings settings = installedData();
        settings.moduleFile = file;
        const vision::OpenCVVisionBackend backend(settings);
        for (const VisionMaskRoute& route :
             {VisionMaskRoute::person(), VisionMaskRoute::face(), VisionMaskRoute::subject()}) {
            EXPECT_EQ(VisionMaskProvider::evaluate(backend, astronaut, route).status(), VisionMaskStatus::unavailable)
                << file << " " << route.cacheToken();
        }
        EXPECT_EQ(EyeDetector::detectFaceBoxes(backend, astronaut), EyeDetector::FaceBoxDetection::unavailable())
            << file;
    }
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

// --- What counts as a subject --------------------------------------------------------------

namespace {

// A picture of w × h from sRGB-encoded colours (0...1) per pixel, built as any decoded
// photo is: a linear-light pixel buffer.
image::Image subjectFixtureFrom(int w, int h, const std::function<std::array<double, 3>(int, int)>& srgbAt) {
    auto buffer = std::make_shared<image::PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto c = srgbAt(x, y);
            float* p = buffer->at(x, y);
            for (int i = 0; i < 3; ++i) p[i] = float(image::srgbDecode(std::clamp(c[std::size_t(i)], 0.0, 1.0)));
            p[3] = 1;
        }
    return image::Image::fromBuffer(buffer);
}

// A sky: light blue, lighter towards the bottom right; with `grain`, a sensor's noise of
// that standard deviation on every channel.
image::Image subjectFreeGradient(double grain = 0) {
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 1);
    return subjectFixtureFrom(768, 512, [&](int x, int y) {
        const double t = 0.7 * y / 512.0 + 0.3 * x / 768.0;
        return std::array<double, 3>{0.35 + 0.3 * t + grain * noise(random), 0.6 + 0.25 * t + grain * noise(random),
                                     0.8 + 0.15 * t + grain * noise(random)};
    });
}

// Grey with strong colour noise on every pixel.
image::Image subjectFreeNoise() {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 0.16);
    return subjectFixtureFrom(768, 512, [&](int, int) {
        return std::array<double, 3>{0.5 + noise(random), 0.5 + noise(random), 0.5 + noise(random)};
    });
}

// Plasma: random colours on grids from 2 to 128 cells across, each finer one weaker,
// interpolated and summed, then blurred by 2 % of the picture's width.
image::Image subjectFreePlasma() {
    constexpr int w = 768, h = 512;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(-1, 1);
    std::vector<double> sum(std::size_t(w) * h * 3, 0.0);
    double amplitude = 0.24;
    for (int cells = 2; cells <= 128; cells *= 2) {
        std::vector<double> grid(std::size_t(cells + 1) * (cells + 1) * 3);
        for (double& v : grid) v = uniform(random);
        auto at = [&](int gx, int gy, int c) { return grid[(std::size_t(gy) * (cells + 1) + gx) * 3 + c]; };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double fx = double(x) / w * cells, fy = double(y) / h * cells;
                const int gx = int(fx), gy = int(fy);
                const double u = fx - gx, v = fy - gy;
                for (int c = 0; c < 3; ++c)
                    sum[(std::size_t(y) * w + x) * 3 + c] +=
                        amplitude * ((1 - v) * ((1 - u) * at(gx, gy, c) + u * at(gx + 1, gy, c)) +
                                     v * ((1 - u) * at(gx, gy + 1, c) + u * at(gx + 1, gy + 1, c)));
            }
        amplitude *= 0.55;
    }
    const image::Image sharp = subjectFixtureFrom(w, h, [&](int x, int y) {
        const double* p = &sum[(std::size_t(y) * w + x) * 3];
        return std::array<double, 3>{0.5 + p[0], 0.5 + p[1], 0.5 + p[2]};
    });
    return image::clampedGaussianBlur(sharp, 0.02 * w);
}

image::Grey8Bitmap subjectMaskPixels(const VisionMaskResult& result) {
    auto grey = image::RenderContext::shared().renderGrey8(*result.image, image::RenderContext::wholeRegion(*result.image));
    EXPECT_TRUE(grey);
    return grey ? std::move(*grey) : image::Grey8Bitmap{};
}

} // namespace

// Pictures without a subject: no seed of GrabCut, so no subject, also under a tap (whose
// crop is as empty as the frame), and no animal to find eyes in.
TEST(OpenCVVision, PicturesWithoutASubjectHaveNone) {
    const vision::OpenCVVisionBackend backend(installedData());
    struct Case {
        const char* name;
        image::Image picture;
    };
    const Case cases[] = {
        {"flat gradient", subjectFreeGradient()},
        {"grainy gradient", subjectFreeGradient(0.025)},
        {"noise", subjectFreeNoise()},
        {"blurred plasma", subjectFreePlasma()},
    };
    for (const Case& c : cases) {
        for (const VisionMaskRoute& route : {VisionMaskRoute::subject(), VisionMaskRoute::subject(NormPoint(0.5, 0.5))}) {
            const VisionMaskResult result = VisionMaskProvider::evaluate(backend, c.picture, route);
            EXPECT_EQ(result.status(), VisionMaskStatus::empty) << c.name << " " << route.cacheToken();
        }
        for (const EyeCandidate& eye : EyeDetector::detect(backend, c.picture))
            EXPECT_EQ(eye.source, EyeSource::saliency) << c.name << " " << eye.point.x << "," << eye.point.y;
    }
}

// The subject and, for the astronaut, the person keep the whole head: points on the hair
// and the cat's ears (chosen by looking at the photographs) are inside, a point on the
// backdrop is not, and the edge is feathered (the masks come at the photographs' own size,
// so a soft value is the feather, not a resampling).
TEST(OpenCVVision, SubjectsKeepTheirHairAndEars) {
    const vision::OpenCVVisionBackend backend(installedData());
    struct Case {
        const char* photo;
        VisionMaskRoute route;
        std::vector<NormPoint> inside;
        NormPoint outside;
    };
    const std::vector<NormPoint> astronautHead{{0.44, 0.22}, {0.44, 0.05}, {0.32, 0.16}, {0.57, 0.16}};
    const Case cases[] = {
        {"astronaut.png", VisionMaskRoute::subject(), astronautHead, {0.60, 0.10}},
        {"astronaut.png", VisionMaskRoute::person(), astronautHead, {0.60, 0.10}},
        {"chelsea.png", VisionMaskRoute::subject(), {{0.38, 0.38}, {0.58, 0.82}, {0.12, 0.05}, {0.80, 0.10}}, {0.95, 0.55}},
    };
    for (const Case& c : cases) {
        const image::Image photo = fixture(c.photo);
        const VisionMaskResult result = VisionMaskProvider::evaluate(backend, photo, c.route);
        ASSERT_EQ(result.status(), VisionMaskStatus::coverage) << c.photo << " " << c.route.cacheToken();
        for (const NormPoint& p : c.inside)
            EXPECT_GT(VisionInstanceMask::maskValue(*result.image, p), 0.5)
                << c.photo << " " << c.route.cacheToken() << " at " << p.x << "," << p.y;
        EXPECT_LT(VisionInstanceMask::maskValue(*result.image, c.outside), 0.5) << c.photo << " " << c.route.cacheToken();
        const image::Grey8Bitmap mask = subjectMaskPixels(result);
        const auto soft = std::count_if(mask.pixels.begin(), mask.pixels.end(), [](std::uint8_t v) { return v > 32 && v < 224; });
        EXPECT_GT(soft, 200) << c.photo << " " << c.route.cacheToken() << ": a hard edge";
    }
}

// The person mask follows the person, not the face detector's box: along the box's sides
// beside the chin (from the box's middle down) and along its bottom the mask steps across
// the line only where the person's outline happens to cross it.
TEST(OpenCVVision, ThePersonMaskHasNoEdgesAlongTheFaceBox) {
    const vision::OpenCVVisionBackend backend(installedData());
    const image::Image astronaut = fixture("astronaut.png");
    const auto faces = EyeDetector::detectFaceBoxes(backend, astronaut);
    ASSERT_EQ(faces.boxes.size(), 1u);
    const VisionMaskResult person = VisionMaskProvider::evaluate(backend, astronaut, VisionMaskRoute::person());
    ASSERT_EQ(person.status(), VisionMaskStatus::coverage);
    const image::Grey8Bitmap mask = subjectMaskPixels(person);
    ASSERT_EQ(mask.width, 512);
    auto at = [&](int x, int y) {
        return int(mask.pixels[std::size_t(std::clamp(y, 0, mask.height - 1)) * std::size_t(mask.width) +
                               std::size_t(std::clamp(x, 0, mask.width - 1))]);
    };
    const NormRect& box = faces.boxes.front();
    const int left = int(std::lround(box.x * 512)), right = int(std::lround((box.x + box.w) * 512));
    const int middle = int(std::lround((box.y + box.h / 2) * 512)), bottom = int(std::lround((box.y + box.h) * 512));
    const int side = right - left;
    // The share of a line's pixels where the mask steps by half its range across the line.
    auto stepsAcrossColumn = [&](int x) {
        int steps = 0;
        for (int y = middle; y < bottom; ++y) steps += std::abs(at(x + 2, y) - at(x - 2, y)) >= 128;
        return double(steps) / double(bottom - middle);
    };
    int steps = 0;
    for (int x = left; x < right; ++x) steps += std::abs(at(x, bottom + 2) - at(x, bottom - 2)) >= 128;
    EXPECT_LT(double(steps) / side, 0.15) << "the box's bottom";
    EXPECT_LT(stepsAcrossColumn(left), 0.15) << "the box's left side";
    EXPECT_LT(stepsAcrossColumn(right), 0.15) << "the box's right side";
}

// Every route of one picture asked at once runs each detector once (the phases the
// performance log counts), and makes the masks each route makes alone.
TEST(OpenCVVision, RoutesOfOnePictureRunEachDetectorOnce) {
    const vision::OpenCVVisionBackend backend(installedData());
    const image::Image astronaut = fixture("astronaut.png");
    const NormPoint face(0.44, 0.22);
    const std::vector<VisionMaskRoute> routes{VisionMaskRoute::person(), VisionMaskRoute::person(face),
                                              VisionMaskRoute::face(), VisionMaskRoute::subject(),
                                              VisionMaskRoute::subject(face)};
    const bool wasOn = PerfLog::enabled();
    PerfLog::setEnabledForTesting(true);
    PerfLog::reset();
    const SubjectMasks together = VisionMaskProvider::masks(backend, astronaut, routes);
    const PerfLog::Snapshot counted = PerfLog::snapshot();
    PerfLog::setEnabledForTesting(wasOn);

    struct Phase {
        const char* name;
        std::int64_t runs;
    };
    for (const Phase& phase : {Phase{"vision.workingCopy", 1}, Phase{"vision.frontalFaces", 1},
                               Phase{"vision.profileFaces", 2}, Phase{"vision.hog", 1}, Phase{"vision.detail", 1},
                               Phase{"vision.salientRegions", 1}}) {
        const auto found = std::find_if(counted.timings.begin(), counted.timings.end(),
                                        [&](const auto& t) { return t.first == phase.name; });
        ASSERT_NE(found, counted.timings.end()) << phase.name;
        EXPECT_EQ(found->second.n, phase.runs) << phase.name;
    }
    for (const VisionMaskRoute& route : routes) {
        const VisionMaskResult alone = VisionMaskProvider::evaluate(backend, astronaut, route);
        ASSERT_EQ(alone.status(), VisionMaskStatus::coverage) << route.cacheToken();
        ASSERT_TRUE(together.contains(route)) << route.cacheToken();
        EXPECT_EQ(subjectMaskPixels(VisionMaskResult::coverage(together.byRoute.at(route))).pixels,
                  subjectMaskPixels(alone).pixels)
            << route.cacheToken();
    }
}
