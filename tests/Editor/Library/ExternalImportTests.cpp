/*
 * Checks how URLs handed to the editor become one import. importExternalURLs accepts either a
 * single folder or supported image files, calls the host's open or openFiles, and posts a status:
 * cleared on acceptance, persistent guidance on refusal. FakeImportHost records each call for the
 * assertions. importItems maps URLs to optional local paths and keeps the raw bytes of non-UTF-8
 * names. Lists longer than 1000 are cut in order, and the status names both counts.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>

#include "Editor/Library/ExternalImport.h"
#include "TestSupport/TempDir.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

// Records posts, folder opens and file opens in call order. The using-declaration keeps the base's
// other postStatus overloads visible next to this override.
struct FakeImportHost : ExternalImportHost {
    using StatusPosting::postStatus;
    std::vector<std::pair<std::optional<std::string>, std::optional<double>>> posts;
    std::vector<fs::path> opened;
    std::vector<std::pair<std::vector<fs::path>, std::optional<fs::path>>> fileOpens;

    void postStatus(std::optional<std::string> message, std::optional<double> expiresAfter) override {
        posts.emplace_back(std::move(message), expiresAfter);
    }
    void open(const fs::path& folder) override { opened.push_back(folder); }
    void openFiles(const std::vector<fs::path>& files, const std::optional<fs::path>& select) override {
        fileOpens.emplace_back(files, select);
    }
};

// Builds the URL through a QString, so the byte-exact test below builds its URL by hand instead.
QUrl local(const fs::path& p) { return QUrl::fromLocalFile(QString::fromStdString(p.string())); }

} // namespace

// The same folder twice plus a text file is still accepted as one folder, and the status is
// cleared with both fields empty.
TEST(ExternalImport, FolderOpensAndClearsTheStatus) {
    test::TempDir dir;
    fs::create_directories(dir / "Shoot");
    FakeImportHost host;
    EXPECT_TRUE(importExternalURLs({local(dir / "Shoot"), local(dir / "Shoot"), local(dir.write("n.txt", "x"))}, host));
    EXPECT_EQ(host.opened, std::vector<fs::path>{dir / "Shoot"});
    ASSERT_EQ(host.posts.size(), 1u);
    EXPECT_EQ(host.posts[0].first, std::nullopt);
    EXPECT_EQ(host.posts[0].second, std::nullopt);
}

// The PDF is dropped, and the raw files open in their given order with the first one selected,
// whatever the case of their extensions.
TEST(ExternalImport, FilesOpenSelectingTheFirst) {
    test::TempDir dir;
    const fs::path a = dir.write("IMG_1.CR3", "x");
    const fs::path b = dir.write("IMG_2.cr3", "x");
    FakeImportHost host;
    EXPECT_TRUE(importExternalURLs({local(a), local(dir.write("doc.pdf", "x")), local(b)}, host));
    ASSERT_EQ(host.fileOpens.size(), 1u);
    EXPECT_EQ(host.fileOpens[0].first, (std::vector<fs::path>{a, b}));
    EXPECT_EQ(host.fileOpens[0].second, a);
}

// Two folders, a web URL and an empty list are each refused with the same guidance, and nothing is
// opened.
TEST(ExternalImport, RefusalShowsPersistentGuidance) {
    test::TempDir dir;
    fs::create_directories(dir / "A");
    fs::create_directories(dir / "B");
    FakeImportHost host;
    EXPECT_FALSE(importExternalURLs({local(dir / "A"), local(dir / "B")}, host));
    EXPECT_FALSE(importExternalURLs({QUrl("https://example.com/a.jpg")}, host));
    EXPECT_FALSE(importExternalURLs({}, host));
    ASSERT_EQ(host.posts.size(), 3u);
    for (const auto& post : host.posts) {
        EXPECT_EQ(post.first, std::optional<std::string>("Open or drop one folder or supported image files."));
        EXPECT_EQ(post.second, std::nullopt); // stays until something replaces it
    }
    EXPECT_TRUE(host.opened.empty());
    EXPECT_TRUE(host.fileOpens.empty());
}

TEST(ExternalImport, NonUtf8NamesKeepTheirBytes) {
    test::TempDir dir;
    const fs::path odd = dir / std::string("caf\xE9.jpg"); // Latin-1 byte, not UTF-8
    dir.write(odd.filename().string(), "x");
    // Percent-encodes the raw bytes while leaving slashes as they are, so the URL carries the
    // Latin-1 byte unchanged.
    const QByteArray encoded = "file://" + QByteArray::fromStdString(odd.string()).toPercentEncoding("/");
    const auto items = importItems({QUrl::fromEncoded(encoded), QUrl("file://otherhost/a.jpg")});
    ASSERT_EQ(items.size(), 2u);
    ASSERT_TRUE(items[0].filePath);
    EXPECT_EQ(items[0].filePath->native(), odd.native());
    EXPECT_FALSE(items[1].filePath); // another machine's file is not a local file
    FakeImportHost host;
    EXPECT_TRUE(importExternalItems({items[0]}, host));
    ASSERT_EQ(host.fileOpens.size(), 1u);
    EXPECT_EQ(host.fileOpens[0].first.front().native(), odd.native());
}

// A hand-off of three thousand mixed paths is cut, in order, to the cap; the status
// says how many were taken of how many, and stays until something replaces it.
TEST(ExternalImport, AHugeListIsCutToTheCapWithAStatusNamingIt) {
    test::TempDir dir;
    QList<QUrl> urls;
    std::vector<fs::path> photos;
    // i % 3 cycles through photo, text file and missing photo, so the photos sit at indices 0, 3,
    // 6 and so on.
    for (int i = 0; i < 3000; ++i) {
        switch (i % 3) {
        case 0:
            photos.push_back(dir.write("p" + std::to_string(i) + ".jpg", "x"));
            urls.push_back(local(photos.back()));
            break;
        case 1:
            urls.push_back(local(dir.write("t" + std::to_string(i) + ".txt", "x")));
            break;
        default:
            urls.push_back(local(dir / ("missing" + std::to_string(i) + ".jpg")));
        }
    }
    FakeImportHost host;
    EXPECT_TRUE(importExternalURLs(urls, host));
    ASSERT_EQ(host.fileOpens.size(), 1u);
    // The first 1000 URLs are indices 0 to 999, and the photos among them are 0, 3, …, 999, which
    // is 334. The text and missing files in that range are dropped after the cut.
    const std::vector<fs::path> taken(photos.begin(), photos.begin() + 334); // every third of the first 1000
    EXPECT_EQ(host.fileOpens[0].first, taken);
    ASSERT_EQ(host.posts.size(), 1u);
    EXPECT_EQ(host.posts[0].first,
              std::optional<std::string>("Took the first 1000 of 3000 items handed over — at most 1000 at a time."));
    EXPECT_EQ(host.posts[0].second, std::nullopt);

    // Exactly the cap is taken whole, without a word.
    FakeImportHost whole;
    // 1000 URLs is exactly the cap, so nothing is cut and the status is only cleared.
    EXPECT_TRUE(importExternalURLs(urls.mid(0, 1000), whole));
    EXPECT_EQ(whole.posts[0].first, std::nullopt);

    // A cut list that is refused says both.
    QList<QUrl> folders;
    fs::create_directories(dir / "A");
    fs::create_directories(dir / "B");
    // 1001 alternating folders are cut to 1000, which still holds two folders, so the import is
    // refused and both messages are joined in one post.
    for (int i = 0; i < 1001; ++i) folders.push_back(local(dir / (i % 2 ? "A" : "B")));
    FakeImportHost refused;
    EXPECT_FALSE(importExternalURLs(folders, refused));
    EXPECT_EQ(refused.posts[0].first,
              std::optional<std::string>("Took the first 1000 of 1001 items handed over — at most 1000 at a time. "
                                         "Open or drop one folder or supported image files."));
}
