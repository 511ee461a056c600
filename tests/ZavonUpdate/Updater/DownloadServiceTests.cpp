// Downloads from the tests' service: a good file is verified and handed over; a wrong
// signature, a wrong key, a short or long body are refused and leave nothing behind;
// without a pinned key nothing is downloaded; the bearer follows only the feed's origin.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include "ZavonUpdate/Updater/ServiceFixture.h"

namespace vesk {
namespace {

using test::FakeReply;
using test::kFeedTarget;

// Regular files and links are counted, each bool adding 0 or 1; folders are not. A folder that
// does not exist counts as empty.
std::size_t filesIn(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(folder)) return 0;
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) n += entry.is_regular_file() || entry.is_symlink();
    return n;
}

// arrange may change the fixture, the item or the served bytes before anything is scripted.
// expected is the driver's last event after the download.
struct DownloadCase {
    const char* name;
    std::function<void(test::ServiceFixture&, test::ServiceItem&, QByteArray& served)> arrange;
    const char* expected;
};

TEST(DownloadServiceTests, SignatureTable) {
    // 300000 'v' bytes plus "tail" gives 300004 bytes, the length the item announces.
    const QByteArray payload = QByteArray(300000, 'v') + "tail";
    test::TestSigningKey otherKey;
    const DownloadCase cases[] = {
        {"good", [](auto&, auto&, auto&) {}, "verified"},
        {"flipped signature bit",
         [](auto&, test::ServiceItem& item, auto&) {
             // The signature is decoded, bit 0 of byte 5 is flipped, and it is re-encoded, so the
             // length and base64 form stay valid.
             QByteArray raw = QByteArray::fromBase64(item.signature);
             raw[5] = static_cast<char>(raw[5] ^ 0x01);
             item.signature = raw.toBase64();
         },
         "refused signature"},
        {"wrong key", [&](auto&, test::ServiceItem& item, auto&) { item.signature = otherKey.signBase64(payload); },
         "refused signature"},
        {"truncated body", [](auto&, auto&, QByteArray& served) { served.chop(1); }, "refused length"},
        {"over-long body", [](auto&, auto&, QByteArray& served) { served.append("extra"); }, "refused length"},
        {"no pinned key", [](test::ServiceFixture& f, auto&, auto&) { f.pinned.reset(); }, "refused no-key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ServiceFixture f;
        test::ServiceItem item{"2.0.0", "", f.service.origin().toStdString() + "/dl/Vesk-2.0.0.tar.xz",
                               static_cast<std::uint64_t>(payload.size()), f.key.signBase64(payload)};
        QByteArray served = payload;
        c.arrange(f, item, served);
        // The service is scripted after arrange, so changes to the item and the served body are
        // what the engine sees.
        f.service.script("GET", kFeedTarget, FakeReply::with(200, test::serviceFeed({item})));
        f.service.script("GET", "/dl/Vesk-2.0.0.tar.xz", FakeReply::with(200, served));
        f.check();
        ASSERT_EQ(f.lastState(), "updateAvailable") << c.name;
        // Without a pinned key the check still finds the update, but it is reported as not
        // downloadable and no file request is ever made.
        const bool keyless = std::string(c.expected) == "refused no-key";
        EXPECT_EQ(f.driver.events.front(), keyless ? "found 2.0.0 (no download)" : "found 2.0.0") << c.name;
        f.downloadFound();
        EXPECT_EQ(f.driver.events.back(), c.expected) << c.name;
        // The cache folder ends empty in every case: a partial file is removed after both success
        // and refusal.
        EXPECT_EQ(filesIn(f.cacheFolder()), 0u) << c.name;
        if (std::string(c.expected) == "verified") {
            ASSERT_TRUE(f.driver.verifiedFile) << c.name;
            // A verified file is delivered under the URL's name with mode 0644. The download
            // request carried the bearer, because it went to the feed's own origin.
            EXPECT_EQ(*f.driver.verifiedFile, f.downloadFolder() / "Vesk-2.0.0.tar.xz");
            EXPECT_EQ(test::readFile(*f.driver.verifiedFile), payload.toStdString());
            struct stat st {};
            ::stat(f.driver.verifiedFile->c_str(), &st);
            EXPECT_EQ(st.st_mode & 0777, 0644u);
            EXPECT_EQ(f.authorizationOf(f.service.requests().back()), std::optional<std::string>("Bearer tok-1"));
        } else {
            EXPECT_EQ(filesIn(f.downloadFolder()), 0u) << c.name;
        }
        const std::size_t downloads = f.service.count("GET", "/dl/Vesk-2.0.0.tar.xz");
        // A refused download is fetched exactly once, with no retry.
        EXPECT_EQ(downloads, std::string(c.expected) == "refused no-key" ? 0u : 1u) << c.name;
    }
}

// Verification and delivery run on the verification queue; a download cancelled before
// their answer reaches the main thread leaves nothing, even a file already delivered.
TEST(DownloadServiceTests, ACancelWhileVerifyingKeepsNothing) {
    const QByteArray payload = QByteArray(4000, 'c');
    test::ServiceFixture f;
    // Verification work waits in the held queue until runAll, which separates delivery from the
    // moment its answer reaches the main thread.
    ManualSerialQueue held("held-verify");
    f.verifyExecutor = &held;
    test::ServiceItem item{"2.0.0", "", f.service.origin().toStdString() + "/dl/Vesk-2.0.0.tar.xz",
                           static_cast<std::uint64_t>(payload.size()), f.key.signBase64(payload)};
    f.service.script("GET", kFeedTarget, FakeReply::with(200, test::serviceFeed({item})));
    f.service.script("GET", "/dl/Vesk-2.0.0.tar.xz", FakeReply::with(200, payload));
    f.check();
    ASSERT_EQ(f.lastState(), "updateAvailable");
    f.engine->downloadFoundUpdate();
    while (held.pendingCount() == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(filesIn(f.downloadFolder()), 0u); // nothing moves on the main thread
    held.runAll();                               // verified and delivered there
    EXPECT_EQ(filesIn(f.downloadFolder()), 1u);
    // The cancel comes after delivery but before the result is posted back. The delivered file
    // must still be removed, and no verified file is reported.
    f.engine->cancelDownload();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(filesIn(f.downloadFolder()), 0u);
    EXPECT_EQ(filesIn(f.cacheFolder()), 0u);
    EXPECT_FALSE(f.driver.verifiedFile);
    EXPECT_FALSE(f.engine->sessionInProgress());
}

// Sets a file's (or a link's own) modification time to `age` ago.
void ageEntry(const std::filesystem::path& path, std::chrono::seconds age) {
    const auto when = std::chrono::system_clock::now() - age;
    const auto since = when.time_since_epoch();
    timespec t{};
    t.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Every entry kind is listed by name, including links.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A killed download leaves its partial file; what has not changed for an hour goes
// before each download, and nothing else in the folder. Making the engine sweeps nothing:
// the application sweeps at every start, engine or none.
TEST(DownloadServiceTests, LeftOverPartialDownloadsGoBeforeADownload) {
    using namespace std::chrono_literals;
    struct Entry {
        const char* name;
        bool link;                   // a link to a stale partial file outside the folder
        std::chrono::seconds age;    // when the engine is made
        std::chrono::seconds agedTo; // before the download
        bool keptAfterDownload;
    };
    // The cleanup rule is checked when the download starts, not when the engine is made: the
    // 50-minute file aged to 70 minutes goes. A fresh file stays, a name not ending in ".part"
    // stays, and a stale ".part" link stays while its target outside the folder is untouched.
    const Entry entries[] = {
        {"download-old.part", false, 2h, 2h, false},
        {"download-fresh.part", false, 0s, 0s, true},
        {"download-aged-since.part", false, 50min, 70min, false},
        {"notes.txt", false, 3h, 3h, true},
        {"download-old.part.keep", false, 3h, 3h, true},
        {"download-link.part", true, 2h, 2h, true},
    };
    const QByteArray payload = "signed bytes";
    test::ServiceFixture f;
    std::filesystem::create_directories(f.cacheFolder());
    const std::filesystem::path outside = f.dir.write("outside.part", "not ours to remove");
    ageEntry(outside, 2h);
    std::set<std::string> all, keptAfterDownload;
    for (const Entry& e : entries) {
        const auto path = f.cacheFolder() / e.name;
        if (e.link) {
            std::filesystem::create_symlink(outside, path);
        } else {
            // The relative path must match cacheFolder() under the fixture's temporary folder, so
            // that the ages set below land on these files.
            f.dir.write("cache/Vesk/updates/" + std::string(e.name), "partial");
        }
        ageEntry(path, e.age);
        all.insert(e.name);
        if (e.keptAfterDownload) keptAfterDownload.insert(e.name);
    }

    // The engine is made only after the files exist, to show that making it sweeps nothing.
    f.build();
    EXPECT_EQ(namesIn(f.cacheFolder()), all) << "making the engine removes nothing";

    // Re-ageing just before the check sets the ages the download-time cleanup will see.
    for (const Entry& e : entries) ageEntry(f.cacheFolder() / e.name, e.agedTo);
    test::ServiceItem item{"2.0.0", "", f.service.origin().toStdString() + "/dl/Vesk.tar", static_cast<std::uint64_t>(payload.size()),
                           f.key.signBase64(payload)};
    f.service.script("GET", kFeedTarget, FakeReply::with(200, test::serviceFeed({item})));
    f.service.script("GET", "/dl/Vesk.tar", FakeReply::with(200, payload));
    f.check();
    ASSERT_EQ(f.lastState(), "updateAvailable");
    EXPECT_EQ(namesIn(f.cacheFolder()), all) << "a check alone removes nothing";
    f.downloadFound();
    EXPECT_EQ(f.driver.events.back(), "verified");
    EXPECT_EQ(namesIn(f.cacheFolder()), keptAfterDownload);
    EXPECT_EQ(test::readFile(outside), "not ours to remove");
}

// The feed's server answers the download with a 302 to another HTTPS server, whose origin differs
// by port. The download follows the redirect and verifies, the first request carries the bearer,
// and the mirror's request carries none.
TEST(DownloadServiceTests, AMirrorOnAnotherPortGetsNoBearer) {
    test::qtApplication<QCoreApplication>();
    test::FakeAccountService mirror(test::FakeAccountService::Transport::https);
    test::ServiceFixture f;
    // The mirror's certificate authorities are trusted too, so the redirected TLS request can
    // succeed.
    f.authorities.append(mirror.certificateAuthorities());
    const QByteArray payload = "signed bytes";
    test::ServiceItem item{"2.0.0", "", f.service.origin().toStdString() + "/dl/Vesk.tar", static_cast<std::uint64_t>(payload.size()),
                           f.key.signBase64(payload)};
    f.service.script("GET", kFeedTarget, FakeReply::with(200, test::serviceFeed({item})));
    FakeReply redirect = FakeReply::with(302);
    redirect.headers.push_back({"Location", (mirror.origin() + "/mirror/Vesk.tar").toUtf8()});
    f.service.script("GET", "/dl/Vesk.tar", redirect);
    mirror.script("GET", "/mirror/Vesk.tar", FakeReply::with(200, payload));
    f.check();
    ASSERT_EQ(f.lastState(), "updateAvailable");
    f.downloadFound();
    EXPECT_EQ(f.driver.events.back(), "verified");
    EXPECT_EQ(f.authorizationOf(f.service.requests().back()), std::optional<std::string>("Bearer tok-1"));
    ASSERT_EQ(mirror.requests().size(), 1u);
    EXPECT_EQ(f.authorizationOf(mirror.requests().back()), std::nullopt);
}

} // namespace
} // namespace vesk
