// Selection through the editor: steps, Ctrl-clicks, Shift-clicks, select all, the
// re-anchoring after a filter change, and a folder whose photos are all filtered out.

#include <algorithm>

#include "Editor/State/EditorStateTestSupport.h"

namespace vesk::test {
namespace {

class EditorStateSelection : public EditorFixture {
protected:
    // Six photos; the ones listed in `rejects` carry a reject rating.
    void openSix(const std::vector<int>& rejects = {}) {
        folder = makeFolder("shoot", 6);
        for (int r : rejects) dir.write("shoot/IMG_" + std::to_string(r) + ".xmp", xmpWithRating(-1));
        openFolder(folder);
    }
    fs::path p(int i) const { return photo(folder, i); }
    // The multi-selection as photo numbers, sorted.
    std::vector<int> multi() const {
        std::vector<int> out;
        for (const auto& url : editor->sessionLibrary().multiSelection()) {
            const std::string stem = url.stem().string();
            out.push_back(std::stoi(stem.substr(4)));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    int edited() const { return std::stoi(editor->sessionLibrary().selectedURL()->stem().string().substr(4)); }

    fs::path folder;
};

TEST_F(EditorStateSelection, StepsStayInsideTheVisiblePhotos) {
    openSix();
    struct Case {
        const char* name;
        int start;
        int delta;
        int expected;
    };
    const Case cases[] = {
        {"next", 1, 1, 2},
        {"previous", 3, -1, 2},
        {"next at the end", 6, 1, 6},
        {"previous at the start", 1, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor->select(p(c.start));
        editor->selectAllShown();
        if (c.delta > 0)
            editor->selectNext();
        else
            editor->selectPrevious();
        EXPECT_EQ(edited(), c.expected);
        EXPECT_EQ(multi(), std::vector<int>{c.expected}); // a step collapses the multi-selection
    }
    // Out-of-range indexes do nothing.
    editor->select(std::int64_t{6});
    editor->select(std::int64_t{-1});
    EXPECT_EQ(edited(), 1);
}

TEST_F(EditorStateSelection, ASelectedPhotoHiddenByTheFilterStepsToTheEnds) {
    openSix({3});
    editor->setHideRejects(false);
    editor->select(p(3));
    editor->setHideRejects(true); // the edited reject is hidden: the first visible photo
    EXPECT_EQ(edited(), 1);
    editor->setHideRejects(false);
    editor->select(p(3));
    editor->setHideRejects(true);
    editor->select(p(3)); // select by URL works on hidden photos too
    editor->selectNext();
    EXPECT_EQ(edited(), 1);
    editor->select(p(3));
    editor->selectPrevious();
    EXPECT_EQ(edited(), 6);
}

TEST_F(EditorStateSelection, CtrlClickTogglesAndAlwaysEditsTheClickedPhoto) {
    openSix();
    editor->select(p(2));
    editor->commandClick(p(4));
    EXPECT_EQ(multi(), (std::vector<int>{2, 4}));
    EXPECT_EQ(edited(), 4);
    editor->commandClick(p(2)); // leaves the set but becomes the edited photo
    EXPECT_EQ(multi(), (std::vector<int>{4}));
    EXPECT_EQ(edited(), 2);
    editor->commandClick(fs::path("/elsewhere/IMG_9.dng"));
    EXPECT_EQ(multi(), (std::vector<int>{4}));
}

TEST_F(EditorStateSelection, ShiftClickSelectsRangesFromTheAnchor) {
    openSix();
    struct Case {
        const char* name;
        int click;
        std::vector<int> expected;
    };
    editor->select(p(3)); // the anchor (visible position 2)
    const Case cases[] = {
        {"forward", 6, {3, 4, 5, 6}},
        {"backward from the same anchor", 1, {1, 2, 3}},
        {"on the anchor", 3, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor->shiftClick(p(c.click));
        EXPECT_EQ(multi(), c.expected);
        EXPECT_EQ(edited(), c.click);
    }
}

TEST_F(EditorStateSelection, SelectAllShownAndClear) {
    openSix({2});
    editor->select(p(4));
    editor->selectAllShown();
    EXPECT_EQ(multi(), (std::vector<int>{1, 3, 4, 5, 6}));
    EXPECT_EQ(edited(), 4);
    EXPECT_EQ(editor->sessionLibrary().effectiveSelection().size(), 5u);
    editor->clearMultiSelection();
    EXPECT_EQ(multi(), (std::vector<int>{4}));
}

TEST_F(EditorStateSelection, FilterChangeReanchorsAndKeepsOnlyVisiblePhotosSelected) {
    openSix({2, 5});
    editor->setHideRejects(false);
    editor->select(p(2));
    editor->shiftClick(p(5)); // 2..5 selected, photo 5 edited
    EXPECT_EQ(multi(), (std::vector<int>{2, 3, 4, 5}));
    editor->setHideRejects(true);
    EXPECT_EQ(edited(), 1);                    // the edited reject was hidden
    EXPECT_EQ(multi(), (std::vector<int>{1})); // select() collapsed the trimmed set
}

TEST_F(EditorStateSelection, AFolderWhosePhotosAreAllFilteredOutEditsTheHiddenFirstPhoto) {
    openSix({1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(editor->sessionLibrary().visibleImages().empty());
    ASSERT_TRUE(editor->sessionLibrary().selectedURL());
    EXPECT_EQ(edited(), 1);
    EXPECT_EQ(*editor->session().mountedURL(), p(1));
    // A filter change with nothing visible leaves the hidden photo edited.
    editor->setKeepersOnly(true);
    EXPECT_EQ(edited(), 1);
    // Stepping has nowhere to go.
    editor->selectNext();
    EXPECT_EQ(edited(), 1);
}

} // namespace
} // namespace vesk::test
