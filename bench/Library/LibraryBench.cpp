// Photo library benchmarks on a generated tree of 20,000 files in 500 folders (20 top
// folders of 25 sub-folders, 40 files each: 15 CR3, 15 JPEG, 10 XMP sidecars), made in
// a private temporary folder and removed at the end.
//
//   BM_ScanTree           Scanner::rawFiles over the tree (15,000 images, sorted)
//   BM_FindTree           find(1) listing the same tree into a pipe, for comparison
//   BM_ReadSidecars       XmpSidecar::read for the 5,000 images that have a sidecar
//   BM_ScanWithSidecars   what a folder open does in the background: scan, then try
//                         the sidecar of every image (10,000 of them are missing)
//   BM_NaturalSort        sorting the 20,000 paths in natural order
//
// The page cache is warm after the first iteration for every benchmark alike.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Engine/Library/NaturalOrder.h"
#include "Engine/Library/Scanner.h"
#include "Engine/Library/XmpSidecar.h"

namespace fs = std::filesystem;

namespace {

// The generated library shared by every benchmark: its root, the images that received a sidecar,
// and every created path as a string for the sort benchmark.
struct Tree {
    fs::path root;
    std::vector<fs::path> imagesWithSidecar;
    std::vector<std::string> allPaths;
};

// The same packet is written into every sidecar, so each read parses identical bytes.
const std::string kSidecar =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Culler\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" xmp:Rating=\"4\" xmp:Label=\"Green\"\n"
    "    xmp:CreatorTool=\"Culler\" xmp:ModifyDate=\"2025-03-14T09:26:53Z\" photoshop:DateCreated=\"2025-03-14\">\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>\n";

// The function-local static builds the tree once, on first call, and later calls reuse it. Each
// benchmark calls this before its timed loop, so the creation cost never falls inside a
// measurement.
const Tree& tree() {
    static const Tree made = [] {
        Tree t;
        // mkdtemp replaces the XXXXXX in place and aborts the run if it fails. main later removes
        // that made folder, the parent of Shoot.
        std::string pattern = (fs::temp_directory_path() / "vesk-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        t.root = fs::path(pattern) / "Shoot";
        for (int top = 0; top < 20; ++top) {
            for (int sub = 0; sub < 25; ++sub) {
                const fs::path folder =
                    t.root / ("Day " + std::to_string(top + 1)) / ("Card_" + std::to_string(sub + 1));
                fs::create_directories(folder);
                for (int k = 0; k < 15; ++k) {
                    // The stems are the odd numbers IMG_1 to IMG_29 (k × 2 + 1 for k from 0 to
                    // 14).
                    const std::string stem = "IMG_" + std::to_string(k * 2 + 1);
                    for (const char* ext : {".CR3", ".jpg"}) {
                        const fs::path image = folder / (stem + ext);
                        // Each image holds a single byte. Only names and counts matter to the
                        // scanner and the sort.
                        std::ofstream(image) << "x";
                        t.allPaths.push_back(image.string());
                    }
                    // k < 5 gives 5 stems × 2 images = 10 sidecars per folder, or 5,000 across the
                    // 500 folders.
                    if (k < 5) {
                        // Five RAW sidecars (IMG_1.xmp) and five JPEG sidecars (IMG_1.jpg.xmp).
                        const fs::path raw = folder / (stem + ".CR3");
                        const fs::path jpg = folder / (stem + ".jpg");
                        for (const fs::path& image : {raw, jpg}) {
                            // The sidecar's name comes from XmpSidecar::sidecarURL, so it matches
                            // what XmpSidecar::read will look for later.
                            const fs::path sidecar = vesk::XmpSidecar::sidecarURL(image);
                            std::ofstream(sidecar) << kSidecar;
                            t.allPaths.push_back(sidecar.string());
                            t.imagesWithSidecar.push_back(image);
                        }
                    }
                }
            }
        }
        // allPaths holds 500 folders × (30 images + 10 sidecars) = 20,000 entries.
        return t;
    }();
    return made;
}

void BM_ScanTree(benchmark::State& state) {
    const Tree& t = tree();
    std::size_t found = 0;
    for (auto _ : state) {
        auto files = vesk::Scanner::rawFiles(t.root);
        // SkipWithError does not leave the loop. A failed scan records 0 found for that iteration.
        if (!files) state.SkipWithError("scan failed");
        found = files ? files->size() : 0;
        benchmark::DoNotOptimize(found);
    }
    // The count comes from the last iteration.
    state.counters["images"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanTree)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_FindTree(benchmark::State& state) {
    const Tree& t = tree();
    // The root is wrapped in single quotes because popen hands the command to the shell, and
    // folder names contain spaces ("Day 1").
    const std::string command = "find '" + t.root.string() + "'";
    std::size_t lines = 0;
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("popen failed");
            break;
        }
        // Counting newlines counts find's output lines, one per entry, including the root itself.
        char buffer[1 << 16];
        lines = 0;
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
        ::pclose(pipe);
        benchmark::DoNotOptimize(lines);
    }
    state.counters["entries"] = static_cast<double>(lines);
}
BENCHMARK(BM_FindTree)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_ReadSidecars(benchmark::State& state) {
    const Tree& t = tree();
    std::size_t rated = 0;
    for (auto _ : state) {
        rated = 0;
        for (const auto& image : t.imagesWithSidecar) {
            // Only successful reads whose metadata says isKeeper are counted.
            if (auto meta = vesk::XmpSidecar::read(image)) rated += meta->isKeeper() ? 1 : 0;
        }
        benchmark::DoNotOptimize(rated);
    }
    state.counters["sidecars"] = static_cast<double>(t.imagesWithSidecar.size());
    state.counters["keepers"] = static_cast<double>(rated);
}
BENCHMARK(BM_ReadSidecars)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_ScanWithSidecars(benchmark::State& state) {
    const Tree& t = tree();
    for (auto _ : state) {
        auto files = vesk::Scanner::rawFiles(t.root);
        std::size_t rated = 0;
        // A read is tried for every scanned image, whether or not a sidecar exists; has_value
        // counts the ones found.
        for (const auto& f : *files) rated += vesk::XmpSidecar::read(f).has_value() ? 1 : 0;
        benchmark::DoNotOptimize(rated);
    }
}
BENCHMARK(BM_ScanWithSidecars)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_NaturalSort(benchmark::State& state) {
    std::vector<std::string> shuffled = tree().allPaths;
    // With a fixed seed, every run sorts the same shuffled order.
    std::mt19937 random(42);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (auto _ : state) {
        // The shuffled input is copied inside the loop so each iteration sorts unsorted data. The
        // copy is part of the timed cost.
        std::vector<std::string> paths = shuffled;
        std::stable_sort(paths.begin(), paths.end(),
                         [](const std::string& a, const std::string& b) { return vesk::naturalLess(a, b); });
        benchmark::DoNotOptimize(paths.data());
    }
    state.counters["paths"] = static_cast<double>(shuffled.size());
}
BENCHMARK(BM_NaturalSort)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

} // namespace

// main is written out instead of using BENCHMARK_MAIN so the generated tree can be removed after
// all benchmarks finish.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // If no benchmark ran, calling tree() here builds the tree just to remove it. Removing the
    // parent deletes the whole mkdtemp folder, and errors land in ec instead of throwing.
    if (!tree().root.empty()) fs::remove_all(tree().root.parent_path(), ec);
    return 0;
}
