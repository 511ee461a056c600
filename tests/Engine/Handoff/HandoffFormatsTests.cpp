/*
 * Table-driven tests of the hand-off wire formats. Each JSON request document goes through
 * decodeWireRequest and is judged by one of four outcomes; hasUsableFiles and unusableFilesReason
 * judge the file list separately once decoding has succeeded. Further tests cover path tidying
 * with removal of repeats, which names count as claim files, and the delivery journal's encoding,
 * decoding and usability. Documents are built as strings, so limits such as PATH_MAX and 2^64 are
 * tested exactly at their edges.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "Engine/Handoff/HandoffFormats.h"

namespace vesk::StudioHandoff {
namespace {

// Fed to the decoder in lower case. Cases that expect a decoded requestID compare it against
// kCanonicalID, the same UUID in upper case, so decoding must upper-case it.
constexpr const char* kID = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
constexpr const char* kCanonicalID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Each case expects exactly one outcome. An undecodable document need only fail with some
// description other than the incomplete-metadata one.
enum class Outcome {
    valid,      // decodes, and its files are usable
    incomplete, // fails with the incomplete-metadata description
    undecodable,
    unusable, // decodes, but its files make it invalid
};

// The optional expectations are checked only for valid outcomes. They default to nullopt, so a
// valid case that gives none asserts that select and all three metadata fields come out absent.
struct RequestCase {
    const char* name;
    std::string document;
    Outcome outcome;
    std::optional<std::string> select = std::nullopt;
    std::optional<std::string> requestID = std::nullopt;
    std::optional<double> createdAt = std::nullopt;
    std::optional<std::uint64_t> sequence = std::nullopt;
};

// Builds a document holding the full metadata set (createdAt 10, sequence 2) and inserts rest
// before the closing brace, so rest must begin with a comma. For example,
// withMetadata(R"(,"select":5)") ends in ..."sequence":2,"select":5}.
std::string withMetadata(const std::string& rest) {
    return std::string(R"({"files":["/p/a.jpg"],"requestID":")") + kID + R"(","createdAt":10,"sequence":2)" + rest +
           "}";
}

// Builds a path far longer than PATH_MAX whose "/." pieces all vanish when tidied: "/p" + PATH_MAX
// copies of "/." + "/a.jpg" still tidies to "/p/a.jpg", so the length limit must apply after
// tidying.
std::string repeatedText(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Metadata is all or nothing. requestID, createdAt and sequence must appear together, and a
// document with one or two of them, even as null, fails with the incomplete-metadata description.
// Only once all three are present are their types checked, so a null requestID then makes the
// document undecodable. The files member is decoded first, so a bad files value beats an
// incomplete set.
TEST(HandoffRequestFormat, DecodesAndJudgesEachDocument) {
    // select is read leniently without the metadata set, where a value that is not a string
    // decodes as no selection, and strictly with it, where only a string or null passes. A path of
    // PATH_MAX bytes, counting the leading slash, is unusable; one of PATH_MAX - 1 bytes is valid.
    // A repeated key takes its last value, so the second files member, a string, makes the
    // document undecodable.
    const std::vector<RequestCase> cases = {
        {"files only", R"({"files":["/p/a.jpg"]})", Outcome::valid},
        {"unknown members are ignored", R"({"files":["/p/a.jpg"],"other":{"deep":[1,{"x":null}]},"n":3})",
         Outcome::valid},
        {"only requestID", std::string(R"({"files":["/p/a.jpg"],"requestID":")") + kID + "\"}", Outcome::incomplete},
        {"only createdAt", R"({"files":["/p/a.jpg"],"createdAt":1})", Outcome::incomplete},
        {"only sequence", R"({"files":["/p/a.jpg"],"sequence":1})", Outcome::incomplete},
        {"requestID and createdAt", std::string(R"({"files":["/p/a.jpg"],"requestID":")") + kID + R"(","createdAt":1})",
         Outcome::incomplete},
        {"requestID and sequence", std::string(R"({"files":["/p/a.jpg"],"requestID":")") + kID + R"(","sequence":1})",
         Outcome::incomplete},
        {"createdAt and sequence", R"({"files":["/p/a.jpg"],"createdAt":1,"sequence":1})", Outcome::incomplete},
        {"a lone null key counts as present", R"({"files":["/p/a.jpg"],"sequence":null})", Outcome::incomplete},
        {"complete set with a null requestID", R"({"files":["/p/a.jpg"],"requestID":null,"createdAt":1,"sequence":1})",
         Outcome::undecodable},
        {"complete set", withMetadata(""), Outcome::valid, std::nullopt, kCanonicalID, 10.0, 2},
        {"lenient select: a number", R"({"files":["/p/a.jpg"],"select":5})", Outcome::valid},
        {"lenient select: null", R"({"files":["/p/a.jpg"],"select":null})", Outcome::valid},
        {"lenient select: an object", R"({"files":["/p/a.jpg"],"select":{"a":1}})", Outcome::valid},
        {"lenient select: a string", R"({"files":["/p/a.jpg"],"select":"/p/a.jpg"})", Outcome::valid, "/p/a.jpg"},
        {"strict select: a number", withMetadata(R"(,"select":5)"), Outcome::undecodable},
        {"strict select: null", withMetadata(R"(,"select":null)"), Outcome::valid, std::nullopt, kCanonicalID, 10.0, 2},
        {"strict select: a string", withMetadata(R"(,"select":"/p/a.jpg")"), Outcome::valid, "/p/a.jpg", kCanonicalID,
         10.0, 2},
        {"empty files", R"({"files":[]})", Outcome::unusable},
        {"a relative path", R"({"files":["p/a.jpg"]})", Outcome::unusable},
        {"a relative path after absolute ones", R"({"files":["/p/a.jpg","p/b.jpg"]})", Outcome::unusable},
        {"an empty path", R"({"files":[""]})", Outcome::unusable},
        // Paths that can never name a file: were they "not there yet", the request
        // would wait for them for ever.
        {"a path holding a NUL byte", R"({"files":["/p/a.jpg","/p/b\u0000.jpg"]})", Outcome::unusable},
        {"a path of PATH_MAX bytes", R"({"files":["/)" + std::string(PATH_MAX - 1, 'a') + R"("]})", Outcome::unusable},
        {"a path of PATH_MAX - 1 bytes", R"({"files":["/)" + std::string(PATH_MAX - 2, 'a') + R"("]})", Outcome::valid},
        {"a long path that tidies shorter", R"({"files":["/p)" + repeatedText("/.", PATH_MAX) + R"(/a.jpg"]})",
         Outcome::valid},
        {"no files", R"({"select":"/p/a.jpg"})", Outcome::undecodable},
        {"files null", R"({"files":null})", Outcome::undecodable},
        {"files a string", R"({"files":"/p/a.jpg"})", Outcome::undecodable},
        {"files holding a number", R"({"files":["/p/a.jpg",1]})", Outcome::undecodable},
        {"files holding an array", R"({"files":[["/p/a.jpg"]]})", Outcome::undecodable},
        {"files decode before the metadata set", R"({"files":3,"sequence":1})", Outcome::undecodable},
        {"createdAt 0 is the 2001 epoch",
         std::string(R"({"files":["/a"],"requestID":")") + kID + R"(","createdAt":0,"sequence":0})", Outcome::valid,
         std::nullopt, kCanonicalID, 0.0, 0},
        {"createdAt with a fraction",
         std::string(R"({"files":["/a"],"requestID":")") + kID + R"(","createdAt":-1.25,"sequence":0})", Outcome::valid,
         std::nullopt, kCanonicalID, -1.25, 0},
        {"createdAt as a string",
         std::string(R"({"files":["/a"],"requestID":")") + kID +
             R"(","createdAt":"2001-01-01T00:00:00Z","sequence":0})",
         Outcome::undecodable},
        {"sequence 2^64 - 1",
         std::string(R"({"files":["/a"],"requestID":")") + kID + R"(","createdAt":0,"sequence":18446744073709551615})",
         Outcome::valid, std::nullopt, kCanonicalID, 0.0, 18446744073709551615ull},
        {"sequence 2^64",
         std::string(R"({"files":["/a"],"requestID":")") + kID + R"(","createdAt":0,"sequence":18446744073709551616})",
         Outcome::undecodable},
        {"sequence negative",
         std::string(R"({"files":["/a"],"requestID":")") + kID + R"(","createdAt":0,"sequence":-1})",
         Outcome::undecodable},
        {"sequence fractional",
         std::string(R"({"files":["/a"],"requestID":")") + kID + R"(","createdAt":0,"sequence":1.5})",
         Outcome::undecodable},
        {"requestID not a UUID", R"({"files":["/a"],"requestID":"E621E1F8","createdAt":0,"sequence":0})",
         Outcome::undecodable},
        {"not JSON", "{\"files\":[\"/a\"]", Outcome::undecodable},
        {"trailing garbage", R"({"files":["/a"]} x)", Outcome::undecodable},
        {"an array, not an object", R"([{"files":["/a"]}])", Outcome::undecodable},
        {"empty input", "", Outcome::undecodable},
        {"deep nesting in an ignored member",
         R"({"files":["/a"],"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}", Outcome::valid},
        {"a repeated files member counts as its last value", R"({"files":["/a"],"files":"/b"})", Outcome::undecodable},
    };
    for (const RequestCase& c : cases) {
        // Every case runs inside this one test, so the trace names the case behind any failure.
        SCOPED_TRACE(c.name);
        const auto decoded = decodeWireRequest(c.document);
        switch (c.outcome) {
        case Outcome::incomplete:
            ASSERT_FALSE(decoded);
            // The empty codingPath marks the incomplete set as a fault of the whole document
            // rather than of any one member.
            EXPECT_EQ(decoded.error().description, kIncompleteMetadataDescription);
            EXPECT_EQ(decoded.error().codingPath, "");
            break;
        case Outcome::undecodable:
            ASSERT_FALSE(decoded);
            EXPECT_NE(decoded.error().description, kIncompleteMetadataDescription);
            break;
        case Outcome::unusable:
            // An unusable document still decodes; its file rules are judged only afterwards, by
            // hasUsableFiles.
            ASSERT_TRUE(decoded);
            EXPECT_FALSE(hasUsableFiles(*decoded));
            break;
        case Outcome::valid:
            // Streams the decoding error, so a valid case that fails to decode shows why.
            ASSERT_TRUE(decoded) << decoded.error().description;
            EXPECT_TRUE(hasUsableFiles(*decoded));
            // The optionals are compared whole, so an expected nullopt also asserts that the field
            // is absent.
            EXPECT_EQ(decoded->select, c.select);
            EXPECT_EQ(decoded->requestID, c.requestID);
            EXPECT_EQ(decoded->createdAt, c.createdAt);
            EXPECT_EQ(decoded->sequence, c.sequence);
            break;
        }
    }
}

// The reason names the bad photo by its position, never by its text: the text may hold
// anything, and the reason goes to the log.
TEST(HandoffRequestFormat, SaysWhichPhotoMakesARequestUnusable) {
    // A reason names the photo by its 1-based position and the total count, as in "photo 2 of 2",
    // and never quotes the path. The explicit length keeps the embedded NUL, which the C-string
    // constructor would stop at. The fourth case's path is PATH_MAX + 1 bytes long.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "\"files\" is empty"},
        {{"/p/a.jpg", ""}, "photo 2 of 2 has an empty path"},
        {{"p\n/a.jpg"}, "photo 1 of 1 has a path that is not absolute"},
        {{"/p/a.jpg", "/p/b.jpg", std::string("/p/\x1b[2J\0.jpg", 11)}, "photo 3 of 3 has a path holding a NUL byte"},
        {{"/" + std::string(PATH_MAX, 'a')},
         "photo 1 of 1 has a path longer than the system takes (" + std::to_string(PATH_MAX - 1) + " bytes at most)"},
    };
    for (const auto& [files, reason] : cases) {
        // The request is built directly, without decoding, so only the file rules are judged.
        WireRequest request;
        request.files = files;
        EXPECT_EQ(unusableFilesReason(request), std::optional<std::string>(reason));
        EXPECT_FALSE(hasUsableFiles(request));
    }
    WireRequest good;
    // The second path, "/" plus PATH_MAX - 2 bytes, is the longest the reason text allows:
    // PATH_MAX - 1 bytes.
    good.files = {"/p/a.jpg", "/" + std::string(PATH_MAX - 2, 'a')};
    EXPECT_EQ(unusableFilesReason(good), std::nullopt);
}

TEST(HandoffRequestFormat, StandardisesPathsAndDropsRepeats) {
    // Repeats are found after tidying: "/p/./a.jpg" and "/p/a.jpg" both become "/p/a.jpg" and are
    // kept once, and "/p/x/../b.jpg" becomes "/p/b.jpg".
    EXPECT_EQ(standardizedUniqueFiles({"/p/./a.jpg", "/p/a.jpg", "/p/x/../b.jpg"}),
              (std::vector<fs::path>{"/p/a.jpg", "/p/b.jpg"}));
    const std::vector<std::pair<std::string, std::string>> paths = {
        {"/p//a.jpg", "/p/a.jpg"},    {"/p/a/", "/p/a"}, {"/../a", "/a"}, {"/p/..", "/"}, {"/", "/"}, {"/p/./.", "/p"},
        {"/a/b/../../c/./d", "/c/d"},
    };
    // Tidying is lexical. It drops doubled slashes, trailing slashes and "." parts; ".." above the
    // root stays at the root ("/../a" gives "/a"); and "/a/b/../../c/./d" unwinds to "/c/d".
    for (const auto& [in, out] : paths) EXPECT_EQ(standardizedPath(in), out) << in;
}

TEST(HandoffRequestFormat, ClaimNames) {
    EXPECT_TRUE(isClaimName(".claim-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.json"));
    // The part between ".claim-" and ".json" may be empty. The rejected names below show that the
    // prefix and suffix must both match exactly and that a slash or an embedded NUL in the name
    // disqualifies it.
    EXPECT_TRUE(isClaimName(".claim-.json"));
    for (const std::string& name :
         std::vector<std::string>{"claim-a.json", ".claim-a.jsonx", ".claim-a/b.json", "../x.json", ".claim-",
                                  ".rejected-a.json", std::string(".claim-a\0b.json", 15)})
        EXPECT_FALSE(isClaimName(name)) << name;
}

TEST(HandoffJournalFormat, EncodesCompactInDeclarationOrder) {
    // A journal is a version number and a list of claims, each holding a location, a file name, a
    // device number and an inode number. The inbox claim's device is the largest 64-bit value, so
    // encoding must write it in full.
    DeliveryJournal journal{1,
                            {{ClaimLocation::support, ".claim-A.json", 2049, 77},
                             {ClaimLocation::inbox, ".claim-B.json", 18446744073709551615ull, 5}}};
    const auto bytes = encodeJournal(journal);
    ASSERT_TRUE(bytes);
    // Compact output: no spaces, keys in declaration order, and locations written as the words
    // "support" and "inbox".
    EXPECT_EQ(*bytes,
              R"({"version":1,"claims":[{"location":"support","name":".claim-A.json","device":2049,"inode":77},)"
              R"({"location":"inbox","name":".claim-B.json","device":18446744073709551615,"inode":5}]})");
    // The encoded bytes must decode back to an equal journal.
    EXPECT_EQ(decodeJournal(*bytes), journal);
}

// Decoding checks only shape and types, while usability adds the content rules. Version 2, an
// empty claims list and a claim name that isChaimName-style checks reject (such as "../x.json")
// all decode but are unusable. An unknown location, a negative or quoted number, or a missing or
// quoted version fails decoding outright.
TEST(HandoffJournalFormat, DecodingAndUsability) {
    struct Case {
        const char* name;
        std::string document;
        bool decodes;
        bool usable;
    };
    const std::string claim = R"({"location":"inbox","name":".claim-A.json","device":1,"inode":2})";
    const std::vector<Case> cases = {
        {"version 1 with a claim", R"({"version":1,"claims":[)" + claim + "]}", true, true},
        {"keys in another order",
         R"({"claims":[{"inode":2,"device":1,"name":".claim-A.json","location":"support"}],"version":1})", true, true},
        {"version 2", R"({"version":2,"claims":[)" + claim + "]}", true, false},
        {"no claims", R"({"version":1,"claims":[]})", true, false},
        {"a claim named ../x.json",
         R"({"version":1,"claims":[{"location":"inbox","name":"../x.json","device":1,"inode":2}]})", true, false},
        {"an unknown location",
         R"({"version":1,"claims":[{"location":"elsewhere","name":".claim-A.json","device":1,"inode":2}]})", false,
         false},
        {"a negative inode",
         R"({"version":1,"claims":[{"location":"inbox","name":".claim-A.json","device":1,"inode":-2}]})", false, false},
        {"a device as text",
         R"({"version":1,"claims":[{"location":"inbox","name":".claim-A.json","device":"1","inode":2}]})", false,
         false},
        {"no version", R"({"claims":[)" + claim + "]}", false, false},
        {"version as text", R"({"version":"1","claims":[)" + claim + "]}", false, false},
        {"not JSON", R"({"version":1,)", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto journal = decodeJournal(c.document);
        // ASSERT stops this case on a mismatch, so usability is checked only for a journal that
        // decoded as expected.
        ASSERT_EQ(journal.has_value(), c.decodes);
        if (journal) {
            EXPECT_EQ(isJournalUsable(*journal), c.usable);
        }
    }
}

} // namespace
} // namespace vesk::StudioHandoff
