// The prepared write context's JSON form: round trips, and every way a stored form is
// refused.

#include <gtest/gtest.h>

#include "Editor/MCP/PreparedWriteContext.h"
#include "Engine/Library/PathKeys.h"

namespace vesk::editor_mcp {
namespace {

// The mask ID written by the local-adjustment contexts below. The decoding table also feeds the
// same UUID in lower case.
const std::string kMaskUUID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// The baseline context: revision 7, a photo target and mask writes off. Every decoding row starts
// from its JSON form, so an accepted row with an unchanged revision expects 7.
PreparedWriteContext photoContext() {
    return {"set_adjustment", "/Photos/IMG_0042.CR3", 7, PreparedWriteContext::Target::photo(), false};
}

// Encoding with `value()` and decoding with `decode()` must give an equal context. The cases cover
// revision 0 and UINT64_MAX, a space and a non-ASCII letter in the path, and bytes that are not
// UTF-8.
TEST(PreparedWriteContextCodec, RoundTrips) {
    const std::vector<PreparedWriteContext> contexts = {
        photoContext(),
        {"add_mask", "/Photos/a b/ü%.dng", 0, PreparedWriteContext::Target::photo(), true},
        {"remove_mask", "/x/y.dng", UINT64_MAX, PreparedWriteContext::Target::localAdjustment(kMaskUUID), true},
        // A name that is not UTF-8 comes back byte for byte.
        {"undo", std::filesystem::path(std::string("/x/\xff\xfe.dng")), 1, PreparedWriteContext::Target::photo(),
         false},
    };
    for (const PreparedWriteContext& context : contexts) {
        const json::Value v = context.value();
        auto back = PreparedWriteContext::decode(v);
        ASSERT_TRUE(back) << v.dump();
        EXPECT_EQ(*back, context);
        // Checks the path again through `samePath`, on top of the equality above.
        EXPECT_TRUE(samePath(back->rawURL, context.rawURL));
    }
    const json::Value max = contexts[2].value();
    // The revision travels as a decimal string rather than a JSON number, so the full 64-bit range
    // survives. UINT64_MAX comes out as twenty digits.
    EXPECT_EQ(max["photoRevision"], "18446744073709551615");
    EXPECT_EQ(max["target"], "local-adjustment");
    EXPECT_EQ(max["maskID"], kMaskUUID);
    EXPECT_EQ(max["maskWritesAllowed"], true);
    // The path becomes a percent-encoded file URL: the space becomes %20, the ü becomes its two
    // UTF-8 bytes, and the % becomes %25.
    EXPECT_EQ(contexts[1].value()["photoURL"], "file:///Photos/a%20b/%C3%BC%25.dng");
    // Optional members are left out entirely when they have nothing to say: no consent flag when
    // it is false, and no maskID for a photo target.
    EXPECT_FALSE(photoContext().value().contains("maskWritesAllowed"));
    EXPECT_FALSE(photoContext().value().contains("maskID"));
}

// Each row edits the baseline JSON and says whether decoding succeeds. Accepted rows give the
// revision they should produce. The version must be the integer 1, not 1.0 or "1". A revision may
// start with '+' or be "-0", but may not be negative, empty, padded or above 2^64-1. A photo
// target refuses any maskID, even null. Unknown members are ignored.
TEST(PreparedWriteContextCodec, DecodingTable) {
    struct Row {
        std::string name;
        std::function<void(json::Value&)> change;
        std::optional<std::uint64_t> revision; // nothing: refused
    };
    const std::vector<Row> rows = {
        {"unchanged", [](json::Value&) {}, 7},
        {"version 2", [](json::Value& v) { v["version"] = 2; }, std::nullopt},
        {"version 1.0", [](json::Value& v) { v["version"] = 1.0; }, std::nullopt},
        {"version \"1\"", [](json::Value& v) { v["version"] = "1"; }, std::nullopt},
        {"no version", [](json::Value& v) { v.erase("version"); }, std::nullopt},
        {"tool not a string", [](json::Value& v) { v["tool"] = 1; }, std::nullopt},
        {"web address", [](json::Value& v) { v["photoURL"] = "https://example.com/a.dng"; }, std::nullopt},
        {"file URL with a host", [](json::Value& v) { v["photoURL"] = "file://server/a.dng"; }, std::nullopt},
        {"localhost file URL", [](json::Value& v) { v["photoURL"] = "file://localhost/Photos/IMG_0042.CR3"; }, 7},
        {"bad escape", [](json::Value& v) { v["photoURL"] = "file:///a%2.dng"; }, std::nullopt},
        {"NUL byte", [](json::Value& v) { v["photoURL"] = "file:///a%00.dng"; }, std::nullopt},
        {"plain path", [](json::Value& v) { v["photoURL"] = "/Photos/IMG_0042.CR3"; }, std::nullopt},
        {"revision as number", [](json::Value& v) { v["photoRevision"] = 7; }, std::nullopt},
        {"revision +1", [](json::Value& v) { v["photoRevision"] = "+1"; }, 1},
        {"revision -0", [](json::Value& v) { v["photoRevision"] = "-0"; }, 0},
        {"revision -1", [](json::Value& v) { v["photoRevision"] = "-1"; }, std::nullopt},
        {"revision empty", [](json::Value& v) { v["photoRevision"] = ""; }, std::nullopt},
        {"revision +", [](json::Value& v) { v["photoRevision"] = "+"; }, std::nullopt},
        {"revision with a space", [](json::Value& v) { v["photoRevision"] = " 7"; }, std::nullopt},
        {"revision 2^64-1", [](json::Value& v) { v["photoRevision"] = "18446744073709551615"; }, UINT64_MAX},
        {"revision 2^64", [](json::Value& v) { v["photoRevision"] = "18446744073709551616"; }, std::nullopt},
        {"photo with a maskID", [](json::Value& v) { v["maskID"] = kMaskUUID; }, std::nullopt},
        {"photo with a null maskID", [](json::Value& v) { v["maskID"] = nullptr; }, std::nullopt},
        {"local without maskID", [](json::Value& v) { v["target"] = "local-adjustment"; }, std::nullopt},
        {"local with a malformed maskID",
         [](json::Value& v) {
             v["target"] = "local-adjustment";
             v["maskID"] = "not-a-uuid";
         },
         std::nullopt},
        {"local in lower case",
         [](json::Value& v) {
             v["target"] = "local-adjustment";
             v["maskID"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
         },
         7},
        {"unknown target", [](json::Value& v) { v["target"] = "Photo"; }, std::nullopt},
        {"non-Boolean consent", [](json::Value& v) { v["maskWritesAllowed"] = "true"; }, 7},
        {"other members", [](json::Value& v) { v["extra"] = 1; }, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh encoding of the baseline, so no row's change leaks into the
        // next.
        json::Value v = photoContext().value();
        row.change(v);
        auto decoded = PreparedWriteContext::decode(v);
        // Acceptance must match the row. ASSERT here means `*row.revision` below is only read when
        // the row has a value.
        ASSERT_EQ(decoded.has_value(), row.revision.has_value());
        if (decoded) {
            EXPECT_EQ(decoded->photoRevision, *row.revision);
            // False on every accepted row, including "non-Boolean consent". The string "true" is
            // ignored, not refused, and does not grant mask writes.
            EXPECT_FALSE(decoded->maskWritesAllowed);
        }
    }
    // `decode` takes an optional JSON value. Both nothing at all and a non-object are refused.
    EXPECT_FALSE(PreparedWriteContext::decode(std::nullopt));
    EXPECT_FALSE(PreparedWriteContext::decode(json::Value::array()));
    // A lower-case maskID is accepted, and the decoded target carries the same ID as the
    // upper-case constant.
    json::Value lower = photoContext().value();
    lower["target"] = "local-adjustment";
    lower["maskID"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    EXPECT_EQ(PreparedWriteContext::decode(lower)->target.maskID, kMaskUUID); // compared as UUIDs
}

} // namespace
} // namespace vesk::editor_mcp
