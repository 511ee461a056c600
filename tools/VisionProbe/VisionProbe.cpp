// vision-probe IMAGE [--at X,Y]...
//
// Runs the vision backend and the vision masks on one image file and prints, one fact a
// line: the face count ("faces N", or "faces unavailable"), each face box
// ("face X Y W H", normalised, top-left), each eye candidate of the eye detector
// ("eye X Y CONFIDENCE SOURCE"), then the person, face and subject masks without a point
// ("mask ROUTE STATUS COVERAGE", ROUTE the route's token, COVERAGE the mask's mean or
// "-"), and for each --at point (normalised, top-left) the value of each of those masks
// there and of the person and subject masks under that point ("at ROUTE X Y VALUE").
// The cascades come from VESK_VISION_DATA, else /usr/share/opencv4.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "Engine/Vision/EyeDetector.h"
#include "Engine/Vision/VisionInstanceMask.h"
#include "Engine/Vision/VisionMaskProviders.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/ImageIO/ImageReader.h"
#include "ProbeSupport/PointArgument.h"
#include "Platform/Vision/OpenCVVisionBackend.h"

namespace {

using namespace vesk;

const char* statusName(VisionMaskStatus s) {
    switch (s) {
    case VisionMaskStatus::coverage: return "coverage";
    case VisionMaskStatus::empty: return "empty";
    case VisionMaskStatus::unavailable: return "unavailable";
    }
    return "unavailable";
}

const char* sourceName(EyeSource s) {
    switch (s) {
    case EyeSource::face: return "face";
    case EyeSource::animal: return "animal";
    case EyeSource::saliency: return "saliency";
    }
    return "face";
}

std::string coverage(const VisionMaskResult& r) {
    if (!r.image) return "-";
    auto mean = image::RenderContext::shared().areaAverage(*r.image, r.image->extent());
    return mean ? fmt::format("{:.4f}", (*mean)[0]) : "-";
}

std::string valueAt(const VisionMaskResult& r, const NormPoint& p) {
    if (!r.image) return "-";
    return fmt::format("{:.4f}", VisionInstanceMask::maskValue(*r.image, p));
}

int usage() {
    std::fputs("usage: vision-probe IMAGE [--at X,Y]...\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::vector<NormPoint> points;
    for (int i = 2; i < argc; ++i) {
        NormPoint p;
        if (std::string_view(argv[i]) != "--at" || i + 1 >= argc || !parsePointArgument(argv[i + 1], p)) return usage();
        points.push_back(p);
        ++i;
    }
    auto decoded = imageio::readImage(argv[1]);
    if (!decoded) {
        std::fprintf(stderr, "vision-probe: cannot read %s\n", argv[1]);
        return 1;
    }
    const image::Image picture =
        image::Image::fromBuffer(std::make_shared<const image::PixelBuffer>(std::move(*decoded)));
    const vision::OpenCVVisionBackend backend;

    const EyeDetector::FaceBoxDetection faces = EyeDetector::detectFaceBoxes(backend, picture);
    if (faces.kind == EyeDetector::FaceBoxDetection::Kind::unavailable) {
        fmt::print("faces unavailable\n");
    } else {
        fmt::print("faces {}\n", faces.boxes.size());
        for (const NormRect& b : faces.boxes) fmt::print("face {:.4f} {:.4f} {:.4f} {:.4f}\n", b.x, b.y, b.w, b.h);
    }
    for (const EyeCandidate& c : EyeDetector::detect(backend, picture))
        fmt::print("eye {:.4f} {:.4f} {:.2f} {}\n", c.point.x, c.point.y, c.confidence, sourceName(c.source));

    const std::vector<VisionMaskRoute> routes{VisionMaskRoute::person(), VisionMaskRoute::face(),
                                              VisionMaskRoute::subject()};
    std::vector<VisionMaskResult> results;
    for (const VisionMaskRoute& route : routes) {
        results.push_back(VisionMaskProvider::evaluate(backend, picture, route));
        fmt::print("mask {} {} {}\n", route.cacheToken(), statusName(results.back().status()),
                   coverage(results.back()));
    }
    for (const NormPoint& p : points) {
        for (std::size_t i = 0; i < routes.size(); ++i)
            fmt::print("at {} {:.4f} {:.4f} {}\n", routes[i].cacheToken(), p.x, p.y, valueAt(results[i], p));
        for (const VisionMaskRoute& route : {VisionMaskRoute::person(p), VisionMaskRoute::subject(p)}) {
            const VisionMaskResult r = VisionMaskProvider::evaluate(backend, picture, route);
            fmt::print("at {} {:.4f} {:.4f} {}\n", route.cacheToken(), p.x, p.y, valueAt(r, p));
        }
    }
    return 0;
}
