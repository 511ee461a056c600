/*
 * Clamps, normalises, encodes, decodes and hashes tone curves. Decoding is lenient. Each kept
 * point's losses move into its channel's counter, each channel's into the set's counter, and every
 * decoded channel is normalised. kChannels links each Channel value to its member and JSON key.
 * operator[], toJson, fromJson and clearDecodeLossMetadata all reach the four curves through it.
 * The hash mixes every point and every counter, so curves that differ only in counters get
 * different cache keys.
 */
#include "Engine/Recipe/ToneCurveAdjustments.h"

#include "Engine/Recipe/Hashing.h"

#include <algorithm>
#include <utility>

#include "Engine/Recipe/LossyDecodedArray.h"

namespace vesk {

namespace {

using hashing::combine;

// Signed counters go through std::hash so they can be mixed with the same size_t combine as the
// other values.
void combine(std::size_t& seed, std::int64_t v) { combine(seed, std::hash<std::int64_t>{}(v)); }

void combine(std::size_t& seed, const ToneCurveChannel& channel) {
    // Mixing the length first keeps a curve from hashing only as the run of its point values.
    combine(seed, static_cast<std::size_t>(channel.points.size()));
    for (const CurvePoint& p : channel.points) {
        combine(seed, p.x);
        combine(seed, p.y);
        combine(seed, p.decodeLossCount);
    }
    combine(seed, channel.decodeLossCount);
}

// The channel members in raw-value order of Channel; also the JSON keys.
constexpr std::pair<const char*, ToneCurveChannel ToneCurveAdjustments::*> kChannels[] = {
    {"master", &ToneCurveAdjustments::master},
    {"red", &ToneCurveAdjustments::red},
    {"green", &ToneCurveAdjustments::green},
    {"blue", &ToneCurveAdjustments::blue},
};

} // namespace

double CurvePoint::clamp01(double v) {
    // The negated test also catches NaN, for which every comparison is false.
    if (!(v >= 0)) return 0; // below 0 or NaN
    if (v > 1) return 1;
    return v;
}

Json CurvePoint::toJson() const { return Json{{"x", x}, {"y", y}}; }

Decoded<CurvePoint> CurvePoint::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a curve point must be an object");
    CurvePoint p;
    jsonread::countedFiniteNumber(v, "x", p.x, p.decodeLossCount);
    jsonread::countedFiniteNumber(v, "y", p.y, p.decodeLossCount);
    p.x = clamp01(p.x);
    p.y = clamp01(p.y);
    return p;
}

void ToneCurveChannel::normalize() {
    // Rebuilding each point with the two-value constructor also resets its decodeLossCount to 0.
    for (CurvePoint& p : points) p = CurvePoint(CurvePoint::clamp01(p.x), CurvePoint::clamp01(p.y));
    const auto byX = [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; };
    // Curves are mostly stored in order already; sorting those would change nothing.
    if (!std::is_sorted(points.begin(), points.end(), byX)) std::stable_sort(points.begin(), points.end(), byX);

    std::vector<CurvePoint> kept;
    kept.reserve(points.size());
    for (const CurvePoint& p : points) {
        // Always compared with the last kept point, so a run of close points collapses
        // into its final point even when the run is wider than xEpsilon.
        if (!kept.empty() && p.x - kept.back().x < xEpsilon) {
            // Example with xEpsilon 0.0001: points at x 0.2, 0.20006 and 0.20012 each replace the
            // last kept one, leaving only the point at 0.20012 with its y.
            kept.back() = p;
        } else {
            kept.push_back(p);
        }
    }

    // Zero points, one point, or points that all collapsed together cannot form a curve. All of
    // these become the identity, and any y they held is lost.
    if (kept.size() < 2) {
        points = identityPoints();
        return;
    }
    // Pinning stretches the ends over the full input range: (0.1, 0.2) and (0.9, 0.8) become (0,
    // 0.2) and (1, 0.8). It only moves end points away from their neighbours, so the spacing rule
    // still holds.
    kept.front().x = 0;
    kept.back().x = 1;
    points = std::move(kept);
}

