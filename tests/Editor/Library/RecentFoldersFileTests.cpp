/*
 * Checks the text form of the recent-folders list: encode writes a JSON array in a fixed layout,
 * and decode reads it back entry by entry, dropping any entry it cannot read while keeping the
 * rest. Paths that are not valid UTF-8 also travel as base64 bytes, so they come back byte for
 * byte. The date, UTF-8 and base64 helpers that the format relies on are checked on their own.
 * This includes dates outside what the nanosecond clock holds, which read as the earliest
 * representable time.
 */
#include <gtest/gtest.h>

#include "Editor/Library/RecentFoldersFile.h"
#include "Editor/Library/RecentFoldersStore.h"
#include "Editor/Library/RecentFoldersTestSupport.h"

using namespace vesk;
using namespace vesk::recentfolders;

namespace {

using vesk::test::at;

} // namespace

// The first entry has a bookmark and a time carrying 900 ms; the second has no bookmark and the
// epoch as its time.
TEST(RecentFoldersFile, ExactFormat) {
    std::vector<RecentFolderEntry> entries = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", std::string("/home/a/Shoot"), "/home/a/Shoot",
         at(1741944413) + std::chrono::milliseconds(900)},
        {"0A1B2C3D-0000-4000-8000-000000000001", std::nullopt, "/b", at(0)},
    };
    auto text = encode(entries);
    ASSERT_TRUE(text);
    // The expected text shows the layout: two-space indentation, keys in alphabetical order,
    // slashes written as \/, the bookmark as base64, whole-second UTC times, and no bookmarkData
    // key at all when the bookmark is absent.
    EXPECT_EQ(*text, "[\n"
                     "  {\n"
                     "    \"bookmarkData\": \"L2hvbWUvYS9TaG9vdA==\",\n"
                     "    \"id\": \"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\n"
                     "    \"lastKnownPath\": \"\\/home\\/a\\/Shoot\",\n"
                     "    \"lastOpened\": \"2025-03-14T09:26:53Z\"\n"
                     "  },\n"
                     "  {\n"
                     "    \"id\": \"0A1B2C3D-0000-4000-8000-000000000001\",\n"
                     "    \"lastKnownPath\": \"\\/b\",\n"
                     "    \"lastOpened\": \"1970-01-01T00:00:00Z\"\n"
                     "  }\n"
                     "]");
    auto back = decode(*text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].lastKnownPath, "/home/a/Shoot");
    EXPECT_EQ((*back)[0].bookmarkData, std::optional<std::string>("/home/a/Shoot"));
    // The 900 ms are gone: the file holds whole seconds, so the decoded time is the truncated
    // at(1741944413).
    EXPECT_EQ((*back)[0].lastOpened, at(1741944413)); // whole seconds
    EXPECT_EQ((*back)[1].bookmarkData, std::nullopt);
    // An empty list encodes as "[]" with no newline inside.
    EXPECT_EQ(*encode({}), "[]");
}

TEST(RecentFoldersFile, PathsThatAreNotUtf8KeepTheirExactBytes) {
    // Of the three paths, the Latin-1 one and the cut sequence are not valid UTF-8 and the third
    // is; each must come back with its exact bytes.
    const std::string latin1 = "/home/a/Caf\xE9";     // a folder named in Latin-1
    const std::string truncated = "/home/a/\xE2\x82"; // a cut multi-byte sequence
    const std::string utf8 = "/home/a/Caf\xC3\xA9";   // the same name in UTF-8
    std::vector<RecentFolderEntry> entries = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", latin1, latin1, at(100)},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E51", std::nullopt, truncated, at(200)},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E52", std::nullopt, utf8, at(300)},
    };
    auto text = encode(entries);
    ASSERT_TRUE(text);
    auto back = decode(*text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 3u);
    EXPECT_EQ((*back)[0].lastKnownPath, latin1);
    EXPECT_EQ((*back)[0].bookmarkData, std::optional<std::string>(latin1));
    EXPECT_EQ((*back)[1].lastKnownPath, truncated);
    EXPECT_EQ((*back)[2].lastKnownPath, utf8);
    // Only the entries that need it carry the bytes; valid names are written as before.
    std::size_t count = 0;
    // Counts occurrences of the bytes key: the two invalid paths carry it and the valid UTF-8 one
    // does not.
    for (std::size_t pos = text->find("lastKnownPathBytes"); pos != std::string::npos;
         pos = text->find("lastKnownPathBytes", pos + 1))
        ++count;
    EXPECT_EQ(count, 2u);
    // The Latin-1 entry's exact path bytes are stored in base64 under lastKnownPathBytes.
    EXPECT_NE(text->find("\"lastKnownPathBytes\": \"L2hvbWUvYS9DYWbp\""), std::string::npos) << *text;

    // A file written before the exact bytes existed still reads; a damaged bytes key
    // drops its entry alone.
    auto old = decode(R"([{"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "lastKnownPath": "/home/a/Caf\ufffd",
                            "lastOpened": "2025-03-14T09:26:53Z"},
                           {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E51", "lastKnownPath": "/x",
                            "lastKnownPathBytes": "###", "lastOpened": "2025-03-14T09:26:53Z"}])");
    // The first entry has no bytes key and reads as its text. The second has a bytes key that is
    // not base64, so only it is dropped, leaving one entry.
    ASSERT_TRUE(old);
    ASSERT_EQ(old->size(), 1u);
    EXPECT_EQ((*old)[0].lastKnownPath, "/home/a/Caf\xEF\xBF\xBD");
}

