/*
 * Tests vision mask routes and the recipe helpers that use them. A route names the person, subject
 * or face mask, the first two with an optional focus point. Its cache token is the text form of
 * the route, and equality compares decode loss counters that the hash ignores. wantedSubjectFoci
 * collects, in order of first appearance, the routes of a recipe's active locals and of an overlay
 * local. prefixSubjectCacheKeys turns a run of locals into cache keys and reports whether any
 * route lacked a raster or a token.
 */
#include <gtest/gtest.h>

#include <unordered_map>

#include "Engine/Recipe/RecipeVisionRoutes.h"
#include "Engine/Recipe/VisionMaskRoute.h"
#include "Platform/Foundation/Uuid.h"

using namespace vesk;

// A subject without focus is "all", and a subject focus is written bare as "x,y". Numbers take
// their shortest round-trip form: -0.0 as 0, 0.1 + 0.2 in full, and 1e-7 in exponent form.
TEST(VisionMaskRoute, CacheTokens) {
    struct Case {
        VisionMaskRoute route;
        const char* token;
    };
    for (const Case& c : {
             Case{VisionMaskRoute::person(), "person"},
             Case{VisionMaskRoute::person(NormPoint(0.25, 0.5)), "person:0.25,0.5"},
             Case{VisionMaskRoute::subject(), "all"},
             Case{VisionMaskRoute::subject(NormPoint(0.2, 0.3)), "0.2,0.3"},
             Case{VisionMaskRoute::subject(NormPoint(-0.0, 1)), "0,1"},
             Case{VisionMaskRoute::subject(NormPoint(0.1 + 0.2, 1e-7)), "0.30000000000000004,1e-07"},
             Case{VisionMaskRoute::face(), "face"},
         }) {
        EXPECT_EQ(c.route.cacheToken(), c.token);
    }
}

TEST(VisionMaskRoute, EqualityIncludesCountersHashingDoesNot) {
    NormPoint p(0.4, 0.6);
    NormPoint counted = p;
    counted.decodeLossCount = 2;
    VisionMaskRoute a = VisionMaskRoute::subject(p);
    VisionMaskRoute b = VisionMaskRoute::subject(counted);
    EXPECT_NE(a, b);
    // Equal routes must hash alike. Routes that differ only in counters may share a hash, which
    // the map still tells apart through equality.
    EXPECT_EQ(std::hash<VisionMaskRoute>{}(a), std::hash<VisionMaskRoute>{}(b));

    // -0.0 equals 0 as a double, and the hash agrees.
    EXPECT_EQ(VisionMaskRoute::subject(NormPoint(0, 0.5)), VisionMaskRoute::subject(NormPoint(-0.0, 0.5)));
    EXPECT_EQ(std::hash<VisionMaskRoute>{}(VisionMaskRoute::subject(NormPoint(0, 0.5))),
              std::hash<VisionMaskRoute>{}(VisionMaskRoute::subject(NormPoint(-0.0, 0.5))));

    struct Pair {
        VisionMaskRoute x, y;
        bool equal;
    };
    for (const Pair& c : {Pair{VisionMaskRoute::subject(), VisionMaskRoute::subject(), true},
                          Pair{VisionMaskRoute::subject(), VisionMaskRoute::person(), false},
                          Pair{VisionMaskRoute::subject(), VisionMaskRoute::subject(p), false},
                          Pair{VisionMaskRoute::person(p), VisionMaskRoute::subject(p), false},
                          Pair{VisionMaskRoute::face(), VisionMaskRoute::face(), true}}) {
        EXPECT_EQ(c.x == c.y, c.equal) << c.x.cacheToken() << " vs " << c.y.cacheToken();
    }

    std::unordered_map<VisionMaskRoute, std::string> tokens;
    for (const auto& r : {VisionMaskRoute::subject(), VisionMaskRoute::subject(p), VisionMaskRoute::person(),
                          VisionMaskRoute::person(p), VisionMaskRoute::face(), VisionMaskRoute::subject(p)}) {
        tokens[r] = r.cacheToken();
    }
    // Six insertions give five keys, because subject(p) appears twice.
    EXPECT_EQ(tokens.size(), 5u);
}

namespace {

// An active local has a nonzero exposure. An untouched adjustment is what the cases below treat as
// inactive.
LocalAdjustment subjectLocal(std::optional<NormPoint> focus, bool active) {
    SubjectMask mask;
    mask.focusPoint = focus;
    LocalAdjustment local(makeUuidString(), "S", mask);
    if (active) local.adjustment.exposureEV = 0.5;
    return local;
}

EditRecipe recipeOf(std::vector<LocalAdjustment> locals, std::int64_t schemaVersion) {
    EditRecipe recipe;
    recipe.locals = std::move(locals);
    recipe.schemaVersion = schemaVersion;
    return recipe;
}

} // namespace

