/*
 * Handles the launch switches from the command line and the environment: help and version answers,
 * the folder to open from VESK_OPEN with optional demo adjustments, a scripted slider-drag perf
 * run under VESK_PERF, and MCP autostart from VESK_MCP_AUTOSTART. Each function does nothing, or
 * returns nothing, when its switch is absent or empty.
 */
#include "App/Shell/LaunchSwitches.h"

#include <memory>

#include <unistd.h>

#include <fmt/format.h>

#include "Platform/Foundation/PerfLog.h"
#include "App/Shell/ShellEditorHost.h"
#include "App/Shell/ShellServices.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/ProgramVersion.h"

namespace vesk::LaunchSwitches {

std::optional<PackagingProbe::Answer> commandLineAnswer(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        // Arguments after "--" are not looked at, so a path named like a switch is not taken as
        // one.
        if (argument == "--") break;
        // The first of --help or --version found wins; both answers end with exit status 0.
        if (argument == "--help")
            return PackagingProbe::Answer{"usage: vesk [FOLDER | PHOTO…]\n"
                                          "       vesk --sign-in-callback URL\n"
                                          "       vesk --help | --version\n"
                                          "Opens the folder, or the photos, in the editor; an editor that is already "
                                          "running receives them. --sign-in-callback hands the browser's answer to a "
                                          "sign-in to the running editor.\n",
                                          {},
                                          0};
        if (argument == "--version") return PackagingProbe::Answer{fmt::format("vesk {}\n", programVersion()), {}, 0};
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> folderToOpen(const PackagingProbe::Environment& environment,
                                                  const std::filesystem::path& home) {
    auto it = environment.find("VESK_OPEN");
    // A missing or empty variable opens nothing.
    if (it == environment.end() || it->second.empty()) return std::nullopt;
    const std::string& value = it->second;
    // Only a bare "~" or a "~/" prefix is expanded; for example "~/Pictures" becomes
    // home/"Pictures". Any other value, relative or "~name", is taken as it stands.
    if (value == "~") return home;
    if (value.starts_with("~/")) return home / value.substr(2);
    return std::filesystem::path(value);
}

const std::vector<std::pair<const AdjustmentDescriptor*, double>>& demoAdjustments() {
    // Static, so the table is built once and the returned reference stays valid.
    static const std::vector<std::pair<const AdjustmentDescriptor*, double>> rows = {
        {&AdjustmentDescriptor::exposureEV(), 0.35},  {&AdjustmentDescriptor::contrast(), 0.22},
        {&AdjustmentDescriptor::highlights(), -0.45}, {&AdjustmentDescriptor::shadows(), 0.55},
        {&AdjustmentDescriptor::whites(), 0.18},      {&AdjustmentDescriptor::temperature(), 0.3},
        {&AdjustmentDescriptor::tint(), -0.18},       {&AdjustmentDescriptor::vibrance(), 0.32},
        {&AdjustmentDescriptor::clarity(), 0.42},
    };
    return rows;
}

void autoOpenFromEnvironment(ShellEditorHost& editor, const PackagingProbe::Environment& environment,
                             const std::filesystem::path& home) {
    // A folder that is already open takes precedence over the environment.
    if (editor.hasFolder()) return;
    auto folder = folderToOpen(environment, home);
    if (!folder) return;
    editor.open(*folder);
    // Only the presence of VESK_DEMO counts; its value is never read.
    if (!environment.contains("VESK_DEMO")) return;
    // The adjustments wait for the open to finish; editor is captured by reference, so it must
    // outlive the open.
    editor.whenOpenFinished([&editor] {
        for (const auto& [descriptor, value] : demoAdjustments()) editor.setAdjustmentValue(*descriptor, value);
    });
}

namespace {

constexpr int kTicks = 60;
constexpr double kTickSeconds = 0.016;
constexpr double kSettleSeconds = 0.5;
constexpr double kStartDelaySeconds = 1.2;

} // namespace

void runPerfHarnessIfRequested(ShellEditorHost& editor, MainQueue& mainQueue,
                               const PackagingProbe::Environment& environment, std::function<void(int)> exit) {
    if (!PerfLog::enabled()) return;
    auto it = environment.find("VESK_PERF");
    // Runs only with perf logging enabled and VESK_PERF set to exactly "drag".
    if (environment.empty() || it == environment.end() || it->second != "drag") return;
    editor.injectSyntheticBaseForPerf();
    // 60 × 0.016 + 0.5 = 1.46 seconds: one drag of ticks plus time to settle.
    const double phaseLength = kTicks * kTickSeconds + kSettleSeconds;
    // Shared so the nested lambdas all hold the one exit function.
    auto finish = std::make_shared<std::function<void(int)>>(std::move(exit));
    // The last value of the drag; pressing and releasing the slider on it changes nothing.
    const double lastValue = 0.6;
    // Phase 1 starts after a 1.2-second delay.
    mainQueue.postAfterSeconds(kStartDelaySeconds, [&editor, &mainQueue, phaseLength, finish, lastValue] {
        PerfLog::reset();
        editor.setAdjustingSlider(true);
        for (int i = 0; i < kTicks; ++i) {
            mainQueue.postAfterSeconds(kTickSeconds * i, [&editor, i, lastValue] {
                // Ticks are 16 ms apart with the value i × 0.6 / 59, so tick 0 gives 0 and tick 59
                // gives exactly lastValue.
                editor.setAdjustmentValue(AdjustmentDescriptor::exposureEV(), i * lastValue / (kTicks - 1));
            });
        }
        // The release comes at 0.96 s, just after the last tick at 0.944 s.
        mainQueue.postAfterSeconds(kTickSeconds * kTicks, [&editor] { editor.setAdjustingSlider(false); });
        // Phase 2 starts 1.46 s in, after the release and the 0.5 s settle.
        mainQueue.postAfterSeconds(phaseLength, [&editor, &mainQueue, phaseLength, finish, lastValue] {
            PerfLog::dump(fmt::format(
                "phase 1 \u00b7 exposure drag \u00b7 {} ticks @ ~60fps \u00b7 clarity 0.4 + contrast 0.2", kTicks));
            PerfLog::reset();
            for (int i = 0; i < kTicks; ++i) {
                mainQueue.postAfterSeconds(
                    kTickSeconds * i, [&editor, i] { editor.setStatusMessage("perf noise " + std::to_string(i)); });
            }
            mainQueue.postAfterSeconds(phaseLength, [&editor, &mainQueue, finish, lastValue] {
                PerfLog::dump(
                    fmt::format("phase 2 \u00b7 {} unrelated statusMessage updates (panel reads none)", kTicks));
                PerfLog::reset();
                // A press and a release that change nothing: the shown picture stays, no
                // render runs ("render()" absent, "render.unchanged" counts the asks).
                editor.setAdjustingSlider(true);
                // The same value the drag ended on, so the press and release change nothing.
                editor.setAdjustmentValue(AdjustmentDescriptor::exposureEV(), lastValue);
                editor.setAdjustingSlider(false);
                // After the settle the last phase is dumped and exit is called with status 0.
                mainQueue.postAfterSeconds(kSettleSeconds, [finish] {
                    PerfLog::dump("phase 3 \u00b7 slider pressed and released without a change");
                    (*finish)(0);
                });
            });
        });
    });
}

void switchOnMCPIfRequested(const PackagingProbe::Environment& environment, const std::function<MCPService&()>& mcp,
                            std::function<void(const std::string&)> write) {
    auto it = environment.find("VESK_MCP_AUTOSTART");
    if (it == environment.end() || it->second.empty()) return;
    // The default writer sends each line to standard error and ignores the result of write.
    if (!write)
        write = [](const std::string& line) {
            const std::string text = line + "\n";
            [[maybe_unused]] auto n = ::write(STDERR_FILENO, text.data(), text.size());
        };
    const std::string value = it->second;
    // Any value other than these three is reported and nothing is switched on.
    if (value != "read" && value != "writes" && value != "masks") {
        write("vesk: VESK_MCP_AUTOSTART must be read, writes or masks");
        return;
    }
    // The first flag is true for "writes" and "masks", the second only for "masks"; a line is
    // written only when switching on succeeds.
    mcp().switchOn(value != "read", value == "masks", [value, write](bool on) {
        if (on) write("vesk: MCP server switched on by VESK_MCP_AUTOSTART (" + value + ")");
    });
}

} // namespace vesk::LaunchSwitches
