/*
 * Tests loading module tables through loadModule and moduleTable with the probe module built
 * beside the test program. A successful load returns the entry's table, the same pointer on each
 * call. A failure returns null along with a message that names its reason.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Platform/Modules/ProgramModule.h"
#include "ProbeModule/ProbeModule.h"

using namespace vesk;

TEST(ProgramModule, AModuleIsOpenedFromBesideTheRunningProgram) {
    std::string error;
    const auto* probe = modules::loadModule<test::ProbeFunctions>(test::kProbeModuleFile, test::kProbeModuleEntry, &error);
    ASSERT_NE(probe, nullptr) << error;
    EXPECT_EQ(probe->answer(), test::kProbeAnswer);
    // Opened once: the second call gives the same table.
    EXPECT_EQ(modules::loadModule<test::ProbeFunctions>(test::kProbeModuleFile, test::kProbeModuleEntry), probe);

    // On Linux /proc/self/exe links to the running program, and its directory is where modulePath
    // must point.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(modules::modulePath(test::kProbeModuleFile), (self.parent_path() / test::kProbeModuleFile).string());
}

TEST(ProgramModule, AMissingModuleOrEntryIsNothingAndSaysWhy) {
    const std::string beside = modules::modulePath("vesk-no-such-module.so");
    ASSERT_FALSE(beside.empty());
    // The probe itself, named by a path: only a bare file name beside the program is looked up.
    const std::string probePath = modules::modulePath(test::kProbeModuleFile);
    // A relative path that leaves the program's directory and comes back to the probe. It is
    // refused because it is not a bare file name.
    const std::string probeUpAndBack =
        "../" + std::filesystem::path(probePath).parent_path().filename().string() + "/" + test::kProbeModuleFile;
    struct Case {
        const char* file;
        const char* entry;
        std::string mentions;
    };
    // Each case pairs a request with a phrase that its error must contain; a missing file reports
    // the full path that was tried.
    const Case cases[] = {
        {"vesk-no-such-module.so", "vesk_no_such_entry", beside},
        {test::kProbeModuleFile, "vesk_no_such_entry", "no entry vesk_no_such_entry"},
        {test::kProbeModuleFile, "vesk_test_probe_empty", "gave nothing"},
        {"vesk-test-foreign-probe.so", test::kProbeModuleEntry, "made for another build of the program"},
        {probePath.c_str(), test::kProbeModuleEntry, "not a module's file name"},
        {probeUpAndBack.c_str(), test::kProbeModuleEntry, "not a module's file name"},
        {"", test::kProbeModuleEntry, "not a module's file name"},
    };
    for (const Case& c : cases) {
        // Asked twice: a module that failed is not opened again, and says the same.
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::string error;
            EXPECT_EQ(modules::moduleTable(c.file, c.entry, &error), nullptr) << c.file << " " << c.entry;
            EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        }
    }
}
