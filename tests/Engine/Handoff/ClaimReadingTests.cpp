/*
 * Exercises readClaim, which opens one claim file through a folder handle and returns ready with a
 * parsed request, invalid, or unavailable. Fixture gives each case a temporary inbox with two
 * existing photos, and read forwards to readClaim with quarantine on by default. The cases check
 * the result kind, whether a .rejected- file appeared, that outcomes without quarantine move
 * nothing, and that no descriptor stays open. Later tests cover locks, late photos, metadata
 * parsing and the size limit.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Engine/Handoff/Backlog.h"
#include "Engine/Handoff/ClaimReading.h"
#include "Engine/Handoff/HandoffFormats.h"
#include "Engine/Handoff/HandoffTestSupport.h"
#include "TestSupport/TempDir.h"

namespace vesk::StudioHandoff {
namespace {

using Kind = ClaimReadResult::Kind;
using test::namesIn;
using test::openDescriptorCount;
using test::writeBytes;

constexpr const char* kClaim = ".claim-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.json";

// A temporary inbox with two photos and a handle on it; dir is declared first, so the path members
// built from it are initialised after it.
struct Fixture {
    test::TempDir dir;
    fs::path inbox = dir / "inbox";
    fs::path photos = dir / "photos";
    DirectoryHandle folder;

    Fixture() {
        fs::create_directories(photos);
        writeBytes(photos / "a.jpg", "a");
        writeBytes(photos / "b.jpg", "b");
        folder = test::plainHandle(inbox);
    }
    // Writes both photo paths as the JSON files array and puts extra just before the final brace:
    // ,"sequence":1 gives {"files":[...],"sequence":1}.
    std::string request(const std::string& extra = "") const {
        return R"({"files":[")" + (photos / "a.jpg").string() + R"(",")" + (photos / "b.jpg").string() + "\"]" + extra +
               "}";
    }
    bool hasRejected() const {
        for (const std::string& name : namesIn(inbox)) {
            if (name.rfind(".rejected-", 0) == 0) return true;
        }
        return false;
    }
    // With no expected reference, no identity check applies; quarantine decides whether an invalid
    // claim is moved aside as a .rejected- file.
    ClaimReadResult read(bool quarantine = true, const std::optional<ClaimReference>& expected = std::nullopt,
                         SynchronizeClaim sync = synchronizeClaimWithFsync) const {
        return readClaim(kClaim, folder, expected, quarantine, sync, currentReferenceDate());
    }
};

// Every outcome of the failure table, each on its own small fixture.
TEST(HandoffClaimReading, OutcomesOfEachFailure) {
    // quarantined is the outcome with quarantine on; quarantineOff turns quarantine off for one
    // row; expected, when set, builds the reference that the claim must match, after prepare has
    // run.
    struct Case {
        const char* name;
        std::function<void(Fixture&)> prepare;
        Kind kind;
        bool quarantined; // with quarantine on
        bool quarantineOff = false;
        std::function<std::optional<ClaimReference>(Fixture&)> expected = nullptr;
        SynchronizeClaim sync = synchronizeClaimWithFsync;
    };
    auto plain = [](Fixture& f) { writeBytes(f.inbox / kClaim, f.request()); };
    // Reads the device and inode of the claim entry itself (lstat does not follow a link), giving
    // the reference a matching read expects.
    auto identity = [](Fixture& f) {
        struct stat st {};
        ::lstat((f.inbox / kClaim).c_str(), &st);
        return ClaimReference{ClaimLocation::inbox, kClaim, std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    };
    // Bad contents or a wrong file type is invalid and quarantined. A reference that differs in
    // inode, folder or name is invalid but left in place. A missing claim or photo, or a failed
    // flush, is unavailable and left in place. A photo that is a folder still counts as present.
    const std::vector<Case> cases = {
        {"missing", [](Fixture&) {}, Kind::unavailable, false},
        {"a link to a valid request",
         [](Fixture& f) {
             writeBytes(f.dir / "valid.json", f.request());
             fs::create_symlink(f.dir / "valid.json", f.inbox / kClaim);
         },
         Kind::invalid, true},
        {"a link, quarantine off",
         [](Fixture& f) {
             writeBytes(f.dir / "valid.json", f.request());
             fs::create_symlink(f.dir / "valid.json", f.inbox / kClaim);
         },
         Kind::invalid, false, true},
        {"a folder", [](Fixture& f) { fs::create_directory(f.inbox / kClaim); }, Kind::invalid, true},
        {"a FIFO", [](Fixture& f) { ::mkfifo((f.inbox / kClaim).c_str(), 0600); }, Kind::invalid, true},
        {"identity differs from the expected inode", plain, Kind::invalid, false, false,
         [&](Fixture& f) {
             auto ref = identity(f);
             ref.inode += 1;
             return std::optional(ref);
         }},
        {"expected in the other folder", plain, Kind::invalid, false, false,
         [&](Fixture& f) {
             auto ref = identity(f);
             ref.location = ClaimLocation::support;
             return std::optional(ref);
         }},
        {"expected under another name", plain, Kind::invalid, false, false,
         [&](Fixture& f) {
             auto ref = identity(f);
             ref.name = ".claim-other.json";
             return std::optional(ref);
         }},
        {"expected identity matches", plain, Kind::ready, false, false,
         [&](Fixture& f) { return std::optional(identity(f)); }},
        {"not a request document", [](Fixture& f) { writeBytes(f.inbox / kClaim, "not json"); }, Kind::invalid, true},
        {"incomplete metadata", [](Fixture& f) { writeBytes(f.inbox / kClaim, f.request(R"(,"sequence":1)")); },
         Kind::invalid, true},
        {"no files", [](Fixture& f) { writeBytes(f.inbox / kClaim, R"({"files":[]})"); }, Kind::invalid, true},
        {"a relative path among absolute ones",
         [](Fixture& f) {
             writeBytes(f.inbox / kClaim, R"({"files":[")" + (f.photos / "a.jpg").string() + R"(","b.jpg"]})");
         },
         Kind::invalid, true},
        {"flush fails", plain, Kind::unavailable, false, false, nullptr, [](int) { return false; }},
        {"a photo is missing",
         [](Fixture& f) {
             writeBytes(f.inbox / kClaim, R"({"files":[")" + (f.photos / "a.jpg").string() + R"(",")" +
                                              (f.photos / "missing.jpg").string() + "\"]}");
         },
         Kind::unavailable, false},
        {"a photo path with a NUL byte can never name a file",
         [](Fixture& f) {
             writeBytes(f.inbox / kClaim, R"({"files":[")" + (f.photos / "a.jpg").string() + R"(\u0000x"]})");
         },
         Kind::invalid, true},
        {"a photo is a folder",
         [](Fixture& f) { writeBytes(f.inbox / kClaim, R"({"files":[")" + f.photos.string() + "\"]}"); }, Kind::ready,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.prepare(f);
        const auto expected = c.expected ? c.expected(f) : std::nullopt;
        const auto before = namesIn(f.inbox);
        // Every outcome must close what it opened, so the count of open descriptors is compared
        // before and after the read.
        const int descriptors = openDescriptorCount();
        const ClaimReadResult result = f.read(!c.quarantineOff, expected, c.sync);
        EXPECT_EQ(openDescriptorCount(), descriptors);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.candidate.has_value(), c.kind == Kind::ready);
        EXPECT_EQ(f.hasRejected(), c.quarantined);
        if (!c.quarantined) {
            EXPECT_EQ(namesIn(f.inbox), before) << "nothing is moved";
        }
    }
}

// A name without the claim prefix is invalid, and even with quarantine on the file keeps its name.
TEST(HandoffClaimReading, NotAClaimNameIsNeverTouched) {
    Fixture f;
    writeBytes(f.inbox / "request-1.json", f.request());
    EXPECT_EQ(
        readClaim("request-1.json", f.folder, std::nullopt, true, synchronizeClaimWithFsync, currentReferenceDate())
            .kind,
        Kind::invalid);
    EXPECT_EQ(namesIn(f.inbox), std::vector<std::string>{"request-1.json"});
}

TEST(HandoffClaimReading, ForeignOwnerIsInvalidAndQuarantined) {
    SKIP_UNLESS_ROOT();
    Fixture f;
    writeBytes(f.inbox / kClaim, f.request());
    // Giving the file to another user needs root, hence the skip; a claim owned by someone else is
    // invalid and quarantined.
    ASSERT_EQ(::chown((f.inbox / kClaim).c_str(), test::kForeignUser, test::kForeignUser), 0);
    EXPECT_EQ(f.read().kind, Kind::invalid);
    EXPECT_TRUE(f.hasRejected());
}

TEST(HandoffClaimReading, LockedByAnotherProcessWaits) {
    Fixture f;
    writeBytes(f.inbox / kClaim, f.request());
    {
        // While another process holds the claim's lock, the read is unavailable and the file
        // stays; once the lock leaves scope, the same claim reads as ready.
        test::ForeignLock lock(f.inbox / kClaim);
        ASSERT_TRUE(lock.locked());
        EXPECT_EQ(f.read().kind, Kind::unavailable);
        EXPECT_TRUE(fs::exists(f.inbox / kClaim));
    }
    EXPECT_EQ(f.read().kind, Kind::ready);
}

TEST(HandoffClaimReading, MissingPhotoWaitsUntilItAppears) {
    Fixture f;
    const fs::path later = f.photos / "later.jpg";
    writeBytes(f.inbox / kClaim, R"({"files":[")" + later.string() + "\"]}");
    EXPECT_EQ(f.read().kind, Kind::unavailable);
    EXPECT_TRUE(fs::exists(f.inbox / kClaim));
    writeBytes(later, "x");
    const auto result = f.read();
    ASSERT_EQ(result.kind, Kind::ready);
    EXPECT_EQ(result.candidate->request.files, std::vector<fs::path>{later});
}

TEST(HandoffClaimReading, ReadyClaimWithoutMetadata) {
    Fixture f;
    const std::string a = (f.photos / "a.jpg").string(), b = (f.photos / "b.jpg").string();
    // After normalising, the dotted path names a.jpg again, so it is dropped as a duplicate,
    // leaving {a, b} in first-seen order; the selection normalises to photos/c.jpg, which is not
    // among the files.
    const std::string dotted = f.photos.string() + "/./a.jpg";
    writeBytes(f.inbox / kClaim,
               R"({"files":[")" + a + R"(",")" + b + R"(",")" + dotted + R"("],"select":")" + f.photos.string() +
                   "/x/../c.jpg\"}",
               0644);
    // mtime 2001-09-09 01:46:40.5 UTC: 1,000,000,000.5 s after 1970.
    const timespec times[2] = {{1'000'000'000, 500'000'000}, {1'000'000'000, 500'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (f.inbox / kClaim).c_str(), times, 0), 0);

    const auto result = f.read();
    ASSERT_EQ(result.kind, Kind::ready);
    const PendingRequest& request = result.candidate->request;
    EXPECT_EQ(request.files, (std::vector<fs::path>{a, b}));
    EXPECT_FALSE(request.select) << "a selection that is not among the photos is dropped";
    EXPECT_FALSE(request.requestID);
    // Without createdAt, the file's modification time is used: 1,000,000,000.5 - 978,307,200 =
    // 21,692,800.5.
    EXPECT_DOUBLE_EQ(request.createdAt, 1'000'000'000.5 - 978'307'200.0);
    EXPECT_EQ(request.sequence, 0u);
    // The stable key joins the handle's prefix, "1" for this inbox handle, to the claim name.
    EXPECT_EQ(request.stableKey, std::string("1/") + kClaim);

    struct stat st {};
    ASSERT_EQ(::lstat((f.inbox / kClaim).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "a ready claim keeps mode 0600";
    EXPECT_EQ(result.candidate->reference,
              (ClaimReference{ClaimLocation::inbox, kClaim, std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}));
}

TEST(HandoffClaimReading, ReadyClaimWithMetadata) {
    Fixture f;
    const std::string b = (f.photos / "b.jpg").string();
    // "//b.jpg" normalises to b.jpg, which is listed; the lower-case requestID comes back in upper
    // case; 9223372036854775808 is one more than the largest signed 64-bit value and must still
    // parse as unsigned.
    writeBytes(f.inbox / kClaim, f.request(R"(,"select":")" + f.photos.string() + "//b.jpg" +
                                           R"(","requestID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f",)"
                                           R"("createdAt":12.25,"sequence":9223372036854775808)"));
    // The same folder is opened under the support label, so the location and the "0/" key prefix
    // come from the handle, not from the path.
    const auto support = test::plainHandle(f.inbox, ClaimLocation::support);
    const auto result =
        readClaim(kClaim, support, std::nullopt, true, synchronizeClaimWithFsync, currentReferenceDate());
    ASSERT_EQ(result.kind, Kind::ready);
    const PendingRequest& request = result.candidate->request;
    EXPECT_EQ(request.select, fs::path(b));
    EXPECT_EQ(request.requestID, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(request.createdAt, 12.25);
    EXPECT_EQ(request.sequence, 9223372036854775808ull);
    EXPECT_EQ(request.stableKey, std::string("0/") + kClaim);
    EXPECT_EQ(result.candidate->reference.location, ClaimLocation::support);
}

TEST(HandoffClaimReading, SixtyFourMebibytesAndOneByteMore) {
    Fixture f;
    // The request padded with spaces to the size wanted.
    auto padded = [&](std::size_t size) {
        std::string bytes = f.request();
        // Inserts spaces before the closing brace, so the JSON stays valid and its length becomes
        // exactly size.
        bytes.insert(bytes.size() - 1, size - bytes.size(), ' ');
        return bytes;
    };
    writeBytes(f.inbox / kClaim, padded(kMaximumRequestBytes));
    EXPECT_EQ(f.read().kind, Kind::ready);
    writeBytes(f.inbox / kClaim, padded(kMaximumRequestBytes + 1));
    // One byte over the limit is invalid and quarantined, and nothing is left under the claim
    // name.
    EXPECT_EQ(f.read().kind, Kind::invalid);
    EXPECT_TRUE(f.hasRejected());
    EXPECT_FALSE(fs::exists(f.inbox / kClaim));
}

} // namespace
} // namespace vesk::StudioHandoff
