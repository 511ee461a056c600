#pragma once
// One mask layer of a recipe: develop settings of its own that apply only where its
// mask is white. The mask is the primary MaskSpec combined in order with at most eight
// operands, then narrowed by a range restriction (neutral by default, never absent).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Engine/Recipe/GlobalAdjustments.h"
#include "Engine/Recipe/JsonReading.h"
#include "Engine/Recipe/MaskAlgebra.h"
#include "Engine/Recipe/MaskSpec.h"
#include "Engine/Recipe/NormGeometry.h"
#include "Engine/Recipe/RangeMaskSpec.h"
#include "Engine/Recipe/VisionMaskRoute.h"

namespace vesk {

struct LocalAdjustment {
    // The most operands a local holds and uses.
    static constexpr std::size_t maxMaskOperands = MaskOperandList::capacity;

    std::string id;                   // upper-case UUID text; selection, caches and prefix keys use it
    std::string name;                 // shown for the layer
    MaskSpec mask;                    // the primary mask
    GlobalAdjustments adjustment;     // applied inside the mask
    RangeMaskSpec rangeMask;          // restriction of the whole local mask
    MaskOperandList maskOperands;     // combined in order; cut to the first eight, silently
    std::int64_t decodeLossCount = 0; // values lost when read; never written

    LocalAdjustment(std::string id_, std::string name_, MaskSpec mask_, GlobalAdjustments adjustment_ = {},
                    RangeMaskSpec rangeMask_ = {}, std::vector<MaskOperand> maskOperands_ = {})
        : id(std::move(id_)), name(std::move(name_)), mask(std::move(mask_)), adjustment(std::move(adjustment_)),
          rangeMask(rangeMask_), maskOperands(std::move(maskOperands_)) {}

    // Differs from a fresh GlobalAdjustments: only active locals are rendered, asked for
    // vision rasters and cached.
    bool isActive() const { return !(adjustment == GlobalAdjustments()); }

    // Zeroes the own counter and those inside the adjustment, the mask and each operand.
    void clearDecodeLossMetadata();

    friend bool operator==(const LocalAdjustment&, const LocalAdjustment&) = default;

    // MARK: Factories: a fresh UUID, neutral range restriction, no operands.

    static LocalAdjustment enhanceEyes(const NormPoint& at, double radius);
    static LocalAdjustment cleanBackground();
    static LocalAdjustment sharpenObject(std::optional<NormPoint> focusPoint);
    static LocalAdjustment newSubject();
    static LocalAdjustment newBrush();
    static LocalAdjustment newRadial(const NormPoint& at, double radiusX, double radiusY);
    static LocalAdjustment newLinear(const NormPoint& start, const NormPoint& end);

    // MARK: Mask terms

    // The operands that take part: all of them, as the list never holds more than eight.
    const std::vector<MaskOperand>& effectiveMaskOperands() const { return maskOperands.items(); }
    // The primary mask (no op), then one term per operand in order: 1 to 9 terms.
    std::vector<MaskTerm> maskTerms() const;
    std::vector<MaskSpec> allMaskSpecs() const;
    // The subject masks among the terms, in term order, duplicates kept.
    std::vector<SubjectMask> subjectMaskSpecs() const;
    // Index 0 replaces the primary mask; index i ≥ 1 replaces operand i − 1's spec
    // (keeping its id and op). Any other index changes nothing.
    void setTermSpec(std::ptrdiff_t index, MaskSpec spec);
    // Appends and answers true below the cap; a full list is left as it is (false).
    bool addMaskOperand(MaskOperand operand);

    // MARK: Vision routes

    // Each term's route in term order, every route once, at its first occurrence.
    std::vector<VisionMaskRoute> visionRasterFoci(const SubjectRenderFocus& renderFocus) const;
    // renderFocus of each subject mask spec in order, duplicates dropped (an absent focus
    // is one value).
    std::vector<std::optional<NormPoint>> subjectTermFoci(const SubjectRenderFocus& renderFocus) const;

    // MARK: JSON

    // {"id", "name", "mask", "adjustment", "rangeMask", "maskOperands"}, always all six.
    Json toJson() const;
    // Fails when `v` is not an object, "mask" is missing or fails, "adjustment" or
    // "rangeMask" is present but fails (null included), or "maskOperands" is present but
    // not an array. A bad or missing id becomes a fresh UUID and a bad or missing name
    // "Mask", uncounted. Counts: the mask's and the adjustment's counters, dropped
    // operands, every surviving operand's counter, and operands cut beyond eight.
    static Decoded<LocalAdjustment> fromJson(const Json& v);
};

} // namespace vesk
