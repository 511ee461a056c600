#pragma once
// The sixteen sections of a recipe that Sync Settings can copy, as bits of an integer.
// The integer is also what the preference "Vesk.syncSections" stores, so bits above the
// sixteen sections are kept as they are (a newer build may know more sections); the
// merge ignores them.

#include <cstdint>
#include <initializer_list>

namespace vesk {

struct RecipeSyncPlan;

struct RecipeSyncSections {
    std::int64_t rawValue = 0;

    constexpr RecipeSyncSections() = default;
    // From the stored integer, unchanged.
    constexpr RecipeSyncSections(std::int64_t raw) : rawValue(raw) {} // NOLINT(google-explicit-constructor)
    constexpr RecipeSyncSections(std::initializer_list<RecipeSyncSections> members) {
        for (auto m : members) rawValue |= m.rawValue;
    }

    // The sections, in the order the sheet lists them.
    static const RecipeSyncSections tone, color, hsl, curve, colorGrade, lut, detail, denoise, effects, lens, upscale,
        deblur, rawParams, crop, masks, spots;
    // Every section.
    static const RecipeSyncSections all;
    // The default choice: everything but crop, masks, deblur and spots.
    static const RecipeSyncSections developLook;
    // What counts as the look for a preset's strength: everything but crop, upscale,
    // deblur and spots.
    static const RecipeSyncSections strengthLookSurface;

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(RecipeSyncSections other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool intersects(RecipeSyncSections other) const { return (rawValue & other.rawValue) != 0; }
    constexpr RecipeSyncSections unionWith(RecipeSyncSections other) const { return rawValue | other.rawValue; }
    constexpr RecipeSyncSections intersection(RecipeSyncSections other) const { return rawValue & other.rawValue; }
    constexpr RecipeSyncSections subtracting(RecipeSyncSections other) const { return rawValue & ~other.rawValue; }
    constexpr void insert(RecipeSyncSections other) { rawValue |= other.rawValue; }
    constexpr void remove(RecipeSyncSections other) { rawValue &= ~other.rawValue; }

    friend constexpr RecipeSyncSections operator|(RecipeSyncSections a, RecipeSyncSections b) { return a.unionWith(b); }
    friend constexpr RecipeSyncSections operator&(RecipeSyncSections a, RecipeSyncSections b) {
        return a.intersection(b);
    }
    friend constexpr RecipeSyncSections operator-(RecipeSyncSections a, RecipeSyncSections b) {
        return a.subtracting(b);
    }
    friend constexpr bool operator==(const RecipeSyncSections&, const RecipeSyncSections&) = default;

    // The plan for a source photo: without a RAW source the `rawParams` section is
    // dropped and no RAW-only fields travel with the other sections.
    RecipeSyncPlan normalizedForSync(bool sourceIsRaw) const;
};

inline constexpr RecipeSyncSections RecipeSyncSections::tone(std::int64_t{0x1});
inline constexpr RecipeSyncSections RecipeSyncSections::color(std::int64_t{0x2});
inline constexpr RecipeSyncSections RecipeSyncSections::hsl(std::int64_t{0x4});
inline constexpr RecipeSyncSections RecipeSyncSections::curve(std::int64_t{0x8});
inline constexpr RecipeSyncSections RecipeSyncSections::colorGrade(std::int64_t{0x4000});
inline constexpr RecipeSyncSections RecipeSyncSections::lut(std::int64_t{0x1000});
inline constexpr RecipeSyncSections RecipeSyncSections::detail(std::int64_t{0x10});
inline constexpr RecipeSyncSections RecipeSyncSections::denoise(std::int64_t{0x20});
inline constexpr RecipeSyncSections RecipeSyncSections::effects(std::int64_t{0x40});
inline constexpr RecipeSyncSections RecipeSyncSections::lens(std::int64_t{0x80});
inline constexpr RecipeSyncSections RecipeSyncSections::upscale(std::int64_t{0x400});
inline constexpr RecipeSyncSections RecipeSyncSections::deblur(std::int64_t{0x2000});
inline constexpr RecipeSyncSections RecipeSyncSections::rawParams(std::int64_t{0x800});
inline constexpr RecipeSyncSections RecipeSyncSections::crop(std::int64_t{0x100});
inline constexpr RecipeSyncSections RecipeSyncSections::masks(std::int64_t{0x200});
inline constexpr RecipeSyncSections RecipeSyncSections::spots(std::int64_t{0x8000});
inline constexpr RecipeSyncSections RecipeSyncSections::all(std::int64_t{0xFFFF});
inline constexpr RecipeSyncSections RecipeSyncSections::developLook(std::int64_t{0x5CFF});
inline constexpr RecipeSyncSections RecipeSyncSections::strengthLookSurface(std::int64_t{0x5AFF});

// What one sync copies: the sections and whether the RAW-only fields of `denoise`,
// `lens` and `rawParams` travel too.
struct RecipeSyncPlan {
    RecipeSyncSections sections;
    bool copiesRawCouplings = false;
    friend bool operator==(const RecipeSyncPlan&, const RecipeSyncPlan&) = default;
};

inline RecipeSyncPlan RecipeSyncSections::normalizedForSync(bool sourceIsRaw) const {
    if (sourceIsRaw) return {*this, true};
    return {subtracting(rawParams), false};
}

} // namespace vesk
