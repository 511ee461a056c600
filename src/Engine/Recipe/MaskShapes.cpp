/*
 * Converts the mask payload structs to and from JSON objects. Each fromJson first checks for an
 * object, then reads its members in a fixed order and returns the first error unchanged, so a
 * partly filled local struct is simply dropped. The points go through NormPoint::fromJson via
 * requiredPoint and optionalPoint. The three vision shapes share one reader and one writer, which
 * reach their focus member through a pointer-to-member. Brush strokes and brush masks read their
 * arrays element by element through LossyDecodedArray and add what it drops, plus the kept
 * elements' counters, into their own decodeLossCount.
 */
#include "Engine/Recipe/MaskShapes.h"

#include <string>
#include <utility>

#include "Engine/Recipe/LossyDecodedArray.h"

namespace vesk {

namespace {

// A missing key fails with a message naming it. A present value fails only if it is not an object,
// because damaged coordinates inside a point are counted rather than failing.
Decoded<NormPoint> requiredPoint(const Json& object, const char* key) {
    const Json* v = jsonread::member(object, key);
    if (!v) return decodeFailure(std::string("missing \"") + key + "\"");
    return NormPoint::fromJson(*v);
}

// Missing or null: absent. Anything else must read as a point, or the holder fails.
Decoded<std::optional<NormPoint>> optionalPoint(const Json& object, const char* key) {
    const Json* v = jsonread::member(object, key);
    if (!v || v->is_null()) return std::optional<NormPoint>{};
    auto p = NormPoint::fromJson(*v);
    // The point's own error is passed on, so a focus such as "focus": 3 fails the whole shape
    // instead of reading as absent.
    if (!p) return unexpected(p.error());
    return std::optional<NormPoint>{*p};
}

// The shared strict form of the three vision shapes: "inverted" and "feather", and the
// optional focus point under `focusKey` of those that have one.
template <typename Shape>
Decoded<Shape> readVisionShape(const Json& v, std::optional<NormPoint> Shape::*focus = nullptr,
                               const char* focusKey = nullptr) {
    // No member is assigned until both required keys have been read.
    if (!v.is_object()) return decodeFailure("a vision mask must be an object");
    Shape s;
    auto inverted = jsonread::requiredBool(v, "inverted");
    if (!inverted) return unexpected(inverted.error());
    auto feather = jsonread::requiredNumber(v, "feather");
    if (!feather) return unexpected(feather.error());
    s.inverted = *inverted;
    s.feather = *feather;
    // The focus pointer is null only in FaceMask's call, which also passes no key, so focusKey is
    // read only when a real key was given.
    if (focus) {
        auto point = optionalPoint(v, focusKey);
        if (!point) return unexpected(point.error());
        s.*focus = *point;
    }
    return s;
}

// An absent focus leaves its key out rather than writing null, and optionalPoint reads a missing
// key back as absent, so the round trip keeps the value.
Json visionShapeJson(bool inverted, double feather, const std::optional<NormPoint>& focus = {},
                     const char* focusKey = nullptr) {
    Json out{{"inverted", inverted}, {"feather", feather}};
    if (focus) out[focusKey] = focus->toJson();
    return out;
}

} // namespace

// MARK: RadialMask

Json RadialMask::toJson() const {
    return Json{{"center", center.toJson()},          {"radiusX", radiusX},  {"radiusY", radiusY}, {"feather", feather},
                {"rotationDegrees", rotationDegrees}, {"inverted", inverted}};
}

Decoded<RadialMask> RadialMask::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a radial mask must be an object");
    RadialMask m;
    auto c = requiredPoint(v, "center");
    if (!c) return unexpected(c.error());
    m.center = *c;
    // Each pair holds a key and the member it fills. The keys are checked in the order radiusX,
    // radiusY, feather, rotationDegrees, and the first one that is missing or not a number fails
    // the read.
    for (auto [key, target] : {std::pair{"radiusX", &m.radiusX}, std::pair{"radiusY", &m.radiusY},
                               std::pair{"feather", &m.feather}, std::pair{"rotationDegrees", &m.rotationDegrees}}) {
        auto n = jsonread::requiredNumber(v, key);
        if (!n) return unexpected(n.error());
        *target = *n;
    }
    auto inverted = jsonread::requiredBool(v, "inverted");
    if (!inverted) return unexpected(inverted.error());
    m.inverted = *inverted;
    return m;
}

// MARK: LinearMask

NormPoint LinearMask::midpoint() const { return {(start.x + end.x) * 0.5, (start.y + end.y) * 0.5}; }

