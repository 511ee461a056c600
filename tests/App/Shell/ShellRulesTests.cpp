/*
 * Tests shell rules that need no window: mapping a stored update channel to the updater's,
 * filtering URL batches and holding them in the open-documents queue until a handler is bound,
 * choosing what the packaging probe prints from environment variables and a locale, and turning
 * paths for a running instance into absolute paths or file URLs. Each test feeds a table or
 * sequence of inputs to a static function or small object and compares exact outputs.
 */
#include <gtest/gtest.h>

#include "App/Shell/OpenDocumentsQueue.h"
#include "App/Shell/PackagingProbe.h"
#include "App/Shell/SingleInstance.h"
#include "App/Shell/UpdateChannel.h"
#include "TestSupport/TempDir.h"

using namespace vesk;

TEST(UpdateChannel, ChannelRule) {
    // Only an exact "stable" gives no channel; unset or empty gives "beta", and every other value,
    // even in another case or with a leading space, passes through unchanged.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, "beta"}, {"", "beta"},           {"stable", std::nullopt}, {"Stable", "Stable"},
        {"beta", "beta"},       {" stable", " stable"}, {"nightly", "nightly"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(UpdateChannel::updaterChannel(value), expected);
}

namespace {

QUrl file(const char* path) { return QUrl::fromLocalFile(path); }

// The handler captures log by reference, so log must outlive every delivery to it; binding can
// deliver at once, as the test below shows.
std::vector<QList<QUrl>>* deliveredTo(OpenDocumentsQueue& queue, std::vector<QList<QUrl>>& log) {
    queue.bindOpenDocuments([&log](const QList<QUrl>& batch) { log.push_back(batch); });
    return &log;
}

} // namespace

TEST(OpenDocumentsQueue, KeepsFileURLsAndQueuesUntilBound) {
    OpenDocumentsQueue queue;
    queue.receiveOpenURLs({file("/a.jpg"), QUrl("https://example.org/b.jpg"), file("/c.dng")});
    queue.receiveOpenURLs({QUrl("mailto:x@y"), QUrl("vesk://open")}); // nothing left: not queued
    // An empty batch is not queued either, so these four calls leave two pending batches.
    queue.receiveOpenURLs({});
    queue.receiveOpenURLs({file("/d")});
    EXPECT_EQ(queue.pendingBatchCount(), 2u);

    std::vector<QList<QUrl>> log;
    // Binding delivers the waiting batches in arrival order and empties the queue.
    deliveredTo(queue, log);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (QList<QUrl>{file("/a.jpg"), file("/c.dng")}));
    EXPECT_EQ(log[1], (QList<QUrl>{file("/d")}));
    EXPECT_EQ(queue.pendingBatchCount(), 0u);

    // Bound: delivered at once, never queued.
    queue.receiveOpenURLs({file("/e.png")});
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(queue.pendingBatchCount(), 0u);

    // A second handler replaces the first; earlier batches are not delivered again.
    std::vector<QList<QUrl>> second;
    deliveredTo(queue, second);
    EXPECT_TRUE(second.empty());
    queue.receiveOpenURLs({file("/f.png")});
    // Only the current handler receives f.png, so the first log stays at three.
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(second.size(), 1u);
}

