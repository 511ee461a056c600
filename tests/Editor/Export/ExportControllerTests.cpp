// The export controller on virtual time with a fake editor, picker, recovery check and
// one-file export: every refusal and its line, the suggested folder, the final lines,
// cancelling, exclusivity and the second recovery check.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>

#include <gtest/gtest.h>

#include "Editor/Export/ExportController.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// One status line as the fake host received it; a message posted as nullopt is kept as empty text,
// and the expiry is kept so tests can tell lines that stay (nullopt) from lines that time out.
struct Posted {
    std::string text;
    std::optional<double> expiry;
};

// Records everything the controller posts or reports and answers its questions from public fields,
// which each test sets before calling make().
class FakeHost final : public ExportHost {
public:
    using StatusPosting::postStatus;
    void postStatus(std::optional<std::string> message, std::optional<double> expiresAfter) override {
        posted.push_back({message.value_or(""), expiresAfter});
    }
    std::vector<fs::path> effectiveSelection() const override { return selection; }
    std::vector<fs::path> visibleImages() const override { return visible; }
    std::set<fs::path> decodeFailedURLs() const override { return decodeFailed; }
    bool selectedImageIsEditable() const override { return editable; }
    std::optional<fs::path> folder() const override { return openFolder; }
    // Counts flushes, so a test can check that a request flushes pending edits once before
    // anything is exported.
    void flushPendingSave() override { ++flushes; }
    // The photo list is ignored, so a set saveFailure refuses every export.
    std::optional<std::string> uncommittedFailure(const std::vector<fs::path>&) const override { return saveFailure; }
    void exportFailed(const fs::path& photo, const std::string& reason) override {
        // Failures are stored as "name: reason", the same shape the tests compare against "a.jpg:
        // " followed by the reason.
        failures.push_back(photo.filename().string() + ": " + reason);
    }

    std::vector<fs::path> selection, visible;
    std::vector<std::string> failures;
    std::set<fs::path> decodeFailed;
    // Defaults to true, so only the case that clears it is refused as still decoding.
    bool editable = true;
    std::optional<fs::path> openFolder;
    std::optional<std::string> saveFailure;
    int flushes = 0;
    std::vector<Posted> posted;

    // Gives the posted texts alone, so a test can compare a whole sequence of lines in one
    // expectation.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& p : posted) out.push_back(p.text);
        return out;
    }
};

// The report for a 2x fast upscale that took the Lanczos path. Every fake export returns it, so
// success lines end with "Upscale: Lanczos" and processingReport can be compared against it.
ExportService::ProcessingReport lanczosReport() {
    ExportService::ProcessingReport report;
    report.request.upscaleFactor = 2;
    report.upscale = {UpscaleMethod::fast, OptionalModelAvailability::notRequested, UpscaleEngine::Path::lanczos};
    return report;
}

