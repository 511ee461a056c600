// The export format commands over a headless editor: the catalog's titles, the
// disabled rule in its order, the Photo menu's items (Ctrl+E on one action only, the
// settings items enabled during a batch) and a real request reaching the controller.

#include <future>
#include <mutex>

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "App/Export/PhotoExportCommandItems.h"
#include "Editor/Models/ExportModel.h"
#include "App/Export/PhotoExportFormatCatalog.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {
namespace {

TEST(PhotoExportFormatCatalog, TitlesFollowTheCount) {
    const auto& items = PhotoExportFormatCatalog::items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].format, ExportFormat::jpeg);
    EXPECT_EQ(items[1].format, ExportFormat::heic);
    EXPECT_EQ(items[2].format, ExportFormat::tiff16);
    struct Case {
        ExportScope scope;
        long long count;
        std::array<const char*, 3> titles;
    };
    const Case cases[] = {
        {ExportScope::selected, 1, {"Export Photo — JPEG", "Export Photo — HEIC", "Export Photo — 16-bit TIFF"}},
        {ExportScope::selected, 0, {"Export Photo — JPEG", "Export Photo — HEIC", "Export Photo — 16-bit TIFF"}},
        {ExportScope::selected,
         4,
         {"Export 4 Selected — JPEG", "Export 4 Selected — HEIC", "Export 4 Selected — 16-bit TIFF"}},
        {ExportScope::allShown,
         0,
         {"Export All Shown (0) — JPEG", "Export All Shown (0) — HEIC", "Export All Shown (0) — 16-bit TIFF"}},
        {ExportScope::allShown, 1, {"Export All Shown (1) — JPEG", "Export All Shown (1) — HEIC",
                                    "Export All Shown (1) — 16-bit TIFF"}},
    };
    for (const auto& c : cases)
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(items[i].title(c.scope, c.count), c.titles[i]) << c.count;
}

TEST(PhotoExportFormatCatalog, DisabledRuleAsksInItsOrder) {
    ExportCommandReading ok;
    ok.editable = true;
    ok.targets = {"/p/a.jpg", "/p/b.jpg"};
    ok.decodeFailed = {"/p/z.jpg"};
    using B = ExportCommandBlock;
    struct Case {
        const char* name;
        std::function<void(ExportCommandReading&)> change;
        B block;
    };
    const Case cases[] = {
        {"all well", [](auto&) {}, B::none},
        {"everything wrong: the batch first",
         [](auto& r) {
             r.batchExporting = true;
             r.editable = false;
             r.targets.clear();
         },
         B::batchRunning},
        {"not editable before no targets",
         [](auto& r) {
             r.editable = false;
             r.targets.clear();
         },
         B::notEditable},
        {"no targets", [](auto& r) { r.targets.clear(); }, B::noTargets},
        {"a target failed to decode", [](auto& r) { r.decodeFailed.insert("/p/b.jpg"); }, B::decodeFailed},
    };
    for (const auto& c : cases) {
        ExportCommandReading r = ok;
        c.change(r);
        EXPECT_EQ(exportCommandBlock(r), c.block) << c.name;
        EXPECT_EQ(exportCommandDisabled(r), c.block != B::none) << c.name;
    }
}

class PhotoMenuTest : public EditorFixture {
protected:
    void SetUp() override {
        qtApplication<QApplication>();
        ExportController::Preparation p;
        p.selectDestination = [this](const ExportController::DestinationRequest&) -> std::optional<fs::path> {
            return dir / "out";
        };
        p.unresolvedRecoveryBackups = [](const std::vector<fs::path>&) {
            return Expected<std::map<fs::path, fs::path>, Error>(std::map<fs::path, fs::path>{});
        };
        p.exportImage = [this](const EditRecipe&, const fs::path& source, const fs::path& folder, ExportFormat format,
                               std::optional<double> scale, std::optional<UpscaleMethod>, std::stop_token) {
            if (gate) {
                if (started) std::exchange(started, nullptr)->set_value();
                gate->wait();
            }
            std::lock_guard lock(mutex);
            exported.push_back({source, format, scale});
            return ExportService::Output{folder / source.filename(), {}};
        };
        controller = std::make_shared<ExportController>(main, std::move(p), standardPreferences);
        auto s = makeServices();
        s.exportController = controller;
        editor = composeEditor(main, std::move(s));
        window = std::make_unique<QMainWindow>();
        window->setMenuBar(new QMenuBar(window.get()));
        menu = window->menuBar()->addMenu("Photo");
        items = new PhotoExportCommandItems(*menu, std::make_unique<ExportModel>(*editor));
    }
    void TearDown() override { controller->waitForBatchThread(); }

    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? QString("---") : a->text());
        return out;
    }
    std::vector<QAction*> formatActions() const {
        std::vector<QAction*> out;
        for (auto* commands : {&items->selectedCommands(), &items->allShownCommands()})
            for (QAction* a : commands->actions()) out.push_back(a);
        return out;
    }
    std::vector<QAction*> settingsActions() const {
        return {items->watermarkAction(), items->compressionAction(), items->resizeAction()};
    }
    void finishBatch() {
        controller->waitForBatchThread();
        settle();
    }

    struct Exported {
        fs::path source;
        ExportFormat format;
        std::optional<double> scale;
    };
    std::shared_ptr<ExportController> controller;
    std::shared_future<void>* gate = nullptr;
    std::promise<void>* started = nullptr; // told when the first photo's export begins
    std::mutex mutex;
    std::vector<Exported> exported;
    std::unique_ptr<QMainWindow> window;
    QMenu* menu = nullptr;
    PhotoExportCommandItems* items = nullptr;
};

