// photo-switch [--quick] [--rounds N] [--walk N]
//
// How quickly the preview follows a user who flicks through photos. Three synthetic
// 6000 x 4000 DNGs (24 megapixels) are written into a private folder; the preview
// coordinator decodes them on the real develop engine and its real decode lanes, with
// its hand-backs run by this program's main loop. Each of `rounds` rounds (5) has two
// phases, back to back so that both see the same load on the machine:
//   alone:  the last photo, C, decoded with nothing else going on: its own decode time
//           (decode, downscale to 1800 pixels, first render of the base, adoption);
//   switch: the photo changes every 100 ms, A B C A B C, and the time from the last
//           switch until C's base is adopted is measured.
// It prints the median times and the line "switch latency ratio X", X being the median
// over the rounds of the switch latency divided by that round's alone time (at most
// 1.1 is the goal: a newer photo never waits for a superseded decode), and the peak
// resident memory of each phase above its start (the switch phase stays within one
// decode more than alone).
//
// Then a walk through a shoot: the editor as the application composes it (its own
// queues, engine and tiles) opens a folder of `walk` photos (20; hard links to the three
// DNGs, so that each is a file of its own) and steps through them with selectNext, each
// left once its preview is shown and everything it started has ended. What the editor
// holds must not grow with the photos seen: the line
//   photo-walk rss after 3: X MB, after N: Y MB (+Z MB)
// gives the resident memory after the third photo and after the last (the goal: the
// second within 512 MB of the first).
// --quick uses 2000 x 1336 DNGs and 1 round.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "BenchSupport.h"
#include "DngWriter.h"
#include "Editor/Composition/EditorComposition.h"
#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/Preview/PreviewRenderCoordinator.h"
#include "Engine/Develop/RAWPipeline.h"
#include "Platform/Dispatch/MainQueue.h"
#include "TestSupport/StandardStages.h"
#include "TestSupport/TempDir.h"

using namespace vesk;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The editor as the coordinator sees it: a selected photo and a default recipe.
class SwitchHost final : public PreviewRenderHost {
public:
    std::optional<FileURL> selected;

    EditRecipe recipe() const override { return {}; }
    bool cropping() const override { return false; }
    bool showBefore() const override { return false; }
    bool showSplitCompare() const override { return false; }
    bool maskOverlayVisibleInPreview() const override { return false; }
    std::optional<std::ptrdiff_t> selectedMaskIndex() const override { return std::nullopt; }
    bool curveBackdropOnScreen() const override { return false; }
    std::optional<FileURL> selectedURL() const override { return selected; }
    bool isZoomed() const override { return false; }
    double zoomTileMaxEdge() const override { return 2400; }
    NormRect zoomVisibleRegion() const override { return NormRect::full(); }
    SubjectMasks subjectMasks() const override { return SubjectMasks::none(); }
    std::optional<FileURL> subjectMasksURL() const override { return std::nullopt; }
    long long subjectMaskGeneration() const override { return 0; }
    void computeSubjectMasksIfNeeded(const image::Image&, const FileURL&,
                                     const std::vector<VisionMaskRoute>&) override {}
    void postRenderStatus(const std::string&) override {}
    void clearRenderStatus(const std::string&) override {}
};

// The coordinator with its real queues and a main loop that runs its hand-backs.
class Switcher {
public:
    Switcher()
        : queues_(PreviewRenderCoordinator::makeDefaultQueues()),
          coordinator_(main_, std::make_shared<DevelopPreviewEngine>(test::sharedStandardStages()), queues_) {
        coordinator_.attach(host_);
    }