TEST(RecentFoldersFile, Utf8Validity) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // Valid cases are the empty string, ASCII, a two-byte and a four-byte sequence. Invalid ones
    // are a lone Latin-1 byte, a sequence cut short, a lone continuation byte, and sequences
    // shaped like UTF-8 but outside its allowed forms.
    const Case cases[] = {
        {"", true},          {"plain/ascii", true}, {"caf\xC3\xA9", true},   {"\xF0\x9F\x93\xB7", true},
        {"caf\xE9", false},  {"\xC0\xAF", false},   {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
        {"\xE2\x82", false}, {"\x80", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(RecentFoldersFile, BadEntriesAreDroppedAlone) {
    // Of the ten elements, only the lower-case id (with an unknown extra key) and the null
    // bookmark survive. The missing date, non-UUID id, numeric path, unparsable date, non-base64
    // bookmark, numeric bookmark and the two non-object elements each drop just their own entry.
    const std::string text = R"([
      {"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "lastKnownPath": "/ok/lower-case-id", "lastOpened": "2025-03-14T09:26:53Z", "extra": 1},
      {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E51", "lastKnownPath": "/no/date"},
      {"id": "not-a-uuid", "lastKnownPath": "/bad/id", "lastOpened": "2025-03-14T09:26:53Z"},
      {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E52", "lastKnownPath": 7, "lastOpened": "2025-03-14T09:26:53Z"},
      {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E53", "lastKnownPath": "/bad/date", "lastOpened": "yesterday"},
      {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E54", "lastKnownPath": "/bad/base64", "lastOpened": "2025-03-14T09:26:53Z", "bookmarkData": "###"},
      {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E55", "lastKnownPath": "/null/bookmark", "lastOpened": "2025-03-14T10:26:53+01:00", "bookmarkData": null},
      {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E56", "lastKnownPath": "/plain/slash", "lastOpened": "2025-03-14T09:26:53Z", "bookmarkData": 12},
      "not an object",
      null
    ])";
    auto entries = decode(text);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    // The lower-case id is read back in upper case.
    EXPECT_EQ((*entries)[0].id, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ((*entries)[0].lastKnownPath, "/ok/lower-case-id");
    EXPECT_EQ((*entries)[1].lastKnownPath, "/null/bookmark");
    // The +01:00 offset is applied: 10:26:53+01:00 is the same instant as 09:26:53Z.
    EXPECT_EQ((*entries)[1].lastOpened, at(1741944413));
}

TEST(RecentFoldersFile, TopLevelMustBeAnArray) {
    // A top-level object, non-JSON or empty text fails as a whole, while an empty array is a
    // successful, empty list.
    EXPECT_FALSE(decode("{}"));
    EXPECT_FALSE(decode("not json"));
    EXPECT_FALSE(decode(""));
    ASSERT_TRUE(decode("[]"));
    EXPECT_TRUE(decode("[]")->empty());
}

TEST(RecentFoldersFile, Dates) {
    EXPECT_EQ(formatInternetDateTime(at(1741944413)), "2025-03-14T09:26:53Z");
    // The leap day of 2000 and, next, one second before the epoch check the calendar arithmetic on
    // both sides of zero.
    EXPECT_EQ(formatInternetDateTime(at(951782400)), "2000-02-29T00:00:00Z");
    EXPECT_EQ(formatInternetDateTime(at(-1)), "1969-12-31T23:59:59Z");
    EXPECT_EQ(parseInternetDateTime("2025-03-14T09:26:53Z"), at(1741944413));
    // The -05:00 offset is added back: 04:26:53 at -05:00 is 09:26:53 UTC.
    EXPECT_EQ(parseInternetDateTime("2025-03-14T04:26:53-05:00"), at(1741944413));
    // Each rejected form breaks one rule: date only, a space for T, 30 February, hour 24, no zone,
    // fractional seconds, lower-case z, an offset without a colon, and a non-digit in the year.
    for (const char* bad :
         {"2025-03-14", "2025-03-14 09:26:53Z", "2025-02-30T00:00:00Z", "2025-03-14T24:00:00Z", "2025-03-14T09:26:53",
          "2025-03-14T09:26:53.5Z", "2025-03-14T09:26:53z", "2025-03-14T09:26:53+0100", "x025-03-14T09:26:53Z"}) {
        EXPECT_FALSE(parseInternetDateTime(bad)) << bad;
    }
}

// Four-digit years the clock's nanoseconds cannot hold used to overflow a signed
// integer while the date was converted. They read as the earliest time, and such an
// entry sorts after every genuine one.
TEST(RecentFoldersFile, DatesBeyondTheClockReadAsTheOldest) {
    // The earliest time is the lowest whole second the nanosecond clock holds, and formatting then
    // parsing it returns it unchanged.
    const SystemTime earliest = earliestInternetDateTime();
    EXPECT_EQ(formatInternetDateTime(earliest), "1677-09-21T00:12:44Z");
    EXPECT_EQ(parseInternetDateTime(formatInternetDateTime(earliest)), earliest) << "the earliest reads back as itself";
    // The list covers far-past and far-future years, the second just before the earliest and the
    // second just after the last held one, and offsets that push an instant further outside.
    for (const char* outside : {"1012-03-14T09:26:53Z", "0000-01-01T00:00:00Z", "1677-09-21T00:12:43Z",
                                "2262-04-11T23:47:17Z", "9999-12-31T23:59:59Z", "9999-12-31T23:59:59-23:59",
                                "0000-01-01T00:00:00+23:59"}) {
        EXPECT_EQ(parseInternetDateTime(outside), earliest) << outside;
    }
    // The last whole second the clock holds is still itself.
    const auto last = parseInternetDateTime("2262-04-11T23:47:16Z");
    ASSERT_TRUE(last);
    EXPECT_NE(*last, earliest);
    EXPECT_EQ(formatInternetDateTime(*last), "2262-04-11T23:47:16Z");

    const std::string text = R"([
      {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E51", "lastKnownPath": "/ancient", "lastOpened": "1012-03-14T09:26:53Z"},
      {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E52", "lastKnownPath": "/recent", "lastOpened": "2025-03-14T09:26:53Z"},
      {"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E53", "lastKnownPath": "/future", "lastOpened": "9999-01-01T00:00:00Z"}
    ])";
    auto entries = decode(text);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);
    // normalize puts the newest first, so the only genuine date leads and both clamped entries
    // follow at the earliest time.
    const auto sorted = RecentFoldersStore::normalize(*entries, 10);
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].lastKnownPath, "/recent");
    EXPECT_EQ(sorted[1].lastOpened, earliest);
    EXPECT_EQ(sorted[2].lastOpened, earliest);
    // Encoding the clamped entries writes the earliest date, which parses back to itself, so the
    // round trip compares equal.
    auto again = decode(*encode(sorted));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, sorted) << "written back, the entries read the same";
}

TEST(RecentFoldersFile, Base64) {
    // Lengths zero to four cover each padding case, and the three-byte string includes a NUL and
    // 0xFF to check binary bytes.
    for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                              std::string("foob"), std::string("\x00\xFF\x10", 3)}) {
        auto back = base64Decode(base64Encode(bytes));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, bytes);
    }
    EXPECT_EQ(base64Encode("foob"), "Zm9vYg==");
    // Each bad input fails whole: short padding, an inner space, padding in the middle, too much
    // padding, data after padding, and a character outside the alphabet.
    for (const char* bad : {"Zm9vYg=", "Zm9v Yg==", "Zm=vYg==", "Z===", "Zm9vYg==Zm9v", "Zm9vYg!="}) {
        EXPECT_FALSE(base64Decode(bad)) << bad;
    }
}
