/*
 * Checks where the hand-off files lie under the data home and which folders openPrivateDirectory
 * agrees to open. Folders it finds or creates end up at 0700, while a file, a symbolic link or
 * another user's folder in the way makes that one open fail. Each case makes a test::TempDir
 * before reading XDG_DATA_HOME, shapes the tree through its prepare function, then opens the
 * support folder and the inbox, counting this process's descriptors around both so that a leak
 * shows. A last test checks the mode and owner rules for backlog artifacts.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Engine/Handoff/HandoffPlaces.h"
#include "Engine/Handoff/HandoffTestSupport.h"
#include "TestSupport/TempDir.h"

namespace vesk::StudioHandoff {
namespace {

using test::openDescriptorCount;
using test::permissions;

TEST(HandoffPlaces, UrlsComeFromTheDataHome) {
    test::TempDir dir;
    const fs::path data = std::getenv("XDG_DATA_HOME");
    // handoff.json sits in Vesk under the data home, and the inbox is its sibling "handoff-inbox".
    // The next check shows that inboxURL works from the given path alone, wherever that path lies.
    EXPECT_EQ(handoffURL(), data / "Vesk/handoff.json");
    EXPECT_EQ(inboxURL(handoffURL()), data / "Vesk/handoff-inbox");
    EXPECT_EQ(inboxURL("/u/.local/share/Vesk/handoff.json"), fs::path("/u/.local/share/Vesk/handoff-inbox"));
    EXPECT_FALSE(fs::exists(data / "Vesk")) << "finding the places creates nothing";
}

TEST(HandoffPlaces, OpensOnlyPrivateFoldersOfTheUser) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& data)> prepare;
        bool supportOpens;
        bool inboxOpens;
        bool needsRoot = false;
    };
    const std::vector<Case> cases = {
        {"nothing there yet", [](const fs::path&) {}, true, true},
        {"folders at 0755",
         [](const fs::path& data) {
             // Folders found at 0755 still open, and the checks below expect them brought down to
             // 0700.
             fs::create_directories(data / "Vesk/handoff-inbox");
             ::chmod((data / "Vesk").c_str(), 0755);
             ::chmod((data / "Vesk/handoff-inbox").c_str(), 0755);
         },
         true, true},
        {"a file in the inbox's place",
         [](const fs::path& data) {
             fs::create_directories(data / "Vesk");
             test::writeBytes(data / "Vesk/handoff-inbox", "x");
         },
         true, false},
        {"a file in the support folder's place",
         [](const fs::path& data) {
             fs::create_directories(data);
             test::writeBytes(data / "Vesk", "x");
         },
         false, false},
        {"a link at Vesk",
         [](const fs::path& data) {
             // The link at Vesk points at a real folder that even holds an inbox, yet both opens
             // fail: the inbox is reached through Vesk, so a link there blocks it too.
             fs::create_directories(data.parent_path() / "real/handoff-inbox");
             fs::create_directories(data);
             fs::create_directory_symlink(data.parent_path() / "real", data / "Vesk");
         },
         false, false},
        {"a link at the inbox",
         [](const fs::path& data) {
             fs::create_directories(data / "Vesk");
             fs::create_directories(data.parent_path() / "real");
             fs::create_directory_symlink(data.parent_path() / "real", data / "Vesk/handoff-inbox");
         },
         true, false},
        {"a data home that is itself a link",
         [](const fs::path& data) {
             fs::create_directories(data.parent_path() / "elsewhere");
             fs::create_directories(data.parent_path());
             // A link above Vesk is followed: with the data home itself a link, both folders still
             // open.
             fs::create_directory_symlink(data.parent_path() / "elsewhere", data);
         },
         true, true},
        {"an inbox of another user",
         [](const fs::path& data) {
             fs::create_directories(data / "Vesk/handoff-inbox");
             ::chown((data / "Vesk/handoff-inbox").c_str(), test::kForeignUser, test::kForeignUser);
         },
         true, false, true},
        {"a support folder of another user",
         [](const fs::path& data) {
             // Only Vesk is given away, and the inbox still opens, so opening the inbox does not
             // depend on the support folder's owner.
             fs::create_directories(data / "Vesk/handoff-inbox");
             ::chown((data / "Vesk").c_str(), test::kForeignUser, test::kForeignUser);
         },
         false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Root-only cases are skipped with continue rather than GTEST_SKIP, so the remaining cases
        // still run.
        if (c.needsRoot && ::geteuid() != 0) continue;
        test::TempDir dir;
        const fs::path data = std::getenv("XDG_DATA_HOME");
        c.prepare(data);
        const fs::path handoff = handoffURL();
        const int before = openDescriptorCount();
        {
            // The support folder takes order prefix "0" and the inbox "1", the same choice
            // plainHandle makes.
            const auto support = openPrivateDirectory(handoff.parent_path(), ClaimLocation::support, "0");
            EXPECT_EQ(support.has_value(), c.supportOpens);
            if (support) {
                EXPECT_EQ(support->url, handoff.parent_path());
                EXPECT_EQ(support->location, ClaimLocation::support);
                EXPECT_EQ(support->orderPrefix, "0");
                // permissions uses lstat and keeps only the permission bits, so this checks the
                // folder itself at exactly 0700.
                EXPECT_EQ(permissions(data / "Vesk"), 0700u);
                struct stat st {};
                ASSERT_EQ(::fstat(support->descriptor(), &st), 0);
                EXPECT_TRUE(S_ISDIR(st.st_mode));
            }
            const auto inbox = openPrivateDirectory(inboxURL(handoff), ClaimLocation::inbox, "1");
            EXPECT_EQ(inbox.has_value(), c.inboxOpens);
            if (inbox) {
                EXPECT_EQ(inbox->location, ClaimLocation::inbox);
                EXPECT_EQ(inbox->orderPrefix, "1");
                EXPECT_EQ(permissions(data / "Vesk/handoff-inbox"), 0700u);
                // Copies share the one descriptor, closed once when the last goes.
                const DirectoryHandle copy = *inbox;
                EXPECT_EQ(copy.descriptor(), inbox->descriptor());
            }
        }
        EXPECT_EQ(openDescriptorCount(), before) << "no descriptor is left open";
    }
}

TEST(HandoffPlaces, BacklogArtifactSafety) {
    const std::uint32_t me = 1000, other = 1001;
    // A regular file owned by the user passes whatever its permission bits, 0600 or 0644. A
    // directory, a link or a FIFO fails even when owned, and so does a file with a different
    // owner.
    EXPECT_TRUE(backlogArtifactSafetyMatches(S_IFREG | 0600, me, me));
    EXPECT_TRUE(backlogArtifactSafetyMatches(S_IFREG | 0644, me, me));
    EXPECT_FALSE(backlogArtifactSafetyMatches(S_IFDIR | 0700, me, me));
    EXPECT_FALSE(backlogArtifactSafetyMatches(S_IFLNK | 0777, me, me));
    EXPECT_FALSE(backlogArtifactSafetyMatches(S_IFIFO | 0600, me, me));
    EXPECT_FALSE(backlogArtifactSafetyMatches(S_IFREG | 0600, other, me));
    // Owners must match exactly; uid 0 is given no exception when compared with 65534.
    EXPECT_TRUE(ownershipMatches(0, 0));
    EXPECT_FALSE(ownershipMatches(0, 65534));
}

} // namespace
} // namespace vesk::StudioHandoff
