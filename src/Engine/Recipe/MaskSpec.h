#pragma once
// What one mask is: a shape, painted strokes, a vision mask or a luminance or colour
// range. The primary mask of every local adjustment and the mask of each operand.
//
// Stored as a JSON object with exactly one member named after the kind, whose value
// holds the payload under "_0" (and, for luminance and colour, the flag "inverted"
// beside it):  {"brush": {"_0": {"strokes": [...], "inverted": false}}}.
// Reading is strict: a missing, unknown or doubled kind, or a payload that fails, fails
// the whole mask, and its holder is dropped rather than given a guessed mask.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "Engine/Recipe/JsonReading.h"
#include "Engine/Recipe/MaskShapes.h"
#include "Engine/Recipe/NormGeometry.h"
#include "Engine/Recipe/RangeMaskSpec.h"
#include "Engine/Recipe/VisionMaskRoute.h"

namespace vesk {

// The stored kinds of a mask spec, in the order of its cases. The raw values
// are the JSON member names; matching is exact and case-sensitive.
enum class StoredMaskKind { radial, brush, linear, subject, luminance, color, person, face };

inline constexpr std::array<StoredMaskKind, 8> allStoredMaskKinds = {
    StoredMaskKind::radial,    StoredMaskKind::brush, StoredMaskKind::linear, StoredMaskKind::subject,
    StoredMaskKind::luminance, StoredMaskKind::color, StoredMaskKind::person, StoredMaskKind::face};

std::string_view storedMaskKindRawValue(StoredMaskKind kind);
std::optional<StoredMaskKind> storedMaskKindFromRawValue(std::string_view raw);

// The payload of the luminance case: the range spec's luminance window selects.
struct LuminanceRangeMask {
    RangeMaskSpec range;
    bool inverted = false;
    friend bool operator==(const LuminanceRangeMask&, const LuminanceRangeMask&) = default;
};

// The payload of the colour case: the range spec's colour target and tolerance select.
struct ColorRangeMask {
    RangeMaskSpec range;
    bool inverted = false;
    friend bool operator==(const ColorRangeMask&, const ColorRangeMask&) = default;
};

namespace detail {
template <typename T, typename V> struct IsAlternative : std::false_type {};
template <typename T, typename... Ts>
struct IsAlternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
} // namespace detail

// The render focus of a subject mask (the recipe decides it; see EditRecipe).
using SubjectRenderFocus = std::function<std::optional<NormPoint>(const SubjectMask&)>;

struct MaskSpec {
    // Alternatives in the order of StoredMaskKind: index() is the kind.
    using Variant = std::variant<RadialMask, BrushMask, LinearMask, SubjectMask, LuminanceRangeMask, ColorRangeMask,
                                 PersonMask, FaceMask>;

    Variant value;

    // No default: whoever makes a mask chooses its kind. Any payload converts.
    template <typename Payload,
              typename = std::enable_if_t<detail::IsAlternative<std::decay_t<Payload>, Variant>::value>>
    MaskSpec(Payload&& payload) : value(std::forward<Payload>(payload)) {}

    static MaskSpec luminance(RangeMaskSpec range, bool inverted = false) {
        return MaskSpec(LuminanceRangeMask{range, inverted});
    }
    static MaskSpec color(RangeMaskSpec range, bool inverted = false) {
        return MaskSpec(ColorRangeMask{range, inverted});
    }

    // The payload when the spec is of that kind, else nullptr.
    template <typename Payload> const Payload* get() const { return std::get_if<Payload>(&value); }
    template <typename Payload> Payload* get() { return std::get_if<Payload>(&value); }

    StoredMaskKind storedKind() const { return static_cast<StoredMaskKind>(value.index()); }
    std::string_view storedKindName() const { return storedMaskKindRawValue(storedKind()); }

    // The payload's flag, or for luminance and colour the case's own.
    bool inverted() const;
    void setInverted(bool inverted);
    void toggleInverted() { setInverted(!inverted()); }

    // The subject's focusPoint or the person's focus; absent for every other kind.
    // Setting it on any other kind does nothing; on subject and person it keeps the rest.
    std::optional<NormPoint> instanceFocus() const;
    void setInstanceFocus(std::optional<NormPoint> focus);

    // The counters decoding left in the payload: the radial centre's, the brush mask's own
    // (its strokes included), the linear points' sum, a present subject or person focus's;
    // 0 for the other kinds.
    std::int64_t decodeLossCount() const;
    void clearDecodeLossMetadata();

    // The vision raster the spec needs: subject with renderFocus(the subject mask),
    // person with its own focus, face; nothing for the other kinds.
    std::optional<VisionMaskRoute> visionRoute(const SubjectRenderFocus& renderFocus) const;

    friend bool operator==(const MaskSpec&, const MaskSpec&) = default;

    Json toJson() const;
    // Fails with "Invalid number of keys found, expected one." unless exactly one member
    // names a kind (other members are ignored), and whenever the payload fails.
    static Decoded<MaskSpec> fromJson(const Json& v);
};

} // namespace vesk
