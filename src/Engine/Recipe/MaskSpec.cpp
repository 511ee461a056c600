/*
 * Translates between MaskSpec's variant and its single-member JSON form, and answers the questions
 * every kind shares. Three things use the same order: the kind names in kKindNames, the
 * StoredMaskKind enumerators and the variant's alternatives. Because of that, value.index(), the
 * enum value and the table position all name the same kind. fromJson finds the one member that
 * names a kind and dispatches through a reader table that follows the same order. The accessors
 * use std::visit, or get<> for the kinds that have a focus.
 */
#include "Engine/Recipe/MaskSpec.h"

#include <string>

#include "Engine/Recipe/RawValues.h"

namespace vesk {

namespace {

// Merges several lambdas into one visitor, so std::visit picks the overload for each alternative's
// type. In the visitors below, the generic auto lambda catches the kinds that are not listed.
template <class... Fs> struct Overloaded : Fs... { using Fs::operator()...; };
template <class... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;

// storedMaskKindRawValue indexes this table with the enum value, so a new kind has to be added
// here, in StoredMaskKind, in the variant and in kReaders, all at the same position.
constexpr std::array<std::string_view, 8> kKindNames = {"radial",    "brush", "linear", "subject",
                                                        "luminance", "color", "person", "face"};

// The payload under "_0" of the inner object, read by its own rules.
template <typename Payload> Decoded<MaskSpec> readPayload(const Json& inner) {
    // A missing "_0" fails. A payload error is passed on unchanged, and a good payload is wrapped
    // through MaskSpec's converting constructor.
    const Json* payload = jsonread::member(inner, "_0");
    if (!payload) return decodeFailure("missing \"_0\"");
    auto read = Payload::fromJson(*payload);
    if (!read) return unexpected(read.error());
    return MaskSpec(std::move(*read));
}

// Luminance and colour: the range spec under "_0" and the case's own required "inverted".
template <typename RangeCase> Decoded<MaskSpec> readRangeCase(const Json& inner) {
    // The "inverted" flag sits beside "_0", not inside the range. Unlike the lenient flag of
    // BrushMask, it is required: a missing flag and a non-Boolean one both fail.
    const Json* payload = jsonread::member(inner, "_0");
    if (!payload) return decodeFailure("missing \"_0\"");
    auto range = RangeMaskSpec::fromJson(*payload);
    if (!range) return unexpected(range.error());
    const Json* flag = jsonread::member(inner, "inverted");
    auto inverted = flag ? jsonread::boolean(*flag) : std::nullopt;
    if (!inverted) return decodeFailure("\"inverted\" is missing or not a Boolean");
    return MaskSpec(RangeCase{*range, *inverted});
}

} // namespace

// The enum value is used directly as an index, so kind must be one of the eight enumerators.
std::string_view storedMaskKindRawValue(StoredMaskKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// fromJson relies on an empty result here to skip members that name no kind.
std::optional<StoredMaskKind> storedMaskKindFromRawValue(std::string_view raw) {
    return caseNamed<StoredMaskKind>(kKindNames, raw);
}

// Every alternative has a member named inverted. For the range cases that member is the case's own
// flag, not anything inside RangeMaskSpec.
bool MaskSpec::inverted() const {
    return std::visit([](const auto& payload) { return payload.inverted; }, value);
}

void MaskSpec::setInverted(bool inverted) {
    std::visit([inverted](auto& payload) { payload.inverted = inverted; }, value);
}

std::optional<NormPoint> MaskSpec::instanceFocus() const {
    if (const auto* s = get<SubjectMask>()) return s->focusPoint;
    if (const auto* p = get<PersonMask>()) return p->focus;
    return std::nullopt;
}

void MaskSpec::setInstanceFocus(std::optional<NormPoint> focus) {
    if (auto* s = get<SubjectMask>())
        s->focusPoint = focus;
    else if (auto* p = get<PersonMask>())
        p->focus = focus;
}

// The brush mask's count already includes its strokes, because BrushMask::fromJson added them, so
// the strokes are not summed again here. A linear mask whose start has 1 and whose end has 2 gives
// 3.
std::int64_t MaskSpec::decodeLossCount() const {
    return std::visit(Overloaded{
                          [](const RadialMask& m) { return m.center.decodeLossCount; },
                          [](const BrushMask& m) { return m.decodeLossCount; },
                          [](const LinearMask& m) { return m.start.decodeLossCount + m.end.decodeLossCount; },
                          [](const SubjectMask& m) { return m.focusPoint ? m.focusPoint->decodeLossCount : 0; },
                          [](const PersonMask& m) { return m.focus ? m.focus->decodeLossCount : 0; },
                          [](const auto&) -> std::int64_t { return 0; },
                      },
                      value);
}

void MaskSpec::clearDecodeLossMetadata() {
    std::visit(Overloaded{
                   [](RadialMask& m) { m.center.clearDecodeLossMetadata(); },
                   [](BrushMask& m) { m.clearDecodeLossMetadata(); },
                   [](LinearMask& m) {
                       m.start.clearDecodeLossMetadata();
                       m.end.clearDecodeLossMetadata();
                   },
                   [](SubjectMask& m) {
                       if (m.focusPoint) m.focusPoint->clearDecodeLossMetadata();
                   },
                   [](PersonMask& m) {
                       if (m.focus) m.focus->clearDecodeLossMetadata();
                   },
                   [](auto&) {},
               },
               value);
}

// An empty renderFocus falls back to the stored focusPoint. A set one is always used, even when it
// returns no point. A person mask always uses its own focus.
std::optional<VisionMaskRoute> MaskSpec::visionRoute(const SubjectRenderFocus& renderFocus) const {
    if (const auto* s = get<SubjectMask>())
        return VisionMaskRoute::subject(renderFocus ? renderFocus(*s) : s->focusPoint);
    if (const auto* p = get<PersonMask>()) return VisionMaskRoute::person(p->focus);
    if (get<FaceMask>()) return VisionMaskRoute::face();
    return std::nullopt;
}

Json MaskSpec::toJson() const {
    // The range cases keep their own "inverted" beside the range; the others' payloads
    // write their own.
    Json inner = std::visit(
        [](const auto& payload) {
            // Only the two range cases have a member named range, so this compile-time test sends
            // them to the form that writes "inverted" beside "_0".
            if constexpr (requires { payload.range; })
                return Json{{"_0", payload.range.toJson()}, {"inverted", payload.inverted}};
            else
                return Json{{"_0", payload.toJson()}};
        },
        value);
    Json out = Json::object();
    out[std::string(storedKindName())] = std::move(inner);
    return out;
}

Decoded<MaskSpec> MaskSpec::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a mask spec must be an object");
    std::optional<StoredMaskKind> kind;
    int caseCount = 0;
    // Only members that name a kind are counted. {"brush": {...}, "note": 1} counts 1, but a
    // member for both brush and radial counts 2 and fails.
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (auto k = storedMaskKindFromRawValue(it.key())) {
            kind = k;
            ++caseCount;
        }
    }
    if (caseCount != 1) return decodeFailure("Invalid number of keys found, expected one.");
    // The member must exist, because the loop above just found this key.
    const Json& inner = *jsonread::member(v, storedMaskKindRawValue(*kind));
    if (!inner.is_object()) return decodeFailure("the value of a mask kind must be an object");
    // The readers in the order of StoredMaskKind.
    using Reader = Decoded<MaskSpec> (*)(const Json&);
    // The position of each reader must equal its StoredMaskKind value. The static_assert below
    // checks only the length, not the order.
    static constexpr Reader kReaders[] = {readPayload<RadialMask>,           readPayload<BrushMask>,
                                          readPayload<LinearMask>,           readPayload<SubjectMask>,
                                          readRangeCase<LuminanceRangeMask>, readRangeCase<ColorRangeMask>,
                                          readPayload<PersonMask>,           readPayload<FaceMask>};
    static_assert(std::size(kReaders) == kKindNames.size());
    return kReaders[static_cast<std::size_t>(*kind)](inner);
}

} // namespace vesk
