/*
 * Checks that SharedVector copies share one storage block until one of them is written, after
 * which only the writer holds its own copy. It also checks that EditRecipe copies share their
 * local adjustments and brush strokes this way. Equality compares contents, not storage.
 */
#include <gtest/gtest.h>

#include <string>

#include "Engine/Recipe/EditRecipe.h"
#include "Engine/Recipe/SharedVector.h"

namespace vesk {
namespace {

TEST(SharedVector, CopiesShareUntilOneChanges) {
    SharedVector<std::string> a{"x", "y"};
    SharedVector<std::string> b = a;
    EXPECT_TRUE(a.sharesStorageWith(b));
    EXPECT_EQ(a, b);
    b[1] = "z";
    EXPECT_FALSE(a.sharesStorageWith(b));
    EXPECT_EQ(a[1], "y");
    EXPECT_EQ(b[1], "z");

    // A position read from still-shared storage erases and inserts in the vector's own copy.
    SharedVector<std::string> c = a;
    // Erasing through a const iterator taken while c still shares a's storage must leave a
    // untouched, as the last check in this group confirms.
    c.erase(std::as_const(c).begin());
    EXPECT_EQ(c.items(), (std::vector<std::string>{"y"}));
    SharedVector<std::string> d = c;
    c.insert(std::as_const(c).begin(), "w");
    EXPECT_EQ(d.items(), (std::vector<std::string>{"y"}));
    EXPECT_EQ(c.items(), (std::vector<std::string>{"w", "y"}));
    EXPECT_EQ(a.items(), (std::vector<std::string>{"x", "y"}));

    SharedVector<std::string> empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty, SharedVector<std::string>(std::vector<std::string>{}));
    // Two default-constructed vectors compare equal, yet they report no shared storage.
    EXPECT_FALSE(empty.sharesStorageWith(SharedVector<std::string>()));
}

TEST(SharedVector, RecipeCopiesShareLayersAndStrokes) {
    EditRecipe r;
    BrushMask brush;
    brush.strokes.push_back(BrushStroke({NormPoint(0.1, 0.2)}, 0.1, 0.5));
    LocalAdjustment local = LocalAdjustment::newBrush();
    local.mask = MaskSpec(brush);
    r.locals.push_back(local);
    EditRecipe copy = r;
    EXPECT_TRUE(copy.locals.sharesStorageWith(r.locals));
    copy.locals[0].name = "renamed";
    EXPECT_EQ(r.locals[0].name, local.name);
    const auto& strokesBefore = std::get<BrushMask>(r.locals[0].mask.value).strokes;
    const auto& strokesAfter = std::get<BrushMask>(copy.locals[0].mask.value).strokes;
    // Renaming the copied layer detached the locals array, but the stroke list inside the layer is
    // itself a SharedVector and still shares storage.
    EXPECT_TRUE(strokesAfter.sharesStorageWith(strokesBefore));
    EXPECT_NE(copy, r);
    copy.locals[0].name = local.name;
    EXPECT_EQ(copy, r);
}

} // namespace
} // namespace vesk
