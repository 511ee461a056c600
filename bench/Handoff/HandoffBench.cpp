// Hand-off benchmarks, in a private temporary folder removed at the end.
//
//   BM_DecodeRequest64MiB    decoding a request of exactly 64 MiB held in memory: about
//                            1.5 million paths naming 1,000 photos over and over
//   BM_ReadClaim64MiB        readClaim of that request as a claim: locked open, capped
//                            read, decode, flush, standardising and dropping repeats,
//                            and the existence check of the 1,000 photos left
//   BM_PublishAndOpenJournal publishJournal of 1,000 claims (write, fsync, exclusive
//                            rename, folder fsync), openJournal of it, then removal
//
// The page cache is warm after the first iteration.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "BenchSupport.h"
#include "Engine/Handoff/StudioHandoff.h"
#include "Platform/Foundation/Uuid.h"

namespace fs = std::filesystem;
namespace handoff = vesk::StudioHandoff;

namespace {

// Builds, once, 1,000 empty photos, a request of exactly kMaximumRequestBytes that names them over
// and over, and a claim file holding that request in a private inbox whose handle stays open for
// readClaim.
struct RequestFixture {
    vesk::bench::PrivateFolder root{"vesk-handoff-bench"};
    std::string bytes;
    handoff::DirectoryHandle inbox;
    std::string claim = ".claim-" + vesk::makeUuidString() + ".json";

    RequestFixture() {
        const fs::path photos = root.path() / "photos";
        fs::create_directories(photos);
        for (int i = 0; i < 1000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
            std::FILE* f = std::fopen((photos / name).c_str(), "w");
            if (f) std::fclose(f);
        }
        bytes = "{\"files\":[";
        const std::string tail = "]}";
        // Cycles i through 0 to 999 without end and stops only when the next entry plus the
        // closing "]}" would pass the maximum; the comma is left off only while bytes still holds
        // just the ten-character opening, so the first entry has none. The "/./" in each path
        // leaves the standardising something to do.
        for (int i = 0;; i = (i + 1) % 1000) {
            char entry[64];
            const int n = std::snprintf(entry, sizeof entry, "%s\"%s/./IMG_%04d.jpg\"", bytes.size() > 10 ? "," : "",
                                        photos.c_str(), i);
            if (bytes.size() + std::size_t(n) + tail.size() > handoff::kMaximumRequestBytes) break;
            bytes.append(entry, std::size_t(n));
        }
        bytes.append(tail);
        // Pads with spaces just before the final '}', inside the object, so the size is exactly
        // the maximum: a request ending 20 bytes short gets 20 spaces.
        bytes.insert(bytes.size() - 1, handoff::kMaximumRequestBytes - bytes.size(), ' ');
        const fs::path folder = root.path() / "Vesk/handoff-inbox";
        inbox = *handoff::openPrivateDirectory(folder, handoff::ClaimLocation::inbox, "1");
        // O_EXCL makes creation fail if a claim of that name already exists, and mode 0600 keeps
        // the file to its owner.
        const int fd = ::openat(inbox.descriptor(), claim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        handoff::writeAll(bytes, fd);
        ::fsync(fd);
        ::close(fd);
    }
};

// A function-local static, so the 64 MiB request and its files are built on first use by either
// benchmark, outside any timed loop, and shared by both.
RequestFixture& requestFixture() {
    static RequestFixture fixture;
    return fixture;
}

void BM_DecodeRequest64MiB(benchmark::State& state) {
    const RequestFixture& f = requestFixture();
    for (auto _ : state) {
        auto wire = handoff::decodeWireRequest(f.bytes);
        if (!wire) state.SkipWithError("the request did not decode");
        benchmark::DoNotOptimize(wire);
    }
    // Counting the request's bytes per iteration lets the library report decoding throughput.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.bytes.size()));
}
BENCHMARK(BM_DecodeRequest64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadClaim64MiB(benchmark::State& state) {
    const RequestFixture& f = requestFixture();
    for (auto _ : state) {
        auto result = handoff::readClaim(f.claim, f.inbox, std::nullopt, false, handoff::synchronizeClaimWithFsync,
                                          handoff::currentReferenceDate());
        // Every repeat is dropped, so a ready result names exactly the 1,000 distinct photos; any
        // other kind or count marks the run as an error.
        if (result.kind != handoff::ClaimReadResult::Kind::ready || result.candidate->request.files.size() != 1000)
            state.SkipWithError("the claim was not ready with 1,000 photos");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.bytes.size()));
}
BENCHMARK(BM_ReadClaim64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PublishAndOpenJournal(benchmark::State& state) {
    vesk::bench::PrivateFolder root("vesk-handoff-journal");
    const auto support = handoff::openPrivateDirectory(root.path() / "Vesk", handoff::ClaimLocation::support, "0");
    if (!support) {
        state.SkipWithError("no support folder");
        return;
    }
    handoff::DeliveryJournal journal;
    for (int i = 0; i < 1000; ++i)
        journal.claims.push_back({i % 2 ? handoff::ClaimLocation::inbox : handoff::ClaimLocation::support,
                                  ".claim-" + vesk::makeUuidString() + ".json", 2049, std::uint64_t(1'000'000 + i)});
    for (auto _ : state) {
        if (!handoff::publishJournal(journal, support->descriptor())) state.SkipWithError("publishing failed");
        auto opened = handoff::openJournal(handoff::kJournalName, support->descriptor());
        if (!opened || opened->journal.claims.size() != 1000) state.SkipWithError("reopening failed");
        // The opened journal is released before its file is unlinked, and the unlink leaves the
        // name free for the next iteration's exclusive rename.
        opened.reset();
        ::unlinkat(support->descriptor(), handoff::kJournalName.data(), 0);
    }
    // Encoded once after timing ends, to report how large a 1,000-claim journal is.
    state.counters["journal_bytes"] = double(handoff::encodeJournal(journal)->size());
}
BENCHMARK(BM_PublishAndOpenJournal)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