// The two-argument NormPoint constructor leaves both counters at 0.
LinearMask LinearMask::translated(double dx, double dy) const {
    return {NormPoint(start.x + dx, start.y + dy), NormPoint(end.x + dx, end.y + dy), inverted};
}

// With start (0.5, 0) and end (0.5, 0.45) the midpoint is (0.5, 0.225). Moving it to (0.3, 0.3)
// gives dx = -0.2 and dy = 0.075, so the result runs from (0.3, 0.075) to (0.3, 0.525).
LinearMask LinearMask::translatedMidpointTo(const NormPoint& target) const {
    NormPoint mid = midpoint();
    return translated(target.x - mid.x, target.y - mid.y);
}

Json LinearMask::toJson() const {
    return Json{{"start", start.toJson()}, {"end", end.toJson()}, {"inverted", inverted}};
}

// The order of the errors is start, then end, then inverted. The members are assigned only after
// all three have been read.
Decoded<LinearMask> LinearMask::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a linear mask must be an object");
    LinearMask m;
    auto s = requiredPoint(v, "start");
    if (!s) return unexpected(s.error());
    auto e = requiredPoint(v, "end");
    if (!e) return unexpected(e.error());
    auto inverted = jsonread::requiredBool(v, "inverted");
    if (!inverted) return unexpected(inverted.error());
    m.start = *s;
    m.end = *e;
    m.inverted = *inverted;
    return m;
}

// MARK: BrushStroke

Json BrushStroke::toJson() const {
    return Json{{"points", toJsonArray(points)}, {"radius", radius}, {"hardness", hardness}};
}

Decoded<BrushStroke> BrushStroke::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a brush stroke must be an object");
    auto radius = jsonread::requiredNumber(v, "radius");
    if (!radius) return unexpected(radius.error());
    auto hardness = jsonread::requiredNumber(v, "hardness");
    if (!hardness) return unexpected(hardness.error());
    // BrushStroke has no default constructor, so both numbers must be read before the stroke
    // exists. Its path starts empty and stays empty when "points" is missing.
    BrushStroke stroke({}, *radius, *hardness);
    if (const Json* pts = jsonread::member(v, "points")) {
        auto read = LossyDecodedArray<NormPoint>::read(*pts, NormPoint::fromJson);
        // Any read failure, null included, gets this message.
        if (!read) return decodeFailure("\"points\" is not an array");
        // The points' own counters move into the stroke's.
        stroke.points =
            read->takePresent(stroke.decodeLossCount, [](NormPoint& p) { return std::exchange(p.decodeLossCount, 0); });
    }
    return stroke;
}

// MARK: BrushMask

void BrushMask::clearDecodeLossMetadata() {
    decodeLossCount = 0;
    for (BrushStroke& s : strokes) s.clearDecodeLossMetadata();
}

Json BrushMask::toJson() const { return Json{{"strokes", toJsonArray(strokes)}, {"inverted", inverted}}; }

// A missing "strokes" leaves the mask with no strokes, which still decodes.
Decoded<BrushMask> BrushMask::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a brush mask must be an object");
    BrushMask m;
    if (const Json* list = jsonread::member(v, "strokes")) {
        auto read = LossyDecodedArray<BrushStroke>::read(*list, BrushStroke::fromJson);
        if (!read) return decodeFailure("\"strokes\" is not an array");
        // The strokes keep their own counts too.
        m.strokes = read->takePresent(m.decodeLossCount, [](const BrushStroke& s) { return s.decodeLossCount; });
    }
    jsonread::lenientBool(v, "inverted", m.inverted);
    return m;
}

// MARK: Vision shapes

Json SubjectMask::toJson() const { return visionShapeJson(inverted, feather, focusPoint, "focusPoint"); }

Decoded<SubjectMask> SubjectMask::fromJson(const Json& v) {
    return readVisionShape(v, &SubjectMask::focusPoint, "focusPoint");
}

Json PersonMask::toJson() const { return visionShapeJson(inverted, feather, focus, "focus"); }

Decoded<PersonMask> PersonMask::fromJson(const Json& v) { return readVisionShape(v, &PersonMask::focus, "focus"); }

Json FaceMask::toJson() const { return visionShapeJson(inverted, feather); }

// No member pointer is passed here to deduce Shape from, so the template argument must be given
// explicitly.
Decoded<FaceMask> FaceMask::fromJson(const Json& v) { return readVisionShape<FaceMask>(v); }

} // namespace vesk