    void select(const FileURL& url) {
        host_->selected = url;
        coordinator_.decodeBase(url, false);
    }
    // Runs hand-backs until `url`'s base is adopted; false after `limitMs`.
    bool waitAdopted(const FileURL& url, double limitMs) {
        const auto start = Clock::now();
        while (msSince(start) < limitMs) {
            main_.runReady();
            if (coordinator_.selectedImageDecodeState() == SelectedImageDecodeState::ready(url) &&
                coordinator_.baseURL() == url)
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    // Runs hand-backs for `ms` milliseconds.
    void pump(double ms) {
        const auto start = Clock::now();
        while (msSince(start) < ms) {
            main_.runReady();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // Waits until every decode lane and the render queue are idle, then forgets the base.
    void quiesce() {
        queues_.decode->sync([] {});
        if (queues_.decodeSecond) queues_.decodeSecond->sync([] {});
        queues_.render->sync([] {});
        main_.runReady();
        coordinator_.resetBaseAndPreview();
        host_->selected.reset();
        RAWPipeline::context().clearCache();
    }

private:
    ManualMainQueue main_;
    std::shared_ptr<SwitchHost> host_ = std::make_shared<SwitchHost>();
    PreviewRenderCoordinator::Queues queues_;
    PreviewRenderCoordinator coordinator_;
};

// The editor of the application, composed as the application composes it, with the
// preferences in memory and a home of its own; hand-backs run by this program's loop.
class Walker {
public:
    explicit Walker(const test::TempDir& home) {
        EditorStateServices services;
        services.standardPreferences = Preferences::inMemory();
        services.recentFolders = std::make_shared<RecentFoldersStore>(main_, home / "recent-folders.json");
        services.vision = SubjectMaskProvider::null(); // default recipes ask for no masks
        editor_ = composeEditor(main_, std::move(services));
    }
    bool open(const std::filesystem::path& folder, double limitMs) {
        editor_->open(folder);
        return runUntil([&] { return !editor_->sessionLibrary().isOpeningFolder() && shown(); }, limitMs);
    }
    bool next(double limitMs) {
        editor_->selectNext();
        return runUntil([&] { return shown(); }, limitMs);
    }

private:
    // The selected photo's preview is on screen and nothing of it is in flight.
    bool shown() {
        const auto url = editor_->sessionLibrary().selectedURL();
        PreviewRenderCoordinator& p = editor_->preview();
        return url && p.selectedImageDecodeState() == SelectedImageDecodeState::ready(*url) && p.baseURL() == url &&
               p.renderOutput().preview() && !p.isRendering() && !p.hasUnbuiltRequest();
    }
    // Runs hand-backs until `done`, the editor's clock going on meanwhile so that its
    // delayed work comes due; then half a second more of the editor's time.
    template <typename F> bool runUntil(const F& done, double limitMs) {
        const auto start = Clock::now();
        while (!done()) {
            if (msSince(start) > limitMs) return false;
            main_.runReady();
            main_.advanceSeconds(0.001);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        main_.advanceSeconds(0.5);
        main_.runReady();
        return true;
    }

    ManualMainQueue main_;
    std::unique_ptr<EditorState> editor_;
};

double residentMB() { return double(bench::statusKb("VmRSS:").value_or(0)) / 1024; }

int usage() {
    fmt::print(stderr, "usage: photo-switch [--quick] [--rounds N] [--walk N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int width = 6000, height = 4000, rounds = 5, walk = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quick") {
            width = 2000, height = 1336, rounds = 1;
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            if (rounds < 1 || rounds > 50) return usage();
        } else if (arg == "--walk" && i + 1 < argc) {
            walk = std::atoi(argv[++i]);
            if (walk < 3 || walk > 200) return usage();
        } else {
            return usage();
        }
    }

    const bench::PrivateFolder folder("vesk-photo-switch");
    if (folder.path().empty()) {
        fmt::print(stderr, "cannot create a private temporary folder\n");
        return 1;
    }
    std::array<FileURL, 3> photos;
    for (int k = 0; k < 3; ++k) {
        photos[std::size_t(k)] = folder.path() / fmt::format("photo-{}.dng", char('a' + k));
        test::DngOptions dng;
        dng.width = width;
        dng.height = height;
        dng.asShotNeutral = {0.55f, 1, 0.7f};
        const double fw = width, fh = height, shift = 0.2 * k;
        dng.scene = [fw, fh, shift](int x, int y, int c) {
            const double u = x / fw, v = y / fh;
            const double grain = 0.01 * (((x * 7919 + y * 104729) % 97) - 48) / 48.0;
            const double base = c == 0 ? 0.7 * u * u + shift : c == 1 ? 0.5 * v + 0.1 * u : 0.6 * (1 - u) * v;
            return std::clamp(base + grain, 0.0, 1.0);
        };
        try {
            test::writeDng(photos[std::size_t(k)], dng);
        } catch (const std::exception& e) {
            fmt::print(stderr, "cannot write the DNG: {}\n", e.what());
            return 1;
        }
    }
    fmt::print("three {} x {} DNGs ({:.1f} MP), switching every 100 ms, {} rounds\n", width, height,
               double(width) * height / 1e6, rounds);

    constexpr double limitMs = 60000;
    auto switcher = std::make_unique<Switcher>();
    const FileURL& last = photos[2];

    const char* how = "";
    // Rounds of two phases each, back to back, so that both phases of a round see the
    // same load on the machine:
    //   alone:  the last photo decoded with nothing else going on;
    //   switch: A B C A B C, 100 ms apart; the clock runs from the last switch.
    std::vector<double> alone, latency, ratios;
    double alonePeak = 0, switchPeak = 0;
    for (int r = 0; r < rounds; ++r) {
        switcher->quiesce();
        {
            const bench::PeakMemory memory;
            const auto start = Clock::now();
            switcher->select(last);
            if (!switcher->waitAdopted(last, limitMs)) {
                fmt::print(stderr, "the photo was not adopted\n");
                return 1;
            }
            alone.push_back(msSince(start));
            const auto peak = memory.peakAboveStartMB();
            alonePeak = std::max(alonePeak, peak.first);
            how = peak.second;
        }
        switcher->quiesce();
        {
            const bench::PeakMemory memory;
            for (int k = 0; k < 5; ++k) {
                switcher->select(photos[std::size_t(k % 3)]);
                switcher->pump(100);
            }
            const auto start = Clock::now();
            switcher->select(last);
            if (!switcher->waitAdopted(last, limitMs)) {
                fmt::print(stderr, "the last photo was not adopted\n");
                return 1;
            }
            latency.push_back(msSince(start));
            switchPeak = std::max(switchPeak, memory.peakAboveStartMB().first);
        }
        ratios.push_back(latency.back() / alone.back());
    }
    switcher->quiesce();
    switcher.reset(); // nothing of the rounds is left for the walk

    const double aloneMs = median(alone), switchMs = median(latency);
    fmt::print("alone: decode to adoption median {:.0f} ms, peak +{:.0f} MB ({})\n", aloneMs, alonePeak, how);
    fmt::print(
        "switch: last switch to adoption median {:.0f} ms, peak +{:.0f} MB ({}); one extra decode allows +{:.0f} MB\n",
        switchMs, switchPeak, how, 2 * alonePeak);
    fmt::print("switch latency ratio {:.2f}\n", median(ratios));

    // The walk, through the editor of the application.
    const std::filesystem::path shoot = folder.path() / "shoot";
    std::error_code error;
    std::filesystem::create_directories(shoot, error);
    for (int k = 0; k < walk && !error; ++k)
        std::filesystem::create_hard_link(photos[std::size_t(k % 3)], shoot / fmt::format("IMG_{:04d}.dng", k + 1),
                                          error);
    if (error) {
        fmt::print(stderr, "cannot make the folder of the walk: {}\n", error.message());
        return 1;
    }
    const test::TempDir home;
    Walker walker(home);
    if (!walker.open(shoot, limitMs)) {
        fmt::print(stderr, "the first photo of the walk was not shown\n");
        return 1;
    }
    double afterThird = 0;
    for (int seen = 2; seen <= walk; ++seen) {
        if (!walker.next(limitMs)) {
            fmt::print(stderr, "photo {} of the walk was not shown\n", seen);
            return 1;
        }
        if (seen == 3) afterThird = residentMB();
    }
    const double afterLast = residentMB();
    fmt::print("photo-walk rss after 3: {:.0f} MB, after {}: {:.0f} MB ({:+.0f} MB)\n", afterThird, walk, afterLast,
               afterLast - afterThird);
    return 0;
}