// The probe answers only when one of its variables holds exactly "1"; "yes", " 1", "" or an
// unrelated variable such as HOME give no answer. When several are set, the product name comes
// before the localisation smoke line, which comes before the extension list.
TEST(PackagingProbe, Precedence) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "res/en.lproj");
    // Only de has a strings file; en.lproj is an empty folder, so the English smoke line shows the
    // sample key untranslated.
    dir.write("res/de.lproj/Localizable.json", R"({"Open Folder…": "Ordner öffnen …"})");
    const auto res = dir / "res";
    const std::string extensions =
        "arw\ncr3\ncr2\nnef\nraf\ndng\norf\nrw2\npef\nsrw\nnrw\ncrw\nsr2\nsrf\ngpr\n3fr\nfff\n"
        "iiq\nrwl\nerf\nmrw\nmos\njpg\njpeg\nheic\nheif\ntif\ntiff\npng\n";
    const std::string smokeEn = "L10N_SMOKE bundle=" + res.string() + " locale=en sample=Open Folder…\n";
    struct Case {
        PackagingProbe::Environment environment;
        std::string locale;
        std::optional<std::string> output;
    };
    const std::vector<Case> cases = {
        {{}, "en", std::nullopt},
        {{{"HOME", "/x"}}, "en", std::nullopt},
        {{{"VESK_PRINT_PUBLIC_PRODUCT_NAME", "1"}, {"VESK_PRINT_SUPPORTED_EXTENSIONS", "1"}}, "en", "Zavon Photo\n"},
        {{{"VESK_PRINT_PUBLIC_PRODUCT_NAME", "1"}, {"VESK_L10N_SMOKE", "1"}}, "en", "Zavon Photo\n"},
        {{{"VESK_PRINT_PUBLIC_PRODUCT_NAME", "yes"}, {"VESK_L10N_SMOKE", "1"}}, "en", smokeEn},
        {{{"VESK_L10N_SMOKE", "1"}, {"VESK_PRINT_SUPPORTED_EXTENSIONS", "1"}}, "en", smokeEn},
        {{{"VESK_L10N_SMOKE", "1"}},
         "de_DE",
         "L10N_SMOKE bundle=" + res.string() + " locale=de sample=Ordner öffnen …\n"},
        {{{"VESK_PRINT_SUPPORTED_EXTENSIONS", "1"}}, "en", extensions},
        {{{"VESK_PRINT_SUPPORTED_EXTENSIONS", "yes"}}, "en", std::nullopt},
        {{{"VESK_PRINT_SUPPORTED_EXTENSIONS", " 1"}}, "en", std::nullopt},
        {{{"VESK_PRINT_PUBLIC_PRODUCT_NAME", ""}}, "en", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto answer = PackagingProbe::answer(c.environment, {res, {}}, c.locale);
        // An answer's presence must match the case before its fields are read; every answer here
        // exits 0 with nothing on standard error.
        ASSERT_EQ(answer.has_value(), c.output.has_value());
        if (!answer) continue;
        EXPECT_EQ(answer->standardOutput, *c.output);
        EXPECT_EQ(answer->exitStatus, 0);
        EXPECT_TRUE(answer->standardError.empty());
    }
    // A bundle without any language of the user's: "<none>".
    test::TempDir empty;
    std::filesystem::create_directories(empty / "res");
    EXPECT_EQ(PackagingProbe::answer({{"VESK_L10N_SMOKE", "1"}}, {empty / "res", {}}, "ja")->standardOutput,
              "L10N_SMOKE bundle=" + (empty / "res").string() + " locale=<none> sample=Open Folder…\n");
    // No resource folder at all: a message and a failing status, not an abort.
    const auto missing = PackagingProbe::answer({{"VESK_L10N_SMOKE", "1"}},
                                                L10n::resolveResourceBundle({dir / "gone", dir / "lost"}), "en");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->exitStatus, 1);
    EXPECT_TRUE(missing->standardOutput.empty());
    // Neither given folder exists, so the bundle fails to resolve and the probe reports it on
    // standard error with status 1.
    EXPECT_TRUE(missing->standardError.starts_with("could not load resource bundle: from "));
}

TEST(SingleInstance, ForwardedPaths) {
    // Names are resolved against the given directory and normalised: "../c" becomes /home/u/c,
    // "./d/" loses its trailing slash, and the empty name is dropped.
    EXPECT_EQ(SingleInstance::absolutePaths({"a.jpg", "/x/b.dng", "../c", "", "./d/"}, "/home/u/photos"),
              (QStringList{"/home/u/photos/a.jpg", "/x/b.dng", "/home/u/c", "/home/u/photos/d"}));
    // Only absolute paths are taken from a caller.
    EXPECT_EQ(SingleInstance::fileURLs({"/a.jpg", "relative.jpg", "", "/b c.png"}),
              (QList<QUrl>{QUrl::fromLocalFile("/a.jpg"), QUrl::fromLocalFile("/b c.png")}));
}

// Names that are not UTF-8 were handed over as text, their odd bytes replaced, and the
// running editor then dropped them without a word. They travel as "file:" URLs of
// their exact bytes; every other name as its path.
TEST(SingleInstance, HandedOffNamesKeepTheirBytes) {
    // The lone byte \xE9 is not valid UTF-8, so this name cannot travel as text.
    const std::string odd = "caf\xE9.jpg";
    const QStringList sent =
        SingleInstance::handOffPaths({"a.jpg", "/x/b.dng", "../c", "", "./d/", odd, "/p/./q/../" + odd, "file:x"},
                                     "/home/u/photos");
    // Non-UTF-8 names become file URLs of their normalised paths with the byte percent-encoded, so
    // "/p/./q/../" collapses to /p; "file:x" is treated as a relative name and resolved like any
    // other.
    EXPECT_EQ(sent, (QStringList{"/home/u/photos/a.jpg", "/x/b.dng", "/home/u/c", "/home/u/photos/d",
                                 "file:///home/u/photos/caf%E9.jpg", "file:///p/caf%E9.jpg",
                                 "/home/u/photos/file:x"}));
    const QList<QUrl> urls = SingleInstance::fileURLs(sent);
    ASSERT_EQ(urls.size(), 7);
    // Percent-decoding the fifth URL's path gives back the original bytes exactly.
    EXPECT_EQ(QByteArray::fromPercentEncoding(urls[4].path(QUrl::FullyEncoded).toLatin1()).toStdString(),
              "/home/u/photos/" + odd);
    EXPECT_EQ(urls[6], QUrl::fromLocalFile("/home/u/photos/file:x"));
    // From a caller only local files with absolute paths are taken.
    EXPECT_EQ(SingleInstance::fileURLs({"file://otherhost/a.jpg", "file:relative.jpg", "https://example.com/a.jpg",
                                        ":1.JPG", ":/qt/resource.jpg", "file:///ok.jpg"}),
              (QList<QUrl>{QUrl("file:///ok.jpg")}));
}
