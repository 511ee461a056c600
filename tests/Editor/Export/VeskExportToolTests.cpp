// vesk-export end to end: DNGs written by the project's DNG writer, exported in each
// format by the real controller, and the files read back with exiftool.

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DngWriter.h"
#include "Editor/Export/ExportController.h"
#include "Engine/Export/ExportPreferences.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/ImageIO/JpegDecoder.h"
#include "TestSupport/CommandOutput.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

using ToolRun = test::CommandOutput;
using test::runCommand;

bool haveExiftool() { return runCommand("exiftool -ver >/dev/null 2>&1 && echo yes").out.find("yes") != std::string::npos; }

nlohmann::json exif(const fs::path& file) {
    const ToolRun r = runCommand("exiftool -j -n -ImageWidth -ImageHeight -Make -Software -Orientation -ProfileDescription " +
                      quoted(file.string()));
    auto all = nlohmann::json::parse(r.out, nullptr, false);
    if (!all.is_array() || all.empty()) return {};
    return all[0];
}

ToolRun exportWith(const std::string& arguments) {
    return runCommand(std::string(VESK_EXPORT_TOOL) + " " + arguments + " 2>/dev/null");
}

TEST(VeskExportTool, EachFormatAtItsSizeWithProfileSoftwareAndMake) {
    if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
    test::TempDir dir;
    test::DngOptions dng;
    dng.width = 96;
    dng.height = 64;
    dng.make = "Kestrel";
    dng.scene = [](int x, int y, int c) { return 0.1 + 0.002 * (x + y) + 0.1 * c; };
    const fs::path raw = dir / "IMG_0001.dng";
    test::writeDng(raw, dng);
    dng.orientation = 6;
    const fs::path turned = dir / "IMG_0002.dng";
    test::writeDng(turned, dng);

    struct Case {
        const char* format;
        const char* extension;
        const char* scale;
        int width, height;
    };
    for (const Case& c : {Case{"jpeg", "jpg", "1", 96, 64}, Case{"heic", "heic", "2", 192, 128},
                          Case{"tiff16", "tiff", "1.5", 144, 96}}) {
        const fs::path out = dir / "out" / c.format;
        const ToolRun r = exportWith(std::string("--out ") + quoted(out.string()) + " --format " + c.format +
                                 " --scale " + c.scale + " " + quoted(raw.string()) + " " + quoted(turned.string()));
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_NE(r.out.find("Exporting 2 photos as "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Exported 2 → " + std::string(c.format) + "/"), std::string::npos) << r.out;
        const auto upright = exif(out / (std::string("IMG_0001.") + c.extension));
        EXPECT_EQ(upright.value("ImageWidth", 0), c.width) << c.format;
        EXPECT_EQ(upright.value("ImageHeight", 0), c.height) << c.format;
        EXPECT_EQ(upright.value("Software", ""), "Vesk") << c.format;
        EXPECT_EQ(upright.value("Make", ""), "Kestrel") << c.format;
        EXPECT_NE(upright.value("ProfileDescription", "").find("sRGB"), std::string::npos) << c.format;
        // The orientation is in the pixels, not in a tag.
        const auto rotated = exif(out / (std::string("IMG_0002.") + c.extension));
        EXPECT_EQ(rotated.value("ImageWidth", 0), c.height) << c.format;
        EXPECT_EQ(rotated.value("ImageHeight", 0), c.width) << c.format;
        EXPECT_FALSE(rotated.contains("Orientation")) << rotated.dump();
    }
}

TEST(VeskExportTool, ExitCodes) {
    test::TempDir dir;
    test::DngOptions dng;
    const fs::path raw = dir / "a.dng";
    test::writeDng(raw, dng);
    const std::string out = " --out " + quoted((dir / "out").string()) + " ";
    EXPECT_EQ(exportWith(out + quoted(raw.string())).exitCode, 0);
    // One of two cannot be developed.
    const ToolRun partial = exportWith(out + quoted(raw.string()) + " " + quoted((dir / "missing.dng").string()));
    EXPECT_EQ(partial.exitCode, 1);
    EXPECT_NE(partial.out.find("1 failed: missing.dng"), std::string::npos) << partial.out;
    for (const std::string& bad : std::vector<std::string>{"", out, "--format bmp" + out + "x.dng", out + "--scale wide x.dng",
                                  out + "--method slow x.dng", "x.dng", out + "--bogus x.dng"})
        EXPECT_EQ(exportWith(bad).exitCode, 2) << bad;
    EXPECT_EQ(fs::directory_iterator(dir / "out") != fs::directory_iterator(), true);
}

// A factor the export cannot honour would otherwise be brought into range and a file of
// another size written with success.
TEST(VeskExportTool, AScaleOutsideOneToFourIsRefusedAndNothingIsWritten) {
    test::TempDir dir;
    test::DngOptions dng;
    dng.width = 48;
    dng.height = 32;
    const fs::path raw = dir / "a.dng";
    test::writeDng(raw, dng);
    const fs::path out = dir / "out";
    for (const char* scale : {"0.5", "0", "-2", "0.999", "4.001", "9", "1e9"}) {
        const ToolRun r = runCommand(std::string(VESK_EXPORT_TOOL) + " --out " + quoted(out.string()) + " --scale " +
                                     scale + " " + quoted(raw.string()) + " 2>&1");
        EXPECT_EQ(r.exitCode, 2) << scale;
        EXPECT_NE(r.out.find("vesk-export: --scale is a factor from 1 to 4\n"), std::string::npos) << scale << r.out;
        EXPECT_FALSE(fs::exists(out)) << scale;
    }
    // The ends of the range are honoured.
    for (const char* scale : {"1", "4"}) {
        const ToolRun r = exportWith("--out " + quoted((out / scale).string()) + " --scale " + scale + " " +
                                     quoted(raw.string()));
        EXPECT_EQ(r.exitCode, 0) << scale << r.out;
        EXPECT_TRUE(fs::exists(out / scale / "a.jpg")) << scale;
    }
}

TEST(VeskExportTool, HelpPrintsTheUsageAloneAndSucceeds) {
    const std::string usage =
        "usage: vesk-export --out DIR [--format jpeg|heic|tiff16] [--scale F (1 to 4)] [--method fast|ai] IMAGE…\n";
    for (const char* arguments : {"--help", "--out somewhere --help", "--bogus --help", "x.dng --format bmp --help"}) {
        const ToolRun r = runCommand(std::string(VESK_EXPORT_TOOL) + " " + arguments + " 2>&1");
        EXPECT_EQ(r.exitCode, 0) << arguments;
        EXPECT_EQ(r.out, usage) << arguments;
    }
}

TEST(VeskExportTool, AnAiEnlargementWithoutItsModelSaysSoAndExportsWithTheFallback) {
    test::TempDir dir; // an empty data folder: no model is installed
    const fs::path raw = dir / "a.dng";
    test::writeDng(raw, test::DngOptions{});
    for (const std::string method : {"ai", "fast"}) {
        SCOPED_TRACE(method);
        const fs::path out = dir / "out" / method, errors = dir / (method + ".err");
        const ToolRun r = runCommand(std::string(VESK_EXPORT_TOOL) + " --out " + quoted(out.string()) +
                                     " --scale 2 --method " + method + " " + quoted(raw.string()) + " 2>" +
                                     quoted(errors.string()));
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(fs::exists(out / "a.jpg"));
        std::ifstream in(errors);
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool told = said.find("the Real-ESRGAN model is not installed") != std::string::npos &&
                          said.find("enlarged with Lanczos") != std::string::npos;
        EXPECT_EQ(told, method == "ai") << said;
    }
}

// The tool reads the editor's preferences and writes none: after an export to another
// folder the file is byte for byte what it was, so the editor's export window still
// opens in the folder its user chose last.
TEST(VeskExportTool, TheEditorsPreferencesAreReadAndNeverWritten) {
    test::TempDir dir; // holds the preferences the tool reads, too
    const fs::path raw = dir / "a.dng";
    test::writeDng(raw, test::DngOptions{});
    fs::create_directories(dir / "chosen");
    const fs::path file = paths::preferencesFile();
    {
        auto preferences = Preferences::atFile(file);
        ASSERT_TRUE(preferences->set(ExportController::exportFolderKey, (dir / "chosen").string()));
        ExportCompressionPreferences::persist(ExportCompressionSpec{0.5, std::nullopt}, *preferences);
    }
    const auto bytesOf = [](const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string before = bytesOf(file);
    ASSERT_NE(before.find((dir / "chosen").string()), std::string::npos) << before;

    const fs::path out = dir / "elsewhere";
    const ToolRun r = exportWith("--out " + quoted(out.string()) + " " + quoted(raw.string()));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(fs::exists(out / "a.jpg"));
    EXPECT_EQ(bytesOf(file), before);
}

// A photo whose creative LUT cannot be loaded is not exported without its look: it
// fails with the reason on standard error, nothing is written, and the exit code is 1.
TEST(VeskExportTool, APhotoWhoseLUTCannotBeReadFailsWithTheReason) {
    test::TempDir dir;
    const fs::path raw = dir / "a.dng";
    test::writeDng(raw, test::DngOptions{});
    const auto entries = [](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += "0.5 0.5 0.5\n";
        return out;
    };
    ASSERT_EQ(::mkfifo((dir / "fifo.cube").c_str(), 0600), 0);
    struct Case {
        std::string lut;     // the path the sidecar names
        std::string content; // written there unless empty
        const char* reason;
    };
    const std::vector<Case> cases = {
        {(dir / "short.cube").string(), "LUT_3D_SIZE 2\n" + entries(7), "wrong entry count: expected 8, got 7"},
        {(dir / "fifo.cube").string(), "", ""},
        {"/dev/zero", "", ""},
        {(dir / "huge.cube").string(), "LUT_3D_SIZE 1000\n" + entries(8), ""},
        {(dir / "many.cube").string(), "LUT_3D_SIZE 2\n" + entries(1'000'000), "wrong entry count: expected 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lut);
        if (!c.content.empty()) {
            std::ofstream(c.lut) << c.content;
        }
        nlohmann::json sidecar = {{"lut", {{"path", c.lut}, {"amount", 1.0}}}};
        std::ofstream(EditRecipe::sidecarURL(raw)) << sidecar.dump();
        const fs::path out = dir / "out";
        const ToolRun r = runCommand(std::string(VESK_EXPORT_TOOL) + " --out " + quoted(out.string()) + " " +
                                     quoted(raw.string()) + " 2>&1");
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find("vesk-export: a.dng: its creative LUT could not be read: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Export failed: its creative LUT could not be read"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Exported"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(out / "a.jpg"));
    }
}

// A subject mask is developed as in the editor: the tool's chain has the vision
// provider. An inverted subject mask brightens what is not the subject, so the photo
// comes out brighter whatever the subject found here; without the provider the mask
// was left out and the photo came out as if it had none.
TEST(VeskExportTool, ASubjectMaskIsDevelopedAsInTheEditor) {
    test::TempDir dir;
    test::DngOptions dng;
    dng.width = 96;
    dng.height = 64;
    dng.scene = [](int x, int y, int c) { return 0.15 + 0.001 * (x + y) + 0.02 * c; };
    const fs::path plain = dir / "plain.dng";
    const fs::path masked = dir / "masked.dng";
    test::writeDng(plain, dng);
    test::writeDng(masked, dng);
    const nlohmann::json local = {
        {"id", "4C2A7D0E-3B1F-4E5A-9C6D-2F8E1A7B3C5D"},
        {"name", "Background"},
        {"mask", {{"subject", {{"_0", {{"inverted", true}, {"feather", 0}}}}}}},
        {"adjustment", {{"exposureEV", 2}}}};
    std::ofstream(EditRecipe::sidecarURL(masked)) << nlohmann::json{{"locals", {local}}}.dump();

    const fs::path out = dir / "out";
    const ToolRun r = exportWith("--out " + quoted(out.string()) + " " + quoted(plain.string()) + " " +
                                 quoted(masked.string()));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const auto meanOf = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto image = imageio::decodeJpeg(bytes);
        EXPECT_TRUE(image.hasValue()) << file;
        if (!image || image->data.empty()) return 0.0;
        double sum = 0;
        for (const std::uint8_t v : image->data) sum += v;
        return sum / double(image->data.size());
    };
    const double plainMean = meanOf(out / "plain.jpg");
    const double maskedMean = meanOf(out / "masked.jpg");
    EXPECT_GT(maskedMean, plainMean + 20) << plainMean << " " << maskedMean;
}

// The tool makes a GUI application (which drawing text needs) only when the preferences
// ask for a watermark; asked for, the watermark is drawn: white text over a dark photo
// comes out brighter than the same photo exported before the watermark was switched on.
TEST(VeskExportTool, AWatermarkInThePreferencesIsDrawn) {
    test::TempDir dir; // holds the preferences the tool reads, too
    test::DngOptions dng;
    dng.width = 240;
    dng.height = 160;
    dng.scene = [](int, int, int) { return 0.02; };
    const fs::path raw = dir / "dark.dng";
    test::writeDng(raw, dng);
    const auto meanOfExport = [&](const fs::path& out) {
        const ToolRun r = exportWith("--out " + quoted(out.string()) + " " + quoted(raw.string()));
        EXPECT_EQ(r.exitCode, 0) << r.out;
        std::ifstream in(out / "dark.jpg", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto image = imageio::decodeJpeg(bytes);
        EXPECT_TRUE(image.hasValue());
        if (!image || image->data.empty()) return 0.0;
        double sum = 0;
        for (const std::uint8_t v : image->data) sum += v;
        return sum / double(image->data.size());
    };
    const double plain = meanOfExport(dir / "plain");
    {
        auto preferences = Preferences::atFile(paths::preferencesFile());
        ExportWatermarkPreferences::persist(
            WatermarkSpec::make(true, "WWWWWWWW", 1.0, WatermarkPosition::bottomCenter, false), *preferences);
    }
    const double marked = meanOfExport(dir / "marked");
    EXPECT_GT(marked, plain + 1) << plain << " " << marked;
}

} // namespace
} // namespace vesk
