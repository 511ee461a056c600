/*
 * Checks how the handoff engine decides whether a photo named in a request is gone for good, which
 * old leftover files backlog maintenance deletes, and how the backlog is counted and logged. The
 * availability cases run a fixed mountinfo text and fake probes through Probes::make, so the
 * verdicts never depend on this machine's own mounts; one test then tries the live probes on a
 * temporary folder. The maintenance and log tests age each file by setting its modification time
 * relative to kNowUnix, and they pass that same instant to the code being tested. Each case gets
 * fresh inbox and support folders from a new HandoffDisk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Engine/Handoff/HandoffDiskState.h"
#include "Platform/Log/Log.h"

namespace vesk::StudioHandoff {
namespace {

using test::HandoffDisk;
constexpr double kDay = 86'400;
// The fixed current time in seconds since 1970; a file of age a gets the modification time
// kNowUnix - a, so each case's age is exact to the second.
constexpr double kNowUnix = 1'700'001'000;

// A mountinfo as Linux writes it: the root, /home, a card under /media (its name with a
// space, escaped), and /mnt/backup, which is an ordinary folder (not listed).
constexpr const char* kMountinfo = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                   "23 22 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
                                   "41 22 8:17 / /media/u/Card rw,nosuid shared:30 - exfat /dev/sdb1 rw\n"
                                   "42 22 8:33 / /media/u/My\\040Card rw,nosuid shared:31 - vfat /dev/sdc1 rw\n";

// Fake file-system facts for the classifier: each set stands in for one live probe, and a path
// answers true only if it is listed there.
struct Probes {
    std::set<std::string> present; // files that exist
    std::set<std::string> linked;  // paths through a link
    std::set<std::string> intactRoots{"/media/u/Card", "/media/u/My Card"};
    // Turns present, linked and intactRoots, in that order, into the three probe callbacks; each
    // lambda holds its own copy of its set, so the probes stay usable after this Probes object is
    // gone, as they must for the per-row temporaries.
    FileAvailabilityProbes make() const {
        return {[p = present](const std::string& s) { return p.count(s) > 0; },
                [l = linked](const std::string& s) { return l.count(s) > 0; },
                [r = intactRoots](const std::string& s) { return r.count(s) > 0; }};
    }
};

TEST(HandoffAvailability, LinuxVolumesDecideWhetherAFileIsGoneForGood) {
    // Parsing keeps only the mount-point field of each line and turns the \040 escape back into a
    // space, which gives "/media/u/My Card".
    const MountedVolumePaths mounted = mountPointsFromMountinfo(kMountinfo);
    EXPECT_EQ(mounted, (MountedVolumePaths{"/", "/home", "/media/u/Card", "/media/u/My Card"}));
    using A = BacklogFileAvailability;
    // One classification: the path, the probes at that moment, the expected verdict and the mount
    // snapshot; the snapshot can disagree with the probes, which models a card that changed after
    // the snapshot was taken.
    struct Case {
        const char* path;
        Probes probes;
        A expected;
        MountedVolumePaths snapshot;
    };
    Probes plain;
    Probes unmountedCard = plain;
    unmountedCard.intactRoots = {};
    Probes existing = plain;
    existing.present = {"/media/u/Card/DCIM/a.raw"};
    Probes throughLink = plain;
    throughLink.linked = {"/media/u/Card/DCIM/a.raw"};
    // In these rows, missingOnMountedVolume comes only from an absent file under a /media/u/...
    // mount in the snapshot, whose root the probes still see mounted and whose path has no link;
    // an existing file is available, and every other row is volumeUnavailable, the Cardigan one
    // because "/media/u/Card" is a string prefix of it but not a whole-component prefix.
    const std::vector<Case> cases = {
        {"/media/u/Card/DCIM/a.raw", plain, A::missingOnMountedVolume, mounted},
        {"/media/u/Card/DCIM/a.raw", existing, A::available, mounted},
        {"/media/u/Card/DCIM/a.raw", plain, A::volumeUnavailable, {"/", "/home"}},  // not mounted
        {"/media/u/Card/DCIM/a.raw", unmountedCard, A::volumeUnavailable, mounted}, // no longer a mount point
        {"/media/u/Card/DCIM/a.raw", throughLink, A::volumeUnavailable, mounted},
        {"/media/u/My Card/a.raw", plain, A::missingOnMountedVolume, mounted},
        {"/media/u/Cardigan/a.raw", plain, A::volumeUnavailable, mounted}, // not a component prefix
        {"/mnt/backup/a.raw", plain, A::volumeUnavailable, mounted},       // a plain folder under /mnt
        {"/home/u/a.jpg", plain, A::volumeUnavailable, mounted},           // the system's own disk
        {"/media/a.raw", plain, A::volumeUnavailable, {"/", "/media"}},    // /media itself is no volume
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(classifyFileAvailability(fs::path(c.path), c.snapshot, c.probes.make()), c.expected);
    }
    // The pure rule with its injected facts.
    EXPECT_EQ(classifyFileAvailability("/media/u/Card/a", false, mounted, false), A::missingOnMountedVolume);
    EXPECT_EQ(classifyFileAvailability("/media/u/Card/a", false, mounted, true), A::volumeUnavailable);
    EXPECT_EQ(classifyFileAvailability("/home/u/a", true, mounted, false), A::available);
    // A fifth argument supplies the mount-root probe; answering false for every root makes even a
    // card listed in the snapshot volumeUnavailable.
    EXPECT_EQ(
        classifyFileAvailability("/media/u/Card/a", false, mounted, false, [](const std::string&) { return false; }),
        A::volumeUnavailable);
}

TEST(HandoffAvailability, LiveProbesSeeLinksAndMountPoints) {
    test::TempDir dir;
    fs::create_directories(dir / "real/sub");
    fs::create_symlink(dir / "real", dir / "link");
    // The walk reaches the existing component "link", sees that it is a symbolic link, and flags
    // the path even though missing.jpg does not exist.
    EXPECT_TRUE(pathHasSymlinkOrUnknownExistingPrefix((dir / "link/sub/missing.jpg").string()));
    EXPECT_FALSE(pathHasSymlinkOrUnknownExistingPrefix((dir / "real/sub/missing.jpg").string()));
    // Components that do not exist are no reason to flag: real/nothing is the first missing one,
    // and everything above it is a real folder.
    EXPECT_FALSE(pathHasSymlinkOrUnknownExistingPrefix((dir / "real/nothing/deeper/a.jpg").string()));
    test::writeBytes(dir / "real/file", "x");
    EXPECT_FALSE(pathHasSymlinkOrUnknownExistingPrefix((dir / "real/file/below").string())); // ENOTDIR
    // The root directory is a mount point on any machine, so this holds everywhere.
    EXPECT_TRUE(mountRootIsStillMounted("/"));
    EXPECT_FALSE(mountRootIsStillMounted(dir.path().string()));
    EXPECT_FALSE(mountRootIsStillMounted((dir / "link").string()));
    EXPECT_TRUE(currentMountPoints().count("/"));
    // A missing file through a link is never judged gone, whatever the snapshot says.
    EXPECT_EQ(classifyFileAvailability(dir / "link/sub/a.jpg", {"/", dir.path().string()}),
              BacklogFileAvailability::volumeUnavailable);
}

TEST(HandoffAvailability, RetentionSafePaths) {
    for (const char* bad : {"", "a/b", "/a//b", "/a/./b", "/a/../b", "/a/b/", "/", "//"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isRetentionSafeDeclaredPath(bad));
    }
    // The explicit length 4 keeps the embedded NUL; built from the literal alone, the string would
    // end before the NUL and name a different path.
    EXPECT_FALSE(isRetentionSafeDeclaredPath(std::string("/a\0b", 4)));
    EXPECT_TRUE(isRetentionSafeDeclaredPath("/a/b"));
    EXPECT_TRUE(isRetentionSafeDeclaredPath("/media/u/My Card/a.raw"));
}

// Rejected files go after exactly 30 days, claims after a year when every photo is
// missing from a mounted external volume; everything else stays.
TEST(HandoffBacklog, MaintenanceRemovesOnlyWhatIsClearlyOld) {
    struct Case {
        const char* name;
        std::string fileName; // in the inbox
        std::string contents;
        double age;
        Probes probes;
        bool removed;
    };
    Probes plain;
    Probes unmounted = plain;
    unmounted.intactRoots = {};
    Probes onePresent = plain;
    onePresent.present = {"/media/u/Card/b.raw"};
    Probes linked = plain;
    linked.linked = {"/media/u/Card/DCIM/a.raw"};
    const std::string claim = ".claim-0A0A0A0A-0000-4000-8000-000000000001.json";
    const std::string rejected = ".rejected-0A0A0A0A-0000-4000-8000-000000000001.json";
    const std::string onCard = HandoffDisk::request({"/media/u/Card/DCIM/a.raw"});
    // Limits are inclusive: 30 * kDay = 2,592,000 s removes a rejected file and 2,591,999 s keeps
    // it. A claim goes at 365 * kDay = 31,536,000 s only if it is a request whose every photo is
    // missingOnMountedVolume. So a present photo, an unmounted card, a link, a path with "..", a
    // relative path or contents that are not a request each keep it.
    const std::vector<Case> cases = {
        {"rejected, exactly 30 days", rejected, "x", 30 * kDay, plain, true},
        {"rejected, a second younger", rejected, "x", 30 * kDay - 1, plain, false},
        {"rejected journal, 31 days", ".rejected-journal-0A0A0A0A-0000-4000-8000-000000000001.json", "x", 31 * kDay,
         plain, true},
        {"claim on a mounted card, a year old", claim, onCard, 365 * kDay, plain, true},
        {"the same, a second younger", claim, onCard, 365 * kDay - 1, plain, false},
        {"the card not mounted", claim, onCard, 400 * kDay, unmounted, false},
        {"a space in the mount point", claim, HandoffDisk::request({"/media/u/My Card/a.raw"}), 400 * kDay, plain,
         true},
        {"a plain folder under /mnt", claim, HandoffDisk::request({"/mnt/backup/a.raw"}), 400 * kDay, plain, false},
        {"the system's own disk", claim, HandoffDisk::request({"/home/u/a.jpg"}), 400 * kDay, plain, false},
        {"one missing, one present", claim, HandoffDisk::request({"/media/u/Card/a.raw", "/media/u/Card/b.raw"}),
         400 * kDay, onePresent, false},
        {"a link in the path", claim, onCard, 400 * kDay, linked, false},
        {"a path with ..", claim, HandoffDisk::request({"/media/u/Card/x/../a.raw"}), 400 * kDay, plain, false},
        {"a relative path", claim, HandoffDisk::request({"media/a.raw"}), 400 * kDay, plain, false},
        {"not a request", claim, "[1,2]", 400 * kDay, plain, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandoffDisk disk;
        test::writeBytes(disk.inbox / c.fileName, c.contents);
        // Back-dates the file so that it is exactly c.age seconds old at kNowUnix.
        HandoffDisk::setModified(disk.inbox / c.fileName, kNowUnix - c.age);
        auto support = openPrivateDirectory(disk.support, ClaimLocation::support, "0");
        auto inbox = openPrivateDirectory(disk.inbox, ClaimLocation::inbox, "1");
        ASSERT_TRUE(support && inbox);
        int flushes = 0;
        // The time is passed in the form the engine's now returns, Unix seconds minus
        // kReferenceDateFrom1970. Availability comes from the fixed mountinfo and this row's
        // probes, not from the live mounts.
        const auto result = runBacklogMaintenance(
            *support, *inbox, kNowUnix - kReferenceDateFrom1970,
            fileAvailabilitySnapshot(mountPointsFromMountinfo(kMountinfo), c.probes.make()), [&](int fd) {
                ++flushes;
                return synchronizeFolderWithFsync(fd);
            });
        ASSERT_TRUE(result);
        const bool isClaim = c.fileName.rfind(".claim-", 0) == 0;
        // The result lists removed rejected files first and removed claims second: "rejected,
        // exactly 30 days" expects {1, 0} and "claim on a mounted card, a year old" expects {0,
        // 1}.
        EXPECT_EQ(*result, (BacklogMaintenanceResult{c.removed && !isClaim ? 1 : 0, c.removed && isClaim ? 1 : 0}));
        EXPECT_EQ(!fs::exists(disk.inbox / c.fileName), c.removed);
        EXPECT_EQ(flushes, c.removed ? 1 : 0); // only the folder that changed
    }
}

// A run logs its backlog line once, and again only after maintenance removed something;
// a failed flush after a removal ends the run.
TEST(HandoffBacklog, ARunReportsAgainOnlyAfterRemovingSomething) {
    for (const bool removable : {false, true}) {
        SCOPED_TRACE(removable);
        HandoffDisk disk;
        const std::string name = ".rejected-0A0A0A0A-0000-4000-8000-000000000001.json";
        test::writeBytes(disk.inbox / name, "x");
        HandoffDisk::setModified(disk.inbox / name, kNowUnix - (removable ? 31 : 29) * kDay);
        EXPECT_FALSE(disk.run());
        // One report comes before maintenance, and a second comes after it only when something was
        // removed.
        ASSERT_EQ(disk.reports.size(), removable ? 2u : 1u);
        EXPECT_EQ(disk.reports[0].rejectedArtifactCount, 1);
        if (removable) { EXPECT_EQ(disk.reports[1], BacklogDiagnostics{}); }
    }
    // Here maintenance has an old file to remove, but every folder flush fails: the run stops
    // after its first report and never claims the waiting request.
    HandoffDisk disk;
    const std::string name = ".rejected-0A0A0A0A-0000-4000-8000-000000000001.json";
    test::writeBytes(disk.inbox / name, "x");
    HandoffDisk::setModified(disk.inbox / name, kNowUnix - 31 * kDay);
    disk.drop("request-1.json", HandoffDisk::request({disk.photo("a.jpg")}));
    disk.environment.synchronizeFolder = [](int) { return false; };
    EXPECT_FALSE(disk.run());
    EXPECT_EQ(disk.reports.size(), 1u);
    EXPECT_TRUE(fs::exists(disk.inbox / "request-1.json")); // nothing claimed
}

TEST(HandoffBacklog, UnsafeEntriesAndOtherNamesAreNeverTouched) {
    HandoffDisk disk;
    fs::create_directory(disk.inbox / ".claim-dir.json");
    fs::create_symlink(disk.dir / "elsewhere", disk.support / ".rejected-link.json");
    for (const fs::path& other : {disk.inbox / ".acknowledged-in-inbox.json", disk.inbox / "request-x.json",
                                  disk.support / ".delivery-x.tmp", disk.support / ".consume.lock"}) {
        test::writeBytes(other, "x");
        // Modification time 0 makes each file as old as it can be, so age cannot be the reason
        // these files survive.
        HandoffDisk::setModified(other, 0);
    }
    auto support = openPrivateDirectory(disk.support, ClaimLocation::support, "0");
    auto inbox = openPrivateDirectory(disk.inbox, ClaimLocation::inbox, "1");
    const auto scan = scanBacklogArtifacts(*support, *inbox);
    EXPECT_TRUE(scan.artifacts.empty());
    EXPECT_EQ(scan.unsafeCount, 2);
    const auto before = std::make_pair(test::namesIn(disk.support), test::namesIn(disk.inbox));
    const auto result = runBacklogMaintenance(
        *support, *inbox, kNowUnix, [](const fs::path&) { return BacklogFileAvailability::missingOnMountedVolume; });
    EXPECT_EQ(result, BacklogMaintenanceResult::none());
    EXPECT_EQ(std::make_pair(test::namesIn(disk.support), test::namesIn(disk.inbox)), before);
}

TEST(HandoffBacklog, TheLogLineByteForByte) {
    struct Case {
        const char* name;
        std::function<void(HandoffDisk&)> prepare;
        std::optional<std::string> line;
    };
    auto put = [](const char* where, const char* name, double age) {
        return [=](HandoffDisk& d) {
            const fs::path folder = std::string(where) == "inbox" ? d.inbox : d.support;
            test::writeBytes(folder / name, "x");
            HandoffDisk::setModified(folder / name, kNowUnix - age);
        };
    };
    auto both = [](auto a, auto b) {
        return [=](HandoffDisk& d) {
            a(d);
            b(d);
        };
    };
    // Ages are whole days rounded down, so 36 hours shows 1 and 23 hours shows 0; a file dated 5
    // days ahead shows 0; -1 marks a kind with no file; the oldest file wins, 40 over 10; claims
    // count in either folder but acknowledged journals only in support; and no line is logged when
    // every count is zero.
    const std::vector<Case> cases = {
        {"empty folders", [](HandoffDisk&) {}, std::nullopt},
        {"one unsafe entry", [](HandoffDisk& d) { fs::create_directory(d.inbox / ".claim-x.json"); },
         "Studio handoff backlog pendingClaims=0 oldestPendingDays=-1 rejected=0 oldestRejectedDays=-1 "
         "acknowledgedCleanup=0 oldestAcknowledgedDays=-1 unsafeManagedLeaves=1"},
        {"a claim 36 hours old", put("inbox", ".claim-a.json", 36 * 3600),
         "Studio handoff backlog pendingClaims=1 oldestPendingDays=1 rejected=0 oldestRejectedDays=-1 "
         "acknowledgedCleanup=0 oldestAcknowledgedDays=-1 unsafeManagedLeaves=0"},
        {"a claim 23 hours old", put("support", ".claim-a.json", 23 * 3600),
         "Studio handoff backlog pendingClaims=1 oldestPendingDays=0 rejected=0 oldestRejectedDays=-1 "
         "acknowledgedCleanup=0 oldestAcknowledgedDays=-1 unsafeManagedLeaves=0"},
        {"a claim from the future", put("inbox", ".claim-a.json", -5 * kDay),
         "Studio handoff backlog pendingClaims=1 oldestPendingDays=0 rejected=0 oldestRejectedDays=-1 "
         "acknowledgedCleanup=0 oldestAcknowledgedDays=-1 unsafeManagedLeaves=0"},
        {"rejected files 40 and 10 days old",
         both(put("inbox", ".rejected-a.json", 40 * kDay), put("support", ".rejected-b.json", 10 * kDay)),
         "Studio handoff backlog pendingClaims=0 oldestPendingDays=-1 rejected=2 oldestRejectedDays=40 "
         "acknowledgedCleanup=0 oldestAcknowledgedDays=-1 unsafeManagedLeaves=0"},
        {"an acknowledged journal in the inbox is not counted", put("inbox", ".acknowledged-a.json", 3 * kDay),
         std::nullopt},
        {"an acknowledged journal in the support folder",
         both(put("support", ".acknowledged-a.json", 3 * kDay), put("inbox", ".claim-b.json", 2 * kDay)),
         "Studio handoff backlog pendingClaims=1 oldestPendingDays=2 rejected=0 oldestRejectedDays=-1 "
         "acknowledgedCleanup=1 oldestAcknowledgedDays=3 unsafeManagedLeaves=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandoffDisk disk;
        c.prepare(disk);
        // The diagnostics are taken at kNowUnix in the engine's clock, so the ages in the expected
        // lines match the ones the preparers wrote.
        auto d = backlogDiagnostics(disk.handoff, kNowUnix - kReferenceDateFrom1970);
        ASSERT_TRUE(d);
        log::CapturedLog capture;
        reportBacklog(*d);
        const auto lines = capture.messages("StudioHandoffBacklog");
        if (c.line) {
            EXPECT_EQ(lines, std::vector<std::string>{*c.line});
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    // A run logs through the same logger, once when nothing was removed.
    HandoffDisk disk;
    put("inbox", ".rejected-a.json", kDay)(disk);
    // The run gets the real reportBacklog in place of the report the disk installs, so its line
    // reaches the captured log.
    disk.environment.report = reportBacklog;
    log::CapturedLog capture;
    EXPECT_FALSE(disk.run());
    EXPECT_EQ(capture.messages("StudioHandoffBacklog").size(), 1u);
}

} // namespace
} // namespace vesk::StudioHandoff