class ExportControllerTest : public ::testing::Test {
public:
    // Ten photo paths, a.jpg to j.jpg, one of them selected and all ten visible, with in-memory
    // preferences, so no remembered folder carries over between tests or cases.
    void SetUp() override {
        out = dir / "out";
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg", "h.jpg", "i.jpg",
                                 "j.jpg"})
            photos.push_back(dir / "photos" / name);
        // Only the folder is created. The photo files are never written, because exportImage is
        // faked; some tests write sidecars beside them.
        fs::create_directories(dir / "photos");
        host = std::make_shared<FakeHost>();
        host->selection = {photos[0]};
        host->visible = photos;
        defaults = Preferences::inMemory();
    }

    // The lambdas capture this and read the fixture's fields when they are called, so a test must
    // arrange those fields before make() and may change hooks later.
    void make() {
        ExportController::Preparation p;
        p.selectDestination = [this](const ExportController::DestinationRequest& request) -> std::optional<fs::path> {
            // Every panel request is kept, so tests can tell whether the panel was shown and what
            // it was asked; returning nullopt stands for a cancelled panel.
            requests.push_back(request);
            return answer;
        };
        p.unresolvedRecoveryBackups =
            [this](const std::vector<fs::path>& urls) -> Expected<std::map<fs::path, fs::path>, Error> {
            // fetch_add returns the count before the increment, so the first check sees call 0 and
            // the recheck sees call 1.
            const int call = recoveryCalls.fetch_add(1);
            if (recovery) return recovery(call, urls);
            // With no recovery hook set, no backups are outstanding and nothing is blocked.
            return std::map<fs::path, fs::path>{};
        };
        p.exportImage = [this](const EditRecipe& recipe, const fs::path& source, const fs::path& folder, ExportFormat,
                               std::optional<double>, std::optional<UpscaleMethod>, std::stop_token stop) {
            {
                // The source is recorded before the hooks run, so a photo whose hook throws still
                // appears in exported. A photo refused earlier, for example over an unreadable
                // sidecar, never appears.
                std::lock_guard lock(mutex);
                exported.push_back(source);
                recipes.push_back(recipe);
            }
            {
                std::lock_guard lock(mutex);
                // Only the latest photo's token is kept, which lets the cancel test check whether
                // the photo in progress was asked to stop.
                photoStop = stop;
            }
            if (onExport) onExport(source);
            if (whileExporting) whileExporting(stop);
            // Matching is by file name. The encode error becomes "the image could not be encoded"
            // in the lines.
            if (failing.count(source.filename().string())) throw ExportError::encodeFailed();
            // The output is always named stem.jpg in the chosen folder, whatever the format, so
            // lastExport can be checked as out/a.jpg.
            return ExportService::Output{folder / (source.stem().string() + ".jpg"), lanczosReport()};
        };
        controller = std::make_unique<ExportController>(queue, std::move(p), defaults);
        controller->attach(host);
    }

    // Lets the batch thread end, then runs its main-thread updates.
    void finish() {
        controller->waitForBatchThread();
        // Run only after the thread has ended, so the final line it queued is already waiting;
        // running the queue earlier could miss it.
        queue.runReady();
    }

    test::TempDir dir;
    fs::path out;
    std::vector<fs::path> photos;
    // Main-thread work runs only when a test calls runReady, so the test decides when posted lines
    // reach the host.
    ManualMainQueue queue;
    std::shared_ptr<FakeHost> host;
    std::shared_ptr<Preferences> defaults;
    // The fake panel answers with this folder. Resetting it makes the panel report a cancel.
    std::optional<fs::path> answer = dir / "out";
    std::vector<ExportController::DestinationRequest> requests;
    std::atomic<int> recoveryCalls{0};
    // Receives the call index from recoveryCalls, so a hook can answer the first check and the
    // recheck differently.
    std::function<Expected<std::map<fs::path, fs::path>, Error>(int, const std::vector<fs::path>&)> recovery;
    std::function<void(const fs::path&)> onExport;
    // Gets the photo's stop token, for a photo that runs until it is told to stop.
    std::function<void(std::stop_token)> whileExporting;
    std::stop_token photoStop; // the last photo's
    std::set<std::string> failing;
    // Guards exported, recipes and photoStop, which the export callback writes while the tests
    // read them.
    std::mutex mutex;
    std::vector<fs::path> exported;
    std::vector<EditRecipe> recipes;
    std::unique_ptr<ExportController> controller;
};