TEST_F(PhotoMenuTest, ItemsTitlesAndTheChordFollowTheEditor) {
    // Nothing open: every format item off, the settings items on.
    for (QAction* a : formatActions()) EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    for (QAction* a : settingsActions()) EXPECT_TRUE(a->isEnabled());

    const auto folder = makeFolder("shoot", 4);
    openFolder(folder);
    const std::vector<QString> expected = {
        "Export Photo — JPEG",         "Export Photo — HEIC",         "Export Photo — 16-bit TIFF",
        "---",                         "Export All Shown (4) — JPEG", "Export All Shown (4) — HEIC",
        "Export All Shown (4) — 16-bit TIFF", "---", "Watermark…", "Export quality…",
        "Resize && sharpen…"};
    EXPECT_EQ(titles(), expected);
    for (QAction* a : formatActions()) EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();

    // The chord sits on the selection's JPEG item alone.
    EXPECT_EQ(items->selectedCommands().actions()[0]->shortcut(), QKeySequence("Ctrl+E"));
    int withShortcut = 0;
    for (QAction* a : menu->actions()) withShortcut += a->shortcut().isEmpty() ? 0 : 1;
    EXPECT_EQ(withShortcut, 1);

    editor->selectAllShown();
    settle();
    EXPECT_EQ(items->selectedCommands().actions()[2]->text(), "Export 4 Selected — 16-bit TIFF");

    // The shown count follows the filters, 0 included.
    editor->setKeepersOnly(true);
    settle();
    EXPECT_EQ(items->allShownCommands().actions()[1]->text(), "Export All Shown (0) — HEIC");
    for (QAction* a : items->allShownCommands().actions()) EXPECT_FALSE(a->isEnabled());
}

TEST_F(PhotoMenuTest, ChoosingAnItemExportsAndABatchTurnsOnlyTheFormatsOff) {
    const auto folder = makeFolder("shoot", 2);
    openFolder(folder);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    gate = &released;
    std::promise<void> begun;
    started = &begun;

    items->allShownCommands().actions()[2]->trigger();
    begun.get_future().wait(); // the start line is posted before the first photo
    main.runReady();
    EXPECT_TRUE(editor->exportController().batchExporting());
    for (QAction* a : formatActions()) EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    for (QAction* a : settingsActions()) EXPECT_TRUE(a->isEnabled());

    release.set_value();
    finishBatch();
    EXPECT_FALSE(editor->exportController().batchExporting());
    for (QAction* a : formatActions()) EXPECT_TRUE(a->isEnabled());
    std::lock_guard lock(mutex);
    ASSERT_EQ(exported.size(), 2u);
    for (const auto& e : exported) {
        EXPECT_EQ(e.format, ExportFormat::tiff16);
        EXPECT_EQ(e.scale, std::nullopt);
    }
}

TEST_F(PhotoMenuTest, TheChordExportsTheSelectionAsJPEG) {
    const auto folder = makeFolder("shoot", 3);
    openFolder(folder);
    window->resize(400, 300);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);
    finishBatch();
    std::lock_guard lock(mutex);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].source, photo(folder, 1));
    EXPECT_EQ(exported[0].format, ExportFormat::jpeg);
}

} // namespace
} // namespace vesk::test
