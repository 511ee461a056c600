// The vision module (see Platform/Vision/VisionModule.h): the only code that touches
// OpenCV's detectors, saliency and image processing.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/saliency.hpp>

#include "Platform/Modules/ProgramModule.h"
#include "Platform/Vision/Module/OpenCVMasks.h"
#include "Platform/Vision/Module/PersonDetections.h"
#include "Platform/Vision/OpenCVVisionBackend.h"
#include "Platform/Vision/VisionModule.h"

namespace vesk::vision {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t maxCascadeBytes = 32u << 20;
constexpr double minComponentShare = 0.01; // of the frame: smaller components are noise
constexpr double minPersonShare = 0.005;
constexpr int grabCutIterations = 2;
// The guided filter's regularisation, in squared 8-bit steps of the guide: edges of less
// contrast than about a tenth of the range are smoothed over.
constexpr double guidedFilterEps = 0.01 * 255 * 255;
// Evidence of a subject in the analysis copy. Gradients are in L* (0...100) per pixel of the
// copy, so they do not depend on the picture's own contrast: a plain gradient, noise or a
// blurred texture never passes, a photograph's edges and textures do.
constexpr double minSharpDetail = 1.2;  // the 90th percentile of detail in and around a salient region
constexpr double minDistinctColour = 8; // ΔE between a salient region and the ring around it
constexpr double minFocusDetail = 1.5;  // mean detail of an in-focus region...
constexpr double minFocusContrast = 2;  // ...and its ratio to the detail of the rest

// What the program lends, set when it opens the first handler (always the same table).
std::atomic<const VisionHelpers*> lent{nullptr};

const VisionHelpers& helpers() { return *lent.load(std::memory_order_acquire); }

// Times the rest of the enclosing scope into the program's performance log as `name`.
class PhaseTimer {
public:
    explicit PhaseTimer(const char* name) : name_(name), start_(std::chrono::steady_clock::now()) {}
    ~PhaseTimer() {
        const auto nanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
        helpers().timing(name_, nanos <= 0 ? 0.0 : double(nanos) / 1'000'000.0);
    }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

private:
    const char* name_;
    std::chrono::steady_clock::time_point start_;
};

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
    auto bytes = helpers().readFile(*file, maxCascadeBytes);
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

// GrabCut's labels over `labels`' size shrunk to `size`: each pixel takes the label under
// its top-left corner, so the labels stay labels.
cv::Mat shrunkLabels(const cv::Mat& labels, const cv::Size& size) {
    if (labels.size() == size) return labels;
    cv::Mat out;
    cv::resize(labels, out, size, 0, 0, cv::INTER_NEAREST);
    return out;
}

bool hasBothSides(const cv::Mat& labels) {
    return cv::countNonZero((labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD)) > 0 &&
           cv::countNonZero((labels == cv::GC_BGD) | (labels == cv::GC_PR_BGD)) > 0;
}

// GrabCut of `bgr` inside `roi` from `labels` (over the whole image): the pixels it gives
// to the foreground, 255 in a mask of the image's size.
cv::Mat grabCutSelection(const cv::Mat& bgr, const cv::Mat& labels, const cv::Rect& roi) {
    const PhaseTimer timer("vision.grabCut");
    cv::Mat background, foreground;
    cv::Mat image = bgr(roi).clone(); // GrabCut wants its own continuous copy
    cv::Mat result = labels(roi).clone();
    // GrabCut starts its colour models with k-means, which draws from the thread's random
    // generator: from the generator's first state every cut is the same whichever thread
    // makes it and whatever that thread did before. The thread's own state is put back.
    cv::RNG& random = cv::theRNG();
    const cv::RNG kept = random;
    random = cv::RNG();
    try {
        cv::grabCut(image, result, cv::Rect(), background, foreground, grabCutIterations, cv::GC_INIT_WITH_MASK);
    } catch (...) {
        random = kept;
        throw;
    }
    random = kept;
    cv::Mat out = cv::Mat::zeros(bgr.size(), CV_8U);
    cv::Mat selected = (result == cv::GC_FGD) | (result == cv::GC_PR_FGD);
    selected.copyTo(out(roi));
    return out;
}

// The mean over a (2r + 1)-square window around each pixel, the edges mirrored.
cv::Mat windowMean(const cv::Mat& m, int r) {
    cv::Mat out;
    cv::boxFilter(m, out, CV_32F, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    return out;
}

// The guided filter with a three-channel guide: `p` (one float channel) smoothed within
// windows of radius `r`, except across the guide's edges, where it follows them. Per
// window, the output is the linear function of the guide's colour that fits `p` best
// under the regularisation `eps` (in squared units of the guide); each pixel averages
// the fits of the windows that cover it.
cv::Mat guidedFilter(const cv::Mat& guideBgr, const cv::Mat& p, int r, double eps) {
    cv::Mat guide;
    guideBgr.convertTo(guide, CV_32F);
    cv::Mat I[3];
    cv::split(guide, I);
    guide.release();
    cv::Mat meanI[3], a[3];
    for (int c = 0; c < 3; ++c) meanI[c] = windowMean(I[c], r);
    cv::Mat b = windowMean(p, r); // the mean of p, then the fit's offset
    for (int c = 0; c < 3; ++c) a[c] = windowMean(I[c].mul(p), r); // E[I p], then the fit's slope
    // The guide's covariance in each window: 00 01 02 11 12 22.
    constexpr int pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    cv::Mat cov[6];
    for (int k = 0; k < 6; ++k) cov[k] = windowMean(I[pairs[k][0]].mul(I[pairs[k][1]]), r);
    helpers().forEachItem(std::size_t(p.rows), [&](std::size_t row) {
        const int y = int(row);
        const float* m[3] = {meanI[0].ptr<float>(y), meanI[1].ptr<float>(y), meanI[2].ptr<float>(y)};
        const float* v[6];
        for (int k = 0; k < 6; ++k) v[k] = cov[k].ptr<float>(y);
        float* ab[3] = {a[0].ptr<float>(y), a[1].ptr<float>(y), a[2].ptr<float>(y)};
        float* off = b.ptr<float>(y);
        for (int x = 0; x < p.cols; ++x) {
            const double m0 = m[0][x], m1 = m[1][x], m2 = m[2][x], mp = off[x];
            const double s00 = v[0][x] - m0 * m0 + eps, s01 = v[1][x] - m0 * m1, s02 = v[2][x] - m0 * m2;
            const double s11 = v[3][x] - m1 * m1 + eps, s12 = v[4][x] - m1 * m2, s22 = v[5][x] - m2 * m2 + eps;
            const double ip0 = ab[0][x] - m0 * mp, ip1 = ab[1][x] - m1 * mp, ip2 = ab[2][x] - m2 * mp;
            // The symmetric covariance inverted by its cofactors; eps keeps it positive definite.
            const double c00 = s11 * s22 - s12 * s12, c01 = s02 * s12 - s01 * s22, c02 = s01 * s12 - s02 * s11;
            const double c11 = s00 * s22 - s02 * s02, c12 = s01 * s02 - s00 * s12, c22 = s00 * s11 - s01 * s01;
            const double det = s00 * c00 + s01 * c01 + s02 * c02;
            const double a0 = (c00 * ip0 + c01 * ip1 + c02 * ip2) / det;
            const double a1 = (c01 * ip0 + c11 * ip1 + c12 * ip2) / det;
            const double a2 = (c02 * ip0 + c12 * ip1 + c22 * ip2) / det;
            ab[0][x] = float(a0);
            ab[1][x] = float(a1);
            ab[2][x] = float(a2);
            off[x] = float(mp - a0 * m0 - a1 * m1 - a2 * m2);
        }
    });
    for (auto& m : cov) m.release();
    for (auto& m : meanI) m.release();
    cv::Mat q = windowMean(b, r);
    for (int c = 0; c < 3; ++c) q += windowMean(a[c], r).mul(I[c]);
    return q;
}

// A selection made inside `roi` on a smaller copy of `bgr`, brought back to `bgr`'s size
// along the picture's own edges: scaled up smoothly, then a guided filter with the picture
// as guide pulls the soft edge onto the picture's edges, and half-way is the cut. What the
// labels decided for sure stays decided; nothing outside `roi` is selected.
cv::Mat selectionAtSizeOf(const cv::Mat& bgr, const cv::Mat& small, const cv::Mat& labels, const cv::Rect& roi) {
    const PhaseTimer timer("vision.refine");
    const int radius = std::max(2, int(std::lround(2 * double(bgr.cols) / double(small.cols))));
    const cv::Rect around =
        cv::Rect(roi.x - radius, roi.y - radius, roi.width + 2 * radius, roi.height + 2 * radius) &
        cv::Rect(0, 0, bgr.cols, bgr.rows);
    cv::Mat soft, up, refined;
    small.convertTo(soft, CV_32F, 1.0 / 255.0);
    cv::resize(soft, up, bgr.size(), 0, 0, cv::INTER_LINEAR);
    refined = guidedFilter(bgr(around), up(around), radius, guidedFilterEps);
    cv::Mat out = cv::Mat::zeros(bgr.size(), CV_8U);
    cv::Mat inside = out(roi);
    const cv::Mat decided = labels(roi);
    cv::Mat(refined(roi - around.tl()) >= 0.5).copyTo(inside);
    inside.setTo(0, decided == cv::GC_BGD);
    inside.setTo(255, decided == cv::GC_FGD);
    return out;
}

// GrabCut inside `roi` of `bgr` with `labels` (GrabCut labels over the whole image): the
// pixels it gives to the foreground, as 255 in a mask of `bgr`'s size. GrabCut's cost
// grows with the pixels, so it runs on `small` (the same picture shrunk) and its cut is
// refined back to `bgr`'s size; when the shrunk labels lose one side it runs on `bgr`.
std::optional<cv::Mat> grabCutForeground(const cv::Mat& bgr, const cv::Mat& small, const cv::Mat& labels,
                                         const cv::Rect& roi) {
    if (!hasBothSides(labels(roi))) return std::nullopt;
    if (small.size() != bgr.size()) {
        const cv::Mat smallLabels = shrunkLabels(labels, small.size());
        const cv::Rect smallRoi =
            scaledRect(roi, double(small.cols) / bgr.cols, double(small.rows) / bgr.rows, small.size());
        if (smallRoi.area() > 0 && hasBothSides(smallLabels(smallRoi)))
            return selectionAtSizeOf(bgr, grabCutSelection(small, smallLabels, smallRoi), labels, roi);
    }
    return grabCutSelection(bgr, labels, roi);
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

// --- Evidence of a subject ----------------------------------------------------------------

// Detail: the gradient magnitude of L* (0...100 per pixel), lightly smoothed first so the
// copy's own resampling does not count.
cv::Mat detailMap(const cv::Mat& bgr, cv::Mat& lab) {
    const PhaseTimer timer("vision.detail");
    cv::Mat floats;
    bgr.convertTo(floats, CV_32FC3, 1.0 / 255.0);
    cv::cvtColor(floats, lab, cv::COLOR_BGR2Lab);
    cv::Mat lightness, dx, dy, magnitude;
    cv::extractChannel(lab, lightness, 0);
    cv::GaussianBlur(lightness, lightness, {0, 0}, 1.0);
    cv::Sobel(lightness, dx, CV_32F, 1, 0, 3, 0.125);
    cv::Sobel(lightness, dy, CV_32F, 0, 1, 3, 0.125);
    cv::magnitude(dx, dy, magnitude);
    return magnitude;
}

double percentileWithin(const cv::Mat& values, const cv::Mat& mask, double p) {
    std::vector<float> picked;
    for (int y = 0; y < values.rows; ++y) {
        const float* v = values.ptr<float>(y);
        const uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < values.cols; ++x)
            if (m[x]) picked.push_back(v[x]);
    }
    if (picked.empty()) return 0;
    const auto k = std::size_t(p * double(picked.size() - 1));
    std::nth_element(picked.begin(), picked.begin() + std::ptrdiff_t(k), picked.end());
    return picked[k];
}

double longEdge(const cv::Mat& m) { return double(std::max(m.cols, m.rows)); }

// A photograph's subject is in focus and its background often is not: the sharp part of
// the picture, when it is clearly sharper than the rest. Returns the probable subject (the
// moderately detailed pixels around the sharp ones) and sets `sharp` to the sharp part.
std::optional<cv::Mat> focusedRegion(const cv::Mat& detail, cv::Mat& sharp) {
    cv::Mat local;
    cv::GaussianBlur(detail, local, {0, 0}, 0.03 * longEdge(detail));
    double top = 0;
    cv::minMaxLoc(local, nullptr, &top);
    if (top <= 0) return std::nullopt;
    cv::Mat bytes;
    local.convertTo(bytes, CV_8U, 255.0 / top);
    const double split = cv::threshold(bytes, sharp, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU) * top / 255.0;
    const double share = double(cv::countNonZero(sharp)) / double(sharp.total());
    if (share < 0.03 || share > 0.9) return std::nullopt;
    const double inside = cv::mean(local, sharp)[0], outside = cv::mean(local, ~sharp)[0];
    if (inside < minFocusDetail || inside < minFocusContrast * outside) return std::nullopt;
    cv::Mat probable = local >= 0.5 * split;
    return probable;
}

// Salient regions of the contrib detectors (spectral residual and fine-grained, summed and
// smoothed, split by Otsu) that the picture confirms: sharp in and around them and of a
// colour other than the ring around them. Saliency maps are scaled to their own maximum,
// so a flat picture still has "salient" parts; this check is what refuses them.
std::vector<cv::Mat> distinctSalientRegions(const cv::Mat& bgr, const cv::Mat& lab, const cv::Mat& detail) {
    const PhaseTimer timer("vision.salientRegions");
    cv::Mat summed = cv::Mat::zeros(bgr.size(), CV_32F);
    cv::Ptr<cv::saliency::StaticSaliency> detectors[] = {cv::saliency::StaticSaliencySpectralResidual::create(),
                                                         cv::saliency::StaticSaliencyFineGrained::create()};
    for (auto& detector : detectors) {
        auto map = saliencyMap(*detector, bgr);
        if (!map) continue;
        double lo = 0, hi = 0;
        cv::minMaxLoc(*map, &lo, &hi);
        if (hi > lo) summed += (*map - lo) / (hi - lo);
    }
    cv::GaussianBlur(summed, summed, {0, 0}, 0.02 * longEdge(bgr));
    double lo = 0, hi = 0;
    cv::minMaxLoc(summed, &lo, &hi);
    if (hi - lo <= 1e-6) return {};
    cv::Mat bytes, binary;
    summed.convertTo(bytes, CV_8U, 255.0 / (hi - lo), -255.0 * lo / (hi - lo));
    cv::threshold(bytes, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::Mat smoothLab;
    cv::GaussianBlur(lab, smoothLab, {0, 0}, 2.0);
    const int ring = std::max(3, int(0.03 * longEdge(bgr)));
    const cv::Mat around = cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * ring + 1, 2 * ring + 1});
    std::vector<cv::Mat> out;
    // Taken whole: the fine-grained map lights an object's outline more than its inside, and
    // a ring-shaped region would be compared with its own inside.
    for (const cv::Mat& region : components(filled(binary), minComponentShare)) {
        cv::Mat grown;
        cv::dilate(region, grown, around);
        const cv::Mat ringMask = grown & ~region;
        // A region that fills the frame (a frame-wide outline, filled) has no surroundings
        // to differ from.
        if (cv::countNonZero(ringMask) < minComponentShare * double(ringMask.total())) continue;
        const cv::Scalar in = cv::mean(smoothLab, region), outside = cv::mean(smoothLab, ringMask);
        const double distance = cv::norm(cv::Vec3d(in[0] - outside[0], in[1] - outside[1], in[2] - outside[2]));
        if (distance >= minDistinctColour && percentileWithin(detail, grown, 0.9) >= minSharpDetail)
            out.push_back(region);
    }
    return out;
}

// The shapes a face stands for, in GrabCut labels: the inner face sure foreground, the
// head with its hair and the neck, shoulders and body below it probable foreground. No
// shape is a rectangle: a box's corners beside the chin would end up in the mask.
void paintPerson(cv::Mat& labels, const cv::Rect& face) {
    const double cx = face.x + face.width * 0.5, w = face.width, h = face.height;
    cv::ellipse(labels, cv::Point2d(cx, face.y + 0.35 * h), cv::Size2d(0.62 * w, 0.8 * h), 0, 0, 360,
                cv::Scalar(cv::GC_PR_FGD), cv::FILLED);
    const std::vector<cv::Point> body{
        {int(cx - 0.3 * w), int(face.y + 1.0 * h)}, {int(cx + 0.3 * w), int(face.y + 1.0 * h)},
        {int(cx + 1.2 * w), int(face.y + 1.6 * h)}, {int(cx + 1.4 * w), labels.rows},
        {int(cx - 1.4 * w), labels.rows},           {int(cx - 1.2 * w), int(face.y + 1.6 * h)}};
    cv::fillConvexPoly(labels, body, cv::Scalar(cv::GC_PR_FGD));
    cv::ellipse(labels, cv::Point2d(cx, face.y + 0.55 * h), cv::Size2d(0.3 * w, 0.4 * h), 0, 0, 360,
                cv::Scalar(cv::GC_FGD), cv::FILLED);
}

// A standing figure found without a face: its middle probable foreground, its spine sure.
void paintFigure(cv::Mat& labels, const cv::Rect& box) {
    const cv::Point2d c(box.x + box.width * 0.5, box.y + box.height * 0.5);
    cv::ellipse(labels, c, cv::Size2d(0.3 * box.width, 0.45 * box.height), 0, 0, 360, cv::Scalar(cv::GC_PR_FGD),
                cv::FILLED);
    cv::ellipse(labels, c, cv::Size2d(0.06 * box.width, 0.25 * box.height), 0, 0, 360, cv::Scalar(cv::GC_FGD),
                cv::FILLED);
}

// `bgr` area-averaged so that its long edge is at most `maxEdge` (itself when it is no larger).
cv::Mat shrunk(const cv::Mat& bgr, int maxEdge) {
    const double shrink = std::min(1.0, double(maxEdge) / longEdge(bgr));
    if (!(shrink < 1.0)) return bgr;
    const cv::Size size(std::max(1, int(std::lround(bgr.cols * shrink))), std::max(1, int(std::lround(bgr.rows * shrink))));
    cv::Mat out;
    cv::resize(bgr, out, size, 0, 0, cv::INTER_AREA);
    return out;
}

// A binary instance with a soft edge of a few pixels of the copy, so the mask blends into
// the picture instead of stepping.
cv::Mat feathered(const cv::Mat& binary) {
    const PhaseTimer timer("vision.feather");
    cv::Mat out;
    cv::GaussianBlur(binary, out, {0, 0}, std::max(1.0, 0.003 * longEdge(binary)));
    return out;
}

// --- Animal eyes -------------------------------------------------------------------------

// An animal's eye is a round iris, its rim and pupil against the fur: circles are looked
// for on a copy of the searched region of this width, so the radii below (fractions of it)
// are whole pixels whatever the picture's size.
constexpr int eyeSearchWidth = 320;
constexpr double minEyeRadius = 0.015;
constexpr double maxEyeRadius = 0.12;
// How perfect a circle must be (OpenCV's measure, 0 to 1), how strong its edge, and how
// much of the two eyes' edges there is: edge points per pixel of their circumferences. An
// eye's rim is whole (the nearer eye's at least); arcs the transform closes into circles
// (a collar, a sleeve) are not.
constexpr double eyeCirclePerfectness = 0.7;
constexpr double eyeEdgeStrength = 300;
constexpr double minEyeEdgeCover = 1.25;
// A pair of eyes: of like size, side by side (tilted by less than about 27 degrees), apart
// by several radii of each.
constexpr double maxEyeRadiusRatio = 1.6;
constexpr double minEyeSpacing = 3;
constexpr double maxEyeSpacing = 8;
constexpr double maxEyeTilt = 0.5;

// The centres of the two eyes in `region` of `bgr`, left first; nothing when no two
// circles there make a pair. Of several pairs, the one whose circles are the strongest.
std::optional<std::pair<cv::Point2d, cv::Point2d>> animalEyePair(const cv::Mat& bgr, const cv::Rect& region) {
    if (region.width < 32 || region.height < 16) return std::nullopt;
    const PhaseTimer timer("vision.animalEyes");
    const double scale = double(eyeSearchWidth) / region.width;
    cv::Mat grey, search;
    cv::cvtColor(bgr(region), grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, search, cv::Size(eyeSearchWidth, std::max(1, int(std::lround(region.height * scale)))), 0, 0,
               scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    cv::GaussianBlur(search, search, {0, 0}, 1.0);
    std::vector<cv::Vec4f> circles; // x, y, radius, votes
    cv::HoughCircles(search, circles, cv::HOUGH_GRADIENT_ALT, 1.5, eyeSearchWidth * 0.04, eyeEdgeStrength,
                     eyeCirclePerfectness, int(std::lround(eyeSearchWidth * minEyeRadius)),
                     int(std::lround(eyeSearchWidth * maxEyeRadius)));
    std::optional<std::pair<cv::Vec4f, cv::Vec4f>> best;
    double bestVotes = -1;
    for (std::size_t i = 0; i < circles.size(); ++i)
        for (std::size_t j = i + 1; j < circles.size(); ++j) {
            const cv::Vec4f& a = circles[i];
            const cv::Vec4f& b = circles[j];
            const double dx = std::abs(a[0] - b[0]), dy = std::abs(a[1] - b[1]);
            const double small = std::min(a[2], b[2]), large = std::max(a[2], b[2]);
            const double spacing = std::hypot(dx, dy) / (0.5 * (small + large));
            const double cover = (double(a[3]) + double(b[3])) / (2 * CV_PI * (double(a[2]) + double(b[2])));
            if (large > maxEyeRadiusRatio * small || spacing < minEyeSpacing || spacing > maxEyeSpacing ||
                dy > maxEyeTilt * dx || cover < minEyeEdgeCover)
                continue;
            const double votes = double(a[3]) + double(b[3]);
            if (votes > bestVotes) {
                bestVotes = votes;
                best = a[0] < b[0] ? std::pair{a, b} : std::pair{b, a};
            }
        }
    if (!best) return std::nullopt;
    auto back = [&](const cv::Vec4f& c) { return cv::Point2d(region.x + c[0] / scale, region.y + c[1] / scale); };
    return std::pair{back(best->first), back(best->second)};
}

// --- The handler -------------------------------------------------------------------------

// One picture's working copies and what the detectors found in them; the requests of
// VisionRequestHandler, as the module's functions call them.
class OpenCVRequestHandler {
public:
    OpenCVRequestHandler(const OpenCVVisionSettings& settings, cv::Mat working, cv::Mat grey, cv::Mat analysis)
        : settings_(settings), working_(std::move(working)), grey_(std::move(grey)), analysis_(std::move(analysis)) {}

    // The handler over the working copy `bgr`: the grey copy for the cascades and the
    // analysis copy made once. Nothing when OpenCV refuses the copy (or there is no
    // memory for one).
    static std::unique_ptr<OpenCVRequestHandler> make(const OpenCVVisionSettings& settings, const BgrPixels& bgr) {
        if (bgr.width < 1 || bgr.height < 1 ||
            bgr.pixels.size() != std::size_t(bgr.width) * std::size_t(bgr.height) * 3)
            return nullptr;
        try {
            cv::Mat working = bgrMat(bgr);
            cv::Mat grey;
            cv::cvtColor(working, grey, cv::COLOR_BGR2GRAY);
            cv::equalizeHist(grey, grey);
            cv::Mat analysis = shrunk(working, settings.analysisEdge);
            return std::make_unique<OpenCVRequestHandler>(settings, std::move(working), std::move(grey),
                                                          std::move(analysis));
        } catch (const std::exception&) { // cv::Exception, or no memory for a copy
            return nullptr;
        }
    }

    std::optional<GreyMask> personSegmentation() {
        auto people = personMasks();
        if (!people) return std::nullopt;
        cv::Mat joined = cv::Mat::zeros(analysis_.size(), CV_8U);
        for (const cv::Mat& m : *people) cv::max(joined, m, joined);
        return greyMask(joined);
    }

    std::optional<InstanceMasks> personInstances() {
        auto people = personMasks();
        if (!people) return std::nullopt;
        return instanceMasks(analysis_.size(), *people);
    }

    // Foreground objects, seeded only where the picture gives evidence of one: faces and
    // standing figures (people are subjects too), salient regions the picture confirms,
    // and the in-focus part of a picture whose rest is out of focus. Without any
    // there is no subject: a sky, a wall or a gradient has none. GrabCut then grows or
    // trims the seeds along the picture's colours; each region it keeps that reaches a
    // seed is one instance, with a feathered edge.
    std::optional<InstanceMasks> foregroundInstances() {
        if (foreground_) return instanceMasks(analysis_.size(), *foreground_);
        try {
            const cv::Mat& g = analysis_;
            auto none = [&] {
                foreground_.emplace();
                return instanceMasks(analysis_.size(), *foreground_);
            };
            if (nearlyFlat(g)) return none();
            cv::Mat labels(g.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
            cv::Mat anchors = cv::Mat::zeros(g.size(), CV_8U);
            bool evidence = false;

            // The picture's own evidence and the people in it are found side by side.
            std::optional<PersonDetections> people;
            helpers().forEachItem(2, [&](std::size_t part) {
                if (part == 1)
                    people = personDetections();
                else
                    subjectEvidence();
            });
            const SubjectEvidence& seen = subjectEvidence();
            if (seen.focused) {
                labels.setTo(cv::GC_PR_FGD, *seen.focused);
                anchors |= seen.sharp;
                evidence = true;
            }
            for (const cv::Mat& region : seen.salient) {
                labels.setTo(cv::GC_PR_FGD, region);
                anchors |= region;
                evidence = true;
            }
            // People last: their sure parts must not be overwritten by probable ones.
            // Without the cascades there are no people, and the picture's own evidence
            // still counts.
            if (people) {
                for (const cv::Rect& face : people->faces) paintPerson(labels, face);
                for (const cv::Rect& figure : people->figures) paintFigure(labels, figure);
                evidence = evidence || !people->faces.empty() || !people->figures.empty();
            }
            if (!evidence) return none();
            anchors |= labels == cv::GC_FGD;

            auto fg = grabCutForeground(g, grabCopy(), labels, cv::Rect(0, 0, g.cols, g.rows));
            std::vector<cv::Mat> instances;
            if (fg) {
                for (const cv::Mat& region : components(opened(*fg), minComponentShare))
                    if (cv::countNonZero(region & anchors) > 0) instances.push_back(feathered(filled(region)));
            }
            foreground_ = std::move(instances);
            return instanceMasks(analysis_.size(), *foreground_);
        } catch (const cv::Exception&) {
            return std::nullopt;
        }
    }

    std::optional<std::vector<FaceObservation>> faceLandmarks() {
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

    // Cat faces, each with its eyes when a pair of them is found in the face's upper part.
    // A picture without a cat face and without a person's face may still show an animal
    // too close or too turned for the cascade (a head filling the frame, its ears cut
    // off): then a pair of eyes in the upper part of the subject is the animal, with the
    // subject's box. A person's face makes the subject a person, whose eyes are the face
    // route's.
    std::optional<std::vector<RecognizedObject>> animals() {
        cv::CascadeClassifier* cats = cascade(settings_.dataFolder, "haarcascade_frontalcatface_extended.xml");
        if (!cats) return std::nullopt;
        try {
            std::vector<cv::Rect> found;
            cats->detectMultiScale(grey_, found, 1.1, 3, 0, minFace());
            sortDetections(found);
            std::vector<RecognizedObject> out;
            for (const cv::Rect& r : found)
                out.push_back(
                    {visionBox(r, grey_.size()), eyesWithin(r, cv::Rect(r.x, r.y, r.width, r.height * 3 / 4))});
            if (!out.empty()) return out;
            cv::CascadeClassifier* faces = cascade(settings_.dataFolder, "haarcascade_frontalface_alt2.xml");
            if (faces && !frontalFaces(*faces).empty()) return out;
            const std::optional<cv::Rect> subject = subjectBox();
            if (!subject) return out;
            const cv::Rect upper(subject->x, subject->y, subject->width, subject->height * 3 / 5);
            if (auto eyes = eyesWithin(*subject, upper)) out.push_back({visionBox(*subject, grey_.size()), eyes});
            return out;
        } catch (const cv::Exception&) {
            return std::nullopt;
        }
    }

    std::optional<std::vector<SalientObject>> objectnessSaliency() {
        try {
            auto detector = cv::saliency::StaticSaliencySpectralResidual::create();
            auto map = saliencyMap(*detector, analysis_);
            if (!map) return std::nullopt;
            return salientObjects(*map);
        } catch (const cv::Exception&) {
            return std::nullopt;
        }
    }

    std::optional<std::vector<SalientObject>> attentionSaliency() {
        try {
            auto detector = cv::saliency::StaticSaliencyFineGrained::create();
            auto map = saliencyMap(*detector, analysis_);
            if (!map) return std::nullopt;
            return salientObjects(*map);
        } catch (const cv::Exception&) {
            return std::nullopt;
        }
    }

private:
    // What the analysis copy itself shows of a subject, found once per handler: the
    // in-focus part (and the sharp core of it) and the salient regions it confirms.
    struct SubjectEvidence {
        std::optional<cv::Mat> focused;
        cv::Mat sharp;
        std::vector<cv::Mat> salient;
    };

    const SubjectEvidence& subjectEvidence() {
        if (evidence_) return *evidence_;
        SubjectEvidence seen;
        cv::Mat lab;
        const cv::Mat detail = detailMap(analysis_, lab);
        seen.focused = focusedRegion(detail, seen.sharp);
        seen.salient = distinctSalientRegions(analysis_, lab, detail);
        evidence_ = std::move(seen);
        return *evidence_;
    }

    // The box around the subject's evidence on the working copy; nothing for a picture
    // without any.
    std::optional<cv::Rect> subjectBox() {
        if (nearlyFlat(analysis_)) return std::nullopt;
        const SubjectEvidence& seen = subjectEvidence();
        cv::Mat all = cv::Mat::zeros(analysis_.size(), CV_8U);
        if (seen.focused) all |= *seen.focused;
        for (const cv::Mat& region : seen.salient) all |= region;
        const cv::Rect box = cv::boundingRect(all);
        if (box.area() <= 0) return std::nullopt;
        const cv::Rect out = scaledRect(box, double(working_.cols) / analysis_.cols,
                                        double(working_.rows) / analysis_.rows, working_.size());
        if (out.area() <= 0) return std::nullopt;
        return out;
    }

    // The eyes found in `region` of the working copy, as the eye regions of `box` (in
    // fractions of it from its bottom-left corner); nothing without a pair.
    std::optional<FaceLandmarks> eyesWithin(const cv::Rect& box, const cv::Rect& region) {
        const auto pair = animalEyePair(working_, region & cv::Rect(0, 0, working_.cols, working_.rows));
        if (!pair) return std::nullopt;
        auto eye = [&](const cv::Point2d& c) {
            return LandmarkRegion{1, {{(c.x - box.x) / box.width, 1.0 - (c.y - box.y) / box.height}}};
        };
        return FaceLandmarks{eye(pair->first), eye(pair->second)};
    }

    // The analysis copy shrunk for GrabCut, made on first use.
    const cv::Mat& grabCopy() {
        if (grabCopy_.empty()) grabCopy_ = shrunk(analysis_, settings_.grabCutEdge);
        return grabCopy_;
    }

    // The smallest face looked for: 1/30 of the short side, at least the cascades' 20 px.
    static cv::Size minFace(const cv::Size& picture) {
        const int side = std::max(20, std::min(picture.width, picture.height) / 30);
        return {side, side};
    }
    cv::Size minFace() const { return minFace(grey_.size()); }

    // The frontal faces of the working copy, found once per handler: the face route and
    // the people both start from them.
    const std::vector<cv::Rect>& frontalFaces(cv::CascadeClassifier& faces) {
        if (frontal_) return *frontal_;
        const PhaseTimer timer("vision.frontalFaces");
        std::vector<cv::Rect> found;
        faces.detectMultiScale(grey_, found, 1.1, 4, 0, minFace());
        sortDetections(found);
        frontal_ = std::move(found);
        return *frontal_;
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

    // Faces from the frontal and the profile cascade (both directions) and standing figures
    // without a face, computed once per handler; nothing when a cascade is missing.
    std::optional<PersonDetections> personDetections() {
        if (detections_) return detections_;
        constexpr const char* frontalFile = "haarcascade_frontalface_alt2.xml";
        constexpr const char* profileFile = "haarcascade_profileface.xml";
        // A person's face only places the shapes GrabCut starts from on the analysis copy,
        // so the profile cascade (the costliest, run both ways) looks at that copy; the
        // frontal faces are the face route's own, found on the working copy. The detectors
        // run one after another, each across every core: OpenCV spreads one parallel loop
        // at a time over its threads, and a loop started while another one runs, from any
        // thread, runs on its caller's thread alone, so detectors side by side left all
        // but one of them on one core each.
        cv::Mat grey;
        cv::cvtColor(analysis_, grey, cv::COLOR_BGR2GRAY);
        cv::equalizeHist(grey, grey);
        const cv::Size smallest = minFace(grey.size());
        cv::CascadeClassifier* frontal = cascade(settings_.dataFolder, frontalFile);
        cv::CascadeClassifier* profile = cascade(settings_.dataFolder, profileFile);
        if (!frontal || !profile) return std::nullopt;
        FoundPeople found;
        found.frontal = frontalFaces(*frontal);
        {
            const PhaseTimer timer("vision.profileFaces");
            profile->detectMultiScale(grey, found.profile, 1.1, 4, 0, smallest);
        }
        {
            const PhaseTimer timer("vision.profileFaces");
            cv::Mat mirrored;
            cv::flip(grey, mirrored, 1);
            profile->detectMultiScale(mirrored, found.mirrored, 1.1, 4, 0, smallest);
            for (cv::Rect& r : found.mirrored) r.x = grey.cols - r.x - r.width;
        }
        found.figures = hogPeople(analysis_);
        detections_ = combinedDetections(std::move(found), grey_.size(), analysis_.size());
        return detections_;
    }

    // People as disjoint masks on the analysis copy, computed once per handler.
    std::optional<std::vector<cv::Mat>> personMasks() {
        if (people_) return people_;
        try {
            auto detections = personDetections();
            if (!detections) return std::nullopt;
            const cv::Mat& g = analysis_;
            const cv::Mat& small = grabCopy();
            // The shapes each person stands for, and how far beyond them GrabCut may reach.
            std::vector<std::pair<cv::Mat, int>> seeds;
            for (const cv::Rect& f : detections->faces) {
                cv::Mat labels(g.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
                paintPerson(labels, f);
                seeds.emplace_back(std::move(labels), std::max(2, f.width * 3 / 2));
            }
            for (const cv::Rect& body : detections->figures) {
                cv::Mat labels(g.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
                paintFigure(labels, body);
                seeds.emplace_back(std::move(labels), std::max(2, body.height / 5));
            }
            // One GrabCut per person, over the person's shapes and a margin around them:
            // beyond it is sure background. The margin follows the shapes, so where GrabCut
            // stops at it the edge is a curve, never a box's side. The cuts are independent
            // (each starts from the same random state), so they run side by side.
            std::vector<cv::Mat> cuts(seeds.size());
            helpers().forEachItem(seeds.size(), [&](std::size_t i) {
                const auto& [shapeLabels, margin] = seeds[i];
                const cv::Mat shapes = shapeLabels != cv::GC_PR_BGD;
                cv::Mat distance;
                cv::distanceTransform(~shapes, distance, cv::DIST_L2, cv::DIST_MASK_5);
                const cv::Mat reach = distance <= margin;
                cv::Mat labels = shapeLabels.clone();
                labels.setTo(cv::GC_BGD, ~reach);
                const cv::Rect roi = cv::boundingRect(reach);
                if (roi.area() <= 0) return;
                auto fg = grabCutForeground(g, small, labels, roi);
                if (!fg) return;
                // A collar or a scarf may part the head from the body: the parts that reach
                // the person's shapes are the person.
                cv::Mat person = cv::Mat::zeros(g.size(), CV_8U);
                for (const cv::Mat& part : components(opened(*fg), 0.0))
                    if (cv::countNonZero(part & shapes) > 0) person |= part;
                cuts[i] = filled(person);
            });
            // Earlier people claim their pixels first, so people are disjoint.
            std::vector<cv::Mat> binaries;
            cv::Mat claimed = cv::Mat::zeros(g.size(), CV_8U);
            for (const cv::Mat& cut : cuts) {
                if (cut.empty()) continue;
                cv::Mat person = cut & ~claimed;
                if (cv::countNonZero(person) < minPersonShare * double(g.total())) continue;
                claimed |= person;
                binaries.push_back(std::move(person));
            }
            std::vector<cv::Mat> people;
            for (const cv::Mat& b : binaries) people.push_back(feathered(b));
            people_ = std::move(people);
            return people_;
        } catch (const cv::Exception&) {
            return std::nullopt;
        }
    }

    static std::vector<cv::Rect> hogPeople(const cv::Mat& bgr) {
        if (bgr.rows < 128 || bgr.cols < 64) return {};
        const PhaseTimer timer("vision.hog");
        std::vector<cv::Rect> found;
        std::vector<double> weights;
        peopleDetector().detectMultiScale(bgr, found, weights, 0, cv::Size(8, 8), cv::Size(16, 16), 1.05, 2);
        std::vector<cv::Rect> out;
        for (std::size_t i = 0; i < found.size(); ++i)
            if (i >= weights.size() || weights[i] > 0.5) out.push_back(found[i]);
        return out;
    }

    OpenCVVisionSettings settings_;
    cv::Mat working_;  // BGR, long edge at most workingEdge
    cv::Mat grey_;     // the working copy in grey, histogram-equalised
    cv::Mat analysis_; // BGR, long edge at most analysisEdge: detections, evidence, masks
    cv::Mat grabCopy_; // BGR, long edge at most grabCutEdge: GrabCut itself
    std::optional<std::vector<cv::Rect>> frontal_; // on the working copy
    std::optional<PersonDetections> detections_;
    std::optional<std::vector<cv::Mat>> people_;
    std::optional<std::vector<cv::Mat>> foreground_;
    std::optional<SubjectEvidence> evidence_;
};

// --- The module's functions ----------------------------------------------------------------

OpenCVRequestHandler& handlerOf(void* handler) { return *static_cast<OpenCVRequestHandler*>(handler); }

void* openHandler(const OpenCVVisionSettings& settings, const BgrPixels& working, const VisionHelpers& lend) {
    lent.store(&lend, std::memory_order_release);
    return OpenCVRequestHandler::make(settings, working).release();
}

void closeHandler(void* handler) { delete static_cast<OpenCVRequestHandler*>(handler); }

std::optional<GreyMask> personSegmentation(void* h) { return handlerOf(h).personSegmentation(); }
std::optional<InstanceMasks> personInstances(void* h) { return handlerOf(h).personInstances(); }
std::optional<InstanceMasks> foregroundInstances(void* h) { return handlerOf(h).foregroundInstances(); }
std::optional<std::vector<FaceObservation>> faceLandmarks(void* h) { return handlerOf(h).faceLandmarks(); }
std::optional<std::vector<RecognizedObject>> animals(void* h) { return handlerOf(h).animals(); }
std::optional<std::vector<SalientObject>> objectnessSaliency(void* h) { return handlerOf(h).objectnessSaliency(); }
std::optional<std::vector<SalientObject>> attentionSaliency(void* h) { return handlerOf(h).attentionSaliency(); }

constexpr VisionFunctions kFunctions{openHandler,     closeHandler,        personSegmentation,
                                     personInstances, foregroundInstances, faceLandmarks,
                                     animals,         objectnessSaliency,  attentionSaliency};

} // namespace

} // namespace vesk::vision

VESK_MODULE_ENTRY const void* vesk_vision_backend() { return &vesk::vision::kFunctions; }
