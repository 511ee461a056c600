#pragma once
// Small pieces the measuring harnesses share: a private temporary folder for generated
// inputs, and the peak resident memory of one phase of a run.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

namespace vesk::bench {

// A private folder, removed on exit: never a shared, predictable path.
class PrivateFolder {
public:
    explicit PrivateFolder(std::string_view prefix) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const char* tmp = std::getenv("TMPDIR");
        std::string root = runtime && *runtime ? runtime : tmp && *tmp ? tmp : "/tmp";
        std::string pattern = root + "/" + std::string(prefix) + "-XXXXXX";
        if (char* made = mkdtemp(pattern.data())) path_ = made;
    }
    ~PrivateFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Kilobytes of a "Vm..." line of /proc/self/status; nothing when it cannot be read.
inline std::optional<long> statusKb(std::string_view key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return std::nullopt;
}

inline long maxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The peak resident memory of one phase, above the resident memory at its start.
class PeakMemory {
public:
    PeakMemory() {
        // Writing 5 resets VmHWM to the current resident size (Linux 4.0 and later).
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        resettable_ = bool(clear);
        startRss_ = statusKb("VmRSS:").value_or(0);
        startMaxRss_ = maxRssKb();
    }
    // Megabytes above the start, and how it was measured.
    std::pair<double, const char*> peakAboveStartMB() const {
        if (resettable_) {
            if (auto hwm = statusKb("VmHWM:")) return {double(*hwm - startRss_) / 1024, "VmHWM"};
        }
        return {double(maxRssKb() - startMaxRss_) / 1024, "ru_maxrss growth"};
    }
    double startMB() const { return double(startRss_) / 1024; }

private:
    bool resettable_ = false;
    long startRss_ = 0;
    long startMaxRss_ = 0;
};

} // namespace vesk::bench
