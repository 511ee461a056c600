/*
 * Maps mask operations to and from their raw names, reads and writes single operands, and derives
 * a local's flat term lists. Each list starts with the primary mask and follows it with the
 * operands in stored order. The term, spec and subject lists and both vision-route lists walk that
 * same order. So index 0 is the primary mask and index i is operand i − 1, which setTermSpec
 * relies on.
 */
#include "Engine/Recipe/MaskAlgebra.h"

#include <algorithm>

#include "Engine/Recipe/LocalAdjustment.h"
#include "Engine/Recipe/RawValues.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk {

namespace {
// Indexed by the enum's underlying value, so this order must match MaskOp's declaration order.
constexpr std::string_view kOpNames[] = {"union", "intersect", "subtract"};
} // namespace

std::string_view maskOpRawValue(MaskOp op) { return kOpNames[std::size_t(op)]; }

std::optional<MaskOp> maskOpFromRawValue(std::string_view raw) { return caseNamed<MaskOp>(kOpNames, raw); }

// MARK: MaskOperand

Json MaskOperand::toJson() const {
    return Json{{"id", id}, {"spec", spec.toJson()}, {"op", std::string(maskOpRawValue(op))}};
}

Decoded<MaskOperand> MaskOperand::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a mask operand must be an object");
    std::optional<std::string> id;
    if (const Json* value = jsonread::member(v, "id")) {
        if (auto text = jsonread::string(*value)) id = canonicalUuidString(*text);
    }
    const Json* specValue = jsonread::member(v, "spec");
    if (!specValue) return decodeFailure("missing \"spec\"");
    auto spec = MaskSpec::fromJson(*specValue);
    if (!spec) return unexpected(spec.error());
    const Json* opValue = jsonread::member(v, "op");
    std::optional<MaskOp> op;
    // A non-string op is treated like a missing one, which avoids get_ref on a value of another
    // type.
    if (opValue && opValue->is_string()) op = maskOpFromRawValue(opValue->get_ref<const std::string&>());
    if (!op) return decodeFailure("\"op\" is missing or not a mask operation");
    // Unlike a bad id, a bad op fails the operand, which a local's lossy array then counts and
    // drops.
    return MaskOperand(id ? std::move(*id) : makeUuidString(), std::move(*spec), *op);
}

// MARK: Terms of a local

std::vector<MaskTerm> LocalAdjustment::maskTerms() const {
    std::vector<MaskTerm> terms;
    // 1 + size is exactly the final number of terms.
    terms.reserve(1 + maskOperands.size());
    terms.emplace_back(mask);
    for (const MaskOperand& operand : effectiveMaskOperands()) terms.emplace_back(operand.spec, operand.op);
    return terms;
}

std::vector<MaskSpec> LocalAdjustment::allMaskSpecs() const {
    std::vector<MaskSpec> specs;
    specs.reserve(1 + maskOperands.size());
    specs.push_back(mask);
    for (const MaskOperand& operand : effectiveMaskOperands()) specs.push_back(operand.spec);
    return specs;
}

std::vector<SubjectMask> LocalAdjustment::subjectMaskSpecs() const {
    std::vector<SubjectMask> out;
    if (const auto* s = mask.get<SubjectMask>()) out.push_back(*s);
    for (const MaskOperand& operand : effectiveMaskOperands()) {
        if (const auto* s = operand.spec.get<SubjectMask>()) out.push_back(*s);
    }
    return out;
}

void LocalAdjustment::setTermSpec(std::ptrdiff_t index, MaskSpec spec) {
    if (index == 0) {
        mask = std::move(spec);
        return;
    }
    // Negative indices and indices past the last operand return silently. With 3 operands, indices
    // 1 to 3 are valid and 4 does nothing.
    if (index < 1 || static_cast<std::size_t>(index - 1) >= maskOperands.size()) return;
    maskOperands[static_cast<std::size_t>(index - 1)].spec = std::move(spec);
}

bool LocalAdjustment::addMaskOperand(MaskOperand operand) {
    // Checking full first lets the caller learn of the refusal, since push_back on a full list
    // drops the operand silently.
    if (maskOperands.full()) return false;
    maskOperands.push_back(std::move(operand));
    return true;
}

// MARK: Vision routes of a local

std::vector<VisionMaskRoute> LocalAdjustment::visionRasterFoci(const SubjectRenderFocus& renderFocus) const {
    std::vector<VisionMaskRoute> routes;
    auto add = [&](const MaskSpec& spec) {
        auto route = spec.visionRoute(renderFocus);
        // Specs without a route add nothing. The linear search keeps only the first occurrence, so
        // routes follow term order.
        if (route && std::find(routes.begin(), routes.end(), *route) == routes.end()) routes.push_back(*route);
    };
    add(mask);
    for (const MaskOperand& operand : effectiveMaskOperands()) add(operand.spec);
    return routes;
}

std::vector<std::optional<NormPoint>> LocalAdjustment::subjectTermFoci(const SubjectRenderFocus& renderFocus) const {
    std::vector<std::optional<NormPoint>> foci;
    for (const SubjectMask& subject : subjectMaskSpecs()) {
        // Without a renderFocus the stored focusPoint is used. Comparing optionals makes two
        // absent foci one entry.
        std::optional<NormPoint> focus = renderFocus ? renderFocus(subject) : subject.focusPoint;
        if (std::find(foci.begin(), foci.end(), focus) == foci.end()) foci.push_back(focus);
    }
    return foci;
}

} // namespace vesk
