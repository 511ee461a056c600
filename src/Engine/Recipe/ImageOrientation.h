#pragma once
// Quarter-turn rotation and left-right mirroring of the displayed image, stored in the recipe's crop settings under
// "orientation". The displayed image is the source mirrored first (when `mirrored`) and then turned clockwise
// `quarterTurns` times; everything else in the recipe lives in the unoriented image.
//
// The value is immutable: both fields are read through accessors, and every change
// makes a new value, so the turn count is always 0...3. Applying it to an image waits
// for the image pipeline.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "Engine/Recipe/JsonReading.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

// A width and height in floating point (a drag in normalised units, or a size).
struct SizeF {
    double width = 0;
    double height = 0;

    friend bool operator==(const SizeF&, const SizeF&) = default;
};

// A rectangle of a view: minimum corner (x, y), width and height.
struct RectF {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const RectF&, const RectF&) = default;
};

// A pixel size.
struct IntSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const IntSize&, const IntSize&) = default;
};

class ImageOrientation {
public:
    // Keeps the two lowest bits of the turn count: 5 becomes 1, -1 becomes 3.
    constexpr ImageOrientation(std::int64_t quarterTurns = 0, bool mirrored = false)
        : quarterTurns_(static_cast<int>(static_cast<std::uint64_t>(quarterTurns) & 3u)), mirrored_(mirrored) {}

    static constexpr ImageOrientation identity() { return {}; }

    // Number of clockwise quarter turns, 0...3.
    constexpr int quarterTurns() const { return quarterTurns_; }
    // Mirrored left to right before the turns.
    constexpr bool mirrored() const { return mirrored_; }

    constexpr bool isIdentity() const { return quarterTurns_ == 0 && !mirrored_; }
    // An odd turn count: the displayed width is the unoriented height.
    constexpr bool swapsAxes() const { return (quarterTurns_ & 1) != 0; }

    // The composition rules: what the rotate and flip commands commit.
    constexpr ImageOrientation rotatedLeft() const { return {quarterTurns_ - 1, mirrored_}; }
    constexpr ImageOrientation rotatedRight() const { return {quarterTurns_ + 1, mirrored_}; }
    constexpr ImageOrientation flippedHorizontally() const { return {-quarterTurns_, !mirrored_}; }
    constexpr ImageOrientation flippedVertically() const { return {2 - quarterTurns_, !mirrored_}; }

    // Unoriented -> displayed. The identity, or a point with a non-finite coordinate,
    // passes unchanged; otherwise the result carries no decode loss.
    NormPoint displayedPoint(const NormPoint& p) const;
    // Displayed -> unoriented; the inverse of displayedPoint for every finite point.
    NormPoint croppedPoint(const NormPoint& displayed) const;
    // A drag in displayed normalised units as a change in unoriented units (the linear
    // part of croppedPoint).
    SizeF croppedDelta(const SizeF& displayed) const;
    // The rectangle spanned by the two mapped opposite corners.
    NormRect displayedRect(const NormRect& r) const;
    // displayedRect placed in `view`, the displayed image's rectangle in a view.
    RectF displayedPaneRect(const NormRect& r, const RectF& view) const;

    IntSize displayedSize(std::int64_t width, std::int64_t height) const;
    SizeF croppedSize(const SizeF& displayed) const;
    // The width-to-height ratio in the other space: 1 / ratio when the axes swap and the
    // ratio is finite and not zero, else the ratio unchanged.
    double swappingAspect(double ratio) const;

    friend constexpr bool operator==(const ImageOrientation&, const ImageOrientation&) = default;

    // {"mirrored": Boolean, "quarterTurns": 0...3}; both keys always written.
    Json toJson() const;
    // Fails only when `v` is not an object. "quarterTurns": an integer (also a floating
    // value without fraction), reduced to 0...3; anything else 0. "mirrored": a Boolean,
    // anything else false. Nothing is counted.
    static Decoded<ImageOrientation> fromJson(const Json& v);

private:
    int quarterTurns_;
    bool mirrored_;
};

} // namespace vesk

template <> struct std::hash<vesk::ImageOrientation> {
    std::size_t operator()(const vesk::ImageOrientation& o) const noexcept {
        return static_cast<std::size_t>(o.quarterTurns()) * 2u + (o.mirrored() ? 1u : 0u);
    }
};