// Every refusal must leave no task or batch running, post exactly one line without expiry, never
// reach the panel, and remember no folder. A cancelled panel is the only silent case.
TEST_F(ExportControllerTest, EachRefusalPostsItsLineAndOpensNoPanel) {
    struct Case {
        const char* name;
        std::function<void(ExportControllerTest&)> arrange;
        ExportScope scope;
        std::string line; // empty: silence
    };
    const std::vector<Case> cases = {
        {"nothing selected", [](ExportControllerTest& t) { t.host->selection.clear(); }, ExportScope::selected,
         "Nothing to export"},
        {"second of three failed to decode",
         [](ExportControllerTest& t) {
             t.host->selection = {t.photos[0], t.photos[1], t.photos[2]};
             // The failed set lists c before b, but the line names b.jpg, the first failed photo
             // in selection order.
             t.host->decodeFailed = {t.photos[2], t.photos[1]};
         },
         ExportScope::selected, "Couldn't decode b.jpg"},
        {"still decoding, all shown", [](ExportControllerTest& t) { t.host->editable = false; },
         ExportScope::allShown, "Developing…"},
        {"uncommitted save", [](ExportControllerTest& t) { t.host->saveFailure = "Couldn't save edits"; },
         ExportScope::selected, "Couldn't save edits"},
        {"recovery cannot be verified",
         [](ExportControllerTest& t) {
             // The error text follows the colon in the block line.
             t.recovery = [](int, const std::vector<fs::path>&) -> Expected<std::map<fs::path, fs::path>, Error> {
                 return unexpected(makeError(ErrorCode::fileReadFailed, "disk on fire"));
             };
         },
         ExportScope::selected, "Export blocked — sidecar recovery state could not be verified: disk on fire"},
        {"unresolved backup",
         [](ExportControllerTest& t) {
             t.recovery = [&t](int, const std::vector<fs::path>&) -> Expected<std::map<fs::path, fs::path>, Error> {
                 // The backup is named in the line by its file name only.
                 return std::map<fs::path, fs::path>{{t.photos[0], t.dir / "photos" / "a.jpg.vesk.bak"}};
             };
         },
         ExportScope::selected,
         "Export blocked — saved edits for a.jpg could not be read. Review a.jpg.vesk.bak, then make and save a "
         "deliberate recovery edit before exporting."},
        {"panel cancelled", [](ExportControllerTest& t) { t.answer.reset(); }, ExportScope::selected, ""},
    };
    for (const auto& c : cases) {
        // SetUp rebuilds the host, preferences and photos. requests, answer and recovery are
        // outside it, so they are reset by hand; otherwise an earlier case's panel answer or
        // recovery hook would carry over.
        SetUp();
        requests.clear();
        answer = dir / "out";
        recovery = nullptr;
        c.arrange(*this);
        make();
        controller->requestExport(c.scope, ExportFormat::jpeg);
        // Runs any queued main-thread work too, so a line posted late would still be counted.
        queue.runReady();
        EXPECT_FALSE(controller->hasActiveExportTask()) << c.name;
        EXPECT_FALSE(controller->batchExporting()) << c.name;
        if (c.line.empty()) {
            EXPECT_TRUE(host->posted.empty()) << c.name;
            // The panel was asked once, so every check ran before it and only the cancel stopped
            // the export.
            EXPECT_EQ(requests.size(), 1u) << c.name;
        } else {
            ASSERT_EQ(host->posted.size(), 1u) << c.name;
            EXPECT_EQ(host->posted[0].text, c.line) << c.name;
            EXPECT_FALSE(host->posted[0].expiry) << c.name;
            // Refusals come before the panel is ever shown.
            EXPECT_TRUE(requests.empty()) << c.name;
        }
        EXPECT_FALSE(controller->lastExportFolder()) << c.name;
        // Neither the controller nor the preference store keeps a folder after a refusal.
        EXPECT_FALSE(defaults->contains(ExportController::exportFolderKey)) << c.name;
    }
}

TEST_F(ExportControllerTest, WithoutAHostNothingHappens) {
    make();
    // The fixture drops its own pointer after attaching; the request must then neither ask the
    // panel nor start a task.
    host.reset();
    controller->requestExport(ExportScope::selected, ExportFormat::jpeg);
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(controller->hasActiveExportTask());
}

TEST_F(ExportControllerTest, ThePanelIsAskedWithTheSuggestedFolderPromptAndMessage) {
    host->openFolder = dir / "photos";
    host->selection = {photos[0], photos[1]};
    make();
    controller->requestExport(ExportScope::selected, ExportFormat::tiff16);
    finish();
    ASSERT_EQ(requests.size(), 1u);
    // With fresh preferences holding no remembered folder, the open folder is suggested.
    EXPECT_EQ(requests[0].suggestedDirectory, dir / "photos");
    EXPECT_EQ(requests[0].prompt, "Export Here");
    // The message counts the photos (2) and uses the format's label.
    EXPECT_EQ(requests[0].message, "Choose a folder for 2 photos as 16-bit TIFF.");
    // The chosen folder is remembered, here and in the store.
    EXPECT_EQ(controller->lastExportFolder(), out);
    EXPECT_EQ(defaults->stringValue(ExportController::exportFolderKey, ""), out.string());

    // A file called "Edited" is not a folder to suggest; a folder of that name is.
    ExportController::Preparation none;
    // A fresh controller with empty callbacks and its own empty store, so no remembered folder
    // interferes. Only defaultExportDirectory is called on it.
    auto fresh = [&] {
        auto c = std::make_unique<ExportController>(queue, none, Preferences::inMemory());
        c->attach(host);
        return c;
    };
    dir.write("photos/Edited", "not a folder");
    // A plain file named Edited is passed over, and the open folder is suggested.
    EXPECT_EQ(fresh()->defaultExportDirectory(), dir / "photos");
    fs::remove(dir / "photos" / "Edited");
    fs::create_directory(dir / "photos" / "Edited");
    // A folder named Edited inside the open folder is suggested instead.
    EXPECT_EQ(fresh()->defaultExportDirectory(), dir / "photos" / "Edited");
    host->openFolder.reset();
    // With neither an open folder nor a remembered one, nothing is suggested.
    EXPECT_EQ(fresh()->defaultExportDirectory(), std::nullopt);
    // The remembered folder comes first, whether or not it still exists.
    auto remembered = Preferences::inMemory();
    (void)remembered->set(ExportController::exportFolderKey, std::string("/gone/away"));
    // No host is attached; the remembered path is read from the store even though it does not
    // exist.
    ExportController c(queue, none, remembered);
    EXPECT_EQ(c.lastExportFolder(), fs::path("/gone/away"));
    EXPECT_EQ(c.defaultExportDirectory(), fs::path("/gone/away"));
}

