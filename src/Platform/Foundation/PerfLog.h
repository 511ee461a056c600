#pragma once
// The process-wide performance log: named counters and named durations, printed as a
// framed table on demand. Off unless the environment variable VESK_PERF is present
// (any value, also empty) the first time the log is used; later changes to the
// environment are ignored.
//
// When off, every operation is one check of a flag: no lock, no allocation, no text
// work; code may count in hot paths (view evaluations, the render queue). When on,
// each update takes one short lock; formatting and writing happen outside it.
//
// Every member may be called from any thread.
//
//   PerfLog::count("render()");
//   const auto start = PerfLog::now();
//   ...
//   PerfLog::timing("render.rasterize", PerfLog::msSince(start));
//   PerfLog::dump("phase 1");   // the table, to standard error

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

class PerfLog {
public:
    PerfLog() = delete;

    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    struct Timing {
        std::int64_t n = 0; // samples
        double totalMs = 0; // sum of the samples
        double maxMs = 0;   // largest sample; starts at 0, so negative samples leave 0
        friend bool operator==(const Timing&, const Timing&) = default;
    };

    // A copy of all measurements, in no particular order.
    struct Snapshot {
        std::vector<std::pair<std::string, std::int64_t>> counts;
        std::vector<std::pair<std::string, Timing>> timings;
    };

    static bool enabled();

    // Adds 1 to the counter `name` (starting from 0).
    static void count(std::string_view name);
    // Adds one sample of `ms` milliseconds to the timing `name`.
    static void timing(std::string_view name, double ms);

    // Start times for msSince come from this clock.
    static TimePoint now() { return Clock::now(); }
    // Milliseconds elapsed since `start`, computed whether or not the log is on. A start
    // in the future gives 0.
    static double msSince(TimePoint start);

    // Forgets every measurement.
    static void reset();

    // Writes report(label) to standard error in one write; nothing when off.
    static void dump(std::string_view label);

    // The text dump() writes; empty when off.
    static std::string report(std::string_view label);

    // The measurements; empty when off.
    static Snapshot snapshot();

    // The table for a snapshot: an empty line, the framed header with the label,
    // "counts:" with the counters by count (largest first), "timings (ms):" with the
    // timings by total (largest first), a closing rule, each line ending in "\n".
    // Numbers never depend on the process locale.
    static std::string formatReport(std::string_view label, const Snapshot& snapshot);

    // Tests only: forces the flag on or off, as if resolved from the environment.
    static void setEnabledForTesting(bool on);
};

} // namespace vesk
