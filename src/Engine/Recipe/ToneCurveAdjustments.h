#pragma once
// Point tone curves: a master curve and one each for red, green and blue,
// as control points in the unit square. Decoding normalises each curve; the renderer
// normalises a copy again before evaluating, so a curve is always used in normal form:
// inside the unit square, sorted by x, neighbours at least xEpsilon apart in x, spanning
// x from 0 to 1.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Engine/Recipe/JsonReading.h"

namespace vesk {

struct CurvePoint {
    double x = 0;                     // input level 0...1
    double y = 0;                     // output level 0...1
    std::int64_t decodeLossCount = 0; // never written

    CurvePoint() = default;
    CurvePoint(double x_, double y_) : x(x_), y(y_) {}

    // Below 0 or NaN gives 0, above 1 gives 1, otherwise the value.
    static double clamp01(double v);

    void clearDecodeLossMetadata() { decodeLossCount = 0; }

    friend bool operator==(const CurvePoint&, const CurvePoint&) = default;

    Json toJson() const;
    // Fails only when `v` is not an object. A missing field is 0 (not counted); an
    // unreadable or non-finite one is 0 and counts 1; other values are clamped to 0...1.
    static Decoded<CurvePoint> fromJson(const Json& v);
};

struct ToneCurveChannel {
    static constexpr double xEpsilon = 0.0001;
    // (0, 0) and (1, 1).
    static std::vector<CurvePoint> identityPoints() { return {CurvePoint(0, 0), CurvePoint(1, 1)}; }

    std::vector<CurvePoint> points = identityPoints();
    std::int64_t decodeLossCount = 0; // never written

    ToneCurveChannel() = default;
    // Takes the points exactly as given, without normalising.
    explicit ToneCurveChannel(std::vector<CurvePoint> points_) : points(std::move(points_)) {}

    // Brings the curve into normal form in place: clamp to the unit square (counts reset),
    // stable sort by x, collapse points closer than xEpsilon to the last kept one into the
    // later point, fewer than 2 points gives the identity, then pin the ends to x 0 and 1.
    void normalize();
    ToneCurveChannel normalized() const;

    // Exactly the points (0, 0) and (1, 1) as stored, without normalising.
    bool isNeutral() const;

    void clearDecodeLossMetadata() { decodeLossCount = 0; }

    friend bool operator==(const ToneCurveChannel&, const ToneCurveChannel&) = default;

    // {"points": [...]} in stored order, not normalised.
    Json toJson() const;
    // Fails only when `v` is not an object; bad points are dropped and counted, an empty
    // list is the identity, and the result is normalised (normalising counts nothing).
    static Decoded<ToneCurveChannel> fromJson(const Json& v);
};

struct ToneCurveAdjustments {
    enum class Channel : int { master = 0, red = 1, green = 2, blue = 3 };
    static constexpr std::array<Channel, 4> allChannels = {Channel::master, Channel::red, Channel::green,
                                                           Channel::blue};
    // 0...3 give a channel, anything else none.
    static std::optional<Channel> channelFromRawValue(std::int64_t raw);

    ToneCurveChannel master;
    ToneCurveChannel red;
    ToneCurveChannel green;
    ToneCurveChannel blue;
    std::int64_t decodeLossCount = 0; // never written; includes the four curves' counts

    ToneCurveAdjustments() = default;

    ToneCurveChannel& operator[](Channel channel);
    const ToneCurveChannel& operator[](Channel channel) const;

    bool isNeutral() const { return master.isNeutral() && red.isNeutral() && green.isNeutral() && blue.isNeutral(); }

    // Sets its own counter and the four curves' counters to 0.
    void clearDecodeLossMetadata();

    friend bool operator==(const ToneCurveAdjustments&, const ToneCurveAdjustments&) = default;

    // All four channels, always.
    Json toJson() const;
    // Fails only when `v` is not an object; a channel that fails keeps the identity and
    // counts 1, a decoded one adds its own count.
    static Decoded<ToneCurveAdjustments> fromJson(const Json& v);
};

} // namespace vesk

// The curve cube cache key: every member in declaration order, all counters included;
// +0 and -0 hash alike.
template <> struct std::hash<vesk::ToneCurveAdjustments> {
    std::size_t operator()(const vesk::ToneCurveAdjustments& a) const noexcept;
};
