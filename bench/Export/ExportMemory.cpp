// export-memory [--quick]
//
// Memory of the export as a batch runs and as an enlargement grows, and the largest
// HEIC the encoder accepts:
//   batch    one batch of 50 exports (--quick: 3) of a 6-megapixel DNG (--quick: 0.1)
//            through the export controller, printing the process's peak memory after
//            the 1st, 10th and last photo;
//   scale    a 24-megapixel DNG (--quick: 0.24) exported as JPEG at 1× and at 4×, each in
//            a child process of its own, printing its peak memory and time;
//   heic     HEIC encodes of growing sizes, each in a child, until one fails.
// The DNGs are written by the project's DNG writer into a temporary folder.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "DngWriter.h"
#include "Editor/Export/ExportController.h"
#include "Engine/Export/ExportService.h"
#include "Engine/Export/ImageExporter.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Image/Image.h"
#include "TestSupport/StandardStages.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

// Reads VmHWM, the peak resident size in kB, from /proc/self/status. rfind(..., 0) == 0 is a
// prefix test, and strtod skips the spaces and stops at " kB"; for example, "VmHWM:  524288 kB"
// gives 512 MB. The result is 0 if the file or the line is missing.
double peakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// This is the same parse as peakMegabytes, but for VmRSS, the current resident size.
double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

void writeScene(const fs::path& path, int width, int height) {
    test::DngOptions dng;
    dng.width = width;
    dng.height = height;
    dng.asShotNeutral = {0.55f, 1, 0.7f};
    // The scene maps (x, y, channel) into 0 to 1. Red is 0.7u², green is 0.5v + 0.1u and blue is
    // 0.6(1 − u)v. The grain is ((x·7919 + y·104729) mod 97 − 48)/48, which lies in −1 to 1, times
    // 0.01. At x = y = 0 the grain is −0.01, so red clamps to 0.
    dng.scene = [w = double(width), h = double(height)](int x, int y, int c) {
        const double u = x / w, v = y / h, grain = 0.01 * (((x * 7919 + y * 104729) % 97) - 48) / 48.0;
        return std::clamp((c == 0 ? 0.7 * u * u : c == 1 ? 0.5 * v + 0.1 * u : 0.6 * (1 - u) * v) + grain, 0.0, 1.0);
    };
    test::writeDng(path, dng);
}

// One batch through the real controller on a virtual main queue.
int jobBatch(int count, const fs::path& raw, const fs::path& out) {
    ManualMainQueue queue;
    auto preferences = Preferences::inMemory();
    // The picker always answers with out, so no destination request can stop the batch.
    auto preparation = ExportController::Preparation::withPicker(
        [out](const ExportController::DestinationRequest&) { return std::optional<fs::path>(out); }, preferences,
        test::sharedStandardStages());
    auto exportImage = preparation.exportImage;
    auto done = std::make_shared<std::atomic<int>>(0);
    // Wraps the real exportImage so each finished photo is counted and reports memory at photos 1,
    // 10 and the last, or at every photo when EXPORT_MEMORY_EVERY is set. fetch_add returns the
    // old value, so the first photo prints as 1.
    preparation.exportImage = [exportImage, done, count](const EditRecipe& recipe, const fs::path& source,
                                                         const fs::path& folder, ExportFormat format,
                                                         std::optional<double> scale,
                                                         std::optional<UpscaleMethod> method, std::stop_token stop) {
        auto output = exportImage(recipe, source, folder, format, scale, method, stop);
        const int n = done->fetch_add(1) + 1;
        if (n == 1 || n == 10 || n == count || std::getenv("EXPORT_MEMORY_EVERY"))
            fmt::print("batch: peak after {} photos: {:.0f} MB (now {:.0f} MB)\n", n, peakMegabytes(), residentMegabytes());
        // Flushing after each photo keeps its line in order with the parent's output, even if the
        // child exits early.
        std::fflush(stdout);
        return output;
    };
    struct Host final : ExportHost {
        std::vector<fs::path> images;
        using StatusPosting::postStatus;
        void postStatus(std::optional<std::string>, std::optional<double>) override {}
        std::vector<fs::path> effectiveSelection() const override { return images; }
        std::vector<fs::path> visibleImages() const override { return images; }
        std::set<fs::path> decodeFailedURLs() const override { return {}; }
        bool selectedImageIsEditable() const override { return true; }
        std::optional<fs::path> folder() const override { return std::nullopt; }
        void flushPendingSave() override {}
        std::optional<std::string> uncommittedFailure(const std::vector<fs::path>&) const override {
            return std::nullopt;
        }
    };
    auto host = std::make_shared<Host>();
    // The selection is count copies of one DNG path, so the batch exports the same file again and
    // again.
    host->images.assign(std::size_t(count), raw);
    ExportController controller(queue, std::move(preparation), preferences);
    controller.attach(host);
    controller.requestExport(ExportScope::selected, ExportFormat::jpeg);
    // This blocks until the batch thread has finished. runReady then delivers whatever that thread
    // handed back to the virtual main queue.
    controller.waitForBatchThread();
    queue.runReady();
    // The job succeeds only if every photo passed through the wrapper.
    return done->load() == count ? 0 : 1;
}

int jobScale(double factor, const fs::path& raw, const fs::path& out) {
    auto d = ExportService::Dependencies::live(Preferences::inMemory(), test::sharedStandardStages());
    // A fast method is requested, yet the check expects the Lanczos path whenever the factor is
    // above 1, and notApplied at 1. Any other path makes the child exit 1, and the parent prints
    // FAILED.
    auto output = ExportService::exportImage(d, {}, raw, out, ExportFormat::jpeg, factor, UpscaleMethod::fast);
    return output.processing.upscale.adopted == (factor > 1 ? UpscaleEngine::Path::lanczos
                                                             : UpscaleEngine::Path::notApplied)
               ? 0
               : 1;
}

