/*
 * Tests of FileSystemRecord::fromStat, FileSystemItem::record and
 * FileSystemItem::readStableRegularData. A record keeps the device, inode, kind and nanosecond
 * timestamps that identify an item, and record looks up a path without following a final link. The
 * stable read opens a file, checks it against a size limit, reads it and checks it again. The
 * stableReadOpened hook fires after the open, so a test can change the file at that point and
 * expect a treeChanged error.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Engine/Models/FileSystemItem.h"
#include "ModelsTestSupport.h"

namespace vesk::models {
namespace {

using E = OptionalModelStoreError;
using namespace test;

TEST(FileSystemRecord, KeepsNanosecondsAndTheFullDevice) {
    // A hand-filled stat: the device value is wider than 32 bits, so the record must keep all 64
    // bits, and the nanosecond fields must come through as given.
    struct stat status {};
    status.st_mode = S_IFREG | 0644;
    status.st_dev = static_cast<dev_t>(0x1234'5678'9ABC'DEF0ull);
    status.st_ino = 77;
    status.st_size = 5;
    status.st_mtim = {100, 123456789};
    status.st_ctim = {200, 987654321};
    const auto record = FileSystemRecord::fromStat(status);
    EXPECT_EQ(record.identity.device, 0x1234'5678'9ABC'DEF0ull);
    EXPECT_EQ(record.modificationNanoseconds, 123456789);
    EXPECT_EQ(record.statusChangeNanoseconds, 987654321);
    auto other = status;
    // One nanosecond of modification time alone makes the records unequal.
    other.st_mtim.tv_nsec += 1;
    EXPECT_NE(FileSystemRecord::fromStat(other), record);
}

TEST(FileSystemItemRecord, NothingThereLinksAndNotADirectory) {
    vesk::test::TempDir temp;
    writeFile(temp / "file", "x");
    fs::create_symlink(temp / "file", temp / "link");
    // A missing path gives nullopt and a link gives the link's own record, while other lookup
    // failures such as ENOTDIR are thrown with their errno and the failing call.
    EXPECT_EQ(FileSystemItem::record((temp / "missing").string()), std::nullopt);
    EXPECT_EQ(FileSystemItem::record((temp / "link").string())->identity.kind, FileSystemItemKind::symbolicLink);
    const auto out = outcomeOf([&] { FileSystemItem::record((temp / "file" / "below").string()); });
    EXPECT_EQ(out.posixErrno, ENOTDIR);
    EXPECT_EQ(out.operation, "lstat");
}

// The stable read: a table of files and what reading them with a 65,536-byte limit gives.
TEST(StableRead, Table) {
    vesk::test::TempDir temp;
    HookReset reset;
    const std::string limitText = "Unsafe model item at " + (temp / "over").string() +
                                  "; expected a regular file no larger than 65536 bytes.";
    writeFile(temp / "exact", std::string(65536, 'e'));
    writeFile(temp / "over", std::string(65537, 'o'));
    writeFile(temp / "empty", "");
    fs::create_symlink(temp / "exact", temp / "link");
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);

    // A file of exactly the limit is read whole, and an empty file gives empty data.
    EXPECT_EQ(FileSystemItem::readStableRegularData((temp / "exact").string(), 65536), std::string(65536, 'e'));
    EXPECT_EQ(FileSystemItem::readStableRegularData((temp / "empty").string(), 65536), "");
    auto over = outcomeOf([&] { FileSystemItem::readStableRegularData((temp / "over").string(), 65536); });
    EXPECT_EQ(over.kind, E::Kind::unsafeItem);
    EXPECT_EQ(over.text, limitText);
    auto link = outcomeOf([&] { FileSystemItem::readStableRegularData((temp / "link").string(), 65536); });
    // A link at the path makes open fail with ELOOP instead of reading the link's target.
    EXPECT_EQ(link.posixErrno, ELOOP);
    EXPECT_EQ(link.operation, "open");
    // A FIFO without a writer: refused at once instead of blocking in open.
    auto fifo = outcomeOf([&] { FileSystemItem::readStableRegularData((temp / "fifo").string(), 65536); });
    EXPECT_EQ(fifo.kind, E::Kind::unsafeItem);
}

TEST(StableRead, RefusesOneMoreByteBeforeReading) {
    vesk::test::TempDir temp;
    HookReset reset;
    int reads = 0;
    // Counts the opens that reach the hook, which is how the test shows that no read took place.
    modelStoreTestHooks().stableReadOpened = [&](const std::string&) { ++reads; };
    writeFile(temp / "exact", std::string(65536, 'e'));
    writeFile(temp / "over", std::string(65537, 'o'));
    EXPECT_EQ(FileSystemItem::readStableRegularData((temp / "exact").string(), 65536).size(), 65536u);
    EXPECT_EQ(reads, 1);
    auto out = outcomeOf([&] { FileSystemItem::readStableRegularData((temp / "over").string(), 65536); });
    EXPECT_EQ(out.kind, E::Kind::unsafeItem);
    EXPECT_EQ(reads, 1); // refused on the size alone, before any byte is read
}

// Changes made after the file was opened and checked, before it is read: detected by
// the byte count, the second fstat or the final lookup of the path.
TEST(StableRead, ChangesWhileOpenAreDetected) {
    vesk::test::TempDir temp;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        {"grown", [](const fs::path& p) { appendFile(p, "more"); }},
        {"shrunk", [](const fs::path& p) { ::truncate(p.c_str(), 3); }},
        {"touched", [](const fs::path& p) { touchLater(p); }},
        {"renamed away", [](const fs::path& p) {
             fs::rename(p, p.string() + ".away");
             // The open descriptor still refers to the file that was renamed away, while a new
             // file of the same size takes the path.
             writeFile(p, std::string(10, 'n'));
         }},
    };
    for (const auto& c : cases) {
        const fs::path file = temp / c.name;
        writeFile(file, std::string(10, 'x'));
        HookReset reset;
        bool changed = false;
        // Fires once, after this file is opened, so the change falls between the first checks and
        // the read.
        modelStoreTestHooks().stableReadOpened = [&](const std::string& path) {
            if (path == file.string() && !changed) {
                changed = true;
                c.change(file);
            }
        };
        const auto out = outcomeOf([&] { FileSystemItem::readStableRegularData(file.string(), 65536); });
        EXPECT_TRUE(changed) << c.name;
        // Every case must end in treeChanged, with a text that names the path that was read.
        EXPECT_EQ(out.kind, E::Kind::treeChanged) << c.name;
        EXPECT_EQ(out.text, "The model tree changed while it was being verified: " + file.string() + ".") << c.name;
    }
}

} // namespace
} // namespace vesk::models
