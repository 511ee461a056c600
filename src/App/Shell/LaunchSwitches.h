#pragma once
// The command-line options, answered before anything else exists (no window, no
// display, no name on the session bus):
//   --help            the usage on standard output, exit 0
//   --version         "vesk" and the version on standard output, exit 0
// Every other argument is a folder or photo to open.
//
// The launch switches a running editor acts on when its window first appears:
//   VESK_OPEN=FOLDER  open that folder when none is open (a leading ~ is the home folder)
//   VESK_DEMO         after that open, nine demonstration edits of the active target
//   VESK_PERF=drag    the scripted drag measurement (the performance log must be on);
//                     prints two tables on standard error and ends the process
//   VESK_MCP_AUTOSTART=read|writes|masks
//                     switches the agent server on as the settings pane's main switch
//                     does; once consent is on, "writes" turns the write opt-in on,
//                     "masks" both; then prints "vesk: MCP server switched on by
//                     VESK_MCP_AUTOSTART (<value>)" on standard error. Nothing is stored.
// The nine edits and the measurement go through the editor's ordinary edit operation.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Shell/PackagingProbe.h"

namespace vesk {

class MCPService;
class MainQueue;
class ShellEditorHost;
struct AdjustmentDescriptor;

namespace LaunchSwitches {

// The answer to the first "--help" or "--version" among the arguments (those after a
// "--" are names, never options); nothing when neither is there.
std::optional<PackagingProbe::Answer> commandLineAnswer(const std::vector<std::string>& arguments);

// The folder VESK_OPEN names, with a leading "~" (alone or before "/") replaced by
// `home`; nothing when the variable is absent or empty.
std::optional<std::filesystem::path> folderToOpen(const PackagingProbe::Environment& environment,
                                                  const std::filesystem::path& home);

// The demonstration edits, in the order they are applied.
const std::vector<std::pair<const AdjustmentDescriptor*, double>>& demoAdjustments();

// VESK_OPEN, then VESK_DEMO. Does nothing when the editor already has a folder.
void autoOpenFromEnvironment(ShellEditorHost& editor, const PackagingProbe::Environment& environment,
                             const std::filesystem::path& home);

// The drag measurement, when the performance log is on and VESK_PERF is "drag". Ends
// the process through `exit` after the second table.
void runPerfHarnessIfRequested(ShellEditorHost& editor, MainQueue& mainQueue,
                               const PackagingProbe::Environment& environment, std::function<void(int)> exit);

// VESK_MCP_AUTOSTART. Another value prints "vesk: VESK_MCP_AUTOSTART must be read,
// writes or masks" on standard error and does nothing; an empty one counts as absent.
// `write` takes each line (standard error when empty).
void switchOnMCPIfRequested(const PackagingProbe::Environment& environment, const std::function<MCPService&()>& mcp,
                            std::function<void(const std::string&)> write = {});

} // namespace LaunchSwitches
} // namespace vesk
