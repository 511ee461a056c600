// decode-startup [--quick] [--processes N] [--runs N] [--size WxH] [FILE]
// decode-startup --write FILE [--size WxH]
// decode-startup --job FILE RUNS
//
// What the first RAW decode of a process costs over a warm one. Each of N fresh
// processes (this program again) decodes the file at full size `runs` times in a row
// with the default settings (RawFilter through decodeRaw) and reports each time; the
// harness prints, over the processes, the median of the first decode, of the warm ones
// (the second on) and of their difference, and the spread of the first decodes across
// processes. Without FILE it writes a 16-bit Bayer DNG of --size (default 6000x4000).
// --quick: 600x400, two processes, two runs each, for smoke tests.
// --write only writes the synthetic DNG to FILE (to profile one process by hand);
// --job is one decoding process, as the harness runs it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include "DngWriter.h"
#include "Platform/Raw/RawDecodeParams.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// In the child: decodes `runs` times and prints each time in ms on one line.
int decodeJob(const char* file, int runs) {
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        auto image = raw::decodeRaw(file, raw::RawDecodeParams());
        if (!image) {
            std::fprintf(stderr, "cannot decode: %s\n", image.error().message.c_str());
            return 1;
        }
        std::printf("%.3f ", std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("\n");
    return 0;
}

// Runs one child and reads its times back.
std::vector<double> runChild(const char* self, const std::string& file, int runs) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const std::string count = std::to_string(runs);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execl(self, self, "--job", file.c_str(), count.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(pipeFds[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::vector<double> times;
    const char* p = text.c_str();
    for (char* end = nullptr;; p = end) {
        const double v = std::strtod(p, &end);
        if (end == p) break;
        times.push_back(v);
    }
    return times;
}

int usage() {
    fmt::print(stderr, "usage: decode-startup [--quick] [--processes N] [--runs N] [--size WxH] [FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--job") return decodeJob(argv[2], std::max(1, std::atoi(argv[3])));
    int processes = 5, runs = 4, width = 6000, height = 4000;
    std::string file;
    bool writeOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--quick") {
            processes = 2, runs = 2, width = 600, height = 400;
        } else if (a == "--processes" && i + 1 < argc) {
            processes = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(2, std::atoi(argv[++i]));
        } else if (a == "--write" && i + 1 < argc) {
            writeOnly = true, file = argv[++i];
        } else if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 16 || height < 16 || width > 20000 ||
                height > 20000)
                return usage();
            width &= ~1, height &= ~1;
        } else if (!a.empty() && a[0] != '-' && file.empty()) {
            file = std::string(a);
        } else {
            return usage();
        }
    }
    fs::path folder;
    if (writeOnly || file.empty()) {
        std::string pattern = (fs::temp_directory_path() / "vesk-decode-startup-XXXXXX").string();
        if (!writeOnly) {
            if (!::mkdtemp(pattern.data())) return 1;
            folder = pattern;
            file = (folder / "source.dng").string();
        }
        test::DngOptions options;
        options.width = width, options.height = height;
        options.black = 512, options.white = 65000;
        options.scene = [](int x, int y, int c) { return 0.1 + 0.8 * double((x * 7 + y * 3 + c * 11) % 97) / 97.0; };
        test::writeDng(file, options);
        fmt::print("source {}x{} written as DNG\n", width, height);
        if (writeOnly) return 0;
    }
    std::vector<double> first, warm, extra;
    for (int p = 0; p < processes; ++p) {
        const std::vector<double> times = runChild(argv[0], file, runs);
        if (times.size() < 2) {
            fmt::print(stderr, "a decoding process failed\n");
            if (!folder.empty()) fs::remove_all(folder);
            return 1;
        }
        const double settled = median(std::vector<double>(times.begin() + 1, times.end()));
        first.push_back(times[0]);
        warm.push_back(settled);
        extra.push_back(times[0] - settled);
    }
    const auto [low, high] = std::minmax_element(first.begin(), first.end());
    fmt::print("over {} processes of {} decodes: first {:.1f} ms (from {:.1f} to {:.1f}), warm {:.1f} ms, first - warm "
               "{:.1f} ms (target <= 50)\n",
               processes, runs, median(first), *low, *high, median(warm), median(extra));
    if (!folder.empty()) fs::remove_all(folder);
    return 0;
}
