/*
 * Checks the cache that keeps full-resolution subject masks for one photo at a time. A "no mask"
 * result is stored as a present entry, unlike a route that was never stored. Here the cache holds
 * 16 routes, and evicts them in the order they were first inserted. Handing it a non-empty set of
 * masks for another URL replaces the cached photo. An empty set for another URL changes nothing.
 */
#include <gtest/gtest.h>

#include "Editor/Tiles/FullResSubjectMaskCache.h"
#include "Editor/Tiles/TileFakes.h"

namespace vesk {
namespace {

// Each i moves the subject's focus point along x, so each i gives a distinct route.
VisionMaskRoute route(int i) { return VisionMaskRoute::subject(NormPoint(i * 0.01, 0.5)); }

TEST(FullResSubjectMaskCache, EvictsInOrderOfFirstInsertion) {
    FullResSubjectMaskCache cache;
    const FileURL url = "/photos/a.dng";
    // Sixteen routes, all stored as a present "no mask".
    for (int i = 0; i < 16; ++i) cache.adopt({{route(i), std::nullopt}}, url);
    // Replacing a route's mask does not move it back.
    cache.adopt({{route(0), test::imageOfExtent(0, 0, 4, 4)}}, url);
    EXPECT_EQ(cache.order().size(), 16u);
    EXPECT_TRUE(cache.masks().at(route(0)).has_value());

    // The seventeenth route evicts route(0). Its mask was replaced after the first fill, but its
    // place in the order still comes from its first insertion.
    cache.adopt({{route(16), std::nullopt}}, url);
    EXPECT_EQ(cache.order().size(), 16u);
    EXPECT_FALSE(cache.masks().contains(route(0)));
    EXPECT_EQ(cache.order().front(), route(1));
    EXPECT_EQ(cache.order().back(), route(16));
}

TEST(FullResSubjectMaskCache, OnePhotoAtATime) {
    FullResSubjectMaskCache cache;
    cache.adopt({{route(1), std::nullopt}, {route(2), test::imageOfExtent(0, 0, 4, 4)}}, "/a.dng");

    cache.adopt({}, "/b.dng"); // an empty dictionary changes nothing
    EXPECT_EQ(cache.url(), FileURL("/a.dng"));
    EXPECT_EQ(cache.masks().size(), 2u);

    // masksFor answers only the routes it holds for that URL, so route(3) is absent from the
    // result.
    auto held = cache.masksFor("/a.dng", {route(1), route(3), route(2)});
    ASSERT_EQ(held.size(), 2u);
    EXPECT_FALSE(held.at(route(1)).has_value()); // a present "no mask"
    EXPECT_TRUE(held.at(route(2)).has_value());
    EXPECT_TRUE(cache.masksFor("/b.dng", {route(1)}).empty());

    cache.adopt({{route(3), std::nullopt}}, "/b.dng");
    EXPECT_EQ(cache.url(), FileURL("/b.dng"));
    EXPECT_EQ(cache.order(), std::vector<VisionMaskRoute>{route(3)});

    cache.clear();
    EXPECT_FALSE(cache.url());
    EXPECT_TRUE(cache.masks().empty());
}

} // namespace
} // namespace vesk
