/*
 * Drives whole consume runs over crafted disk states through HandoffDisk. Requests dropped in the
 * inbox are claimed and gathered into a delivery whose journal sits in the support folder as
 * .delivery.json; acknowledging renames it to an .acknowledged- journal and then removes the
 * listed claims. run returns a delivery or nothing, and deliverAll returns the deliveries made
 * until a run has nothing left. The tests interrupt runs at each step, hold locks from another
 * process, make flushes fail and damage journals. They check that each request is delivered once,
 * never twice, and that whatever cannot be finished becomes a .rejected- file kept 30 days from
 * the run that set it aside.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "Engine/Handoff/HandoffDiskState.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Log/Log.h"
#include "TestSupport/WithoutExclusiveRename.h"

namespace vesk::StudioHandoff {
namespace {

using test::HandoffDisk;
using test::namesIn;
using test::paths;
constexpr auto kInbox = ClaimLocation::inbox;
constexpr auto kSupport = ClaimLocation::support;

// Every crafted disk state is delivered exactly once over repeated adopted runs, and the
// folders end with nothing of the protocol but the drain lock.
TEST(HandoffConsume, EachDiskStateIsDeliveredExactlyOnce) {
    // prepare builds a disk state and returns the expected deliveries in order, each given as its
    // photo paths in delivery order.
    struct Case {
        const char* name;
        std::function<std::vector<std::vector<std::string>>(HandoffDisk&)> prepare; // the expected deliveries
    };
    const std::vector<Case> cases = {
        {"nothing waiting", [](HandoffDisk&) { return std::vector<std::vector<std::string>>{}; }},
        {"legacy file and two inbox requests become one delivery",
         [](HandoffDisk& d) {
             // The legacy request and request-1 both name l.jpg; the single delivery lists it
             // once, first, then a.jpg and b.jpg.
             d.dropLegacy(HandoffDisk::request({d.photo("l.jpg")}));
             d.drop("request-1.json", HandoffDisk::request({d.photo("a.jpg"), d.photo("l.jpg")}));
             d.drop("request-2.json", HandoffDisk::request({d.photo("b.jpg")}));
             return std::vector<std::vector<std::string>>{{d.photo("l.jpg"), d.photo("a.jpg"), d.photo("b.jpg")}};
         }},
        {"a run died after claiming",
         [](HandoffDisk& d) {
             // Claims left in both folders by an interrupted run are delivered together, the
             // support folder's claim first.
             d.claim(kInbox, HandoffDisk::request({d.photo("a.jpg")}));
             d.claim(kSupport, HandoffDisk::request({d.photo("s.jpg")}));
             return std::vector<std::vector<std::string>>{{d.photo("s.jpg"), d.photo("a.jpg")}};
         }},
        {"a run died after publishing; a new request waits for the journal",
         [](HandoffDisk& d) {
             const auto a = d.claim(kInbox, HandoffDisk::request({d.photo("a.jpg")}));
             // The published journal lists claim a, so a is delivered alone first, and the new
             // request follows in a second delivery.
             d.journal(".delivery.json", {1, {a}});
             d.drop("request-new.json", HandoffDisk::request({d.photo("n.jpg")}));
             return std::vector<std::vector<std::string>>{{d.photo("a.jpg")}, {d.photo("n.jpg")}};
         }},
        {"a run died after the acknowledging rename",
         [](HandoffDisk& d) {
             const auto a = d.claim(kInbox, HandoffDisk::request({d.photo("a.jpg")}));
             const auto b = d.claim(kSupport, HandoffDisk::request({d.photo("b.jpg")}));
             // The journal was already renamed to an acknowledged one, so its claims are removed
             // without being delivered again.
             d.journal(".acknowledged-11111111-2222-4333-8444-555555555555.json", {1, {a, b}});
             return std::vector<std::vector<std::string>>{};
         }},
        {"a run died part-way through removing claims",
         [](HandoffDisk& d) {
             const auto a = d.claim(kInbox, HandoffDisk::request({d.photo("a.jpg")}));
             const auto b = d.claim(kInbox, HandoffDisk::request({d.photo("b.jpg")}));
             // Claim a is already gone; the remaining claim b is removed, and only the later
             // request is delivered.
             std::filesystem::remove(d.inbox / a.name);
             d.journal(".acknowledged-11111111-2222-4333-8444-555555555555.json", {1, {a, b}});
             d.drop("request-later.json", HandoffDisk::request({d.photo("c.jpg")}));
             return std::vector<std::vector<std::string>>{{d.photo("c.jpg")}};
         }},
        {"an invalid request is set aside, the good one delivered",
         [](HandoffDisk& d) {
             // The relative path makes this request invalid; it is set aside and does not hold
             // back the good one.
             d.drop("request-bad.json", "{\"files\":[\"relative.jpg\"]}");
             d.drop("request-good.json", HandoffDisk::request({d.photo("g.jpg")}));
             return std::vector<std::vector<std::string>>{{d.photo("g.jpg")}};
         }},
    };
    // Also where the file system has no exclusive rename (NFS, FUSE, ecryptfs homes).
    for (const bool exclusiveRename : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(exclusiveRename ? "with exclusive rename" : "without exclusive rename");
            HandoffDisk disk;
            const auto expected = c.prepare(disk);
            // Checks the deliveries against the expected list, then that one more run finds
            // nothing.
            const auto delivers = [&] {
                const auto delivered = disk.deliverAll();
                ASSERT_EQ(delivered.size(), expected.size());
                for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(delivered[i].files, paths(expected[i]));
                EXPECT_FALSE(disk.run()); // nothing delivered twice
            };
            // runWithoutExclusiveRename runs the same checks with the exclusive rename
            // unavailable; when it returns false, the case is skipped.
            if (exclusiveRename)
                delivers();
            else if (!test::runWithoutExclusiveRename(delivers))
                GTEST_SKIP() << "no seccomp filter here";
            // No claim, pending or acknowledged journal, or request is left in either folder;
            // .consume.lock and .rejected- files are not among the prefixes counted.
            EXPECT_EQ(disk.namesWithPrefix(disk.support, ".claim-").size() +
                          disk.namesWithPrefix(disk.inbox, ".claim-").size() +
                          disk.namesWithPrefix(disk.support, ".delivery").size() +
                          disk.namesWithPrefix(disk.support, ".acknowledged-").size() +
                          disk.namesWithPrefix(disk.inbox, "request-").size(),
                      0u);
        }
    }
}

TEST(HandoffConsume, TheJournalListsTheSupportFolderFirstAndHoldsTheDrainLock) {
    HandoffDisk disk;
    disk.dropLegacy(HandoffDisk::request({disk.photo("l.jpg")}));
    disk.drop("request-1.json", HandoffDisk::request({disk.photo("a.jpg")}, disk.photo("a.jpg")));
    disk.drop("request-2.json", HandoffDisk::request({disk.photo("b.jpg")}));
    auto delivery = disk.run();
    ASSERT_TRUE(delivery);
    // The a.jpg selection of request-1 is not carried into the delivery.
    EXPECT_EQ(delivery->select(), std::nullopt); // the latest request names none
    // The journal is read with a cap of 1 << 20 = 1,048,576 bytes.
    auto journal = decodeJournal(*files::readRegularFileCapped(disk.support / ".delivery.json", 1 << 20));
    ASSERT_TRUE(journal);
    ASSERT_EQ(journal->claims.size(), 3u);
    // The first listed claim lies in the support folder, the second in the inbox.
    EXPECT_EQ(journal->claims[0].location, kSupport);
    EXPECT_EQ(journal->claims[1].location, kInbox);
    // While the delivery lives, a second run ends at once.
    disk.drop("request-3.json", HandoffDisk::request({disk.photo("c.jpg")}));
    EXPECT_FALSE(disk.run());
    // The new request was not even claimed.
    EXPECT_EQ(disk.namesWithPrefix(disk.inbox, "request-").size(), 1u);
    // Acknowledging ends the delivery; after that, the waiting request is delivered on its own.
    EXPECT_TRUE(delivery->acknowledge());
    EXPECT_EQ(disk.deliverAll().size(), 1u);
}

TEST(HandoffConsume, AClaimWaitingForItsPhotoIsDeliveredOnceThePhotoAppears) {
    HandoffDisk disk;
    // The photo is missing, so the request is claimed but cannot be delivered.
    disk.drop("request-1.json", HandoffDisk::request({disk.missingPhoto("late.jpg")}));
    EXPECT_TRUE(disk.deliverAll().empty());
    EXPECT_EQ(disk.namesWithPrefix(disk.inbox, ".claim-").size(), 1u);
    EXPECT_TRUE(disk.deliverAll().empty());
    // photo() creates the file, so the waiting claim becomes deliverable.
    disk.photo("late.jpg");
    const auto delivered = disk.deliverAll();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].files, paths({disk.photo("late.jpg")}));
    EXPECT_TRUE(disk.namesWithPrefix(disk.inbox, ".claim-").empty());
}

TEST(HandoffConsume, ASupersededDeliveryIsDeliveredAgain) {
    HandoffDisk disk;
    disk.drop("request-1.json", HandoffDisk::request({disk.photo("a.jpg")}));
    // Descriptors are counted before the first run to show that none outlive an unacknowledged
    // delivery.
    const int before = test::openDescriptorCount();
    {
        auto first = disk.run();
        ASSERT_TRUE(first);
    } // dropped without acknowledgement: descriptors closed, journal kept
    EXPECT_EQ(test::openDescriptorCount(), before);
    // The journal remains, so the next run delivers the same claim again instead of losing it.
    EXPECT_TRUE(std::filesystem::exists(disk.support / ".delivery.json"));
    const auto delivered = disk.deliverAll();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].files, paths({disk.photo("a.jpg")}));
    EXPECT_EQ(test::openDescriptorCount(), before);
}

TEST(HandoffConsume, ADrainLockHeldByAnotherProcessEndsTheRunTouchingNothing) {
    HandoffDisk disk;
    disk.drop("request-1.json", HandoffDisk::request({disk.photo("a.jpg")}));
    test::writeBytes(disk.support / ".consume.lock", "");
    const auto inboxBefore = namesIn(disk.inbox);
    const auto supportBefore = namesIn(disk.support);
    {
        test::ForeignLock held(disk.support / ".consume.lock");
        ASSERT_TRUE(held.locked());
        // The run returns nothing, leaves both folders exactly as they were, and makes no report.
        EXPECT_FALSE(disk.run());
        EXPECT_EQ(namesIn(disk.inbox), inboxBefore);
        EXPECT_EQ(namesIn(disk.support), supportBefore);
        EXPECT_TRUE(disk.reports.empty());
    }
    EXPECT_EQ(disk.deliverAll().size(), 1u);
}

TEST(HandoffConsume, AFailedFlushAfterTheRenameResumesWithoutRenamingAgain) {
    HandoffDisk disk;
    disk.drop("request-1.json", HandoffDisk::request({disk.photo("a.jpg")}));
    disk.drop("request-2.json", HandoffDisk::request({disk.photo("b.jpg")}));
    bool failFlush = false;
    // Flushes work until failFlush is set, so the delivery is published normally.
    disk.environment.synchronizeFolder = [&](int fd) { return !failFlush && synchronizeFolderWithFsync(fd); };
    auto delivery = disk.run();
    ASSERT_TRUE(delivery);
    failFlush = true;
    // The rename to an acknowledged journal happens, but its flush fails, so acknowledge returns
    // false while both claims remain.
    EXPECT_FALSE(delivery->acknowledge());
    const auto acknowledged = disk.namesWithPrefix(disk.support, ".acknowledged-");
    ASSERT_EQ(acknowledged.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(disk.support / ".delivery.json"));
    EXPECT_EQ(disk.namesWithPrefix(disk.inbox, ".claim-").size(), 2u);
    failFlush = false;
    // A retry only finishes the cleanup: .delivery.json no longer exists, and both claims and the
    // acknowledged journal are removed.
    EXPECT_TRUE(delivery->acknowledge());
    EXPECT_TRUE(disk.namesWithPrefix(disk.support, ".acknowledged-").empty());
    EXPECT_TRUE(disk.namesWithPrefix(disk.inbox, ".claim-").empty());
    EXPECT_TRUE(delivery->acknowledge()); // again: true, nothing touched
    EXPECT_TRUE(disk.deliverAll().empty());
}

TEST(HandoffDelivery, CleaningStopsSafelyAtAClaimThatChangedOrIsHeld) {
    struct Case {
        const char* name;
        // meddle changes the first listed claim after the delivery is made; claimStays is whether
        // that name still exists after acknowledge.
        std::function<void(HandoffDisk&, const ClaimReference&)> meddle;
        bool claimStays;
    };
    // A claim deleted by someone else needs no work, and cleaning goes on to the second claim; a
    // name that now holds another inode is left alone, and so is the acknowledged journal.
    const std::vector<Case> cases = {
        {"deleted by someone else",
         [](HandoffDisk& d, const ClaimReference& c) { std::filesystem::remove(d.inbox / c.name); }, false},
        {"the name now has another inode",
         [](HandoffDisk& d, const ClaimReference& c) {
             // The old file lives on under another name, so its inode cannot be reused.
             std::filesystem::rename(d.inbox / c.name, d.dir / "old-claim");
             test::writeBytes(d.inbox / c.name, "someone else's");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandoffDisk disk;
        disk.claim(kInbox, HandoffDisk::request({disk.photo("a.jpg")}));
        disk.claim(kInbox, HandoffDisk::request({disk.photo("b.jpg")}));
        auto delivery = disk.run();
        ASSERT_TRUE(delivery);
        const auto journal = decodeJournal(*files::readRegularFileCapped(disk.support / ".delivery.json", 1 << 20));
        c.meddle(disk, journal->claims[0]);
        EXPECT_TRUE(delivery->acknowledge());
        EXPECT_EQ(std::filesystem::exists(disk.inbox / journal->claims[0].name), c.claimStays);
        EXPECT_EQ(disk.namesWithPrefix(disk.support, ".acknowledged-").size(), c.claimStays ? 1u : 0u);
        // With the first claim gone, the second one was removed as well.
        if (!c.claimStays) { EXPECT_FALSE(std::filesystem::exists(disk.inbox / journal->claims[1].name)); }
    }
    // A claim locked by another process: true, and that claim and the journal stay.
    HandoffDisk disk;
    const auto a = disk.claim(kInbox, HandoffDisk::request({disk.photo("a.jpg")}));
    auto delivery = disk.run();
    ASSERT_TRUE(delivery);
    {
        // While the claim is locked elsewhere, acknowledge still returns true and leaves the claim
        // in place.
        test::ForeignLock held(disk.inbox / a.name);
        ASSERT_TRUE(held.locked());
        EXPECT_TRUE(delivery->acknowledge());
        EXPECT_TRUE(std::filesystem::exists(disk.inbox / a.name));
    }
    // The acknowledged journal is reaped by the next run; nothing is delivered again.
    EXPECT_TRUE(disk.deliverAll().empty());
    // The next run removes both the journal and the claim, which is no longer locked.
    EXPECT_TRUE(disk.namesWithPrefix(disk.support, ".acknowledged-").empty());
    EXPECT_FALSE(std::filesystem::exists(disk.inbox / a.name));
}

// A pending journal that no later run could ever deliver is set aside; its good claims
// are delivered once and the rest wait as claims.
TEST(HandoffConsume, AJournalThatCanNeverBeDeliveredIsSetAside) {
    struct Case {
        const char* name;
        // journal puts a damaged or unusable .delivery.json beside a good claim; waitingClaims
        // counts the claims left in the inbox afterwards.
        std::function<void(HandoffDisk&, const ClaimReference& good)> journal;
        std::size_t waitingClaims = 0;
    };
    auto bytes = [](const std::string& text) {
        return [text](HandoffDisk& d, const ClaimReference&) { test::writeBytes(d.support / ".delivery.json", text); };
    };
    const std::vector<Case> cases = {
        {"not a journal", bytes("not json")},
        {"version 2",
         [](HandoffDisk& d, const ClaimReference& g) {
             d.journal(".delivery.json", {2, {g}});
         }},
        {"no claims",
         [](HandoffDisk& d, const ClaimReference&) {
             d.journal(".delivery.json", {1, {}});
         }},
        {"a bad claim name",
         [](HandoffDisk& d, const ClaimReference& g) {
             // ClaimReference holds folder, name, device and inode; this name lacks the claim
             // prefix.
             d.journal(".delivery.json", {1, {g, {kInbox, "request-x.json", 1, 2}}});
         }},
        {"a directory", [](HandoffDisk& d,
                           const ClaimReference&) { std::filesystem::create_directory(d.support / ".delivery.json"); }},
        {"a link",
         [](HandoffDisk& d, const ClaimReference& g) {
             d.journal("elsewhere.json", {1, {g}});
             std::filesystem::create_symlink(d.support / "elsewhere.json", d.support / ".delivery.json");
         }},
        {"a listed claim that is gone",
         [](HandoffDisk& d, const ClaimReference& g) {
             // The listed claim was never written, so the journal can never be delivered as a
             // whole.
             d.journal(".delivery.json", {1, {g, {kInbox, ".claim-AAAAAAAA-0000-4000-8000-000000000000.json", 1, 2}}});
         }},
        {"a listed claim that is another file",
         [](HandoffDisk& d, const ClaimReference& g) {
             auto other = d.claim(kInbox, HandoffDisk::request({d.photo("o.jpg")}));
             // The claim exists, but the listed inode is 1000 higher than its own.
             other.inode += 1000;
             d.journal(".delivery.json", {1, {g, other}});
         }},
        {"a listed claim waiting for a missing photo",
         [](HandoffDisk& d, const ClaimReference& g) {
             // This listed claim waits for a photo that never appears, and it stays as a claim
             // after the journal is set aside.
             const auto waiting = d.claim(kInbox, HandoffDisk::request({d.missingPhoto("gone.jpg")}));
             d.journal(".delivery.json", {1, {g, waiting}});
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandoffDisk disk;
        const auto good = disk.claim(kInbox, HandoffDisk::request({disk.photo("good.jpg")}));
        c.journal(disk, good);
        const auto delivered = disk.deliverAll();
        ASSERT_EQ(delivered.size(), 1u);
        // Only the first file of the single delivery is checked, and it is the good photo.
        EXPECT_EQ(delivered[0].files.front(), disk.photo("good.jpg"));
        // Exactly one .rejected-journal- file results, and no entry of any type, a link included,
        // remains under the name .delivery.json.
        EXPECT_EQ(disk.namesWithPrefix(disk.support, ".rejected-journal-").size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(disk.support / ".delivery.json")));
        EXPECT_EQ(disk.namesWithPrefix(disk.inbox, ".claim-").size(), c.waitingClaims);
        EXPECT_TRUE(disk.deliverAll().empty());
        // The rejected journal counts as a rejected leftover.
        const auto report = disk.reports.back();
        // The set-aside journal shows up in the last report as rejected or unsafe.
        EXPECT_GE(report.rejectedArtifactCount + report.unsafeArtifactCount, 1);
    }
}

TEST(HandoffConsume, AJournalThatMayWorkLaterIsKept) {
    HandoffDisk disk;
    const auto a = disk.claim(kInbox, HandoffDisk::request({disk.photo("a.jpg")}));
    // A pending journal listing claim a; each failure below may clear later, so the journal must
    // survive all of them.
    disk.journal(".delivery.json", {1, {a}});
    {
        test::ForeignLock held(disk.support / ".delivery.json");
        ASSERT_TRUE(held.locked());
        // With the journal locked by another process, the run ends without delivering it or
        // setting it aside.
        EXPECT_FALSE(disk.run());
    }
    {
        test::ForeignLock held(disk.inbox / a.name); // the claim is read under its own lock
        ASSERT_TRUE(held.locked());
        EXPECT_FALSE(disk.run());
    }
    bool flushFails = true;
    // Every claim flush fails, so reading the claim stays unavailable.
    disk.environment.synchronizeClaim = [&](int fd) { return !flushFails && synchronizeClaimWithFsync(fd); };
    EXPECT_FALSE(disk.run());
    EXPECT_TRUE(std::filesystem::exists(disk.support / ".delivery.json"));
    // No rejected file appears after a failed flush.
    EXPECT_TRUE(disk.namesWithPrefix(disk.support, ".rejected-").empty());
    flushFails = false;
    // Once flushes work, the kept journal is delivered once.
    EXPECT_EQ(disk.deliverAll().size(), 1u);
}

// An acknowledged journal that reaping can never finish: the claims that are still the
// delivered files become rejected files first, then the journal; nothing is delivered.
TEST(HandoffConsume, AnAcknowledgedJournalThatCanNeverBeFinishedIsSetAside) {
    struct Case {
        const char* name;
        // journal builds the acknowledged journal's bytes from the delivered claim's reference;
        // rejectedClaims is how many inbox claims become rejected files.
        std::function<std::string(const ClaimReference& delivered)> journal; // bytes
        std::size_t rejectedClaims; // when none is known, the claim goes the ordinary way
    };
    auto encode = [](DeliveryJournal j) { return *encodeJournal(j); };
    // Journals that list the delivered claim as it is, under version 2 or beside a bad name, turn
    // that claim into a rejected file. When the bytes name no claim, or a different inode, the
    // claim is taken as pending and delivered again with n.jpg.
    const std::vector<Case> cases = {
        {"not a journal", [](const ClaimReference&) { return std::string("{"); }, 0},
        {"version 2",
         [&](const ClaimReference& c) {
             return encode({2, {c}});
         },
         1},
        {"empty",
         [&](const ClaimReference&) {
             return encode({1, {}});
         },
         0},
        {"a bad claim name",
         [&](const ClaimReference& c) {
             return encode({1, {c, {kInbox, "../x.json", 1, 2}}});
         },
         1},
        {"a claim that is now another file",
         [&](const ClaimReference& c) {
             ClaimReference other = c;
             other.inode += 1000;
             return encode({1, {other}});
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandoffDisk disk;
        const auto delivered = disk.claim(kInbox, HandoffDisk::request({disk.photo("a.jpg")}));
        test::writeBytes(disk.support / ".acknowledged-11111111-2222-4333-8444-555555555555.json",
                         c.journal(delivered));
        // A new request that the damaged journal must not hold back.
        disk.drop("request-next.json", HandoffDisk::request({disk.photo("n.jpg")}));
        const auto runs = disk.deliverAll();
        // The delivered claim never comes back (a file that merely bears its name is not
        // it, and goes the ordinary way); the next request is not blocked.
        ASSERT_EQ(runs.size(), 1u);
        // With no rejected claim, a.jpg comes back in the delivery ahead of n.jpg.
        EXPECT_EQ(runs.back().files,
                  c.rejectedClaims ? paths({disk.photo("n.jpg")}) : paths({disk.photo("a.jpg"), disk.photo("n.jpg")}));
        EXPECT_TRUE(disk.namesWithPrefix(disk.support, ".acknowledged-").empty());
        // The acknowledged journal itself ends as one rejected journal in every case.
        EXPECT_EQ(disk.namesWithPrefix(disk.support, ".rejected-journal-").size(), 1u);
        EXPECT_EQ(disk.namesWithPrefix(disk.inbox, ".rejected-").size(), c.rejectedClaims);
    }
}

// Whatever a run sets aside, however old the file, waits its full 30 days from that run
// (a damaged journal found 40 days old used to be set aside and pruned at once), and
// each setting aside of a journal and each removal is logged.
TEST(HandoffConsume, WhatARunSetsAsideIsKeptThirtyDaysFromThen) {
    // Local copies of a day and of the first run's time in Unix seconds; every leftover is written
    // 40 days before that run.
    constexpr double day = 86'400;
    constexpr double firstRun = 1'700'001'000; // seconds since 1970
    constexpr double written = firstRun - 40 * day;
    struct Case {
        const char* name;
        std::function<void(HandoffDisk&)> prepare;
        std::size_t setAside;         // files that become rejected ones
        std::size_t journalsSetAside; // of them
    };
    const std::vector<Case> cases = {
        {"a damaged pending journal",
         [](HandoffDisk& d) {
             // The pending journal stops right after its claims array opens, so it cannot be
             // decoded.
             test::writeBytes(d.support / ".delivery.json", "{\"version\":1,\"claims\":[");
             HandoffDisk::setModified(d.support / ".delivery.json", written);
         },
         1, 1},
        {"an acknowledged journal that can never be finished, with the claim it lists",
         [](HandoffDisk& d) {
             const auto delivered = d.claim(kInbox, HandoffDisk::request({d.photo("a.jpg")}));
             HandoffDisk::setModified(d.inbox / delivered.name, written);
             const fs::path journal = d.support / ".acknowledged-11111111-2222-4333-8444-555555555555.json";
             // Version 2 makes the acknowledged journal unfinishable; the claim it lists is set
             // aside with it, giving two rejected files.
             test::writeBytes(journal, *encodeJournal({2, {delivered}}));
             HandoffDisk::setModified(journal, written);
         },
         2, 1},
        {"an invalid request",
         [](HandoffDisk& d) {
             // An invalid request 40 days old; it becomes one rejected file, not a journal.
             test::writeBytes(d.inbox / "request-old.json", "not json");
             HandoffDisk::setModified(d.inbox / "request-old.json", written);
         },
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandoffDisk disk;
        c.prepare(disk);
        log::CapturedLog log;
        // Each run sees its own clock, shifted the same way as the engine's now, and delivers
        // nothing.
        auto runAt = [&](double unixSeconds) {
            disk.environment.now = [unixSeconds] { return unixSeconds - kReferenceDateFrom1970; };
            EXPECT_FALSE(disk.run());
        };
        auto rejected = [&] {
            return disk.namesWithPrefix(disk.support, ".rejected-").size() +
                   disk.namesWithPrefix(disk.inbox, ".rejected-").size();
        };
        auto linesWith = [&](const std::string& text) {
            const auto messages = log.messages("StudioHandoffBacklog");
            return std::count_if(messages.begin(), messages.end(),
                                 [&](const std::string& m) { return m.find(text) != std::string::npos; });
        };
        runAt(firstRun);
        EXPECT_EQ(rejected(), c.setAside);
        EXPECT_EQ(linesWith("Studio handoff set aside journal "), std::ptrdiff_t(c.journalsSetAside));
        // One second short of 30 days after the first run (70 days after the files were written),
        // nothing is removed.
        runAt(firstRun + 30 * day - 1);
        EXPECT_EQ(rejected(), c.setAside);
        EXPECT_EQ(linesWith("Studio handoff removed "), 0);
        // At exactly 30 days, every rejected file is removed and logged with ageDays=30, the age
        // since it was set aside rather than since it was written.
        runAt(firstRun + 30 * day);
        EXPECT_EQ(rejected(), 0u);
        EXPECT_EQ(linesWith("Studio handoff removed .rejected-"), std::ptrdiff_t(c.setAside));
        EXPECT_EQ(linesWith(" ageDays=30"), std::ptrdiff_t(c.setAside));
    }
}

} // namespace
} // namespace vesk::StudioHandoff

namespace vesk::StudioHandoff {
namespace {

// A run that finds only a claim still waiting changes nothing in the inbox, not even a
// mode or a change time: the editor watches that folder, and a run must not wake the next.
TEST(HandoffConsume, ARunOverAWaitingClaimLeavesTheInboxUntouched) {
    test::HandoffDisk disk;
    disk.drop("request-1.json", test::HandoffDisk::request({disk.missingPhoto("late.jpg")}));
    // The photo never exists, so the claim made by the first run stays waiting.
    EXPECT_FALSE(disk.run()); // claims it
    const auto claims = disk.namesWithPrefix(disk.inbox, ".claim-");
    ASSERT_EQ(claims.size(), 1u);
    // The status of the folder and of the claim is recorded between the two runs.
    struct stat folderBefore {
    }, claimBefore{};
    ::lstat(disk.inbox.c_str(), &folderBefore);
    ::lstat((disk.inbox / claims[0]).c_str(), &claimBefore);
    EXPECT_FALSE(disk.run());
    struct stat folderAfter {
    }, claimAfter{};
    ::lstat(disk.inbox.c_str(), &folderAfter);
    ::lstat((disk.inbox / claims[0]).c_str(), &claimAfter);
    // The inbox's change time must not move, down to the nanosecond.
    EXPECT_EQ(folderAfter.st_ctim.tv_sec, folderBefore.st_ctim.tv_sec);
    EXPECT_EQ(folderAfter.st_ctim.tv_nsec, folderBefore.st_ctim.tv_nsec);
    // The claim's change time and mode must stay as they were.
    EXPECT_EQ(claimAfter.st_ctim.tv_nsec, claimBefore.st_ctim.tv_nsec);
    EXPECT_EQ(claimAfter.st_mode, claimBefore.st_mode);
}

} // namespace
} // namespace vesk::StudioHandoff

namespace vesk::StudioHandoff {
namespace {

// A journal naming a claim with "/" in it is acknowledged (renamed and flushed) and no
// claim is touched; dropping resources closes each of their descriptors once.
TEST(HandoffDelivery, ABadClaimNameStopsTheCleaningAfterTheRename) {
    test::HandoffDisk disk;
    const auto good = disk.claim(ClaimLocation::inbox, test::HandoffDisk::request({disk.photo("a.jpg")}));
    // The journal lists the good claim and a claim whose name holds "/", with device 1 and inode
    // 2.
    const DeliveryJournal journal{1, {good, {ClaimLocation::inbox, ".claim-a/b.json", 1, 2}}};
    disk.journal(".delivery.json", journal);
    const int before = test::openDescriptorCount();
    {
        auto support = openPrivateDirectory(disk.support, ClaimLocation::support, "0");
        auto inbox = openPrivateDirectory(disk.inbox, ClaimLocation::inbox, "1");
        ASSERT_TRUE(support && inbox);
        // The drain lock and the opened journal are moved into the delivery's resources below.
        OwnedDescriptor lock = acquireDrainLock(support->descriptor());
        auto opened = openJournal(".delivery.json", support->descriptor());
        ASSERT_TRUE(lock.valid() && opened);
        int flushes = 0;
        // The delivery is built by hand from a request and resources, so its folder flushes can be
        // counted.
        Delivery delivery(Request{{disk.photo("a.jpg")}, std::nullopt},
                          makeDeliveryResources(*support, *inbox, std::move(lock), std::move(opened->descriptor),
                                                journal, [&](int fd) {
                                                    ++flushes;
                                                    return synchronizeFolderWithFsync(fd);
                                                }));
        // The folder handles are dropped first, so acknowledge has to work from what the resources
        // hold.
        support.reset();
        inbox.reset();
        EXPECT_TRUE(delivery.acknowledge());
        // One flush, after the rename; the bad name stops cleaning before any claim is removed, so
        // the good claim stays.
        EXPECT_EQ(flushes, 1);
        EXPECT_TRUE(std::filesystem::exists(disk.inbox / good.name));
        EXPECT_EQ(disk.namesWithPrefix(disk.support, ".acknowledged-").size(), 1u);
        // A second acknowledge returns true without flushing or touching any file.
        EXPECT_TRUE(delivery.acknowledge());
        EXPECT_EQ(flushes, 1);                          // the second call touches nothing
        // Acknowledge itself closes the descriptors, while the delivery still exists.
        EXPECT_EQ(test::openDescriptorCount(), before); // closed once acknowledged
    }
    EXPECT_EQ(test::openDescriptorCount(), before);
    // The drain lock can be taken again, so it was released.
    EXPECT_TRUE(
        acquireDrainLock(openPrivateDirectory(disk.support, ClaimLocation::support, "0")->descriptor()).valid());
}

} // namespace
} // namespace vesk::StudioHandoff

namespace vesk::StudioHandoff {
namespace {

// A request naming a path that can never name a file is malformed, not "not there yet":
// it is set aside at once, with a log line that says why, and the photos of a good
// request handed over beside it open. A claim an earlier run left waiting for such a
// path is set aside the same way.
TEST(HandoffConsume, ARequestNamingAnImpossiblePathIsSetAsideAndLogged) {
    struct Case {
        const char* name;
        // The JSON files array of the bad request, in which "PHOTO" marks where a real photo path
        // goes.
        std::string files; // the JSON array of the bad request, with a good photo first
        const char* reason;
        // leftAsClaim writes the bad request straight in as a claim, instead of as a request for
        // the run to claim.
        bool leftAsClaim = false; // a waiting claim of an earlier run, not a fresh request
    };
    const std::string good = "\"PHOTO\"";
    // Each reason names the photo's position and the count, as in photo 2 of 2; the PATH_MAX path
    // is PATH_MAX + 1 bytes with its slash.
    const std::vector<Case> cases = {
        {"a NUL byte", "[" + good + ",\"/p/a\\u0000b.jpg\"]", "photo 2 of 2 has a path holding a NUL byte"},
        {"a NUL byte, waiting as a claim", "[" + good + ",\"/p/\\u0000\"]", "photo 2 of 2 has a path holding a NUL",
         true},
        {"longer than PATH_MAX", "[" + good + ",\"/" + std::string(PATH_MAX, 'x') + "\"]",
         "photo 2 of 2 has a path longer than the system takes"},
        {"empty", "[" + good + ",\"\"]", "photo 2 of 2 has an empty path"},
        {"not absolute", "[\"a.jpg\"]", "photo 1 of 1 has a path that is not absolute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandoffDisk disk;
        std::string files = c.files;
        // Replaces the five letters of PHOTO with the path of a photo that exists; the
        // not-absolute case has no placeholder and is left as it is.
        if (const auto at = files.find("PHOTO"); at != std::string::npos)
            files.replace(at, 5, disk.photo("in-bad.jpg"));
        const std::string bad = "{\"files\":" + files + "}";
        if (c.leftAsClaim)
            disk.claim(kInbox, bad);
        else
            disk.drop("request-bad.json", bad);
        disk.drop("request-good.json", HandoffDisk::request({disk.photo("good.jpg")}));
        log::CapturedLog log;

        // The good request is delivered alone; the existing in-bad.jpg goes nowhere, because the
        // whole bad request is set aside.
        const auto delivered = disk.deliverAll();
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].files, paths({disk.photo("good.jpg")}));
        EXPECT_TRUE(disk.namesWithPrefix(disk.inbox, ".claim-").empty());
        const auto rejected = disk.namesWithPrefix(disk.inbox, ".rejected-");
        ASSERT_EQ(rejected.size(), 1u);
        // The rejected file keeps the bad request's bytes exactly as they were written.
        EXPECT_EQ(test::readFile(disk.inbox / rejected[0]), bad);
        const auto messages = log.messages("StudioHandoffBacklog");
        // The log line names the claim that the request became, whether the run claimed it or it
        // was already waiting as a claim.
        const auto line = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
            return m.starts_with("Studio handoff set aside request .claim-");
        });
        ASSERT_NE(line, messages.end());
        EXPECT_NE(line->find(" in the inbox folder as " + rejected[0] + ": " + c.reason), std::string::npos) << *line;
        // The line holds no raw NUL byte, even when the reason is a NUL in the path.
        EXPECT_EQ(line->find('\0'), std::string::npos);
    }
}

} // namespace
} // namespace vesk::StudioHandoff
