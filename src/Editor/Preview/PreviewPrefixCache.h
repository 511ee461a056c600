#pragma once
// Decides the preview's prefix boundary: how many leading locals the develop engine may
// keep as one cached intermediate. While the user drags a slider of local k, locals
// 0..<k do not change, so their result can be reused.
//
// Conservative by rule: a boundary is returned only when the candidate prefix holds at
// least four active locals, all its vision rasters are ready, Show Before is off, and
// exactly the same key was seen in the previous build too. The key holds everything
// that determines the cached image: the adopted base generation and file, the global
// adjustments, the RAW noise-reduction switches, the LUT (path, amount and the file's
// identity), each prefix local's identifier, adjustment, mask terms and range mask,
// and the subject-mask tokens of the prefix. The coordinator also keeps the prefix's
// graph itself while the key stays the same (keyGeneration).
//
// Main thread; one instance per coordinator.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Editor/Preview/LutFileIdentity.h"
#include "Editor/Preview/MaskRasterStore.h"
#include "Editor/Preview/PreviewTypes.h"
#include "Engine/MaskRender/SubjectMasks.h"
#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

struct PrefixLocalKey {
    std::string id;
    GlobalAdjustments adjustment;
    std::vector<MaskTerm> terms;
    RangeMaskSpec rangeMask;
    friend bool operator==(const PrefixLocalKey&, const PrefixLocalKey&) = default;
};

struct PrefixCacheKey {
    long long adoptedBaseGeneration = 0;
    std::optional<FileURL> baseURL;
    bool showBefore = false; // always false in a stored key
    GlobalAdjustments global;
    bool rawLumaNR = false;
    bool rawColorNR = false;
    std::optional<std::string> lutPath;
    std::optional<double> lutAmount;
    std::optional<LutFileIdentity> lutIdentity;
    std::vector<PrefixLocalKey> prefixLocals;
    std::vector<std::string> subjectKeys;
    int boundary = 0;
    friend bool operator==(const PrefixCacheKey&, const PrefixCacheKey&) = default;
};

class PreviewPrefixCache {
public:
    using LutProbe = std::function<LutFileIdentity(const std::string& path)>;

    explicit PreviewPrefixCache(LutProbe probe = &LutFileIdentity::of) : probe_(std::move(probe)) {}

    // One decision per preview build. `recipe` is the recipe the build develops.
    std::optional<int> decide(const EditRecipe& recipe, bool showBefore, long long adoptedBaseGeneration,
                              const std::optional<FileURL>& baseURL, const SubjectMasks& subjectMasks,
                              const SubjectTokens& subjectTokens);

    // Forgets everything (every base decode does this).
    void reset();

    const std::vector<LocalAdjustment>& lastLocals() const { return lastLocals_; }
    const std::optional<PrefixCacheKey>& lastKey() const { return lastKey_; }
    int stableBuilds() const { return stableBuilds_; }
    // Changes whenever a build's key differs from the one before it (or there was none),
    // so that two builds with the same value had equal keys in every build between them.
    long long keyGeneration() const { return keyGeneration_; }

private:
    LutProbe probe_;
    std::vector<LocalAdjustment> lastLocals_;
    std::optional<PrefixCacheKey> lastKey_;
    int stableBuilds_ = 0;
    long long keyGeneration_ = 0;
};

} // namespace vesk