TEST_F(ExportControllerTest, OnePhotoShowsNoProgressAndASuccessLineWithItsPathsForThreeAndAHalfSeconds) {
    make();
    controller->requestExport(ExportScope::selected, ExportFormat::jpeg);
    // The task counts as active right after the request, before the batch thread is waited for.
    EXPECT_TRUE(controller->hasActiveExportTask());
    // The flush happens during requestExport itself, before finish runs any queued work.
    EXPECT_EQ(host->flushes, 1);
    finish();
    // Two lines: the start and the result. A single photo gets no "1/1" progress line.
    ASSERT_EQ(host->posted.size(), 2u);
    EXPECT_EQ(host->posted[0].text, "Exporting 1 photo as JPEG…");
    EXPECT_EQ(host->posted[1].text,
              "Exported a.jpg → out/ · Processing paths: Upscale: Lanczos · Deblur: Not applied");
    EXPECT_EQ(host->posted[1].expiry, 3.5);
    EXPECT_FALSE(controller->batchExporting());
    EXPECT_FALSE(controller->hasActiveExportTask());
    EXPECT_EQ(controller->lastExport(), out / "a.jpg");
    // The report is kept under the source photo's path.
    EXPECT_EQ(controller->processingReport(photos[0]), lanczosReport());
    // An image without a sidecar goes with the default recipe.
    ASSERT_EQ(recipes.size(), 1u);
    // No sidecar was written for a.jpg.
    EXPECT_EQ(recipes[0], EditRecipe());
}

TEST_F(ExportControllerTest, OnePhotoThatFailsEndsWithALineThatStays) {
    failing = {"a.jpg"};
    make();
    controller->requestExport(ExportScope::selected, ExportFormat::heic);
    finish();
    EXPECT_EQ(host->texts(), (std::vector<std::string>{"Exporting 1 photo as HEIC…",
                                                       "Export failed: the image could not be encoded"}));
    // A failed export leaves its last line without expiry, and no lastExport is set.
    EXPECT_FALSE(host->posted.back().expiry);
    EXPECT_FALSE(controller->lastExport());
}

TEST_F(ExportControllerTest, FourFailuresOfFiveListTheFirstThreeNames) {
    host->selection = {photos[0], photos[1], photos[2], photos[3], photos[4]};
    failing = {"a.jpg", "b.jpg", "d.jpg", "e.jpg"};
    make();
    controller->requestExport(ExportScope::selected, ExportFormat::jpeg);
    finish();
    const auto texts = host->texts();
    // One start line, five progress lines (1/5 to 5/5) and the final line: seven in all.
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(texts[0], "Exporting 5 photos as JPEG…");
    EXPECT_EQ(texts[1], "Exporting 1/5 JPEG… out/");
    EXPECT_EQ(texts[5], "Exporting 5/5 JPEG… out/");
    // Of the four failures a, b, d and e, the first three are named and "…" stands for the rest.
    // The reason given is that of the first failure, a.jpg.
    EXPECT_EQ(texts[6], "Exported 1 → out/ · 4 failed: a.jpg, b.jpg, d.jpg, … — a.jpg: the image could not be encoded");
    EXPECT_EQ(host->failures.size(), 4u);
    EXPECT_FALSE(host->posted.back().expiry);
    // c.jpg, the only success, becomes lastExport.
    EXPECT_EQ(controller->lastExport(), out / "c.jpg");
}

