// Consume-run benchmarks, in a private temporary folder removed at the end.
//
//   BM_EmptyRun                       consume over an empty support folder and inbox:
//                                     opening both, the drain lock, the backlog scan,
//                                     reaping, maintenance (with its mountinfo read) and
//                                     the two listings
//   BM_RunWith100UnavailableClaims    the same with 100 claims in the inbox, each naming
//                                     a photo that does not exist: every claim is scanned,
//                                     locked, read, flushed and left waiting
//   BM_Acknowledge10Claims            Delivery::acknowledge() of a delivery of 10 claims,
//                                     on the calling (main) thread: the rename, three
//                                     folder flushes, ten locked removals and the journal's
//                                     removal; setting up the delivery is not timed
//
// The backlog line is not logged here (it would only fill standard error).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "BenchSupport.h"
#include "Engine/Handoff/StudioHandoff.h"

namespace fs = std::filesystem;
namespace handoff = vesk::StudioHandoff;

namespace {

struct Place {
    vesk::bench::PrivateFolder root{"vesk-handoff-run-bench"};
    fs::path support = root.path() / "Vesk";
    fs::path inbox = support / "handoff-inbox";
    fs::path handoffURL = support / "handoff.json";
    handoff::ConsumeEnvironment environment;

    Place() {
        fs::create_directories(inbox);
        fs::permissions(support, fs::perms::owner_all);
        fs::permissions(inbox, fs::perms::owner_all);
        environment.report = [](const handoff::BacklogDiagnostics&) {};
    }
    void write(const fs::path& path, const std::string& text) const {
        if (std::FILE* f = std::fopen(path.c_str(), "w")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
};

void BM_EmptyRun(benchmark::State& state) {
    Place place;
    for (auto _ : state) {
        auto delivery = handoff::consume(place.handoffURL, place.environment);
        benchmark::DoNotOptimize(delivery);
    }
}
BENCHMARK(BM_EmptyRun)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RunWith100UnavailableClaims(benchmark::State& state) {
    Place place;
    for (int i = 0; i < 100; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, ".claim-00000000-0000-4000-8000-%012d.json", i);
        place.write(place.inbox / name, "{\"files\":[\"" + (place.root.path() / "missing").string() + "/IMG_" +
                                            std::to_string(i) + ".jpg\"]}");
    }
    for (auto _ : state) {
        auto delivery = handoff::consume(place.handoffURL, place.environment);
        if (delivery) state.SkipWithError("a claim was delivered");
        benchmark::DoNotOptimize(delivery);
    }
}
BENCHMARK(BM_RunWith100UnavailableClaims)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Acknowledge10Claims(benchmark::State& state) {
    Place place;
    const fs::path photo = place.root.path() / "photo.jpg";
    place.write(photo, "x");
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 10; ++i)
            place.write(place.inbox / ("request-" + std::to_string(i) + ".json"),
                        "{\"files\":[\"" + photo.string() + "\"]}");
        auto delivery = handoff::consume(place.handoffURL, place.environment);
        if (!delivery) {
            state.SkipWithError("nothing was delivered");
            break;
        }
        state.ResumeTiming();
        const bool acknowledged = delivery->acknowledge();
        benchmark::DoNotOptimize(acknowledged);
        state.PauseTiming();
        delivery.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Acknowledge10Claims)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
