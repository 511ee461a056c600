/*
 * Checks the session token, the endpoint path layout and the handshake file that tells an agent
 * which socket to dial and which token to present. Tests publish handshakes through
 * MCPBridgeHandshakeSystemCalls, either the live set or a copy with one call replaced by a failing
 * stub. They then inspect the result with lstat and a sorted directory listing. publish returns an
 * ownership object whose removeIfMatching deletes the file only while it is unchanged since
 * publication. The XDG_DATA_HOME test changes the process environment and leaves it set.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "MCP/Endpoint/Handshake.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WithoutExclusiveRename.h"

namespace vesk::mcp {
namespace {

namespace fs = std::filesystem;

// Sorted names of every entry in the folder, so a test can assert that publish left exactly the
// handshake, or nothing at all, with no temporary beside it.
std::vector<std::string> handshakeFolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Two generated tokens must differ, and each must be exactly 64 lowercase hex characters;
// regex_match anchors the whole string, so a longer or uppercase token fails.
TEST(SessionToken, GeneratesDistinctLowerHexTokens) {
    const auto a = SessionToken::generate();
    const auto b = SessionToken::generate();
    EXPECT_NE(a, b);
    for (const auto& token : {a, b}) EXPECT_TRUE(std::regex_match(token.hex(), std::regex("[0-9a-f]{64}"))) << token.hex();
}

TEST(SessionToken, MatchesOnlyTheExactText) {
    const auto token = SessionToken::generate();
    std::string lastByte = token.hex();
    // Flips the final character between 'a' and 'b', so the candidate always differs from the
    // token in exactly one position, whatever that character was.
    lastByte.back() = lastByte.back() == 'a' ? 'b' : 'a';
    // Each row pairs a candidate with the expected answer: the exact text matches, while a
    // one-character change, a trailing carriage return, a 63-character prefix and the empty string
    // do not.
    const std::vector<std::pair<std::string, bool>> rows = {
        {token.hex(), true},
        {lastByte, false},
        {token.hex() + "\r", false},
        {token.hex().substr(0, 63), false},
        {"", false},
    };
    for (const auto& [candidate, expected] : rows) EXPECT_EQ(token.matches(candidate), expected) << candidate;
    // An empty token matches an empty candidate, so matching is plain equality with no minimum
    // length.
    EXPECT_TRUE(SessionToken("").matches(""));
}

// All four endpoint files derive from one data folder; only the session lock is hidden with a
// leading dot.
TEST(EndpointPaths, NameEveryFileInTheFolder) {
    const MCPLocalEndpointPaths paths("/data/Vesk");
    EXPECT_EQ(paths.socketURL, "/data/Vesk/mcp.sock");
    EXPECT_EQ(paths.handshakeURL, "/data/Vesk/mcp-handshake.json");
    EXPECT_EQ(paths.sessionLockURL, "/data/Vesk/.mcp-session.lock");
    EXPECT_EQ(paths.auditLogURL, "/data/Vesk/mcp-audit.jsonl");
}

// With XDG_DATA_HOME pointing at a symlink, the resolved folder is the link's canonical target
// plus "Vesk", so the link in the data home is followed.
TEST(EndpointPaths, ResolveADataHomeThatIsALinkOnce) {
    test::TempDir temp;
    fs::create_directories(temp / "real-data");
    fs::create_directory_symlink(temp / "real-data", temp / "linked-data");
    ::setenv("XDG_DATA_HOME", (temp / "linked-data").c_str(), 1);
    auto folder = resolvedEndpointDirectory();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, fs::canonical(temp / "real-data") / "Vesk");
    const MCPBridgeHandshake handshake{"/s", "t"};
    EXPECT_TRUE(handshake.publish((*folder / "mcp-handshake.json").string(), MCPBridgeHandshakeSystemCalls::live()));
    // A link at the application's own folder is refused.
    fs::remove_all(*folder);
    // The resolved folder is replaced by a link to another folder, so the path text is unchanged
    // but publish must now fail.
    fs::create_directories(temp / "elsewhere");
    fs::create_directory_symlink(temp / "elsewhere", *folder);
    EXPECT_FALSE(handshake.publish((*folder / "mcp-handshake.json").string(), MCPBridgeHandshakeSystemCalls::live()));
}

TEST(Handshake, PublishesExactBytesPrivatelyUnderAnyUmask) {
    // Runs under umask 0 and 077; the file must come out as 0600 either way, so its mode cannot
    // come from the umask.
    for (mode_t mask : {mode_t(0), mode_t(077)}) {
        test::TempDir temp;
        const fs::path file = temp / "Vesk" / "mcp-handshake.json";
        const std::string token(64, 'a');
        const MCPBridgeHandshake handshake{(temp / "Vesk" / "mcp.sock").string(), token};
        // umask is process-wide, so it is restored right after publish, before any assertion can
        // return early.
        const mode_t saved = ::umask(mask);
        auto ownership = handshake.publish(file.string(), MCPBridgeHandshakeSystemCalls::live());
        ::umask(saved);
        ASSERT_TRUE(ownership);
        std::string escaped;
        // The expected encoding escapes every '/' as "\/", e.g. "/tmp/x" becomes "\/tmp\/x";
        // fields come in the order socketPath then token, with no spaces.
        for (char c : handshake.socketPath) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
        EXPECT_EQ(test::readFile(file), "{\"socketPath\":\"" + escaped + "\",\"token\":\"" + token + "\"}");
        struct stat status{};
        ::lstat(file.c_str(), &status);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        // Only the handshake remains, so the temporary used during publication was renamed into
        // place.
        EXPECT_EQ(handshakeFolderNames(file.parent_path()), std::vector<std::string>{"mcp-handshake.json"});
        // read parses the published bytes back into an equal handshake.
        EXPECT_EQ(MCPBridgeHandshake::read(file.string()).value(), handshake);
        // The file is untouched since publication, so removeIfMatching deletes it.
        ownership->removeIfMatching();
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST(Handshake, LiveRefusesAnExistingFileAndReplacingReplacesIt) {
    test::TempDir temp;
    const fs::path file = temp.write("Vesk/mcp-handshake.json", "old");
    const MCPBridgeHandshake handshake{"/s", "t"};
    auto refused = handshake.publish(file.string(), MCPBridgeHandshakeSystemCalls::live());
    ASSERT_FALSE(refused);
    // publish refuses to overwrite (errno 17 is EEXIST); the old bytes stay, and no temporary is
    // left beside them.
    EXPECT_EQ(description(refused.error()), "publish handshake failed: errno 17 (File exists)");
    EXPECT_EQ(test::readFile(file), "old");
    EXPECT_EQ(handshakeFolderNames(file.parent_path()), std::vector<std::string>{"mcp-handshake.json"});
    // write, unlike publish, replaces an existing file with the encoded bytes.
    EXPECT_TRUE(handshake.write(file.string()));
    EXPECT_EQ(test::readFile(file), handshake.encoded());
}

// Data folders on NFS, FUSE or ecryptfs refuse RENAME_NOREPLACE with EINVAL: the
// handshake is published all the same, and still never over an existing file.
TEST(Handshake, LivePublishesWhereTheFileSystemLacksExclusiveRename) {
    test::TempDir temp;
    const fs::path file = temp / "Vesk" / "mcp-handshake.json";
    const MCPBridgeHandshake handshake{"/s", "t"};
    // Both results are optional because the lambda may never run; the second publish, with
    // different contents, targets the same path.
    std::optional<Expected<MCPBridgeHandshakeOwnership, PrivateFolderError>> published, again;
    const bool ran = test::runWithoutExclusiveRename([&] {
        published = handshake.publish(file.string(), MCPBridgeHandshakeSystemCalls::live());
        again = MCPBridgeHandshake{"/other", "u"}.publish(file.string(), MCPBridgeHandshakeSystemCalls::live());
    });
    if (!ran) GTEST_SKIP() << "no seccomp filter here to stand in for such a file system";
    ASSERT_TRUE(*published) << description(published->error());
    EXPECT_EQ(test::readFile(file), handshake.encoded());
    struct stat status{};
    ASSERT_EQ(::lstat(file.c_str(), &status), 0);
    // A link count of 1 shows that no other name still refers to the published file; the identity
    // recorded at publication matches what lstat sees.
    EXPECT_EQ(status.st_nlink, 1u);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE((*published)->identity.matches(status));
    // Even without exclusive rename, a second publish fails with EEXIST, and the first handshake's
    // bytes survive.
    ASSERT_FALSE(*again);
    EXPECT_EQ(description(again->error()), "publish handshake failed: errno 17 (File exists)");
    EXPECT_EQ(test::readFile(file), handshake.encoded());
    EXPECT_EQ(handshakeFolderNames(file.parent_path()), std::vector<std::string>{"mcp-handshake.json"});
}

TEST(Handshake, AFailureAtAnyStepLeavesNoTemporary) {
    // Each row replaces one system call in the live set; publish must fail with a description
    // starting with the row's prefix, and the folder must be empty afterwards.
    struct Row {
        const char* step;
        std::function<void(MCPBridgeHandshakeSystemCalls&)> inject;
        std::string description;
    };
    const std::vector<Row> rows = {
        {"stat", [](auto& c) { c.statTemporary = [](int, struct stat*) { errno = EIO; return -1; }; },
         "fstat new handshake temp failed: errno 5 (Input/output error)"},
        {"stat says foreign",
         [](auto& c) {
             // Performs a real fstat but reports a link count of 2, so the temporary looks as if
             // another name points at it; publish treats this as the endpoint changing.
             c.statTemporary = [](int fd, struct stat* s) {
                 const int rc = ::fstat(fd, s);
                 s->st_nlink = 2;
                 return rc;
             };
         },
         "endpoint changed while being secured: "},
        {"sync", [](auto& c) { c.sync = [](int) { errno = ENOSPC; return -1; }; },
         "fsync handshake failed: errno 28 (No space left on device)"},
        {"rename", [](auto& c) { c.rename = [](int, const char*, int, const char*) { errno = EIO; return -1; }; },
         "publish handshake failed: errno 5 (Input/output error)"},
    };
    for (const auto& row : rows) {
        test::TempDir temp;
        const fs::path file = temp / "Vesk" / "mcp-handshake.json";
        auto calls = MCPBridgeHandshakeSystemCalls::live();
        row.inject(calls);
        auto published = MCPBridgeHandshake{"/s", "t"}.publish(file.string(), calls);
        ASSERT_FALSE(published) << row.step;
        // rfind(prefix, 0) == 0 is a starts-with test; the "stat says foreign" prefix ends at ": "
        // because the text after it varies.
        EXPECT_EQ(description(published.error()).rfind(row.description, 0), 0u) << description(published.error());
        EXPECT_TRUE(handshakeFolderNames(file.parent_path()).empty()) << row.step;
    }
}

TEST(Handshake, RemoveIfMatchingLeavesAChangedFileAlone) {
    // Each row changes the published file after publication: a new file renamed over it, an extra
    // hard link, or looser permissions. removeIfMatching must then leave the file in place.
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> rows = {
        {"replaced",
         [](const fs::path& f) {
             // Made before the old one goes, so it cannot reuse its inode.
             const fs::path other = f.parent_path() / "other";
             std::ofstream(other) << "other";
             ::chmod(other.c_str(), 0600);
             // The name now points at a different inode that has the same path and mode 0600, so
             // only the identity check can tell it apart.
             fs::rename(other, f);
         }},
        {"second link", [](const fs::path& f) { fs::create_hard_link(f, f.parent_path() / "second"); }},
        {"permissions", [](const fs::path& f) { ::chmod(f.c_str(), 0644); }},
    };
    for (const auto& [what, change] : rows) {
        test::TempDir temp;
        const fs::path file = temp / "Vesk" / "mcp-handshake.json";
        auto ownership = MCPBridgeHandshake{"/s", "t"}.publish(file.string(), MCPBridgeHandshakeSystemCalls::live());
        ASSERT_TRUE(ownership);
        change(file);
        ownership->removeIfMatching();
        EXPECT_TRUE(fs::exists(file)) << what;
    }
}

// A FIFO at the handshake path has no writer; read must return failure rather than block, which
// would stall the test.
TEST(Handshake, ReadingAFifoDoesNotHang) {
    test::TempDir temp;
    fs::create_directories(temp / "Vesk");
    ::mkfifo((temp / "Vesk/mcp-handshake.json").c_str(), 0600);
    EXPECT_FALSE(MCPBridgeHandshake::read((temp / "Vesk/mcp-handshake.json").string()));
}

} // namespace
} // namespace vesk::mcp
