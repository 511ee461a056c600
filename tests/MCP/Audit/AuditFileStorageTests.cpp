/*
 * Checks the file-backed audit log: a base JSON-lines file, a hidden lock file beside it and
 * numbered archives, all governed by a RetentionPolicy of entries per file, bytes per file and
 * number of archives. open repairs damaged or oversized segments, compacts the archive numbers,
 * removes its own leftover temporaries, refuses unsafe file types and a second holder of the lock,
 * and tightens permissions. The storage it returns appends, rotates, rewrites the newest lines and
 * writes exports. Entries carry their number as the timestamp, so order can be checked as integer
 * ranges. AuditStorageSystem lets tests replace write, fsync and rename with InjectedFault
 * counters to stop an operation at a chosen call.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "MCP/Audit/AuditFileStorage.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/WithoutExclusiveRename.h"

namespace vesk::mcp {
namespace {

namespace fs = std::filesystem;
using Entry = AuditLog::Entry;
using Error = AuditLog::PersistenceError;
using Policy = AuditLog::RetentionPolicy;

// Only the timestamp and tool name vary with n; storedNumbers reads n back from the timestamp.
Entry storedEntry(int n) {
    return Entry::make(double(n), "tool" + std::to_string(n), ToolTier::read, Entry::Phase::completed, "d", "r");
}

// One encoded line, trailing newline included, which is the unit the byte limit counts.
std::string storedLine(int n) { return AuditFileStorage::encodedLine(storedEntry(n)); }

std::string storedLines(int from, int to) {
    std::string text;
    for (int n = from; n <= to; ++n) text += storedLine(n);
    return text;
}

std::vector<int> storedNumbers(const std::vector<Entry>& entries) {
    std::vector<int> numbers;
    for (const auto& entry : entries) numbers.push_back(int(entry.at));
    return numbers;
}

std::vector<int> numberRange(int from, int to) {
    std::vector<int> numbers;
    for (int n = from; n <= to; ++n) numbers.push_back(n);
    return numbers;
}

// lstat makes a symlink report its own mode rather than its target's; only the permission bits are
// kept.
unsigned storageMode(const fs::path& path) {
    struct stat status{};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

// Sorted, because directory_iterator gives no particular order.
std::vector<std::string> folderListing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// As the tests below use it: 500 entries per file, 1 MiB per file and one archive.
const Policy kSmallPolicy{500, 1 << 20, 1};

TEST(AuditFileStorage, OpeningAnEmptyFolderCreatesTheBaseAndLockFiles) {
    test::TempDir temp;
    // Runs under a permissive and a restrictive umask; the modes must come out as 0600 and 0700
    // either way.
    for (mode_t mask : {mode_t(0), mode_t(077)}) {
        const fs::path base = temp / ("m" + std::to_string(mask)) / "mcp-audit.jsonl";
        const mode_t saved = ::umask(mask);
        auto opened = AuditFileStorage::open(base.string(), kSmallPolicy);
        ::umask(saved);
        ASSERT_TRUE(opened);
        EXPECT_TRUE(opened->entries.empty());
        // The lock file is the base name with a leading dot and a .lock suffix. It stays empty,
        // with only its lock in use.
        EXPECT_EQ(folderListing(base.parent_path()), (std::vector<std::string>{".mcp-audit.jsonl.lock", "mcp-audit.jsonl"}));
        EXPECT_EQ(fs::file_size(base), 0u);
        EXPECT_EQ(fs::file_size(base.parent_path() / ".mcp-audit.jsonl.lock"), 0u);
        EXPECT_EQ(storageMode(base), 0600u);
        EXPECT_EQ(storageMode(base.parent_path() / ".mcp-audit.jsonl.lock"), 0600u);
        EXPECT_EQ(storageMode(base.parent_path()), 0700u);
    }
}

TEST(AuditFileStorage, LinesKeepTheirMemberOrder) {
    // The newline in "d\n" does not survive encoding, so one entry cannot span two lines.
    const auto entry = Entry::make(12.5, "t/x", ToolTier::write, Entry::Phase::denied, "d\n", "why");
    EXPECT_EQ(AuditFileStorage::encodedLine(entry),
              "{\"at\":12.5,\"tool\":\"t/x\",\"tier\":\"write\",\"phase\":\"denied\",\"detail\":\"d\",\"reason\":\"why\"}\n");
    // A missing reason leaves the member out entirely, and at always carries a fraction: -1 is
    // written as -1.0.
    const auto noReason = Entry::make(-1, "t", ToolTier::read, Entry::Phase::requested, "", std::nullopt);
    EXPECT_EQ(AuditFileStorage::encodedLine(noReason),
              "{\"at\":-1.0,\"tool\":\"t\",\"tier\":\"read\",\"phase\":\"requested\",\"detail\":\"\"}\n");
    auto counted = entry;
    // count comes last, and only when it is set.
    counted.count = 3;
    EXPECT_EQ(AuditFileStorage::encodedLine(counted),
              "{\"at\":12.5,\"tool\":\"t/x\",\"tier\":\"write\",\"phase\":\"denied\",\"detail\":\"d\",\"reason\":\"why\","
              "\"count\":3}\n");
}

TEST(AuditFileStorage, RepairsDamagedSegmentsWhenOpening) {
    // The third line without its newline: a tail cut just before its final byte.
    const std::string wholeObject = storedLine(3).substr(0, storedLine(3).size() - 1);
    struct Row {
        const char* name;
        std::string base;
        std::vector<int> kept;
        std::string afterwards;
    };
    // open keeps every line that parses with a known tier and phase. It drops blank lines,
    // garbage, unknown tiers and a cut-off object, then writes the file back with just those
    // lines. A whole object missing only its newline is kept and gets one. Members may come in any
    // order, unknown members are ignored, and such a line is written back unchanged. With 600
    // lines and a 500-entry limit, the oldest 100 go.
    const std::vector<Row> rows = {
        {"clean", storedLines(1, 3), {1, 2, 3}, storedLines(1, 3)},
        {"torn but whole", storedLines(1, 2) + wholeObject, {1, 2, 3}, storedLines(1, 3)},
        {"torn mid-object", storedLines(1, 2) + wholeObject.substr(0, 20), {1, 2}, storedLines(1, 2)},
        {"blank line", storedLine(1) + "\n" + storedLine(2), {1, 2}, storedLines(1, 2)},
        {"garbage line", storedLine(1) + "garbage\n" + storedLine(2), {1, 2}, storedLines(1, 2)},
        {"unknown tier", storedLine(1) + "{\"at\":1,\"tool\":\"t\",\"tier\":\"x\",\"phase\":\"allowed\",\"detail\":\"\"}\n",
         {1}, storedLine(1)},
        {"members in any order",
         "{\"detail\":\"d\",\"x\":1,\"reason\":\"r\",\"phase\":\"completed\",\"tier\":\"read\",\"tool\":\"tool4\",\"at\":4e0}\n",
         {4}, "{\"detail\":\"d\",\"x\":1,\"reason\":\"r\",\"phase\":\"completed\",\"tier\":\"read\",\"tool\":\"tool4\",\"at\":4e0}\n"},
        {"surplus lines", storedLines(1, 600), numberRange(101, 600), storedLines(101, 600)},
    };
    for (const auto& row : rows) {
        test::TempDir temp;
        const fs::path base = temp.write("Vesk/mcp-audit.jsonl", row.base);
        ::chmod(base.c_str(), 0600);
        auto opened = AuditFileStorage::open(base.string(), kSmallPolicy);
        ASSERT_TRUE(opened) << row.name;
        EXPECT_EQ(storedNumbers(opened->entries), row.kept) << row.name;
        EXPECT_EQ(test::readFile(base), row.afterwards) << row.name;
        // The counters must describe the repaired file, since later appends and rotations start
        // from them.
        EXPECT_EQ(opened->storage->currentEntryCount(), std::int64_t(row.kept.size())) << row.name;
        EXPECT_EQ(opened->storage->currentByteCount(), std::int64_t(row.afterwards.size())) << row.name;
    }
}

TEST(AuditFileStorage, AnOversizedSegmentKeepsItsNewestLinesThatFit) {
    test::TempDir temp;
    // 16384 bytes per file; the entry limit is too high to matter here.
    const Policy policy{100000, 16384, 1};
    const std::string all = storedLines(1, 400); // well over 16 KiB
    ASSERT_GT(all.size(), 16384u);
    const fs::path base = temp.write("Vesk/mcp-audit.jsonl", all);
    ::chmod(base.c_str(), 0600);
    auto opened = AuditFileStorage::open(base.string(), policy);
    ASSERT_TRUE(opened);
    ASSERT_FALSE(opened->entries.empty());
    // The cut point is derived instead of fixed: lines first..400 fit in 16384 bytes, and adding
    // line first-1 would not.
    const int first = int(opened->entries.front().at);
    EXPECT_EQ(storedNumbers(opened->entries), numberRange(first, 400));
    EXPECT_LE(storedLines(first, 400).size(), 16384u);
    EXPECT_GT(storedLines(first - 1, 400).size(), 16384u);
    EXPECT_EQ(test::readFile(base), storedLines(first, 400));
}

// Also where the file system has no exclusive rename (NFS, FUSE, ecryptfs homes), so
// that a gap in the archives' numbers cannot keep the server from starting there.
TEST(AuditFileStorage, CompactsArchivesAndDropsThoseOutsideTheRetention) {
    // Archives .3 and .2 exist but .1 does not. open renumbers them to .1 and .2, with the newer
    // entries (3, 4) at the lower number.
    for (const bool exclusiveRename : {true, false}) {
        SCOPED_TRACE(exclusiveRename ? "with exclusive rename" : "without exclusive rename");
        test::TempDir temp;
        const fs::path base = temp / "Vesk" / "mcp-audit.jsonl";
        temp.write("Vesk/mcp-audit.jsonl.3", storedLines(1, 2));
        temp.write("Vesk/mcp-audit.jsonl.2", storedLines(3, 4));
        temp.write("Vesk/mcp-audit.jsonl", storedLines(5, 5));
        const auto compacts = [&] {
            auto opened = AuditFileStorage::open(base.string(), Policy{500, 1 << 20, 3});
            ASSERT_TRUE(opened);
            EXPECT_EQ(storedNumbers(opened->entries), numberRange(1, 5));
            EXPECT_EQ(test::readFile(temp / "Vesk/mcp-audit.jsonl.1"), storedLines(3, 4));
            EXPECT_EQ(test::readFile(temp / "Vesk/mcp-audit.jsonl.2"), storedLines(1, 2));
            EXPECT_FALSE(fs::exists(temp / "Vesk/mcp-audit.jsonl.3"));
        };
        if (exclusiveRename)
            compacts();
        else if (!test::runWithoutExclusiveRename(compacts))
            GTEST_SKIP() << "no seccomp filter here";
        // Lowering the retention to one archive deletes the older .2 (entries 1 and 2) on open,
        // leaving 3 to 5.
        auto lowered = AuditFileStorage::open(base.string(), Policy{500, 1 << 20, 1});
        ASSERT_TRUE(lowered);
        EXPECT_EQ(storedNumbers(lowered->entries), numberRange(3, 5));
        EXPECT_FALSE(fs::exists(temp / "Vesk/mcp-audit.jsonl.2"));
    }
}

TEST(AuditFileStorage, RemovesOnlyItsOwnLeftoverTemporaries) {
    test::TempDir temp;
    const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    // Removed: the dotted base name, optionally followed by an archive number from 1 to 16 with no
    // leading zero, then a UUID in either case and .tmp. Kept: archive numbers 0, 17 and 01, a
    // name without a UUID, and another log's name.
    const std::vector<std::pair<std::string, bool>> rows = {
        {".mcp-audit.jsonl." + uuid + ".tmp", true},
        {".mcp-audit.jsonl.1." + uuid + ".tmp", true},
        {".mcp-audit.jsonl.16.e621e1f8-c36c-495a-93fc-0c247a3e6e5f.tmp", true},
        {".mcp-audit.jsonl.0." + uuid + ".tmp", false},
        {".mcp-audit.jsonl.17." + uuid + ".tmp", false},
        {".mcp-audit.jsonl.01." + uuid + ".tmp", false},
        {".mcp-audit.jsonl.x.tmp", false},
        {".other.jsonl." + uuid + ".tmp", false},
    };
    for (const auto& [name, removed] : rows) temp.write("Vesk/" + name, "x");
    auto opened = AuditFileStorage::open((temp / "Vesk/mcp-audit.jsonl").string(), kSmallPolicy);
    ASSERT_TRUE(opened);
    for (const auto& [name, removed] : rows) EXPECT_EQ(fs::exists(temp / "Vesk" / name), !removed) << name;
}

TEST(AuditFileStorage, RefusesUnsafeOrBusyStorage) {
    const std::string name = "Vesk/mcp-audit.jsonl";
    struct Row {
        const char* what;
        std::function<void(const test::TempDir&)> arrange;
        Error error;
    };
    // Content in the lock file, a second hard link to the base, a symlinked lock file, a fifo at
    // the base or an archive, and a symlinked folder are all unsafeStorage. A symlinked base fails
    // as ioFailure instead.
    const std::vector<Row> rows = {
        {"lock file with content", [](const test::TempDir& t) { t.write("Vesk/.mcp-audit.jsonl.lock", "x"); },
         Error::unsafeStorage},
        {"base with a second link",
         [&](const test::TempDir& t) {
             t.write(name, "");
             fs::create_hard_link(t / name, t / "Vesk/other");
         },
         Error::unsafeStorage},
        {"base is a link",
         [&](const test::TempDir& t) {
             t.write("Vesk/real", "");
             fs::create_symlink(t / "Vesk/real", t / name);
         },
         Error::ioFailure},
        {"lock file is a link",
         [&](const test::TempDir& t) {
             t.write("Vesk/real", "");
             fs::create_symlink(t / "Vesk/real", t / "Vesk/.mcp-audit.jsonl.lock");
         },
         Error::unsafeStorage},
        {"fifo at the base",
         [&](const test::TempDir& t) {
             fs::create_directories(t / "Vesk");
             ::mkfifo((t / name).c_str(), 0600);
         },
         Error::unsafeStorage},
        {"fifo at an archive",
         [&](const test::TempDir& t) {
             fs::create_directories(t / "Vesk");
             ::mkfifo((t / "Vesk/mcp-audit.jsonl.1").c_str(), 0600);
         },
         Error::unsafeStorage},
        {"folder is a link",
         [&](const test::TempDir& t) {
             fs::create_directories(t / "elsewhere");
             fs::create_directory_symlink(t / "elsewhere", t / "Vesk");
         },
         Error::unsafeStorage},
    };
    for (const auto& row : rows) {
        test::TempDir temp;
        row.arrange(temp);
        auto opened = AuditFileStorage::open((temp / name).string(), kSmallPolicy);
        ASSERT_FALSE(opened) << row.what;
        EXPECT_EQ(opened.error(), row.error) << row.what;
    }
    test::TempDir temp;
    // The lock lasts as long as the storage. A second open gets storageInUse until the first
    // storage is released.
    auto first = AuditFileStorage::open((temp / name).string(), kSmallPolicy);
    ASSERT_TRUE(first);
    auto second = AuditFileStorage::open((temp / name).string(), kSmallPolicy);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), Error::storageInUse);
    first->storage.reset();
    EXPECT_TRUE(AuditFileStorage::open((temp / name).string(), kSmallPolicy));
}

TEST(AuditFileStorage, TightensLoosePermissions) {
    test::TempDir temp;
    const fs::path base = temp.write("Vesk/mcp-audit.jsonl", storedLine(1));
    ::chmod(base.c_str(), 0644);
    ::chmod(base.parent_path().c_str(), 0755);
    auto opened = AuditFileStorage::open(base.string(), kSmallPolicy);
    ASSERT_TRUE(opened);
    EXPECT_EQ(storageMode(base), 0600u);
    EXPECT_EQ(storageMode(base.parent_path()), 0700u);
    ::chmod(base.c_str(), 0644);
    // Appending tightens the file's mode again, not only opening.
    ASSERT_TRUE(opened->storage->append(storedEntry(2)));
    EXPECT_EQ(storageMode(base), 0600u);
}

TEST(AuditFileStorage, RotatesAtTheEntryLimit) {
    test::TempDir temp;
    const fs::path base = temp / "Vesk/mcp-audit.jsonl";
    auto opened = AuditFileStorage::open(base.string(), kSmallPolicy);
    ASSERT_TRUE(opened);
    auto& storage = *opened->storage;
    // 500 appends fill the base, and none of them returns rotated entries.
    for (int n = 1; n <= 500; ++n) {
        auto appended = storage.append(storedEntry(n));
        ASSERT_TRUE(appended);
        ASSERT_FALSE(appended->has_value()) << n;
    }
    // The 501st append rotates. The result holds every entry still retained (1..501), the base
    // restarts with just 501, and the old base becomes .1.
    auto rotated = storage.append(storedEntry(501));
    ASSERT_TRUE(rotated && rotated->has_value());
    EXPECT_EQ(storedNumbers(**rotated), numberRange(1, 501));
    EXPECT_EQ(test::readFile(base), storedLine(501));
    EXPECT_EQ(test::readFile(temp / "Vesk/mcp-audit.jsonl.1"), storedLines(1, 500));
    for (int n = 502; n <= 1000; ++n) ASSERT_TRUE(storage.append(storedEntry(n)));
    // The second rotation replaces .1, since only one archive is kept. Entries 1..500 are gone and
    // the result is 501..1001.
    auto again = storage.append(storedEntry(1001));
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ(storedNumbers(**again), numberRange(501, 1001));
    EXPECT_EQ(folderListing(temp / "Vesk"),
              (std::vector<std::string>{".mcp-audit.jsonl.lock", "mcp-audit.jsonl", "mcp-audit.jsonl.1"}));
}

TEST(AuditFileStorage, RotatesAtTheByteLimitAndReplacesWithoutArchives) {
    test::TempDir temp;
    const std::int64_t bytes = 16384;
    {
        auto opened = AuditFileStorage::open((temp / "a/mcp-audit.jsonl").string(), Policy{100000, bytes, 2});
        ASSERT_TRUE(opened);
        int n = 1;
        // Appends while the next line still fits; the line that would push the byte count past
        // 16384 is the one that rotates.
        for (; opened->storage->currentByteCount() + std::int64_t(storedLine(n).size()) <= bytes; ++n)
            ASSERT_FALSE(opened->storage->append(storedEntry(n))->has_value()) << n;
        EXPECT_GT(opened->storage->currentByteCount(), bytes - std::int64_t(storedLine(n).size()));
        auto rotated = opened->storage->append(storedEntry(n));
        ASSERT_TRUE(rotated && rotated->has_value());
        EXPECT_EQ(opened->storage->currentEntryCount(), 1);
    }
    // With zero archives, a rotation just discards the old base: after three entries, the fourth
    // leaves only itself.
    auto opened = AuditFileStorage::open((temp / "b/mcp-audit.jsonl").string(), Policy{3, bytes, 0});
    ASSERT_TRUE(opened);
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(opened->storage->append(storedEntry(n)));
    auto replaced = opened->storage->append(storedEntry(4));
    ASSERT_TRUE(replaced && replaced->has_value());
    EXPECT_EQ(storedNumbers(**replaced), std::vector<int>{4});
    EXPECT_EQ(test::readFile(temp / "b/mcp-audit.jsonl"), storedLine(4));
}

TEST(AuditFileStorage, RefusesAnEntryLongerThanAFile) {
    test::TempDir temp;
    auto opened = AuditFileStorage::open((temp / "Vesk/mcp-audit.jsonl").string(), Policy{10, 16384, 1});
    ASSERT_TRUE(opened);
    // 512 scalars of a four-byte character, escaped by nothing: about 2 KiB per field.
    std::string wide;
    for (int i = 0; i < 600; ++i) wide += "\xF0\x9F\x98\x80";
    auto big = Entry::make(1, wide, ToolTier::read, Entry::Phase::requested, wide, std::nullopt);
    EXPECT_TRUE(opened->storage->append(big)); // about 4 KiB fits
    auto tight = AuditFileStorage::open((temp / "Other/mcp-audit.jsonl").string(), Policy{10, 1, 1});
    ASSERT_TRUE(tight); // clamped to 16 KiB: still fits
    EXPECT_TRUE(tight->storage->append(big));
}

// Fails the n-th call of one system call and passes every other.
struct InjectedFault {
    const char* which = "";
    int failAt = 0;
    int errorNumber = EIO;
    int calls = 0;
    bool hit() {
        ++calls;
        // A failAt of 0 never matches, because calls is at least 1 here, so a fresh fault lets
        // everything through.
        if (calls != failAt) return false;
        errno = errorNumber;
        return true;
    }
};

TEST(AuditFileStorage, AFailedAppendLeavesTheFileAsItWas) {
    for (const char* which : {"write", "fsync", "enospc"}) {
        test::TempDir temp;
        const fs::path base = temp / "Vesk/mcp-audit.jsonl";
        auto fault = std::make_shared<InjectedFault>();
        auto system = AuditStorageSystem::live();
        if (std::string(which) == "write") {
            // Successful writes are capped at 7 bytes, so each line takes several calls.
            system.write = [fault](int fd, const void* bytes, std::size_t count) -> ssize_t {
                if (fault->hit()) return -1;
                // A partial write before the failure, so the rollback has something to undo.
                return ::write(fd, bytes, std::min<std::size_t>(count, 7));
            };
        } else {
            if (std::string(which) == "enospc") fault->errorNumber = ENOSPC;
            system.fsync = [fault](int fd) { return fault->hit() ? -1 : ::fsync(fd); };
        }
        auto opened = AuditFileStorage::open(base.string(), kSmallPolicy, system);
        ASSERT_TRUE(opened) << which;
        ASSERT_TRUE(opened->storage->append(storedEntry(1))) << which;
        // For write, the third write call of this append fails, after two 7-byte pieces have
        // reached the file. For fsync, the first call fails. Either way the file must end up
        // holding only the first line.
        fault->failAt = fault->calls + (std::string(which) == "write" ? 3 : 1);
        auto failed = opened->storage->append(storedEntry(2));
        ASSERT_FALSE(failed) << which;
        EXPECT_EQ(failed.error(), Error::ioFailure) << which;
        EXPECT_EQ(test::readFile(base), storedLine(1)) << which;
    }
}

// The newest lines are rewritten in place only while they are still the entries the log
// holds as newest, all of them in the base file; a write or flush that fails puts the
// old lines back.
TEST(AuditFileStorage, ReplacesTheNewestLinesOnlyWhereTheyAreStillThoseEntries) {
    // Setting count adds a count member to the encoded line.
    auto counted = [](int n, int count) {
        auto entry = storedEntry(n);
        entry.count = count;
        return entry;
    };
    auto linesOf = [](const std::vector<Entry>& entries) {
        std::string text;
        for (const auto& entry : entries) text += AuditFileStorage::encodedLine(entry);
        return text;
    };
    const std::vector<Entry> written = {storedEntry(1), counted(2, 1), counted(3, 1)};
    struct Row {
        const char* name;
        std::vector<Entry> previous, replacement;
        bool replaced;
    };
    // A replacement goes through only when previous matches the newest lines of the base exactly.
    // Lines that are not the newest, more lines than the base holds, or a base changed on disk
    // leave the file alone and answer false. An injected write or fsync failure returns ioFailure
    // with the old bytes restored.
    const std::vector<Row> rows = {
        {"the newest line", {counted(3, 1)}, {counted(3, 1234567)}, true},
        {"the newest two lines", {counted(2, 1), counted(3, 1)}, {counted(2, 1234567), counted(3, 1)}, true},
        {"lines that are not the newest", {storedEntry(1), counted(2, 1)}, {storedEntry(1), counted(2, 9)}, false},
        {"more lines than the base file holds", {storedEntry(0), storedEntry(1), counted(2, 1), counted(3, 1)},
         {storedEntry(0), storedEntry(1), counted(2, 1), counted(3, 9)}, false},
        {"changed on disk", {counted(3, 1)}, {counted(3, 9)}, false},
        {"write", {counted(2, 1), counted(3, 1)}, {counted(2, 1234567), counted(3, 1)}, false},
        {"fsync", {counted(2, 1), counted(3, 1)}, {counted(2, 1234567), counted(3, 1)}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir temp;
        const fs::path base = temp / "Vesk/mcp-audit.jsonl";
        auto fault = std::make_shared<InjectedFault>();
        auto system = AuditStorageSystem::live();
        fault->which = row.name;
        // The which tag lets one pair of lambdas serve every row, while only the write and fsync
        // rows ever fail.
        system.write = [fault](int fd, const void* bytes, std::size_t count) -> ssize_t {
            if (std::string_view(fault->which) == "write" && fault->hit()) return -1;
            return ::write(fd, bytes, std::min<std::size_t>(count, 7)); // partly first
        };
        system.fsync = [fault](int fd) {
            return std::string_view(fault->which) == "fsync" && fault->hit() ? -1 : ::fsync(fd);
        };
        auto opened = AuditFileStorage::open(base.string(), kSmallPolicy, system);
        ASSERT_TRUE(opened);
        for (const auto& entry : written) ASSERT_TRUE(opened->storage->append(entry));
        const std::string before = linesOf(written);
        ASSERT_EQ(test::readFile(base), before);
        const std::string what = row.name;
        // Appends a line behind the storage's back, so the newest line on disk no longer matches
        // previous.
        if (what == "changed on disk") std::ofstream(base, std::ios::app) << storedLine(4);
        if (what == "write") fault->failAt = fault->calls + 3;
        if (what == "fsync") fault->failAt = fault->calls + 1;
        auto replaced = opened->storage->replaceNewest(row.previous, row.replacement);
        if (row.replaced) {
            ASSERT_TRUE(replaced && *replaced);
            // The expected file is written minus the replaced tail, plus the replacement.
            std::vector<Entry> expected(written.begin(), written.end() - std::ptrdiff_t(row.previous.size()));
            expected.insert(expected.end(), row.replacement.begin(), row.replacement.end());
            EXPECT_EQ(test::readFile(base), linesOf(expected));
            // The counters follow, so the next line is appended behind them.
            ASSERT_TRUE(opened->storage->append(storedEntry(4)));
            opened->storage.reset();
            // Reopening reads the rewritten lines and the append after them, so the counters must
            // have advanced by the new sizes.
            auto again = AuditFileStorage::open(base.string(), kSmallPolicy);
            ASSERT_TRUE(again);
            expected.push_back(storedEntry(4));
            EXPECT_EQ(again->entries, expected);
        } else if (what == "write" || what == "fsync") {
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error(), Error::ioFailure);
            EXPECT_EQ(test::readFile(base), before);
        } else {
            ASSERT_TRUE(replaced);
            EXPECT_FALSE(*replaced);
            EXPECT_EQ(test::readFile(base), before + (what == "changed on disk" ? storedLine(4) : ""));
        }
    }
}

// A join rewrites the newest lines only where their bytes change: a count that keeps
// its length changes in place, however far back among the newest 64 lines, and one that
// gains a digit is written from there to the end. Both read back; a write that fails
// puts the old bytes back.
TEST(AuditFileStorage, RewritesOnlyTheBytesAJoinChanges) {
    auto counted = [](int n, std::int64_t count) {
        auto entry = storedEntry(n);
        entry.count = count;
        return entry;
    };
    struct Row {
        const char* name;
        int back; // the joined entry's place from the end
        std::int64_t from, to;
        bool inPlace;
        bool failWrite;
    };
    // 12 to 13 keeps two digits, so a single byte changes. 99 to 100 gains a digit, and 1 to 2 is
    // also expected to rewrite from that line on.
    const std::vector<Row> rows = {
        {"the newest line keeps its length", 1, 12, 13, true, false},
        {"64 lines back, keeping its length", 64, 12, 13, true, false},
        {"64 lines back, a digit more", 64, 99, 100, false, false},
        {"64 lines back, the count's first join", 64, 1, 2, false, false},
        {"64 lines back, a digit more, the write failing", 64, 99, 100, false, true},
    };
    constexpr int kLines = 70;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir temp;
        const fs::path base = temp / "Vesk/mcp-audit.jsonl";
        auto fault = std::make_shared<InjectedFault>();
        auto written = std::make_shared<std::size_t>(0);
        auto system = AuditStorageSystem::live();
        // written sums the bytes that reach the file, which separates a one-byte patch from a
        // rewrite of the tail.
        system.write = [fault, written](int fd, const void* bytes, std::size_t count) -> ssize_t {
            if (fault->hit()) return -1;
            const ssize_t n = ::write(fd, bytes, std::min<std::size_t>(count, 7)); // partly first
            if (n > 0) *written += std::size_t(n);
            return n;
        };
        auto opened = AuditFileStorage::open(base.string(), kSmallPolicy, system);
        ASSERT_TRUE(opened);
        std::vector<Entry> entries;
        for (int n = 1; n <= kLines; ++n)
            entries.push_back(n == kLines - row.back + 1 ? counted(n, row.from) : storedEntry(n));
        for (const auto& entry : entries) ASSERT_TRUE(opened->storage->append(entry));
        const std::string before = test::readFile(base);
        const std::vector<Entry> previous(entries.end() - row.back, entries.end());
        std::vector<Entry> replacement = previous;
        replacement.front().count = row.to;
        *written = 0;
        // The first write call of the rewrite puts part of the bytes down and the second fails, so
        // there is something to restore.
        if (row.failWrite) fault->failAt = fault->calls + 2;
        auto replaced = opened->storage->replaceNewest(previous, replacement);
        if (row.failWrite) {
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error(), Error::ioFailure);
            EXPECT_EQ(test::readFile(base), before);
            continue;
        }
        ASSERT_TRUE(replaced && *replaced);
        std::string tailBefore, tailAfter;
        for (const auto& entry : previous) tailBefore += AuditFileStorage::encodedLine(entry);
        for (const auto& entry : replacement) tailAfter += AuditFileStorage::encodedLine(entry);
        EXPECT_EQ(test::readFile(base), before.substr(0, before.size() - tailBefore.size()) + tailAfter);
        if (row.inPlace) {
            // Only the changed digit goes to disk: 12 and 13 differ in one byte.
            EXPECT_EQ(*written, 1u) << "one digit";
        } else {
            // The lines after the joined one moved, its own beginning did not.
            const std::size_t joinedLine = AuditFileStorage::encodedLine(replacement.front()).size();
            // More than everything after the joined line but less than the whole tail, so the
            // rewrite starts inside the joined line at its first changed byte.
            EXPECT_GT(*written, tailAfter.size() - joinedLine);
            EXPECT_LT(*written, tailAfter.size());
        }
        // The counters follow: the next line goes behind, and it all reads back.
        ASSERT_TRUE(opened->storage->append(storedEntry(kLines + 1)));
        opened->storage.reset();
        auto again = AuditFileStorage::open(base.string(), kSmallPolicy);
        ASSERT_TRUE(again);
        // Expected read-back: the untouched head, the replaced tail and the new line.
        std::vector<Entry> read(entries.begin(), entries.end() - row.back);
        read.insert(read.end(), replacement.begin(), replacement.end());
        read.push_back(storedEntry(kLines + 1));
        EXPECT_EQ(again->entries, read);
    }
}

TEST(AuditFileStorage, AStopBetweenTheRenamesOfARotationIsRepairedOnOpening) {
    // With three archives a rotation makes four renames (two shifts, the base, the new
    // empty base); stopping before each of them in turn, the next open must find every
    // entry once and in order.
    for (int stopAfter = 0; stopAfter <= 3; ++stopAfter) {
        test::TempDir temp;
        const fs::path base = temp / "Vesk/mcp-audit.jsonl";
        // Two entries per file and three archives, so eight appends fill the base and every
        // archive.
        const Policy policy{2, 1 << 20, 3};
        auto fault = std::make_shared<InjectedFault>();
        auto system = AuditStorageSystem::live();
        system.rename = [fault](const char* from, const char* to) { return fault->hit() ? -1 : ::rename(from, to); };
        {
            auto opened = AuditFileStorage::open(base.string(), policy, system);
            ASSERT_TRUE(opened);
            for (int n = 1; n <= 8; ++n) ASSERT_TRUE(opened->storage->append(storedEntry(n))) << n;
            // Base holds 7 and 8, archives 1..3 hold 5-6, 3-4, 1-2: the next entry rotates.
            fault->failAt = fault->calls + stopAfter + 1;
            // The failed rename makes the append fail. Leaving the block drops the storage and
            // releases the lock for the reopen.
            ASSERT_FALSE(opened->storage->append(storedEntry(9))) << stopAfter;
        }
        auto reopened = AuditFileStorage::open(base.string(), policy);
        ASSERT_TRUE(reopened) << stopAfter;
        const auto numbers = storedNumbers(reopened->entries);
        ASSERT_FALSE(numbers.empty());
        // Whichever step stopped, the entries come back contiguous up to 8 with no duplicates, and
        // at most entries 1 and 2 are lost.
        EXPECT_EQ(numbers, numberRange(numbers.front(), 8)) << stopAfter;
        EXPECT_LE(numbers.front(), 3) << stopAfter; // only the oldest archive may be gone
        // The repaired storage must still be able to rotate.
        ASSERT_TRUE(reopened->storage->append(storedEntry(9)));
        auto names = folderListing(temp / "Vesk");
        // No temporary from the interrupted rotation survives the reopen.
        for (const auto& name : names) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

TEST(AuditFileStorage, ExportsPrivatelyAndRefusesItsOwnFiles) {
    test::TempDir temp;
    const fs::path base = temp / "Vesk/mcp-audit.jsonl";
    auto system = AuditStorageSystem::live();
    bool caseSensitive = true;
    // caseSensitiveNames decides how names are compared; toggling it covers both behaviours in one
    // test.
    system.caseSensitiveNames = [&caseSensitive](const std::string&) { return caseSensitive; };
    auto opened = AuditFileStorage::open(base.string(), Policy{2, 1 << 20, 2}, system);
    ASSERT_TRUE(opened);
    auto& storage = *opened->storage;
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(storage.append(storedEntry(n)));
    fs::create_hard_link(temp / "Vesk/mcp-audit.jsonl.1", temp / "hardlink-keeps-two-links");
    fs::create_symlink(base, temp / "symlink");
    // Reserved: the base, the lock, any archive number even beyond the retention, the storage's
    // temporaries, and a path reaching one of its files through a hard link or symlink. Not
    // reserved: other names. A case variant of the base is reserved only while names are
    // case-insensitive.
    const std::vector<std::pair<fs::path, bool>> rows = {
        {base, true},
        {temp / "Vesk/.mcp-audit.jsonl.lock", true},
        {temp / "Vesk/mcp-audit.jsonl.1", true},
        {temp / "Vesk/mcp-audit.jsonl.7", true},
        {temp / "Vesk/.mcp-audit.jsonl.2.E621E1F8-C36C-495A-93FC-0C247A3E6E5F.tmp", true},
        {temp / "hardlink-keeps-two-links", true},
        {temp / "symlink", true},
        {temp / "Vesk/MCP-Audit.JSONL", false},
        {temp / "Vesk/activity.json", false},
        {temp / "Vesk-agent-activity.json", false},
    };
    for (const auto& [path, reserved] : rows) {
        auto answer = storage.isReservedExportDestination(path.string());
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(*answer, reserved) << path;
    }
    caseSensitive = false;
    EXPECT_TRUE(*storage.isReservedExportDestination((temp / "Vesk/MCP-Audit.JSONL").string()));
    EXPECT_TRUE(*storage.isReservedExportDestination((temp / "Vesk/.MCP-AUDIT.JSONL.LOCK").string()));

    const fs::path destination = temp / "out/Vesk-agent-activity.json";
    fs::create_directories(destination.parent_path());
    // Even under umask 0 the export must be created as 0600.
    const mode_t saved = ::umask(0);
    ASSERT_TRUE(storage.writeExport("[]", destination.string()));
    ::umask(saved);
    EXPECT_EQ(storageMode(destination), 0600u);
    ::chmod(destination.c_str(), 0644);
    // Overwriting a loosened export sets 0600 again and leaves no temporary beside it.
    ASSERT_TRUE(storage.writeExport("[1]", destination.string()));
    EXPECT_EQ(test::readFile(destination), "[1]");
    EXPECT_EQ(storageMode(destination), 0600u);
    EXPECT_EQ(folderListing(destination.parent_path()), std::vector<std::string>{"Vesk-agent-activity.json"});
    // A missing parent folder is not created, so the export fails.
    EXPECT_FALSE(storage.writeExport("[]", (temp / "missing/x.json").string()));
}

TEST(AuditFileStorage, LeavesNoDescriptorOpenButTheLock) {
    test::TempDir temp;
    auto count = [] {
        std::size_t n = 0;
        // Counts this process's open descriptors by listing /proc/self/fd.
        for ([[maybe_unused]] const auto& item : fs::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    const std::size_t before = count();
    {
        auto opened = AuditFileStorage::open((temp / "Vesk/mcp-audit.jsonl").string(), Policy{2, 1 << 20, 1});
        ASSERT_TRUE(opened);
        for (int n = 1; n <= 7; ++n) ASSERT_TRUE(opened->storage->append(storedEntry(n)));
        // Even after appends that rotate, exactly one extra descriptor, the lock, stays open, and
        // a refused second open adds none.
        EXPECT_EQ(count(), before + 1);
        EXPECT_FALSE(AuditFileStorage::open((temp / "Vesk/mcp-audit.jsonl").string(), Policy{2, 1 << 20, 1}));
        EXPECT_EQ(count(), before + 1);
    }
    EXPECT_EQ(count(), before);
}

} // namespace
} // namespace vesk::mcp
