/*
 * Exercises the low-level hand-off file primitives against real files in a fresh TempDir for each
 * test. Covered are capped reads, renaming to a unique name, publishing and opening the delivery
 * journal, non-blocking opens, backlog artifacts tied to a scanned identity, leaf-identity checks
 * and full writes. Folder handles come from test::plainHandle, and the primitives work relative to
 * its descriptor. Many tests take openDescriptorCount before and after to show that every path,
 * failing ones included, closes what it opened. Injected functions, such as the name generator and
 * the publish-step hook, drive outcomes that real files cannot easily produce.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Engine/Handoff/HandoffFiles.h"
#include "Engine/Handoff/HandoffFormats.h"
#include "Engine/Handoff/HandoffTestSupport.h"
#include "Platform/Foundation/Uuid.h"
#include "TestSupport/TempDir.h"

namespace vesk::StudioHandoff {
namespace {

using test::namesIn;
using test::openDescriptorCount;
using test::permissions;
using test::writeBytes;

// True when any entry starts with ".delivery-", the prefix a leftover temporary journal would
// carry.
bool hasTemporaryJournal(const fs::path& folder) {
    for (const std::string& name : namesIn(folder)) {
        if (name.rfind(".delivery-", 0) == 0) return true;
    }
    return false;
}

TEST(HandoffReadData, CapsByStatusAndByWhatWasRead) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t cap;
        ReadResult::Kind kind;
    };
    // Cases straddle the cap: a file of exactly cap bytes reads as data, one byte more is
    // tooLarge, and an empty file is empty data.
    const std::vector<Case> cases = {
        {"exactly the cap", "0123456789", 10, ReadResult::Kind::data},
        {"one byte more", "0123456789A", 10, ReadResult::Kind::tooLarge},
        {"empty", "", 10, ReadResult::Kind::data},
        {"larger than a read chunk", std::string(3 * kReadChunkBytes + 17, 'x'), 3 * kReadChunkBytes + 17,
         ReadResult::Kind::data},
    };
    // One file name is rewritten for each case, and each case opens its own descriptor.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir / "f", c.bytes);
        OwnedDescriptor fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
        const ReadResult read = readData(fd.get(), c.cap);
        EXPECT_EQ(read.kind, c.kind);
        if (c.kind == ReadResult::Kind::data) {
            EXPECT_EQ(read.bytes, c.bytes);
        }
    }

    // From the current offset; the cap is judged against the whole file's status.
    writeBytes(dir / "f", "0123456789");
    OwnedDescriptor fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ::lseek(fd.get(), 4, SEEK_SET);
    // Starting at offset 4 of a 10-byte file, the six remaining bytes come back within the cap of
    // 10.
    EXPECT_EQ(readData(fd.get(), 10).bytes, "456789");
    // A bad descriptor cannot be inspected.
    EXPECT_EQ(readData(-1, 10).kind, ReadResult::Kind::readFailed);
}

TEST(HandoffReadData, HoldsToTheCapWhenTheSizeSaysNothing) {
    // A pipe reports size 0, like a file that grows after its status was taken.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string bytes(100, 'y');
    ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(ends[1]);
    // With 100 bytes waiting and a cap of 99, the result is tooLarge even though fstat gives size
    // 0, so the cap is enforced on the bytes actually read.
    EXPECT_EQ(readData(ends[0], 99).kind, ReadResult::Kind::tooLarge);
    ::close(ends[0]);
}

TEST(HandoffUniqueName, FourNamesAtMostAndOnlyAfterCollisions) {
    test::TempDir dir;
    // The generator returns these in order; made counts how many were asked for.
    const std::vector<std::string> uuids = {"A", "B", "C", "D", "E"};
    struct Case {
        const char* name;
        int taken; // how many of the first names already exist
        bool sourceExists;
        std::optional<std::string> result;
        int namesMade;
    };
    // Three collisions: A, B and C exist, so A to D are tried and D wins after four names. With
    // four collisions the attempt gives up at four names and never tries E. A missing source stops
    // after one name.
    const std::vector<Case> cases = {
        {"no collision", 0, true, ".rejected-A.json", 1},
        {"three collisions", 3, true, ".rejected-D.json", 4},
        {"four collisions", 4, true, std::nullopt, 4},
        {"missing source", 0, false, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "f");
        fs::create_directories(dir / "f");
        if (c.sourceExists) writeBytes(dir / "f/.claim-x.json", "source");
        for (int i = 0; i < c.taken; ++i) writeBytes(dir / "f" / (".rejected-" + uuids[i] + ".json"), "taken");
        const auto reopened = test::plainHandle(dir / "f");
        int made = 0;
        // The lambda indexes uuids by made, so a fifth request would read E.
        const auto moved = moveToUniqueName(reopened.descriptor(), ".claim-x.json", kRejectedPrefix,
                                            [&] { return uuids[std::size_t(made++)]; });
        EXPECT_EQ(moved, c.result);
        EXPECT_EQ(made, c.namesMade);
        if (moved) {
            EXPECT_EQ(test::readFile(dir / "f" / *moved), "source");
            EXPECT_FALSE(fs::exists(dir / "f/.claim-x.json"));
        } else if (c.sourceExists) {
            EXPECT_EQ(test::readFile(dir / "f/.claim-x.json"), "source");
        }
        // Names already taken are never overwritten, whatever the outcome.
        for (int i = 0; i < c.taken; ++i)
            EXPECT_EQ(test::readFile(dir / "f" / (".rejected-" + uuids[i] + ".json")), "taken");
    }

    // A real name: the prefix, an upper-case UUID, ".json".
    writeBytes(dir / "f/request-1.json", "x");
    const auto folder = test::plainHandle(dir / "f");
    const auto real = moveToUniqueName(folder.descriptor(), "request-1.json", kClaimPrefix);
    ASSERT_TRUE(real);
    // 7 prefix characters, a 36-character UUID and ".json" add up to 48.
    EXPECT_EQ(real->size(), 7u + 36u + 5u);
    EXPECT_TRUE(isClaimName(*real));
    // Re-canonicalising the UUID part returns it unchanged, so the generated UUID is already
    // canonical.
    EXPECT_EQ(*canonicalUuidString(real->substr(7, 36)), real->substr(7, 36));
}

// Two claims, one per folder, with device and inode 1/2 and 3/4, used as the known-good journal.
DeliveryJournal twoClaims() {
    return {1, {{ClaimLocation::support, ".claim-A.json", 1, 2}, {ClaimLocation::inbox, ".claim-B.json", 3, 4}}};
}

TEST(HandoffJournalPublishing, PublishesOnceAndNeverReplaces) {
    test::TempDir dir;
    const auto folder = test::plainHandle(dir / "support", ClaimLocation::support);
    const int before = openDescriptorCount();
    // Publishing creates .delivery.json with exactly the encoded bytes and mode 0600.
    ASSERT_TRUE(publishJournal(twoClaims(), folder.descriptor()));
    EXPECT_EQ(test::readFile(dir / "support/.delivery.json"), *encodeJournal(twoClaims()));
    EXPECT_EQ(permissions(dir / "support/.delivery.json"), 0600);

    DeliveryJournal other{1, {{ClaimLocation::inbox, ".claim-C.json", 5, 6}}};
    // A second publish fails while .delivery.json exists; the first contents stay and no temporary
    // file or descriptor is left behind.
    EXPECT_FALSE(publishJournal(other, folder.descriptor()));
    EXPECT_EQ(test::readFile(dir / "support/.delivery.json"), *encodeJournal(twoClaims()));
    EXPECT_EQ(namesIn(dir / "support"), std::vector<std::string>{".delivery.json"});
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(HandoffJournalPublishing, CapIsTheEncodedSize) {
    test::TempDir dir;
    const auto folder = test::plainHandle(dir / "support", ClaimLocation::support);
    // One claim whose name pads the encoding to the size wanted.
    auto journalOfSize = [](std::size_t size) {
        DeliveryJournal journal{1, {{ClaimLocation::inbox, ".claim-.json", 1, 2}}};
        const std::size_t base = encodeJournal(journal)->size();
        journal.claims[0].name = ".claim-" + std::string(size - base, 'A') + ".json";
        return journal;
    };
    const DeliveryJournal atCap = journalOfSize(kMaximumJournalBytes);
    ASSERT_EQ(encodeJournal(atCap)->size(), kMaximumJournalBytes);
    const DeliveryJournal overCap = journalOfSize(kMaximumJournalBytes + 1);

    // Over the cap nothing is written at all; at the cap the publish succeeds and the file is
    // exactly kMaximumJournalBytes long.
    EXPECT_FALSE(publishJournal(overCap, folder.descriptor()));
    EXPECT_TRUE(namesIn(dir / "support").empty());
    ASSERT_TRUE(publishJournal(atCap, folder.descriptor()));
    EXPECT_EQ(fs::file_size(dir / "support/.delivery.json"), kMaximumJournalBytes);

    // And the opening side holds to the same cap.
    auto opened = openJournal(kJournalName, folder.descriptor());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->journal, atCap);
    // Releases the held journal before the next file is tried.
    opened.reset();
    // One trailing space makes this file one byte over the cap, so openJournal refuses it although
    // its JSON is otherwise valid.
    writeBytes(dir / "support/.acknowledged-X.json", *encodeJournal(atCap) + " ");
    EXPECT_FALSE(openJournal(".acknowledged-X.json", folder.descriptor()));
}

TEST(HandoffJournalPublishing, AFailedStepLeavesNoTemporaryFile) {
    struct Case {
        PublishStep step;
        bool journalInPlace; // only a failed folder sync comes after the rename
    };
    // Each step fails in turn with EIO; only a failed folder sync leaves the renamed journal in
    // place.
    const std::vector<Case> cases = {{PublishStep::setMode, false},
                                     {PublishStep::write, false},
                                     {PublishStep::syncFile, false},
                                     {PublishStep::rename, false},
                                     {PublishStep::syncFolder, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.step));
        test::TempDir dir;
        const auto folder = test::plainHandle(dir / "support", ClaimLocation::support);
        const int before = openDescriptorCount();
        const bool published = publishJournal(twoClaims(), folder.descriptor(),
                                              [&](PublishStep step) { return step == c.step ? EIO : 0; });
        EXPECT_FALSE(published);
        EXPECT_FALSE(hasTemporaryJournal(dir / "support"));
        EXPECT_EQ(fs::exists(dir / "support/.delivery.json"), c.journalInPlace);
        EXPECT_EQ(openDescriptorCount(), before);
    }
}

TEST(HandoffJournalOpening, OpensOnlyTheUsersOwnUnlockedRegularFile) {
    test::TempDir dir;
    const auto folder = test::plainHandle(dir / "support", ClaimLocation::support);
    const std::string bytes = *encodeJournal(twoClaims());
    const int before = openDescriptorCount();

    // Mode 0644 is opened and left at 0600, locked while held.
    writeBytes(dir / "support/.delivery.json", bytes, 0644);
    {
        // The file was written with mode 0644, and opening it sets mode 0600 and keeps it locked
        // while opened is alive.
        auto opened = openJournal(kJournalName, folder.descriptor());
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->journal, twoClaims());
        EXPECT_EQ(permissions(dir / "support/.delivery.json"), 0600);
        EXPECT_FALSE(openJournal(kJournalName, folder.descriptor())) << "a second holder is refused";
    }
    // Leaving the scope releases the journal's descriptor and lock.
    EXPECT_EQ(openDescriptorCount(), before);

    // A link to a good journal is never followed.
    writeBytes(dir / "elsewhere.json", bytes);
    // The link sits in the support folder and points to a valid journal outside it; it is still
    // refused.
    fs::create_symlink(dir / "elsewhere.json", dir / "support/.acknowledged-L.json");
    EXPECT_FALSE(openJournal(".acknowledged-L.json", folder.descriptor()));
    // Locked by another process.
    {
        test::ForeignLock lock(dir / "support/.delivery.json");
        ASSERT_TRUE(lock.locked());
        EXPECT_FALSE(openJournal(kJournalName, folder.descriptor()));
    }
    // Not a journal, or missing.
    writeBytes(dir / "support/.acknowledged-B.json", R"({"version":1,"claims":[{"location":"x"}]})");
    EXPECT_FALSE(openJournal(".acknowledged-B.json", folder.descriptor()));
    EXPECT_FALSE(openJournal(".acknowledged-missing.json", folder.descriptor()));
    // A FIFO is not a regular file.
    ASSERT_EQ(::mkfifo((dir / "support/.acknowledged-F.json").c_str(), 0600), 0);
    EXPECT_FALSE(openJournal(".acknowledged-F.json", folder.descriptor()));
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(HandoffJournalOpening, ForeignOwnerIsRefused) {
    // Runs only as root, since changing the file's owner to another user needs it.
    SKIP_UNLESS_ROOT();
    test::TempDir dir;
    const auto folder = test::plainHandle(dir / "support", ClaimLocation::support);
    writeBytes(dir / "support/.delivery.json", *encodeJournal(twoClaims()));
    ASSERT_EQ(::chown((dir / "support/.delivery.json").c_str(), test::kForeignUser, test::kForeignUser), 0);
    EXPECT_FALSE(openJournal(kJournalName, folder.descriptor()));
}

// A FIFO swapped in after a name was looked at must not block its open: opened without
// blocking, it fails the regular-file check that follows instead of waiting for a
// writer while the drain lock is held.
TEST(HandoffExistingFiles, AFifoOpensWithoutBlocking) {
    test::TempDir dir;
    const auto folder = test::plainHandle(dir / "support", ClaimLocation::support);
    ASSERT_EQ(::mkfifo((dir / "support/.delivery.json").c_str(), 0600), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20); // a blocked open ends the child by the alarm signal, failing the test
        OwnedDescriptor read = openExistingFile(folder.descriptor(), kJournalName);
        // Both the read and the read/write open must return without a writer; the child exits 0
        // only if it holds a FIFO descriptor.
        OwnedDescriptor write = openExistingFile(folder.descriptor(), kJournalName, O_RDWR);
        struct stat st {};
        const bool fifo = read.valid() && ::fstat(read.get(), &st) == 0 && S_ISFIFO(st.st_mode);
        ::_exit(fifo ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal, such as the alarm, did not exit normally.
    ASSERT_TRUE(WIFEXITED(status)) << "the open blocked";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HandoffBacklogArtifacts, OpenOnlyWhileStillTheFileTheScanSaw) {
    test::TempDir dir;
    const auto folder = test::plainHandle(dir / "inbox");
    writeBytes(dir / "inbox/.rejected-A.json", "{}");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "inbox/.rejected-A.json").c_str(), &st), 0);
    // The artifact carries the device and inode lstat gave for the file, as a scan would record
    // them.
    BacklogArtifact artifact{BacklogArtifactKind::rejected, folder, ".rejected-A.json", std::uint64_t(st.st_dev),
                             std::uint64_t(st.st_ino),      0};
    const int before = openDescriptorCount();
    {
        auto opened = openLockedBacklogArtifact(artifact);
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->status.st_ino, st.st_ino);
        // The first opened artifact still holds the lock, so a second open fails.
        EXPECT_FALSE(openLockedBacklogArtifact(artifact)) << "already locked";
    }
    {
        test::ForeignLock lock(dir / "inbox/.rejected-A.json");
        ASSERT_TRUE(lock.locked());
        EXPECT_FALSE(openLockedBacklogArtifact(artifact));
    }
    BacklogArtifact replaced = artifact;
    // A different inode under the same name stands for a file replaced since the scan.
    replaced.inode += 1;
    EXPECT_FALSE(openLockedBacklogArtifact(replaced));
    fs::remove(dir / "inbox/.rejected-A.json");
    // A symlink under the scanned name is refused, like a replaced file.
    fs::create_symlink(dir / "elsewhere", dir / "inbox/.rejected-A.json");
    EXPECT_FALSE(openLockedBacklogArtifact(artifact));
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(HandoffLeafIdentity, TheNameMustStillLeadToTheOpenFile) {
    test::TempDir dir;
    const auto folder = test::plainHandle(dir / "f");
    writeBytes(dir / "f/a", "a");
    writeBytes(dir / "f/b", "b");
    OwnedDescriptor a(::open((dir / "f/a").c_str(), O_RDONLY | O_CLOEXEC));
    // The name must resolve to the same file as the descriptor; another file, a missing name, a
    // symlink to it and an invalid descriptor all fail.
    EXPECT_TRUE(openedLeafMatches(a.get(), "a", folder.descriptor()));
    EXPECT_FALSE(openedLeafMatches(a.get(), "b", folder.descriptor()));
    EXPECT_FALSE(openedLeafMatches(a.get(), "missing", folder.descriptor()));
    fs::create_symlink(dir / "f/a", dir / "f/link");
    EXPECT_FALSE(openedLeafMatches(a.get(), "link", folder.descriptor()));
    EXPECT_FALSE(openedLeafMatches(-1, "a", folder.descriptor()));
}

TEST(HandoffWriteAll, WritesEverythingOrFails) {
    test::TempDir dir;
    OwnedDescriptor fd(::open((dir / "w").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    // An empty buffer counts as fully written.
    EXPECT_TRUE(writeAll("", fd.get()));
    const std::string big(200000, 'z');
    EXPECT_TRUE(writeAll(big, fd.get()));
    EXPECT_EQ(test::readFile(dir / "w"), big);
    OwnedDescriptor readOnly(::open((dir / "w").c_str(), O_RDONLY | O_CLOEXEC));
    // Writing through a read-only descriptor reports failure.
    EXPECT_FALSE(writeAll("x", readOnly.get()));
}

} // namespace
} // namespace vesk::StudioHandoff
