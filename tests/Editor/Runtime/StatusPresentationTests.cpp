/*
 * A table-driven test of two free functions: presentedEditorStatus chooses the status-bar text
 * from the selected photo, its decode status and the posted message, and
 * selectedImageDecodeFailureMessage gives the failure text only when the selected photo itself
 * failed to decode. The rows fix the precedence. With nothing selected, the message or "Ready" is
 * shown. While decoding, with no decode state, or with a status for another photo, "Developing…"
 * is shown. A failure of the selected photo wins over any message, and a ready state shows the
 * message or "Ready".
 */
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Editor/Runtime/StatusPresentation.h"

namespace vesk {
namespace {

using Kind = DecodeStatus::Kind;
using Path = std::filesystem::path;

TEST(StatusPresentation, OrderOfPrecedence) {
    const Path one = "/photos/IMG_1.CR3";
    const Path two = "/photos/IMG_2.CR3";
    struct Case {
        const char* name;
        std::optional<Path> selected;
        DecodeStatus decode;
        std::optional<std::string> message;
        std::string shown;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {"nothing selected, no text", std::nullopt, {}, std::nullopt, "Ready", std::nullopt},
        {"nothing selected, text", std::nullopt, {Kind::failed, one}, "Saved", "Saved", std::nullopt},
        {"decoding hides text", one, {Kind::decoding, one}, "Saved", "Developing\u2026", std::nullopt},
        {"ready shows text", one, {Kind::ready, one}, "Saved", "Saved", std::nullopt},
        {"ready, no text", one, {Kind::ready, one}, std::nullopt, "Ready", std::nullopt},
        {"failed wins over text",
         one,
         {Kind::failed, one},
         "Saved",
         "Couldn't decode IMG_1.CR3",
         "Couldn't decode IMG_1.CR3"},
        {"ready for another photo", one, {Kind::ready, two}, "Saved", "Developing\u2026", std::nullopt},
        {"failed for another photo", one, {Kind::failed, two}, std::nullopt, "Developing\u2026", std::nullopt},
        {"no decode state", one, {Kind::none, {}}, "Saved", "Developing\u2026", std::nullopt},
    };
    for (const Case& c : cases) {
        // The row name is streamed so that a failure names the case.
        EXPECT_EQ(presentedEditorStatus(c.selected, c.decode, c.message), c.shown) << c.name;
        EXPECT_EQ(selectedImageDecodeFailureMessage(c.selected, c.decode), c.failure) << c.name;
    }
}

} // namespace
} // namespace vesk
