/*
 * Checks the two desktop entry files under resources against what the editor expects. Each test
 * reads a file from the source tree as text and picks single keys out of it by line. The first
 * test crosses the editor's entry with the scanner's ordered extension list, so an extension added
 * to the scanner fails here until this map and the entry's MimeType both name its type.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "Engine/Library/Scanner.h"
#include "TestSupport/TempDir.h"

using namespace vesk;

namespace {

std::string desktopEntry() {
    const auto path = std::filesystem::path(VESK_SOURCE_DIR) / "resources" / "vesk.desktop";
    return test::readFile(path);
}

// Returns the rest of the first line that starts with "key=", or an empty string when none does,
// so a missing key and an empty value read alike.
std::string field(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return {};
}

} // namespace

TEST(DesktopEntry, OpensFilesAndNamesATypeForEverySupportedExtension) {
    const auto text = desktopEntry();
    EXPECT_EQ(field(text, "Exec"), "vesk %F");
    const auto mime = field(text, "MimeType");
    // The type each extension is known by on the desktop.
    const std::map<std::string, std::string> types = {
        {"arw", "image/x-sony-arw"},
        {"cr3", "image/x-canon-cr3"},
        {"cr2", "image/x-canon-cr2"},
        {"nef", "image/x-nikon-nef"},
        {"raf", "image/x-fuji-raf"},
        {"dng", "image/x-adobe-dng"},
        {"orf", "image/x-olympus-orf"},
        {"rw2", "image/x-panasonic-rw2"},
        {"pef", "image/x-pentax-pef"},
        {"srw", "image/x-samsung-srw"},
        {"nrw", "image/x-nikon-nrw"},
        {"crw", "image/x-canon-crw"},
        {"sr2", "image/x-sony-sr2"},
        {"srf", "image/x-sony-srf"},
        {"gpr", "image/x-gopro-gpr"},
        {"3fr", "image/x-hasselblad-3fr"},
        {"fff", "image/x-hasselblad-fff"},
        {"iiq", "image/x-phaseone-iiq"},
        {"rwl", "image/x-leica-rwl"},
        {"erf", "image/x-epson-erf"},
        {"mrw", "image/x-minolta-mrw"},
        {"mos", "image/x-leaf-mos"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"heic", "image/heic"},
        {"heif", "image/heif"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"png", "image/png"},
    };
    // A missing map entry stops the test at the first such extension. The ";" after each type
    // keeps it from matching as the prefix of a longer type. Extensions that share a type, such as
    // jpg and jpeg, check the same entry twice.
    for (auto e : Scanner::supportedExtensionsOrdered) {
        auto it = types.find(std::string(e));
        ASSERT_NE(it, types.end()) << "no desktop type known for ." << e;
        EXPECT_NE(mime.find(it->second + ";"), std::string::npos) << it->second;
    }
}

TEST(DesktopEntry, TheSignInCallbackEntryHandsTheSchemeToTheRunningEditor) {
    const auto text = test::readFile(std::filesystem::path(VESK_SOURCE_DIR) / "resources" / "vesk-sign-in-callback.desktop");
    EXPECT_EQ(field(text, "Exec"), "vesk --sign-in-callback %u");
    EXPECT_EQ(field(text, "NoDisplay"), "true");
    EXPECT_EQ(field(text, "MimeType"), "x-scheme-handler/app.zavon.account;");
    EXPECT_EQ(field(text, "Type"), "Application");
    // The editor's own entry keeps taking files, never addresses.
    EXPECT_EQ(field(desktopEntry(), "Exec"), "vesk %F");
    // Holds both when the editor's MimeType has no scheme handler and when it has no MimeType at
    // all, since field then returns an empty string.
    EXPECT_EQ(field(desktopEntry(), "MimeType").find("x-scheme-handler"), std::string::npos);
}
