// One version for everything that says or compares it: `vesk --version`, the update
// engine (the window shows what it compares the feed with) and the MCP server.

#include <QApplication>

#include <gtest/gtest.h>

#include "Editor/MCP/VeskMCPService.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "Platform/Foundation/ProgramVersion.h"
#include "TestSupport/CommandOutput.h"
#include "TestSupport/QtApplication.h"
#include "ZavonUpdate/UpdateEngine/UpdateEngine.h"

namespace vesk {
namespace {

class ProgramVersionTest : public test::EditorFixture {
protected:
    void SetUp() override {
        test::qtApplication<QApplication>();
        EditorFixture::SetUp();
    }
};

TEST_F(ProgramVersionTest, VersionSwitchUpdateEngineAndMCPServerSayTheProgramsVersion) {
    // The built program: this tree, so the build's full version or else the development one.
    const test::CommandOutput run = test::runCommand("env -u DISPLAY QT_QPA_PLATFORM=offscreen \"" VESK_PROGRAM "\" --version");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "vesk " + programVersion() + "\n");
    EXPECT_EQ(UpdateEngineEnvironment{}.currentVersion, programVersion());
    // The server the editor builds, its home inside the fixture's folder.
    auto service = editor_mcp::VeskMCPService::live(*editor, {});
    EXPECT_EQ(service->serverVersion(), knownProgramVersion());
    EXPECT_EQ(knownProgramVersion(), programVersion()); // a build tree always has one
}

} // namespace
} // namespace vesk