int jobHeic(int width, int height) {
    const image::Image picture = image::Image::constant({0.2f, 0.4f, 0.6f, 1}).cropped(image::Rect(0, 0, width, height));
    // Any exception from the encode reaches main's catch, which exits 1, so a refused size shows
    // as a failed child.
    auto bytes = ImageExporter::encode(picture, ExportFormat::heic, 0.5, std::nullopt);
    return bytes && !bytes->empty() ? 0 : 1;
}

// The defaults (not ok, 0 MB, 0 s) are what runChild returns when fork or wait fails.
struct Child {
    bool ok = false;
    double megabytes = 0, seconds = 0;
};

Child runChild(const char* self, const std::vector<std::string>& args) {
    const auto t0 = std::chrono::steady_clock::now();
    // stdout is flushed before fork so the child does not inherit and print the parent's buffered
    // text a second time.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child re-executes this program in --job mode, so each job runs in a fresh process
        // and its peak memory is its own. execv takes char* const[], hence the const_cast; the
        // strings outlive the call.
        std::vector<char*> argv{const_cast<char*>(self), const_cast<char*>("--job")};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(self, argv.data());
        // _Exit with 127 ends the child when execv fails, without running the parent's exit
        // handlers.
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 collects the child's resource use. ru_maxrss is in kB on Linux, so dividing by 1024
    // gives MB. The time includes fork and exec.
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return {};
    Child c;
    c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    c.megabytes = double(usage.ru_maxrss) / 1024.0;
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return c;
}

} // namespace

int main(int argc, char** argv) {
    // The argument counts include the program name and --job; for example, batch needs prog --job
    // batch COUNT RAW OUT, which is 6. An unknown job or a wrong count returns 2.
    if (argc >= 3 && std::string_view(argv[1]) == "--job") {
        const std::string_view job = argv[2];
        try {
            if (job == "batch" && argc == 6) return jobBatch(std::atoi(argv[3]), argv[4], argv[5]);
            if (job == "scale" && argc == 6) return jobScale(std::strtod(argv[3], nullptr), argv[4], argv[5]);
            if (job == "heic" && argc == 5) return jobHeic(std::atoi(argv[3]), std::atoi(argv[4]));
            if (job == "dng" && argc == 6) {
                writeScene(argv[5], std::atoi(argv[3]), std::atoi(argv[4]));
                return 0;
            }
        } catch (const std::exception& e) {
            fmt::print(stderr, "{}: {}\n", job, e.what());
            return 1;
        }
        return 2;
    }
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--quick") quick = true;
        else {
            fmt::print(stderr, "usage: export-memory [--quick]\n");
            return 2;
        }
    }
    // mkdtemp writes into its argument, so the pattern is a writable array.
    char pattern[] = "/tmp/vesk-export-memory-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return 1;
    const fs::path folder = made;
    int failed = 0;

    const fs::path small = folder / "batch.dng";
    // 3000 × 2000 is 6 megapixels; with --quick, 400 × 300 is 0.12.
    writeScene(small, quick ? 400 : 3000, quick ? 300 : 2000);
    const int count = quick ? 3 : 50;
    const Child batch = runChild(argv[0], {"batch", std::to_string(count), small.string(), (folder / "batch").string()});
    // Each failed child adds one, and any failure makes the program exit 1.
    failed += !batch.ok;
    fmt::print("batch of {} ({}): peak {:.0f} MB, {:.1f} s{}\n", count, quick ? "400x300" : "3000x2000",
               batch.megabytes, batch.seconds, batch.ok ? "" : " FAILED");
    fs::remove_all(folder / "batch");

    const fs::path large = folder / "large.dng";
    // 6000 × 4000 is 24 megapixels; with --quick, 600 × 400 is 0.24.
    const int w = quick ? 600 : 6000, h = quick ? 400 : 4000;
    writeScene(large, w, h);
    double base = 0;
    for (const char* factor : {"1", "4"}) {
        const Child c = runChild(argv[0], {"scale", factor, large.string(), (folder / "scale").string()});
        failed += !c.ok;
        // base is the first child's peak (1×), and the 4× line prints its peak as a multiple of
        // it. If the 1× peak reads 0, the 4× run sets base instead and prints a ratio of 1.
        if (base == 0) base = c.megabytes;
        fmt::print("JPEG {}x{} DNG at {}x: peak {:.0f} MB ({:.2f} x the 1x peak), {:.1f} s{}\n", w, h, factor,
                   c.megabytes, c.megabytes / base, c.seconds, c.ok ? "" : " FAILED");
        fs::remove_all(folder / "scale");
    }

    // The HEIC ladder: the last size that encodes and the first that does not.
    const std::vector<std::pair<int, int>> sizes =
        quick ? std::vector<std::pair<int, int>>{{1024, 64}}
              : std::vector<std::pair<int, int>>{{16384, 64}, {16385, 64}, {32768, 64}, {65536, 64}, {8192, 8192}};
    // Refusals here do not add to failed: finding the size where the encoder refuses is the point
    // of this step.
    for (const auto& [sw, sh] : sizes) {
        const Child c = runChild(argv[0], {"heic", std::to_string(sw), std::to_string(sh)});
        fmt::print("HEIC {}x{}: {} ({:.0f} MB, {:.1f} s)\n", sw, sh, c.ok ? "encodes" : "refused", c.megabytes,
                   c.seconds);
    }
    // This deletes the DNGs and whatever the jobs left in the temporary folder.
    fs::remove_all(folder);
    return failed ? 1 : 0;
}