TEST_F(ExportControllerTest, SeveralPhotosWithoutFailureEndWithTheCount) {
    make();
    // allShown exports all ten visible photos. The fake ignores the factor and the upscale method.
    controller->requestExport(ExportScope::allShown, ExportFormat::jpeg, 2.0, UpscaleMethod::ai);
    finish();
    EXPECT_EQ(host->texts().back(), "Exported 10 → out/");
    // The photos are exported in their visible order.
    EXPECT_EQ(exported, photos);
}

TEST_F(ExportControllerTest, SidecarsThatCannotBeReadOrLostSettingsFailTheirPhotoOnly) {
    host->selection = {photos[0], photos[1], photos[2], photos[3]};
    // The sidecar path is made relative to the temp folder, the form dir.write takes. Here it
    // holds text that is not JSON.
    dir.write(EditRecipe::sidecarURL(photos[0]).lexically_relative(dir.path()).string(), "nonsense");
    // Valid JSON, but "global" has the wrong type, so the recipe cannot be read.
    dir.write(EditRecipe::sidecarURL(photos[1]).lexically_relative(dir.path()).string(), R"({"global": "x"})");
    // A readable sidecar whose upscale factor 3 must reach the recipe.
    dir.write(EditRecipe::sidecarURL(photos[2]).lexically_relative(dir.path()).string(),
              R"({"upscale": {"factor": 3, "method": "ai"}})");
    // A decoder that throws something that is not an export error.
    onExport = [this](const fs::path& source) {
        if (source == photos[3]) throw std::bad_alloc();
    };
    make();
    controller->requestExport(ExportScope::selected, ExportFormat::jpeg);
    finish();
    // a and b fail when their sidecars are read and never reach exportImage. d reaches it and then
    // fails in its hook.
    EXPECT_EQ(exported, (std::vector<fs::path>{photos[2], photos[3]}));
    ASSERT_GE(recipes.size(), 1u);
    // recipes[0] belongs to c.jpg, the first photo exported.
    EXPECT_EQ(recipes[0].upscale.factor, 3);
    // rfind(…, 0) == 0 is a prefix check, because details of the parse error follow "(".
    EXPECT_EQ(host->texts().back().rfind("Exported 1 → out/ · 3 failed: a.jpg, b.jpg, d.jpg — a.jpg: its edits could "
                                         "not be read (",
                                         0),
              0u)
        << host->texts().back();
    ASSERT_EQ(host->failures.size(), 3u);
    // The bad_alloc from d becomes the memory reason, and d is third in failure order.
    EXPECT_EQ(host->failures[2], "d.jpg: there was not enough memory");
}

