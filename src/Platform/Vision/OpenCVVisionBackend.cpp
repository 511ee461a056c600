#include "Platform/Vision/OpenCVVisionBackend.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/saliency.hpp>

#include "Platform/Foundation/Files.h"
#include "Platform/Vision/WorkingCopy.h"

namespace vesk::vision {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t maxCascadeBytes = 32u << 20;
constexpr double minComponentShare = 0.01; // of the frame: smaller components are noise
constexpr double minPersonShare = 0.005;
constexpr int grabCutIterations = 2;

// --- Classifiers, one set per thread -------------------------------------------------

std::optional<fs::path> cascadeFile(const std::optional<fs::path>& folder, const char* name) {
    if (!folder || folder->empty()) return std::nullopt;
    for (const fs::path& candidate : {*folder / "haarcascades" / name, *folder / name}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

// The classifier of `name` for this thread, loaded on first use; nullptr when the file is
// missing or does not hold a cascade.
cv::CascadeClassifier* cascade(const std::optional<fs::path>& folder, const char* name) {
    const auto file = cascadeFile(folder, name);
    if (!file) return nullptr;
    thread_local std::unordered_map<std::string, std::unique_ptr<cv::CascadeClassifier>> loaded;
    auto& slot = loaded[file->string()];
    if (slot) return slot.get();
    auto bytes = files::readRegularFileCapped(*file, maxCascadeBytes);
    if (!bytes) return nullptr;
    try {
        cv::FileStorage storage(*bytes, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        auto classifier = std::make_unique<cv::CascadeClassifier>();
        if (!storage.isOpened() || !classifier->read(storage.getFirstTopLevelNode()) || classifier->empty())
            return nullptr;
        slot = std::move(classifier);
    } catch (const cv::Exception&) {
        return nullptr;
    }
    return slot.get();
}

cv::HOGDescriptor& peopleDetector() {
    thread_local std::unique_ptr<cv::HOGDescriptor> hog;
    if (!hog) {
        hog = std::make_unique<cv::HOGDescriptor>();
        hog->setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
    }
    return *hog;
}

// --- Geometry --------------------------------------------------------------------------

VisionBox visionBox(const cv::Rect& r, const cv::Size& size) {
    const double W = size.width, H = size.height;
    return {r.x / W, 1.0 - (r.y + r.height) / H, r.width / W, r.height / H};
}

cv::Rect scaledRect(const cv::Rect& r, double sx, double sy, const cv::Size& bounds) {
    cv::Rect out(int(std::floor(r.x * sx)), int(std::floor(r.y * sy)), int(std::ceil(r.width * sx)),
                 int(std::ceil(r.height * sy)));
    return out & cv::Rect(0, 0, bounds.width, bounds.height);
}

cv::Point centre(const cv::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// --- Saliency --------------------------------------------------------------------------

// A saliency map as 32-bit float 0...1 at the image's size.
std::optional<cv::Mat> saliencyMap(cv::saliency::StaticSaliency& detector, const cv::Mat& bgr) {
    cv::Mat map;
    if (!detector.computeSaliency(bgr, map) || map.empty()) return std::nullopt;
    cv::Mat out;
    if (map.depth() == CV_8U)
        map.convertTo(out, CV_32F, 1.0 / 255.0);
    else
        map.convertTo(out, CV_32F);
    if (out.size() != bgr.size()) cv::resize(out, out, bgr.size(), 0, 0, cv::INTER_LINEAR);
    double lo = 0, hi = 0;
    cv::minMaxLoc(out, &lo, &hi);
    if (hi > 1.0 || lo < 0.0) {
        if (hi - lo <= 0) return cv::Mat(bgr.size(), CV_32F, cv::Scalar(0));
        out = (out - lo) / (hi - lo);
    }
    return out;
}

// Otsu's split of a 0...1 map; an all-zero mask when the map is flat.
cv::Mat otsuForeground(const cv::Mat& map01) {
    cv::Mat bytes;
    map01.convertTo(bytes, CV_8U, 255.0);
    double lo = 0, hi = 0;
    cv::minMaxLoc(bytes, &lo, &hi);
    if (hi - lo < 2) return cv::Mat::zeros(map01.size(), CV_8U);
    cv::Mat binary;
    cv::threshold(bytes, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return binary;
}

std::vector<SalientObject> salientObjects(const cv::Mat& map01) {
    const cv::Mat binary = otsuForeground(map01);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
    const double frame = double(map01.total());
    std::vector<SalientObject> out;
    for (int i = 1; i < count; ++i) {
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area < minComponentShare * frame) continue;
        const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                           stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        const double mean = cv::mean(map01, labels == i)[0];
        out.push_back({visionBox(box, map01.size()), std::clamp(mean, 0.0, 1.0)});
    }
    return out;
}

// --- Instances ---------------------------------------------------------------------------

class RasterInstanceObservation final : public InstanceObservation {
public:
    RasterInstanceObservation(cv::Size size, std::vector<cv::Mat> masks) : size_(size), masks_(std::move(masks)) {}

    std::vector<int> allInstances() const override {
        std::vector<int> out;
        for (int i = 1; i <= int(masks_.size()); ++i) out.push_back(i);
        return out;
    }

    std::optional<image::Image> mask(const std::vector<int>& instances) const override {
        cv::Mat joined = cv::Mat::zeros(size_, CV_8U);
        for (int i : instances) {
            if (i < 1 || i > int(masks_.size())) return std::nullopt;
            cv::max(joined, masks_[std::size_t(i - 1)], joined);
        }
        return greyImage(joined);
    }

private:
    cv::Size size_;
    std::vector<cv::Mat> masks_; // CV_8U, 255 = the instance
};

// Components of a binary mask of at least `minShare` of the frame, largest first.
std::vector<cv::Mat> components(const cv::Mat& binary, double minShare) {
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
    std::vector<std::pair<int, int>> kept; // area, label
    for (int i = 1; i < count; ++i) {
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area >= minShare * double(binary.total())) kept.emplace_back(area, i);
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<cv::Mat> out;
    for (const auto& [area, label] : kept) {
        cv::Mat m = labels == label;
        out.push_back(m);
    }
    return out;
}

bool nearlyFlat(const cv::Mat& bgr) {
    cv::Scalar mean, deviation;
    cv::meanStdDev(bgr, mean, deviation);
    return std::max({deviation[0], deviation[1], deviation[2]}) < 1.0;
}

// GrabCut inside `roi` of `bgr` with `mask` (GrabCut labels over the whole image): the
// pixels it gives to the foreground, as 255 in a full-size mask.
std::optional<cv::Mat> grabCutForeground(const cv::Mat& bgr, cv::Mat& mask, const cv::Rect& roi) {
    cv::Mat sub = mask(roi);
    const bool hasForeground = cv::countNonZero((sub == cv::GC_FGD) | (sub == cv::GC_PR_FGD)) > 0;
    const bool hasBackground = cv::countNonZero((sub == cv::GC_BGD) | (sub == cv::GC_PR_BGD)) > 0;
    if (!hasForeground || !hasBackground) return std::nullopt;
    cv::Mat background, foreground;
    cv::Mat image = bgr(roi).clone(); // GrabCut wants its own continuous copy
    cv::Mat labels = sub.clone();
    cv::grabCut(image, labels, cv::Rect(), background, foreground, grabCutIterations, cv::GC_INIT_WITH_MASK);
    cv::Mat out = cv::Mat::zeros(bgr.size(), CV_8U);
    cv::Mat selected = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    selected.copyTo(out(roi));
    return out;
}

cv::Mat opened(const cv::Mat& binary) {
    cv::Mat out;
    cv::morphologyEx(binary, out, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, {3, 3}));
    return out;
}

// The mask with the holes of its regions filled: saliency seeds edges most, and GrabCut
// then often leaves a flat inside of an object out; an object is taken whole.
cv::Mat filled(const cv::Mat& binary) {
    std::vector<std::vector<cv::Point>> outlines;
    cv::findContours(binary.clone(), outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::Mat out = cv::Mat::zeros(binary.size(), CV_8U);
    cv::drawContours(out, outlines, -1, cv::Scalar(255), cv::FILLED);
    return out;
}

// Faces found by two detectors overlap: a face whose centre lies in a kept one is dropped.
void addFaces(std::vector<cv::Rect>& kept, const std::vector<cv::Rect>& found) {
    for (const cv::Rect& f : found) {
        const cv::Point c = centre(f);
        const bool known = std::any_of(kept.begin(), kept.end(), [&](const cv::Rect& k) {
            return k.contains(c) || f.contains(centre(k));
        });
        if (!known) kept.push_back(f);
    }
}

// --- The handler -------------------------------------------------------------------------

class OpenCVRequestHandler final : public VisionRequestHandler {
public:
    OpenCVRequestHandler(const OpenCVVisionSettings& settings, image::Image image)
        : settings_(settings), image_(std::move(image)) {}

    std::optional<image::Image> personSegmentation() override {
        auto people = personMasks();
        if (!people) return std::nullopt;
        cv::Mat joined = cv::Mat::zeros(grabCopy_.size(), CV_8U);
        for (const cv::Mat& m : *people) cv::max(joined, m, joined);
        return greyImage(joined);
    }

    std::optional<std::shared_ptr<const InstanceObservation>> personInstances() override {
        auto people = personMasks();
        if (!people) return std::nullopt;
        return std::make_shared<const RasterInstanceObservation>(grabCopy_.size(), *people);
    }

    std::optional<std::shared_ptr<const InstanceObservation>> foregroundInstances() override {
        if (!prepare()) return std::nullopt;
        try {
            const cv::Mat& g = grabCopy_;
            if (nearlyFlat(g)) return std::make_shared<const RasterInstanceObservation>(g.size(), std::vector<cv::Mat>{});
            const cv::Rect rect(int(std::lround(g.cols * 0.05)), int(std::lround(g.rows * 0.05)),
                                int(std::lround(g.cols * 0.9)), int(std::lround(g.rows * 0.9)));
            cv::Mat labels(g.size(), CV_8U, cv::Scalar(cv::GC_BGD));
            labels(rect).setTo(cv::GC_PR_BGD);
            cv::Ptr<cv::saliency::StaticSaliencySpectralResidual> residual =
                cv::saliency::StaticSaliencySpectralResidual::create();
            if (auto map = saliencyMap(*residual, g)) {
                cv::Mat seeds = otsuForeground(*map);
                cv::Mat inside = cv::Mat::zeros(g.size(), CV_8U);
                inside(rect).setTo(255);
                labels.setTo(cv::GC_PR_FGD, seeds & inside);
            }
            // Photographers centre their subject: the middle of the frame starts as
            // probable foreground too, so an object whose inside is not salient is found.
            cv::ellipse(labels, cv::Point(g.cols / 2, g.rows / 2), cv::Size(g.cols * 3 / 10, g.rows * 3 / 10), 0, 0,
                        360, cv::Scalar(cv::GC_PR_FGD), cv::FILLED);
            std::optional<cv::Mat> fg;
            if (cv::countNonZero(labels == cv::GC_PR_FGD) > 0) {
                fg = grabCutForeground(g, labels, cv::Rect(0, 0, g.cols, g.rows));
            } else {
                cv::Mat background, foreground, byRect;
                cv::grabCut(g, byRect, rect, background, foreground, grabCutIterations, cv::GC_INIT_WITH_RECT);
                fg = (byRect == cv::GC_FGD) | (byRect == cv::GC_PR_FGD);
            }
            std::vector<cv::Mat> instances;
            if (fg) instances = components(filled(opened(*fg)), minComponentShare);
            return std::make_shared<const RasterInstanceObservation>(g.size(), std::move(instances));
        } catch (const cv::Exception&) {
            return std::nullopt;
        }
    }

    std::optional<std::vector<FaceObservation>> faceLandmarks() override {
        if (!prepare()) return std::nullopt;
        cv::CascadeClassifier* faces = cascade(settings_.dataFolder, "haarcascade_frontalface_alt2.xml");
        cv::CascadeClassifier* eyes = cascade(settings_.dataFolder, "haarcascade_eye.xml");
        if (!faces || !eyes) return std::nullopt;
        try {
            std::vector<FaceObservation> out;
            for (const cv::Rect& f : frontalFaces(*faces)) {
                FaceObservation face{visionBox(f, grey_.size()), std::nullopt};
                face.landmarks = eyeRegions(*eyes, f);
                out.push_back(std::move(face));
            }
            return out;
        } catch (const cv::Exception&) {
            return std::nullopt;
        }
    }

    std::optional<std::vector<RecognizedObject>> animals() override {
        if (!prepare()) return std::nullopt;
        cv::CascadeClassifier* cats = cascade(settings_.dataFolder, "haarcascade_frontalcatface_extended.xml");
        if (!cats) return std::nullopt;
        try {
            std::vector<cv::Rect> found;
            cats->detectMultiScale(grey_, found, 1.1, 3, 0, minFace());
            std::vector<RecognizedObject> out;
            for (const cv::Rect& r : found) out.push_back({visionBox(r, grey_.size())});
            return out;
        } catch (const cv::Exception&) {
            return std::nullopt;
        }
    }

    std::optional<std::vector<SalientObject>> objectnessSaliency() override {
        if (!prepare()) return std::nullopt;
        try {
            auto detector = cv::saliency::StaticSaliencySpectralResidual::create();
            auto map = saliencyMap(*detector, grabCopy_);
            if (!map) return std::nullopt;
            return salientObjects(*map);
        } catch (const cv::Exception&) {
            return std::nullopt;
        }
    }

    std::optional<std::vector<SalientObject>> attentionSaliency() override {
        if (!prepare()) return std::nullopt;
        try {
            auto detector = cv::saliency::StaticSaliencyFineGrained::create();
            auto map = saliencyMap(*detector, grabCopy_);
            if (!map) return std::nullopt;
            return salientObjects(*map);
        } catch (const cv::Exception&) {
            return std::nullopt;
        }
    }

private:
    // Renders the working copies once; false when the image cannot be rendered or
    // OpenCV refuses it (every request then fails, as the others do on cv::Exception).
    bool prepare() {
        if (prepared_) return bool(*prepared_);
        prepared_ = false;
        try {
            auto copy = renderWorkingCopy(image_, settings_.workingEdge);
            if (!copy) return false;
            working_ = std::move(*copy);
            cv::cvtColor(working_, grey_, cv::COLOR_BGR2GRAY);
            cv::equalizeHist(grey_, grey_);
            const double shrink =
                std::min(1.0, double(settings_.grabCutEdge) / double(std::max(working_.cols, working_.rows)));
            if (shrink < 1.0) {
                const cv::Size size(std::max(1, int(std::lround(working_.cols * shrink))),
                                    std::max(1, int(std::lround(working_.rows * shrink))));
                cv::resize(working_, grabCopy_, size, 0, 0, cv::INTER_AREA);
            } else {
                grabCopy_ = working_;
            }
        } catch (const std::exception&) { // cv::Exception, or no memory for a copy
            return false;
        }
        prepared_ = true;
        return true;
    }

    cv::Size minFace() const {
        const int side = std::max(20, std::min(grey_.cols, grey_.rows) / 30);
        return {side, side};
    }

    std::vector<cv::Rect> frontalFaces(cv::CascadeClassifier& faces) {
        std::vector<cv::Rect> found;
        faces.detectMultiScale(grey_, found, 1.1, 4, 0, minFace());
        return found;
    }

    // The eyes of face `f`: the eye cascade in the box's upper half; of several hits the
    // pair side by side, split into left and right by x; each eye's box centre is its
    // region, in fractions of the face box from its bottom-left corner.
    FaceLandmarks eyeRegions(cv::CascadeClassifier& eyes, const cv::Rect& f) {
        const cv::Rect upper = cv::Rect(f.x, f.y, f.width, f.height / 2) & cv::Rect(0, 0, grey_.cols, grey_.rows);
        std::vector<cv::Rect> found;
        const int minSide = std::max(5, f.width / 10);
        const int maxSide = std::max(minSide + 1, f.width / 2);
        if (upper.area() > 0)
            eyes.detectMultiScale(grey_(upper), found, 1.1, 3, 0, {minSide, minSide}, {maxSide, maxSide});
        for (cv::Rect& e : found) e += upper.tl();
        std::optional<cv::Rect> left, right;
        double best = -1;
        for (std::size_t i = 0; i < found.size(); ++i)
            for (std::size_t j = i + 1; j < found.size(); ++j) {
                const cv::Point a = centre(found[i]), b = centre(found[j]);
                if (std::abs(a.y - b.y) > f.height / 6 || std::abs(a.x - b.x) < f.width / 5) continue;
                const double score = found[i].area() + found[j].area();
                if (score > best) {
                    best = score;
                    left = a.x < b.x ? found[i] : found[j];
                    right = a.x < b.x ? found[j] : found[i];
                }
            }
        if (best < 0 && !found.empty()) {
            const cv::Rect e = *std::max_element(found.begin(), found.end(),
                                                 [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
            (centre(e).x < f.x + f.width / 2 ? left : right) = e;
        }
        auto region = [&](const std::optional<cv::Rect>& e) -> std::optional<LandmarkRegion> {
            if (!e) return std::nullopt;
            const double cx = e->x + e->width * 0.5, cy = e->y + e->height * 0.5;
            return LandmarkRegion{1, {{(cx - f.x) / f.width, 1.0 - (cy - f.y) / f.height}}};
        };
        return {region(left), region(right)};
    }

    // People as disjoint masks on the GrabCut copy, computed once per handler.
    std::optional<std::vector<cv::Mat>> personMasks() {
        if (people_) return people_;
        if (!prepare()) return std::nullopt;
        cv::CascadeClassifier* frontal = cascade(settings_.dataFolder, "haarcascade_frontalface_alt2.xml");
        cv::CascadeClassifier* profile = cascade(settings_.dataFolder, "haarcascade_profileface.xml");
        if (!frontal || !profile) return std::nullopt;
        try {
            const cv::Mat& g = grabCopy_;
            const double sx = double(g.cols) / grey_.cols, sy = double(g.rows) / grey_.rows;
            std::vector<cv::Rect> faces;
            addFaces(faces, frontalFaces(*frontal));
            std::vector<cv::Rect> found;
            profile->detectMultiScale(grey_, found, 1.1, 4, 0, minFace());
            addFaces(faces, found);
            cv::Mat mirrored;
            cv::flip(grey_, mirrored, 1);
            found.clear();
            profile->detectMultiScale(mirrored, found, 1.1, 4, 0, minFace());
            for (cv::Rect& r : found) r.x = grey_.cols - r.x - r.width;
            addFaces(faces, found);

            std::vector<cv::Mat> people;
            cv::Mat claimed = cv::Mat::zeros(g.size(), CV_8U);
            auto keep = [&](cv::Mat person) {
                person &= ~claimed;
                if (cv::countNonZero(person) < minPersonShare * double(g.total())) return;
                claimed |= person;
                people.push_back(std::move(person));
            };
            const cv::Rect frame(0, 0, g.cols, g.rows);
            for (const cv::Rect& face : faces) {
                const cv::Rect f = scaledRect(face, sx, sy, g.size());
                if (f.area() <= 0) continue;
                // Head and shoulders: five faces wide, from half a face above the head down
                // to the frame's bottom edge, which a portrait's body runs off (were the
                // body's colours sure background below the box, GrabCut would cut it).
                // Beside the head is probably background, three faces wide below the chin
                // probably body.
                const int top = f.y - f.height / 2;
                const cv::Rect body = cv::Rect(f.x - 2 * f.width, top, 5 * f.width, g.rows - top) & frame;
                cv::Mat labels(g.size(), CV_8U, cv::Scalar(cv::GC_BGD));
                labels(body).setTo(cv::GC_PR_BGD);
                const int chin = f.y + f.height + f.height / 5;
                const cv::Rect torso = cv::Rect(f.x - f.width, chin, 3 * f.width, body.y + body.height - chin) & frame;
                if (torso.area() > 0) labels(torso).setTo(cv::GC_PR_FGD);
                labels(f).setTo(cv::GC_FGD);
                const cv::Rect roi = grown(body, g.size());
                auto fg = grabCutForeground(g, labels, roi);
                if (!fg) continue;
                // A collar or a scarf may part the head from the body: the parts on the
                // face or below the chin are the person.
                keep(componentsTouching(filled(opened(*fg)), {f, torso}));
            }
            for (const cv::Rect& r : hogPeople(g)) {
                const bool hasFace = std::any_of(faces.begin(), faces.end(), [&](const cv::Rect& face) {
                    return r.contains(centre(scaledRect(face, sx, sy, g.size())));
                });
                if (hasFace) continue;
                const cv::Rect body = r & frame;
                if (body.area() <= 0) continue;
                cv::Mat labels(g.size(), CV_8U, cv::Scalar(cv::GC_BGD));
                labels(body).setTo(cv::GC_PR_BGD);
                const cv::Rect spine =
                    cv::Rect(body.x + body.width * 3 / 8, body.y + body.height / 8, body.width / 4, body.height * 3 / 4) &
                    frame;
                if (spine.area() > 0) labels(spine).setTo(cv::GC_PR_FGD);
                auto fg = grabCutForeground(g, labels, grown(body, g.size()));
                if (!fg) continue;
                auto parts = components(filled(opened(*fg)), 0.0);
                if (!parts.empty()) keep(parts.front());
            }
            people_ = std::move(people);
            return people_;
        } catch (const cv::Exception&) {
            return std::nullopt;
        }
    }

    // A box grown by a tenth of its size on every side, so GrabCut sees some background.
    static cv::Rect grown(const cv::Rect& r, const cv::Size& bounds) {
        const int dx = std::max(2, r.width / 10), dy = std::max(2, r.height / 10);
        return cv::Rect(r.x - dx, r.y - dy, r.width + 2 * dx, r.height + 2 * dy) &
               cv::Rect(0, 0, bounds.width, bounds.height);
    }

    // The components of `binary` that reach into any of the rectangles, joined.
    static cv::Mat componentsTouching(const cv::Mat& binary, std::initializer_list<cv::Rect> areas) {
        cv::Mat labels;
        const int count = cv::connectedComponents(binary, labels, 8, CV_32S);
        std::vector<char> wanted(std::size_t(std::max(count, 1)), 0);
        for (const cv::Rect& area : areas) {
            const cv::Rect inside = area & cv::Rect(0, 0, binary.cols, binary.rows);
            for (int y = inside.y; y < inside.y + inside.height; ++y)
                for (int x = inside.x; x < inside.x + inside.width; ++x) wanted[std::size_t(labels.at<int>(y, x))] = 1;
        }
        cv::Mat out = cv::Mat::zeros(binary.size(), CV_8U);
        for (int label = 1; label < count; ++label)
            if (wanted[std::size_t(label)]) out.setTo(255, labels == label);
        return out;
    }

    static std::vector<cv::Rect> hogPeople(const cv::Mat& bgr) {
        if (bgr.rows < 128 || bgr.cols < 64) return {};
        std::vector<cv::Rect> found;
        std::vector<double> weights;
        peopleDetector().detectMultiScale(bgr, found, weights, 0, cv::Size(8, 8), cv::Size(16, 16), 1.05, 2);
        std::vector<cv::Rect> out;
        for (std::size_t i = 0; i < found.size(); ++i)
            if (i >= weights.size() || weights[i] > 0.5) out.push_back(found[i]);
        return out;
    }

    OpenCVVisionSettings settings_;
    image::Image image_;
    std::optional<bool> prepared_;
    cv::Mat working_;  // BGR, long edge at most workingEdge
    cv::Mat grey_;     // the working copy in grey, histogram-equalised
    cv::Mat grabCopy_; // BGR, long edge at most grabCutEdge
    std::optional<std::vector<cv::Mat>> people_;
};

} // namespace

std::optional<fs::path> OpenCVVisionBackend::dataFolderFromEnvironment() {
    if (const char* value = std::getenv("VESK_VISION_DATA")) {
        if (*value == '\0') return std::nullopt;
        return fs::path(value);
    }
    return fs::path("/usr/share/opencv4");
}

OpenCVVisionSettings OpenCVVisionBackend::settingsFromEnvironment() {
    OpenCVVisionSettings s;
    s.dataFolder = dataFolderFromEnvironment();
    return s;
}

OpenCVVisionBackend::OpenCVVisionBackend(OpenCVVisionSettings settings) : settings_(std::move(settings)) {}

std::unique_ptr<VisionRequestHandler> OpenCVVisionBackend::handler(const image::Image& image) const {
    return std::make_unique<OpenCVRequestHandler>(settings_, image);
}

} // namespace vesk::vision
