// startup-time [--quick] [--runs N] [--vesk PATH]
//
// Time from starting the editor to its first shown window with an open folder: each
// run starts `vesk` on a private folder holding one photo (VESK_OPEN, with the
// performance log on), waits for the start-up line the editor writes to standard error
// once the window shows the editor stage, then ends the editor with SIGTERM. Prints
// each run and the median in milliseconds. Everything the runs write (preferences,
// recent folders) stays in the private folder, which is removed afterwards.
//
// The editor runs offscreen when there is no DISPLAY, and without a session bus, so a
// running editor never takes the start over.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fmt/core.h>

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Image/PixelBuffer.h"
#include "Platform/ImageIO/JpegEncoder.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

constexpr std::string_view kStartupLine = "startup.firstWindowWithFolder";

std::optional<fs::path> makeFolder() {
    auto runtime = paths::privateRuntimeDirectory();
    if (!runtime) return std::nullopt;
    std::string pattern = (*runtime / "startup-time-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    const fs::path root = pattern;
    fs::create_directories(root / "photos");
    image::PixelBuffer buffer(1200, 800);
    for (int y = 0; y < buffer.height; ++y)
        for (int x = 0; x < buffer.width; ++x) {
            float* p = buffer.at(x, y);
            p[0] = 0.05f + 0.6f * float(x) / float(buffer.width);
            p[1] = 0.05f + 0.5f * float(y) / float(buffer.height);
            p[2] = 0.25f;
            p[3] = 1;
        }
    auto jpeg = imageio::encodeJpeg(buffer, 0.9);
    if (!jpeg || !files::writeFileAtomically(root / "photos" / "ramp.jpg", *jpeg)) return std::nullopt;
    return root;
}

// Milliseconds until the start-up line, or nothing when the editor ended or took
// longer than the limit.
std::optional<double> oneRun(const fs::path& vesk, const fs::path& root, double limitSeconds) {
    int err[2];
    if (::pipe(err) != 0) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::dup2(err[1], STDERR_FILENO);
        ::close(err[0]);
        ::close(err[1]);
        ::setenv("VESK_PERF", "1", 1);
        ::setenv("VESK_OPEN", (root / "photos").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(vesk.c_str(), vesk.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(err[1]);
    std::string seen;
    std::optional<double> result;
    char buffer[4096];
    for (;;) {
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(err[0], &fds);
        timeval tv{0, 100000};
        if (::select(err[0] + 1, &fds, nullptr, nullptr, &tv) > 0) {
            const auto n = ::read(err[0], buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, std::size_t(n));
            if (seen.find(kStartupLine) != std::string::npos) {
                result = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                break;
            }
        }
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limitSeconds) break;
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(err[0]);
    if (!result) fmt::print(stderr, "startup-time: no start-up line; the editor said:\n{}\n", seen);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    fs::path vesk = fs::canonical("/proc/self/exe").parent_path() / ".." / ".." / "bin" / "vesk";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quick")
            runs = 1;
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--vesk" && i + 1 < argc)
            vesk = argv[++i];
        else {
            fmt::print(stderr, "usage: startup-time [--quick] [--runs N] [--vesk PATH]\n");
            return 2;
        }
    }
    vesk = vesk.lexically_normal();
    if (::access(vesk.c_str(), X_OK) != 0) {
        fmt::print(stderr, "startup-time: no editor at {}\n", vesk.string());
        return 1;
    }
    const auto root = makeFolder();
    if (!root) {
        fmt::print(stderr, "startup-time: cannot make the private folder\n");
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto ms = oneRun(vesk, *root, 30);
        if (!ms) break;
        fmt::print("run {}: {:.1f} ms\n", i + 1, *ms);
        times.push_back(*ms);
    }
    std::error_code ec;
    fs::remove_all(*root, ec);
    if (times.size() != std::size_t(runs)) return 1;
    std::sort(times.begin(), times.end());
    fmt::print("start to first window with an open folder: median {:.1f} ms, best {:.1f} ms ({} runs)\n",
               times[times.size() / 2], times.front(), runs);
    return 0;
}
