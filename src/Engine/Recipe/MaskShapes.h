#pragma once
// The payloads of a mask spec: a soft ellipse, a graduated band,
// painted strokes, and the parameters that select and soften the vision masks.
//
// Plain values, coordinates in NormPoint's frame (top left origin, y down), nothing
// clamped. Reading is strict except where noted: a damaged shape fails so that its
// mask spec, and with it the local or operand, is dropped rather than
// rendered from a guess. Equality is memberwise, counters (also those inside points)
// included.

#include <cstdint>
#include <optional>
#include <vector>

#include "Engine/Recipe/JsonReading.h"
#include "Engine/Recipe/NormGeometry.h"
#include "Engine/Recipe/SharedVector.h"

namespace vesk {

// A soft ellipse: full coverage inside, falling to 0 at (1 + feather) times its size.
// No counter of its own: `center.decodeLossCount` stands for it.
struct RadialMask {
    NormPoint center = NormPoint::center();
    double radiusX = 0.15;      // fraction of the extent's width
    double radiusY = 0.15;      // fraction of the extent's height
    double feather = 0.5;       // in multiples of the semi-axes
    double rotationDegrees = 0; // clockwise as displayed
    bool inverted = false;

    friend bool operator==(const RadialMask&, const RadialMask&) = default;

    Json toJson() const;
    // All six keys required (a null or a wrong type fails); the centre keeps its counter.
    static Decoded<RadialMask> fromJson(const Json& v);
};

// A band: coverage 1 at and before `start`, 0 at and beyond `end`, linear between.
// The counters of `start` and `end` stand for its decode loss.
struct LinearMask {
    NormPoint start{0.5, 0.0};
    NormPoint end{0.5, 0.45};
    bool inverted = false;

    friend bool operator==(const LinearMask&, const LinearMask&) = default;

    // The middle of start and end, counter 0.
    NormPoint midpoint() const;
    // A copy with (dx, dy) added to both points; inverted kept, counters 0, no clamping.
    LinearMask translated(double dx, double dy) const;
    // A copy moved so that its midpoint is `target` (whose counter is ignored).
    LinearMask translatedMidpointTo(const NormPoint& target) const;

    Json toJson() const;
    // "start", "end" and "inverted" required; both points keep their counters.
    static Decoded<LinearMask> fromJson(const Json& v);
};

// One painted polyline. Has no default form.
struct BrushStroke {
    SharedVector<NormPoint> points;   // painting order; their own counters are always 0
    double radius;                    // fraction of the extent's shorter side
    double hardness;                  // fraction of the radius at full coverage
    std::int64_t decodeLossCount = 0; // dropped points plus repaired coordinates; never written

    BrushStroke(std::vector<NormPoint> points_, double radius_, double hardness_)
        : points(std::move(points_)), radius(radius_), hardness(hardness_) {}

    void clearDecodeLossMetadata() { decodeLossCount = 0; }

    friend bool operator==(const BrushStroke&, const BrushStroke&) = default;

    Json toJson() const;
    // "points" may be missing (empty path); present it must be an array, read element
    // by element (bad points dropped and counted, kept points' counts moved into the
    // stroke's). "radius" and "hardness" are required numbers.
    static Decoded<BrushStroke> fromJson(const Json& v);
};

// The union of its strokes (per-pixel maximum).
struct BrushMask {
    SharedVector<BrushStroke> strokes;
    bool inverted = false;
    // Dropped strokes plus the kept strokes' counters: the one to report. Never written.
    std::int64_t decodeLossCount = 0;

    // Clears the mask's counter and every stroke's.
    void clearDecodeLossMetadata();

    friend bool operator==(const BrushMask&, const BrushMask&) = default;

    Json toJson() const;
    // "strokes" may be missing; present it must be an array (null fails), read element
    // by element. "inverted" is lenient: anything but a Boolean gives false, uncounted.
    static Decoded<BrushMask> fromJson(const Json& v);
};

// The image's main subject as the vision subsystem segments it.
struct SubjectMask {
    bool inverted = false;
    double feather = 0;                  // blur radius = feather × 0.02 × the extent's shorter side
    std::optional<NormPoint> focusPoint; // the subject under this point; absent: the whole subject

    friend bool operator==(const SubjectMask&, const SubjectMask&) = default;

    Json toJson() const; // "focusPoint" left out when absent
    // "inverted" and "feather" required; "focusPoint" missing or null is absent, any other
    // non-object fails; a present focus keeps its counter.
    static Decoded<SubjectMask> fromJson(const Json& v);
};

// People in the image.
struct PersonMask {
    bool inverted = false;
    double feather = 0;
    std::optional<NormPoint> focus; // the person under this point; absent: every person

    friend bool operator==(const PersonMask&, const PersonMask&) = default;

    Json toJson() const;                                // "focus" left out when absent
    static Decoded<PersonMask> fromJson(const Json& v); // as SubjectMask, key "focus"
};

// The detected faces.
struct FaceMask {
    bool inverted = false;
    double feather = 0;

    friend bool operator==(const FaceMask&, const FaceMask&) = default;

    Json toJson() const;
    static Decoded<FaceMask> fromJson(const Json& v); // both keys required
};

} // namespace vesk