ToneCurveChannel ToneCurveChannel::normalized() const {
    ToneCurveChannel copy = *this;
    copy.normalize();
    return copy;
}

bool ToneCurveChannel::isNeutral() const {
    // The comparison is exact on the stored points, so (0,0), (0.5,0.5), (1,1) is not neutral even
    // though it maps each level to itself.
    return points.size() == 2 && points[0].x == 0 && points[0].y == 0 && points[1].x == 1 && points[1].y == 1;
}

Json ToneCurveChannel::toJson() const { return Json{{"points", toJsonArray(points)}}; }

Decoded<ToneCurveChannel> ToneCurveChannel::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a tone curve must be an object");
    ToneCurveChannel out;
    // Cleared so that only decoded points decide the emptiness test below.
    out.points.clear();
    std::int64_t count = 0;
    if (const Json* list = jsonread::member(v, "points")) {
        auto read = LossyDecodedArray<CurvePoint>::read(*list, CurvePoint::fromJson);
        if (!read) {
            ++count; // not a list: empty
        } else {
            // The lambda moves each kept point's own losses into `count` and zeroes them on the
            // point.
            out.points = read->takePresent(count, [](CurvePoint& p) { return std::exchange(p.decodeLossCount, 0); });
        }
    }
    // A missing "points" key also ends here and gives the identity without counting anything.
    if (out.points.empty()) out.points = identityPoints();
    out.normalize(); // changes made by normalising are not counted
    out.decodeLossCount = count;
    return out;
}

std::optional<ToneCurveAdjustments::Channel> ToneCurveAdjustments::channelFromRawValue(std::int64_t raw) {
    // Checked before the cast, since a cast from any other integer would give a Channel that names
    // no member.
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<Channel>(raw);
}

ToneCurveChannel& ToneCurveAdjustments::operator[](Channel channel) {
    // Relies on kChannels listing the members in Channel's numeric order.
    return this->*kChannels[static_cast<int>(channel)].second;
}

const ToneCurveChannel& ToneCurveAdjustments::operator[](Channel channel) const {
    return this->*kChannels[static_cast<int>(channel)].second;
}

void ToneCurveAdjustments::clearDecodeLossMetadata() {
    decodeLossCount = 0;
    // Each channel's clear resets only the channel's own counter, not its points' counters.
    for (const auto& [key, member] : kChannels) (this->*member).clearDecodeLossMetadata();
}

Json ToneCurveAdjustments::toJson() const {
    Json out = Json::object();
    for (const auto& [key, member] : kChannels) out[key] = (this->*member).toJson();
    return out;
}

Decoded<ToneCurveAdjustments> ToneCurveAdjustments::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("tone curves must be an object");
    ToneCurveAdjustments out;
    std::int64_t count = 0;
    for (const auto& [key, member] : kChannels) {
        const Json* value = jsonread::member(v, key);
        // A missing channel keeps the identity curve and is not counted.
        if (!value) continue;
        if (auto read = ToneCurveChannel::fromJson(*value)) {
            count += read->decodeLossCount;
            out.*member = std::move(read).value();
        } else {
            ++count; // keeps the identity curve
        }
    }
    out.decodeLossCount = count;
    return out;
}

} // namespace vesk

std::size_t std::hash<vesk::ToneCurveAdjustments>::operator()(const vesk::ToneCurveAdjustments& a) const noexcept {
    std::size_t seed = 0;
    // The pointer list fixes the order master, red, green, blue, the same as the declaration
    // order.
    for (const vesk::ToneCurveChannel* channel : {&a.master, &a.red, &a.green, &a.blue}) vesk::combine(seed, *channel);
    vesk::combine(seed, a.decodeLossCount);
    return seed;
}