// Inactive locals add routes only when they are the overlay, and an overlay index out of range or
// negative adds nothing.
TEST(RecipeVisionRoutes, WantedRoutesOfActiveLocalsAndTheOverlay) {
    NormPoint a(0.2, 0.3), b(0.8, 0.8);
    using Routes = std::vector<VisionMaskRoute>;
    LocalAdjustment faceAndSubject = subjectLocal(b, true);
    // This local wants its own subject route and also the face route through the united face
    // operand.
    faceAndSubject.maskOperands.push_back(MaskOperand(makeUuidString(), FaceMask(), MaskOp::union_));
    struct Case {
        const char* name;
        EditRecipe recipe;
        std::optional<std::ptrdiff_t> overlay;
        Routes wanted;
    };
    // In version 1 every subject mask takes the focus of the first active local, here none, which
    // gives subject() even for the inactive overlay. From version 2 on, each local keeps its own
    // focus. Duplicates are kept only at their first appearance.
    for (const Case& c : std::vector<Case>{
             {"inactive only", recipeOf({subjectLocal(std::nullopt, false)}, 2), std::nullopt, {}},
             {"inactive with overlay",
              recipeOf({subjectLocal(std::nullopt, false)}, 2),
              0,
              {VisionMaskRoute::subject()}},
             {"overlay out of range", recipeOf({subjectLocal(a, false)}, 2), 1, {}},
             {"negative overlay", recipeOf({subjectLocal(a, false)}, 2), -1, {}},
             {"version 1 shares the first focus",
              recipeOf({subjectLocal(a, true), subjectLocal(b, true)}, 1),
              std::nullopt,
              {VisionMaskRoute::subject(a)}},
             {"version 2 keeps each focus",
              recipeOf({subjectLocal(a, true), subjectLocal(b, true)}, 2),
              std::nullopt,
              {VisionMaskRoute::subject(a), VisionMaskRoute::subject(b)}},
             {"version 7 behaves as 2",
              recipeOf({subjectLocal(a, true), subjectLocal(b, true)}, 7),
              std::nullopt,
              {VisionMaskRoute::subject(a), VisionMaskRoute::subject(b)}},
             {"version 1 skips inactive for the shared focus",
              recipeOf({subjectLocal(a, false), subjectLocal(std::nullopt, true), subjectLocal(b, true)}, 1),
              0,
              {VisionMaskRoute::subject()}},
             {"dedup across locals in first-appearance order",
              recipeOf({faceAndSubject, subjectLocal(a, true), subjectLocal(b, true)}, 2),
              std::nullopt,
              {VisionMaskRoute::subject(b), VisionMaskRoute::face(), VisionMaskRoute::subject(a)}},
         }) {
        EXPECT_EQ(wantedSubjectFoci(c.recipe, c.overlay), c.wanted) << c.name;
    }
}

TEST(RecipeVisionRoutes, PrefixCacheKeys) {
    NormPoint a(0.2, 0.3);
    LocalAdjustment withFace = subjectLocal(a, true);
    withFace.maskOperands.push_back(MaskOperand(makeUuidString(), FaceMask(), MaskOp::subtract));
    EditRecipe recipe = recipeOf({subjectLocal(a, true), subjectLocal(std::nullopt, false), withFace}, 2);
    const std::unordered_map<VisionMaskRoute, std::string> tokens = {
        {VisionMaskRoute::subject(a), VisionMaskRoute::subject(a).cacheToken()},
        {VisionMaskRoute::face(), "face"},
    };
    // The predicate says which routes have a raster, and noFace rejects the face route.
    auto all = [](const VisionMaskRoute&) { return true; };
    auto noFace = [](const VisionMaskRoute& r) { return r.kind != VisionMaskRoute::Kind::face; };
    using Keys = std::vector<std::string>;
    std::span<const LocalAdjustment> locals(recipe.locals);

    auto full = prefixSubjectCacheKeys(recipe, locals, all, tokens);
    // Local 0 gives the subject key, the inactive local 1 gives none, and local 2 gives its
    // subject key and its face key.
    EXPECT_EQ(full.keys, (Keys{"0.2,0.3", "0.2,0.3", "face"})); // once per active local using the route
    EXPECT_FALSE(full.notReady);

    auto missingRaster = prefixSubjectCacheKeys(recipe, locals, noFace, tokens);
    EXPECT_EQ(missingRaster.keys, (Keys{"0.2,0.3", "0.2,0.3"}));
    // The face key is left out and the result is marked not ready.
    EXPECT_TRUE(missingRaster.notReady);

    auto missingToken = prefixSubjectCacheKeys(recipe, locals, all, {{VisionMaskRoute::face(), "face"}});
    EXPECT_EQ(missingToken.keys, (Keys{"face"}));
    // A route with no token is also left out and marks the result not ready.
    EXPECT_TRUE(missingToken.notReady);

    // A prefix of the locals is keyed alone, so the face local beyond it plays no part.
    auto firstTwo = prefixSubjectCacheKeys(recipe, locals.first(2), all, tokens);
    EXPECT_EQ(firstTwo.keys, (Keys{"0.2,0.3"}));
    EXPECT_FALSE(firstTwo.notReady);

    auto empty = prefixSubjectCacheKeys(recipe, locals.first(0), noFace, {});
    EXPECT_TRUE(empty.keys.empty());
    // With no locals there is nothing to find missing, so the result is ready.
    EXPECT_FALSE(empty.notReady);
}
