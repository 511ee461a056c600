#pragma once
// A headless editor on virtual time, built by the application's composition root with
// fakes only for what a test must drive: a fake preview engine, manual serial queues for every background queue, the null vision provider (or a fake
// one), an in-memory preference store, a recent-folders store inside a TempDir, and a
// sidecar writer that fails on demand. Every other service (presets, looks, assists,
// export) is the application's own, reading and writing only inside the TempDir's home.
// Nothing sleeps: time moves only when the test advances it, and background jobs run on
// the test's thread when the fixture settles.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Editor/Composition/EditorComposition.h"
#include "Editor/Library/RecentFoldersTestSupport.h"
#include "Editor/Preview/FakePreviewEngine.h"
#include "Editor/State/EditorState.h"
#include "Editor/Vision/FakeSubjectMaskProvider.h"
#include "TestSupport/TempDir.h"

namespace vesk::test {

namespace fs = std::filesystem;

// An XMP packet with the given rating, for the cull filters.
inline std::string xmpWithRating(int rating) {
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"" +
           std::to_string(rating) + "\"></rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

class EditorFixture : public ::testing::Test {
protected:
    EditorFixture() = default;

    // Builds the editor through the composition root; tests may change the knobs first.
    void build() { editor = composeEditor(main, makeServices()); }

    // What the fixture gives the composition root: manual queues, the fake engine, the
    // failing writer; the slots left empty get the application's services.
    EditorStateServices makeServices() {
        EditorStateServices s;
        s.libraryQueue = libraryQueue;
        s.saveQueue = saveQueue;
        s.fileQueue = fileQueue;
        s.visionQueue = visionQueue;
        s.overlayQueue = overlayQueue;
        s.vision = vision ? vision : SubjectMaskProvider::null();
        s.previewEngine = engine;
        s.previewQueues = {renderQueue, decodeQueue};
        auto fail = failWrites;
        s.sidecarWriter = [fail](const EditRecipe& recipe, const fs::path& photo) -> Expected<void, RecipeSaveError> {
            if (fail->load())
                return unexpected(RecipeSaveError{std::nullopt, makeError(ErrorCode::fileWriteFailed, "disk full")});
            return recipe.save(photo);
        };
        s.recentFolders = std::make_shared<RecentFoldersStore>(main, dir / "support/recent-folders.json",
                                                               RecentFoldersStore::defaultMaximumCount, recentServices,
                                                               probes.launcher());
        s.editorSurfacePreferences = surfacePreferences;
        s.standardPreferences = standardPreferences;
        s.presetLibrary = presetLibrary;
        s.presetStrength = presetStrength;
        return s;
    }

    void SetUp() override { build(); }

    // Runs every background job and every due main-queue action until all are idle,
    // without moving time.
    void settle() {
        for (int i = 0; i < 1000; ++i) {
            const std::size_t visionJobs = holdVision ? 0 : visionQueue->runAll();
            const std::size_t overlayRan = holdOverlay ? 0 : overlayQueue->runAll();
            overlayJobs += overlayRan;
            std::size_t ran = libraryQueue->runAll() + saveQueue->runAll() + fileQueue->runAll() +
                              renderQueue->runAll() + decodeQueue->runAll() + visionJobs + overlayRan +
                              probes.runAll() + main.runReady();
            if (ran == 0) return;
        }
        FAIL() << "the editor kept scheduling work";
    }

    // Moves virtual time forward in small steps, settling in between, so delayed work
    // and the background work it starts all run.
    void advance(double seconds) {
        settle();
        const double step = 0.01;
        double done = 0;
        while (done + 1e-9 < seconds) {
            const double d = std::min(step, seconds - done);
            main.advanceSeconds(d);
            settle();
            done += d;
        }
    }

    // A folder of stub photos named IMG_1.<ext> ... (the fake engine decodes anything).
    fs::path makeFolder(const std::string& name, int count, const std::string& ext = "dng") {
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        for (int i = 1; i <= count; ++i) dir.write(name + "/IMG_" + std::to_string(i) + "." + ext, "stub");
        return folder;
    }
    static fs::path photo(const fs::path& folder, int i, const std::string& ext = "dng") {
        return folder / ("IMG_" + std::to_string(i) + "." + ext);
    }

    void openFolder(const fs::path& folder) {
        editor->open(folder);
        settle();
    }

    std::size_t renders() const { return engine->spotInputCalls.size(); }
    std::size_t decodes() const { return engine->decodeCalls.size(); }

    std::optional<EditRecipe> sidecarOf(const fs::path& image) {
        auto loaded = EditRecipe::load(image);
        if (!loaded) return std::nullopt;
        return *loaded;
    }

    TempDir dir;
    ManualMainQueue main;
    std::shared_ptr<ManualSerialQueue> libraryQueue = std::make_shared<ManualSerialQueue>("test.library");
    std::shared_ptr<ManualSerialQueue> saveQueue = std::make_shared<ManualSerialQueue>("test.save");
    std::shared_ptr<ManualSerialQueue> fileQueue = std::make_shared<ManualSerialQueue>("test.files");
    std::shared_ptr<ManualSerialQueue> visionQueue = std::make_shared<ManualSerialQueue>("test.vision");
    // The highlight's and the range sampler's pixel work.
    std::shared_ptr<ManualSerialQueue> overlayQueue = std::make_shared<ManualSerialQueue>("test.overlay");
    std::shared_ptr<const SubjectMaskProvider> vision; // nothing: the null provider
    // Held queues are left alone by settle(): their jobs wait until the test runs them.
    bool holdVision = false;
    bool holdOverlay = false;
    std::size_t overlayJobs = 0; // overlay jobs run by settle()
    std::shared_ptr<ManualSerialQueue> renderQueue = std::make_shared<ManualSerialQueue>("test.render");
    std::shared_ptr<ManualSerialQueue> decodeQueue = std::make_shared<ManualSerialQueue>("test.decode");
    std::shared_ptr<FakePreviewEngine> engine = std::make_shared<FakePreviewEngine>();
    ManualJobs probes;
    RecentFoldersServices recentServices = RecentFoldersServices::live();
    std::shared_ptr<Preferences> surfacePreferences; // nothing: the standard store
    std::shared_ptr<Preferences> standardPreferences = Preferences::inMemory();
    // Nothing: the application's library (its user folder in the TempDir's home) and
    // strength session.
    std::shared_ptr<PresetLibraryService> presetLibrary;
    std::shared_ptr<PresetStrengthLifecycleService> presetStrength;
    std::shared_ptr<std::atomic<bool>> failWrites = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<EditorState> editor;
};

// The editor with a fake vision provider and a folder of two photos open, the first
// selected: where the mask and vision tests start.
class VisionEditorFixture : public EditorFixture {
protected:
    void SetUp() override {
        vision = provider;
        EditorFixture::SetUp();
        folder = makeFolder("shoot", 2);
        openFolder(folder);
        ASSERT_TRUE(editor->preview().base().has_value());
        url = *editor->preview().baseURL();
    }

    std::shared_ptr<FakeSubjectMaskProvider> provider = std::make_shared<FakeSubjectMaskProvider>();
    fs::path folder;
    FileURL url;
};

} // namespace vesk::test