// Every way a photo fails carries its reason, in the photographer's words, to the final
// line and to the host, once; outside text in it is escaped.
TEST_F(ExportControllerTest, EachFailureSaysWhy) {
    // Each case has an optional sidecar text, an optional throw from the export, and the expected
    // reason.
    struct Case {
        const char* sidecar; // nothing: no sidecar
        std::function<void()> fail;
        std::string reason; // the whole reason, or its start when it ends in "("
    };
    const std::vector<Case> cases = {
        {"nonsense", nullptr, "its edits could not be read ("},
        {R"({"schemaVersion": 99})", nullptr, "a newer version of Vesk wrote its edits"},
        {R"({"global": "x"})", nullptr, "its edits could not be read ("},
        {nullptr, [] { throw ExportError::decodeFailed("a.jpg"); }, "the file is damaged or cut short"},
        {nullptr, [] { throw ExportError::decodeFailed("a.jpg", "bad Huffman table"); },
         "the file is damaged or cut short (bad Huffman table)"},
        // The decoder's reason comes bare: the damage is said once, by its code.
        {nullptr,
         [] {
             // The decoder's reason is put in parentheses as given, even when it holds parentheses
             // itself.
             throw ExportError::decodeFailed("a.dng", "not a readable RAW file (it ends early)",
                                             ErrorCode::fileReadCorruptFile);
         },
         "the file is damaged or cut short (not a readable RAW file (it ends early))"},
        {nullptr, [] { throw ExportError::decodeFailed("a.dng", "no room", ErrorCode::outOfMemory); },
         "there was not enough memory"},
        // A file that is gone, refused or too large is not called damaged, and the decoder's
        // message (which names the path) is not repeated.
        {nullptr, [] { throw ExportError::decodeFailed("a.dng", "/p/a.dng: gone", ErrorCode::fileNoSuchFile); },
         "the file could not be read"},
        {nullptr, [] { throw ExportError::decodeFailed("a.dng", "/p/a.dng: denied", ErrorCode::fileReadFailed); },
         "the file could not be read"},
        {nullptr, [] { throw ExportError::decodeFailed("a.dng", "/p/a.dng: a folder", ErrorCode::fileNotRegular); },
         "the file could not be read"},
        {nullptr,
         [] { throw ExportError::decodeFailed("a.dng", "/p/a.dng: 90000 x 90000 pixels", ErrorCode::fileReadTooLarge); },
         "the image is larger than Vesk can develop"},
        {nullptr, [] { throw ExportError::lutUnavailable("wrong entry count: expected 8, got 7"); },
         "its creative LUT could not be read: wrong entry count: expected 8, got 7"},
        {nullptr, [] { throw ExportError::sourceChanged("a.jpg"); }, "the file changed while it was exported"},
        {nullptr, [] { throw ExportFileError(makeError(ErrorCode::fileWriteFailed, "cannot write /o/\nExported 1")); },
         "the file could not be written (cannot write /o/\\nExported 1)"},
        {nullptr, [] { throw std::bad_alloc(); }, "there was not enough memory"},
        {nullptr, [] { throw 7; }, "an unexpected error occurred"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Each case exports a.jpg alone. Its sidecar is removed first, so one case's sidecar does
        // not leak into the next.
        const fs::path sidecar = EditRecipe::sidecarURL(photos[0]);
        fs::remove(sidecar);
        if (c.sidecar) dir.write(sidecar.lexically_relative(dir.path()).string(), c.sidecar);
        // c is captured by reference; it is an element of cases, which outlives the export that
        // finish waits for.
        onExport = [&c](const fs::path&) {
            if (c.fail) c.fail();
        };
        // The host is kept but its records are cleared; make() replaces the controller for each
        // case.
        host->posted.clear();
        host->failures.clear();
        make();
        controller->requestExport(ExportScope::selected, ExportFormat::jpeg);
        finish();
        const bool prefix = c.reason.back() == '(';
        const std::string line = host->texts().back();
        ASSERT_EQ(host->failures.size(), 1u);
        if (prefix) {
            EXPECT_EQ(line.rfind("Export failed: " + c.reason, 0), 0u) << line;
            EXPECT_EQ(host->failures[0].rfind("a.jpg: " + c.reason, 0), 0u) << host->failures[0];
        } else {
            EXPECT_EQ(line, "Export failed: " + c.reason);
            EXPECT_EQ(host->failures[0], "a.jpg: " + c.reason);
        }
        // The newline in the write error arrives escaped as "\n", so the line stays on one line.
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

TEST_F(ExportControllerTest, CancellingDuringTheFirstOfTenFinishesItAndStops) {
    // entered signals that the batch thread is inside a.jpg; released lets it go on.
    std::promise<void> entered, released;
    auto release = released.get_future().share();
    onExport = [&](const fs::path& source) {
        if (source == photos[0]) {
            entered.set_value();
            release.wait();
        }
    };
    make();
    controller->requestExport(ExportScope::allShown, ExportFormat::jpeg);
    entered.get_future().wait();
    // Only the start line has been queued so far, because a.jpg is still blocked.
    queue.runReady(); // the start line
    EXPECT_TRUE(controller->batchExporting());
    // A request meanwhile does nothing at all.
    const auto before = host->posted.size();
    // While the batch runs, this request posts nothing and does not ask the panel: requests stays
    // at one.
    controller->requestExport(ExportScope::selected, ExportFormat::heic);
    EXPECT_EQ(host->posted.size(), before);
    EXPECT_EQ(requests.size(), 1u);
    controller->cancelExport();
    // A cancel lets the photo in progress finish.
    EXPECT_FALSE(photoStop.stop_requested());
    released.set_value();
    finish();
    const auto texts = host->texts();
    // The progress line for photo 1 comes after "Cancelling export…", because it is queued only
    // once a.jpg finishes after the release. The final line counts 1 of 10 done.
    EXPECT_EQ(texts, (std::vector<std::string>{"Exporting 10 photos as JPEG…", "Cancelling export…",
                                               "Exporting 1/10 JPEG… out/", "Export cancelled — 1 of 10 done → out/"}));
    // No second photo was started after the cancel.
    EXPECT_EQ(exported.size(), 1u);
    EXPECT_FALSE(controller->batchExporting());
    EXPECT_EQ(controller->lastExport(), out / "a.jpg");
}

TEST_F(ExportControllerTest, QuittingAbandonsThePhotoInProgressInsteadOfWaitingForIt) {
    host->selection = {photos[0], photos[1], photos[2]};
    std::promise<void> entered;
    bool possible = false, stopped = false;
    // The photo never ends on its own. The condition variable's predicate is always false, so only
    // a stop request or the five-minute deadline wakes it.
    whileExporting = [&](std::stop_token stop) {
        // A photo whose strips would run on and on: only its stop token ends it. (The
        // deadline only keeps a broken build from hanging.)
        possible = stop.stop_possible();
        entered.set_value();
        std::mutex m;
        std::condition_variable_any strips;
        std::unique_lock lock(m);
        if (possible) strips.wait_for(lock, stop, std::chrono::minutes(5), [] { return false; });
        // Records whether the wait ended by a stop request rather than by the deadline.
        stopped = stop.stop_requested();
        // Ends the photo the way a stopped export ends.
        throw ExportStopped();
    };
    make();
    controller->requestExport(ExportScope::selected, ExportFormat::jpeg);
    entered.get_future().wait();
    // The expectations read possible and stopped right after this, so they count on destruction
    // having stopped the photo and ended the batch thread by then.
    controller.reset(); // what quitting does
    EXPECT_TRUE(possible);
    EXPECT_TRUE(stopped);
    // b and c are never started.
    EXPECT_EQ(exported, std::vector<fs::path>{photos[0]}); // and no photo after it starts
}

TEST_F(ExportControllerTest, ABackupAppearingBeforeTheRecheckBlocksTheBatch) {
    host->selection = {photos[0], photos[1]};
    // The first check finds nothing, so the export goes ahead to the panel. The recheck then
    // reports two backups.
    recovery = [this](int call, const std::vector<fs::path>&) -> Expected<std::map<fs::path, fs::path>, Error> {
        if (call == 0) return std::map<fs::path, fs::path>{};
        return std::map<fs::path, fs::path>{{photos[1], dir / "b.bak"}, {photos[0], dir / "a.bak"}};
    };
    make();
    controller->requestExport(ExportScope::selected, ExportFormat::jpeg);
    finish();
    EXPECT_TRUE(exported.empty());
    // std::map orders its keys by path, so a.jpg comes first however the entries were listed; the
    // line says 2 photos (first: a.jpg). No start line is posted before the block.
    EXPECT_EQ(host->texts(),
              (std::vector<std::string>{"Export blocked — saved edits for 2 photos could not be read (first: a.jpg). "
                                        "Review their backups, then make and save deliberate recovery edits before "
                                        "exporting."}));
    EXPECT_FALSE(controller->hasActiveExportTask());
    EXPECT_FALSE(controller->batchExporting());
    EXPECT_FALSE(controller->lastExport());
    // Nothing creates the chosen folder when the recheck blocks.
    EXPECT_FALSE(fs::exists(out));
}

// A second batch keeps the reports of the first. c.jpg was never exported, so it has no report.
TEST_F(ExportControllerTest, ReportsOfEarlierBatchesStay) {
    make();
    controller->requestExport(ExportScope::selected, ExportFormat::jpeg);
    finish();
    host->selection = {photos[1]};
    controller->requestExport(ExportScope::selected, ExportFormat::jpeg);
    finish();
    EXPECT_TRUE(controller->processingReport(photos[0]));
    EXPECT_TRUE(controller->processingReport(photos[1]));
    EXPECT_FALSE(controller->processingReport(photos[2]));
}

} // namespace
} // namespace vesk
