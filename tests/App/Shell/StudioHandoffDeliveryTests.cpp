#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "App/Shell/FakeEditorHost.h"
#include "App/Shell/StudioHandoffService.h"

namespace vesk {
namespace {

std::vector<std::filesystem::path> handoffPhotoList(std::size_t count) {
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < count; ++i) files.emplace_back("/p/" + std::to_string(i) + ".jpg");
    return files;
}

// A delivered request opens at most as many photos as a drop takes, in order, and says
// so in the status line once the list is adopted (after the open's own status); a
// request within the cap opens whole, with no word.
TEST(StudioHandoffDelivery, ARequestIsCutLikeADrop) {
    struct Case {
        const char* name;
        std::size_t count;
        std::optional<std::string> select;
        std::size_t opened;
        std::optional<std::string> selected; // as handed to the editor
        HandoffAdoptionResult result = HandoffAdoptionResult::adopted;
    };
    const std::vector<Case> cases = {
        {"within the cap", 1000, "/p/999.jpg", 1000, "/p/999.jpg"},
        {"one over", 1001, "/p/3.jpg", 1000, "/p/3.jpg"},
        {"a hundred thousand", 100000, "/p/999.jpg", 1000, "/p/999.jpg"},
        {"a selection beyond the cap is dropped", 100000, "/p/1000.jpg", 1000, std::nullopt},
        {"superseded before it showed", 100000, std::nullopt, 1000, std::nullopt, HandoffAdoptionResult::superseded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeEditorHost editor;
        StudioHandoff::Request request{handoffPhotoList(c.count),
                                       c.select ? std::optional<std::filesystem::path>(*c.select) : std::nullopt};
        std::vector<HandoffAdoptionResult> answers;
        StudioHandoffService::openDelivered(editor, request, [&](HandoffAdoptionResult r) { answers.push_back(r); });

        ASSERT_EQ(editor.calls.size(), 1u);
        std::string expected = "openFiles";
        for (const auto& f : handoffPhotoList(c.opened)) expected += " " + f.string();
        EXPECT_EQ(editor.calls[0], expected + " select " + c.selected.value_or("-"));
        EXPECT_TRUE(answers.empty());
        ASSERT_EQ(editor.adoptions.size(), 1u);
        editor.adoptions[0](c.result);
        EXPECT_EQ(answers, std::vector<HandoffAdoptionResult>{c.result});
        if (c.count > 1000 && c.result == HandoffAdoptionResult::adopted) {
            ASSERT_EQ(editor.calls.size(), 2u);
            EXPECT_EQ(editor.calls[1], "status Took the first 1000 of " + std::to_string(c.count) +
                                           " items handed over \u2014 at most 1000 at a time.");
        } else {
            EXPECT_EQ(editor.calls.size(), 1u);
        }
    }
}

} // namespace
} // namespace vesk
