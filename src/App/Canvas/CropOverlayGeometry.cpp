/*
 * Builds the guide segments for each overlay kind inside a rectangle, and converts kinds to and
 * from their stored raw strings and title keys. segments checks the rectangle and dispatches on
 * the kind. fractionLines draws full-height and full-width lines at given fractions, and
 * interiorGrid draws them at equal divisions, leaving out the border.
 */
#include "App/Canvas/CropOverlayGeometry.h"

namespace vesk {

namespace {

std::vector<CropOverlaySegment> fractionLines(std::initializer_list<double> vertical,
                                              std::initializer_list<double> horizontal, const RectF& r) {
    std::vector<CropOverlaySegment> out;
    for (double f : vertical) {
        double x = r.x + f * r.width;
        out.push_back({{x, r.y}, {x, viewmath::maxY(r)}});
    }
    for (double g : horizontal) {
        double y = r.y + g * r.height;
        out.push_back({{r.x, y}, {viewmath::maxX(r), y}});
    }
    return out;
}

// n columns give n − 1 vertical lines: 3 columns over x 0…300 give lines at 100 and 200. Thirds
// yields 4 segments and grid6x4 yields 8; fewer than one column or row gives none.
std::vector<CropOverlaySegment> interiorGrid(int columns, int rows, const RectF& r) {
    std::vector<CropOverlaySegment> out;
    if (columns < 1 || rows < 1) return out;
    for (int i = 1; i < columns; ++i) {
        double x = r.x + double(i) / columns * r.width;
        out.push_back({{x, r.y}, {x, viewmath::maxY(r)}});
    }
    for (int j = 1; j < rows; ++j) {
        double y = r.y + double(j) / rows * r.height;
        out.push_back({{r.x, y}, {viewmath::maxX(r), y}});
    }
    return out;
}

} // namespace

std::string_view CropOverlayKinds::rawValue(CropOverlayKind kind) {
    switch (kind) {
    case CropOverlayKind::thirds:
        return "thirds";
    case CropOverlayKind::goldenRatio:
        return "goldenRatio";
    case CropOverlayKind::diagonals:
        return "diagonals";
    case CropOverlayKind::grid6x4:
        return "grid6x4";
    }
    // This is reached only for a value outside the enumerators, which then reads as thirds.
    return "thirds";
}

std::string_view CropOverlayKinds::titleKey(CropOverlayKind kind) {
    switch (kind) {
    case CropOverlayKind::thirds:
        return "Thirds";
    case CropOverlayKind::goldenRatio:
        return "Golden Ratio";
    case CropOverlayKind::diagonals:
        return "Diagonals";
    case CropOverlayKind::grid6x4:
        return "6×4 Grid";
    }
    return "Thirds";
}

// The match is exact and case-sensitive against each case, so "Thirds" resolves by fallthrough
// rather than by match.
CropOverlayKind CropOverlayKinds::resolved(std::optional<std::string_view> raw) {
    if (raw)
        for (CropOverlayKind k : allCases)
            if (rawValue(k) == *raw) return k;
    return CropOverlayKind::thirds;
}

std::vector<CropOverlaySegment> CropOverlayGeometry::segments(CropOverlayKind kind, const RectF& r) {
    if (!viewmath::isValid(r)) return {};
    switch (kind) {
    case CropOverlayKind::thirds:
        return interiorGrid(3, 3, r);
    case CropOverlayKind::goldenRatio:
        // Lines fall at about 0.382 and 0.618 of both width and height.
        return fractionLines({goldenShort, goldenLong}, {goldenShort, goldenLong}, r);
    case CropOverlayKind::diagonals:
        // Two segments run corner to corner, first top-left to bottom-right, then top-right to
        // bottom-left.
        return {{{r.x, r.y}, {viewmath::maxX(r), viewmath::maxY(r)}},
                {{viewmath::maxX(r), r.y}, {r.x, viewmath::maxY(r)}}};
    case CropOverlayKind::grid6x4:
        return interiorGrid(6, 4, r);
    }
    return {};
}

} // namespace vesk
