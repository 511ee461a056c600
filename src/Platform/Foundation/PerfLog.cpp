/*
 * Keeps process-wide counters and timing aggregates behind an on/off flag resolved lazily.
 * enabled() reads an atomic flag and, only while it is unresolved, reads the environment once.
 * Every recording, reset and snapshot call returns early when off, so the store is created and
 * locked only when on. Updates go into two maps ordered by name under one mutex; snapshot copies
 * them out, formatReport sorts the copies and builds the table without the lock, and dump writes
 * that table to standard error.
 */
#include "Platform/Foundation/PerfLog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

#include <fmt/format.h>

namespace vesk {

namespace {

// -1 not resolved yet, 0 off, 1 on. The hot path is one relaxed load.
std::atomic<int> gEnabled{-1};
std::once_flag gResolveOnce;

int resolveEnabled() {
    // call_once reads the environment a single time even when several threads get here together.
    std::call_once(gResolveOnce, [] {
        int unresolved = -1;
        const int value = std::getenv("VESK_PERF") != nullptr ? 1 : 0;
        // The exchange writes only over -1, so a value already stored is kept.
        gEnabled.compare_exchange_strong(unresolved, value); // a test override wins
    });
    // Acquire pairs with the release store in setEnabledForTesting.
    return gEnabled.load(std::memory_order_acquire);
}

struct Store {
    std::mutex mutex;
    std::map<std::string, std::int64_t, std::less<>> counts;
    std::map<std::string, PerfLog::Timing, std::less<>> timings;
};

// Created on first enabled use and never freed, so late calls during process exit
// (from other threads or static destructors) never meet a destroyed store.
Store& store() {
    static Store* const instance = new Store();
    return *instance;
}

// User-perceived characters; the names in use are ASCII, and counting UTF-8 code
// points is exact for them.
std::size_t displayLength(std::string_view text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a three-byte character
    // such as U+2501 counts as 1.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padded(std::string_view text, std::size_t width) {
    std::string out(text);
    const std::size_t length = displayLength(text);
    // Longer text is kept whole, not cut to the width.
    if (length < width) out.append(width - length, ' ');
    return out;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may write only part of the bytes; the loop goes on from where it stopped.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return; // nowhere to report a failing standard error
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// A line of `n` heavy horizontal box characters (U+2501).
std::string rule(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\u2501";
    return out;
}

} // namespace

bool PerfLog::enabled() {
    const int state = gEnabled.load(std::memory_order_relaxed);
    // Only the unresolved state (-1) takes the slower call_once path.
    return (state < 0 ? resolveEnabled() : state) == 1;
}

void PerfLog::setEnabledForTesting(bool on) {
    // Resolving first means a later first use cannot replace the forced value with the
    // environment's.
    resolveEnabled();
    gEnabled.store(on ? 1 : 0, std::memory_order_release);
}

void PerfLog::count(std::string_view name) {
    if (!enabled()) return;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    // The std::less<> comparator lets a string_view look up the map directly, so a std::string is
    // built only for a new name.
    if (auto it = s.counts.find(name); it != s.counts.end())
        ++it->second;
    else
        s.counts.emplace(std::string(name), 1);
}

void PerfLog::timing(std::string_view name, double ms) {
    if (!enabled()) return;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    auto it = s.timings.find(name);
    if (it == s.timings.end()) it = s.timings.emplace(std::string(name), Timing{}).first;
    Timing& t = it->second;
    t.n += 1;
    t.totalMs += ms;
    t.maxMs = ms >= t.maxMs ? ms : t.maxMs;
}

double PerfLog::msSince(TimePoint start) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    // A start in the future gives a negative count, which is clamped to 0.
    return nanos <= 0 ? 0.0 : static_cast<double>(static_cast<std::uint64_t>(nanos)) / 1'000'000.0;
}

void PerfLog::reset() {
    if (!enabled()) return;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.counts.clear();
    s.timings.clear();
}

PerfLog::Snapshot PerfLog::snapshot() {
    Snapshot snap;
    if (!enabled()) return snap;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    snap.counts.assign(s.counts.begin(), s.counts.end());
    snap.timings.assign(s.timings.begin(), s.timings.end());
    return snap;
}

std::string PerfLog::formatReport(std::string_view label, const Snapshot& snapshot) {
    auto counts = snapshot.counts;
    // Snapshots come from name-ordered maps, so the stable sort leaves ties in name order.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    auto timings = snapshot.timings;
    std::stable_sort(timings.begin(), timings.end(),
                     [](const auto& a, const auto& b) { return a.second.totalMs > b.second.totalMs; });

    std::string out;
    out += "\n";
    out += rule(10) + " PERF \u00B7 " + std::string(label) + " " + rule(10) + "\n";
    out += "counts:\n";
    for (const auto& [name, value] : counts) out += fmt::format("  {}{}\n", padded(name, 26), value);
    out += "timings (ms):\n";
    for (const auto& [name, t] : timings) {
        // max(n, 1) avoids dividing by zero for a Timing with no samples.
        const double average = t.totalMs / static_cast<double>(std::max<std::int64_t>(t.n, 1));
        // The sample count is padded to 5 so that the later columns line up; fmt's format without
        // the L flag ignores the locale.
        out += fmt::format("  {}n={}avg {:6.2f}  max {:6.2f}  total {:7.1f}\n", padded(name, 26),
                           padded(std::to_string(t.n), 5), average, t.maxMs, t.totalMs);
    }
    out += rule(38) + "\n";
    return out;
}

std::string PerfLog::report(std::string_view label) {
    if (!enabled()) return {};
    // snapshot() takes the lock only to copy; formatting runs outside it.
    return formatReport(label, snapshot());
}

void PerfLog::dump(std::string_view label) {
    if (!enabled()) return;
    writeAll(STDERR_FILENO, report(label));
}

} // namespace vesk
