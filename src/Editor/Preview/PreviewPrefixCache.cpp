/*
 * Decides, build after build, whether the develop chain's prefix of the first locals may be
 * cached. decide compares the recipe's locals with those of the previous call to find the
 * unchanged prefix. It keys that prefix by everything that shapes its pixels, and answers the
 * boundary only once the same key has come twice in a row. reset forgets that history.
 */
#include "Editor/Preview/PreviewPrefixCache.h"

#include <algorithm>
#include <span>

#include "Engine/Recipe/RecipeVisionRoutes.h"

namespace vesk {

namespace {
// Fewer active locals than this in the prefix are cheaper to recompute than to cache.
constexpr int kMinActivePrefixLocals = 4;
} // namespace

void PreviewPrefixCache::reset() {
    lastLocals_.clear();
    lastKey_.reset();
    stableBuilds_ = 0;
}

std::optional<int> PreviewPrefixCache::decide(const EditRecipe& r, bool showBefore, long long adoptedBaseGeneration,
                                              const std::optional<FileURL>& baseURL, const SubjectMasks& sm,
                                              const SubjectTokens& subjectTokens) {
    const std::vector<LocalAdjustment>& locals = r.locals;
    auto result = [&]() -> std::optional<int> {
        auto forget = [&]() -> std::optional<int> {
            lastKey_.reset();
            stableBuilds_ = 0;
            return std::nullopt;
        };
        if (locals.size() != lastLocals_.size()) return forget();

        std::size_t n = locals.size();
        const auto mismatch = std::mismatch(locals.begin(), locals.end(), lastLocals_.begin());
        // The boundary is the first local that differs from the last call. When none differs, it
        // keeps the last key's boundary, or else covers all locals. Example: five locals with the
        // third edited give n = 2.
        if (mismatch.first != locals.end())
            n = static_cast<std::size_t>(mismatch.first - locals.begin());
        else if (lastKey_)
            n = static_cast<std::size_t>(lastKey_->boundary);
        // An edit to the first local leaves no prefix to cache.
        if (n < 1) return forget();

        const std::span<const LocalAdjustment> prefix(locals.data(), n);
        const auto active =
            std::count_if(prefix.begin(), prefix.end(), [](const LocalAdjustment& l) { return l.isActive(); });
        if (active < kMinActivePrefixLocals) return forget();

        const PrefixSubjectCacheKeys subject = prefixSubjectCacheKeys(
            r, prefix, [&sm](const VisionMaskRoute& route) { return sm.contains(route); }, subjectTokens);
        // With showBefore set, or a subject mask the prefix uses not ready, nothing is cached.
        if (showBefore || subject.notReady) return forget();

        PrefixCacheKey key;
        key.adoptedBaseGeneration = adoptedBaseGeneration;
        key.baseURL = baseURL;
        key.global = r.global;
        key.rawLumaNR = r.rawParams.luminanceNR > 0;
        key.rawColorNR = r.rawParams.colorNR > 0;
        if (r.lut) {
            key.lutPath = r.lut->path;
            key.lutAmount = r.lut->amount;
            // Without a probe the identity stays default, so the key holds only the LUT's path and
            // amount.
            key.lutIdentity = probe_ ? probe_(r.lut->path) : LutFileIdentity{};
        }
        key.prefixLocals.reserve(n);
        for (const LocalAdjustment& l : prefix)
            key.prefixLocals.push_back({l.id, l.adjustment, l.maskTerms(), l.rangeMask});
        key.subjectKeys = subject.keys;
        key.boundary = static_cast<int>(n);

        const bool sameKey = lastKey_ && *lastKey_ == key;
        // A new key bumps keyGeneration_ and restarts the count at 1. A prefix whose key changes
        // on every build is therefore never answered.
        if (!sameKey) ++keyGeneration_;
        const int stable = sameKey ? stableBuilds_ + 1 : 1;
        stableBuilds_ = stable;
        lastKey_ = std::move(key);
        return stable >= 2 ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
    }();
    // Stored on every path, the forgetting ones included, so the next call compares against this
    // build.
    lastLocals_ = locals;
    return result;
}

} // namespace vesk
