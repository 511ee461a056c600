// The chrome's menus, navigation, prompts and file information.

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <exiv2/exiv2.hpp>
#include <tiffio.h>

#include "App/EditorView/EditorChromeBar.h"
#include "Editor/Models/ChromeModel.h"
#include "Editor/Models/EditorModels.h"
#include "App/EditorView/EditorChromeMenus.h"
#include "App/EditorView/EditorPrompts.h"
#include "App/EditorView/EditorView.h"
#include "App/EditorView/ImageInfoPopover.h"
#include "App/EditorView/SavePresetDialog.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"
#include "Localization/L10n.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {
namespace {

using I = ChromeMenuItem;

// Tests the editor's chrome in layers. The first layer is the pure rules: menu entries built from
// ChromeMenuInputs, the export menu model, navigation, the position readout and the reset prompt's
// text. Table-driven tests start from editableInputs and apply one change per row. The second
// layer uses a fixture with a composed editor. It builds EditorModels and an EditorChromeBar over
// a temporary folder, then drives real Qt menus, the ChromeModel, and EditorPrompts, which guard
// reset and save-preset against the photo changing while a prompt is up. The last tests cover the
// save-preset dialog's layout and file information: info rows read from tagged and untagged files,
// and a popover that reads on a queue.
ChromeMenuInputs editableInputs() {
    ChromeMenuInputs in;
    in.editable = true;
    in.recipeIsIdentity = false;
    in.selectedFileName = "IMG_1.dng";
    in.visibleCount = 3;
    in.effectiveSelectionCount = 1;
    in.selectedScopeExportable = true;
    in.allShownScopeExportable = true;
    return in;
}

// Reduces entries to their item kinds, in order. EXPECT_EQ on the result therefore checks order as
// well as membership.
std::vector<I> items(const std::vector<ChromeMenuEntry>& entries) {
    std::vector<I> out;
    for (const auto& e : entries) out.push_back(e.item);
    return out;
}

// Returns the enabled flag of the first entry with this item. If the item is absent it records a
// non-fatal failure and returns false, so even an EXPECT_FALSE on a missing item fails the test.
bool enabled(const std::vector<ChromeMenuEntry>& entries, I item) {
    for (const auto& e : entries)
        if (e.item == item) return e.enabled;
    ADD_FAILURE() << "item not shown";
    return false;
}

// Each row starts from editableInputs and applies one change. It then checks the exact ordered
// list of items and only the enablement pairs it names; other items' flags go unchecked. For
// example, rejectCount 1 with keeperCount 0 adds hideRejects but not keepers. Clearing the
// selected file name drops photoInfo. revealExport appears in the row that sets both
// batchExporting and hasLastExport.
TEST(OverflowMenu, ItemsShownAndEnabledByTheEditorsState) {
    struct Row {
        const char* name;
        std::function<void(ChromeMenuInputs&)> change;
        std::vector<I> shown;
        std::vector<std::pair<I, bool>> enablement;
    };
    // The list for an editable, edited photo with no keepers, no rejects and no last export. Rows
    // that add items insert them at fixed places within it.
    const std::vector<I> base = {I::folder,  I::photoInfo, I::editingMode, I::settings,
                                 I::presets, I::reset,     I::cancelExport};
    const std::vector<Row> rows = {
        {"editable, edited",
         [](auto&) {},
         base,
         {{I::editingMode, true}, {I::settings, true}, {I::presets, true}, {I::reset, true}, {I::cancelExport, false}}},
        {"not editable",
         [](auto& in) { in.editable = false; },
         base,
         {{I::editingMode, false}, {I::settings, false}, {I::presets, false}, {I::reset, false}}},
        {"identity recipe", [](auto& in) { in.recipeIsIdentity = true; }, base, {{I::reset, false}}},
        {"no photo selected",
         [](auto& in) {
             in.selectedFileName.reset();
             in.editable = false;
         },
         {I::folder, I::editingMode, I::settings, I::presets, I::reset, I::cancelExport},
         {{I::folder, true}}},
        {"keepers and rejects",
         [](auto& in) {
             in.keeperCount = 4;
             in.rejectCount = 2;
         },
         {I::folder, I::photoInfo, I::editingMode, I::settings, I::presets, I::keepers, I::hideRejects, I::reset,
          I::cancelExport},
         {{I::keepers, true}, {I::hideRejects, true}}},
        {"rejects only",
         [](auto& in) { in.rejectCount = 1; },
         {I::folder, I::photoInfo, I::editingMode, I::settings, I::presets, I::hideRejects, I::reset, I::cancelExport},
         {}},
        {"exporting with a last export",
         [](auto& in) {
             in.batchExporting = true;
             in.hasLastExport = true;
         },
         {I::folder, I::photoInfo, I::editingMode, I::settings, I::presets, I::reset, I::cancelExport, I::revealExport},
         {{I::cancelExport, true}, {I::revealExport, true}}},
    };
    // SCOPED_TRACE tags each failure with the row name, since all rows run in one test.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto in = editableInputs();
        row.change(in);
        const auto entries = overflowMenuEntries(in);
        EXPECT_EQ(items(entries), row.shown);
        for (const auto& [item, on] : row.enablement) EXPECT_EQ(enabled(entries, item), on);
    }
    // Beyond the table, the keepers entry must carry its count in the title and be checked when
    // keepersOnly is set. The checks run only if keepers is among the entries.
    auto in = editableInputs();
    in.keeperCount = 4;
    in.keepersOnly = true;
    for (const auto& e : overflowMenuEntries(in))
        if (e.item == I::keepers) {
            EXPECT_EQ(e.title, "Keepers (4)");
            EXPECT_TRUE(e.checked);
        }
}

// Copying needs a non-identity recipe. Paste, paste to all shown and sync all stay disabled until
// hasCopiedLook is true. Titles fold in counts: visibleCount 3 from editableInputs gives "Paste to
// All Shown (3)", and syncTargets 2 gives "Sync Settings to Selection (2)…". Sync turns off while
// syncing. An identity recipe disables both copying and saving a preset.
TEST(OverflowMenu, SettingsAndPresetsSubmenus) {
    auto in = editableInputs();
    in.hasCopiedLook = false;
    auto s = settingsMenuEntries(in);
    EXPECT_TRUE(enabled(s, I::copySettings));
    EXPECT_FALSE(enabled(s, I::pasteSettings));
    EXPECT_FALSE(enabled(s, I::pasteToAllShown));
    EXPECT_FALSE(enabled(s, I::syncSettings));
    in.hasCopiedLook = true;
    in.syncTargets = 2;
    s = settingsMenuEntries(in);
    EXPECT_TRUE(enabled(s, I::pasteToAllShown));
    // Reads titles by position, so the submenu order puts paste-to-all-shown third and sync
    // fourth.
    EXPECT_EQ(s[2].title, "Paste to All Shown (3)");
    EXPECT_TRUE(enabled(s, I::syncSettings));
    EXPECT_EQ(s[3].title, "Sync Settings to Selection (2)…");
    in.syncing = true;
    EXPECT_FALSE(enabled(settingsMenuEntries(in), I::syncSettings));
    in.recipeIsIdentity = true;
    EXPECT_FALSE(enabled(settingsMenuEntries(in), I::copySettings));
    EXPECT_FALSE(enabled(presetsMenuEntries(in), I::savePreset));
}

// The sync item needs the sheet that chooses the sections; the surface picker checks
// the surface the editor shows.
TEST(OverflowMenu, TheSyncItemNeedsItsSheetAndThePickerChecksTheShownSurface) {
    // With a copied look and two sync targets sync is enabled. Making the sheet unavailable
    // disables only sync; copy and paste keep their state.
    auto in = editableInputs();
    in.hasCopiedLook = true;
    in.syncTargets = 2;
    EXPECT_TRUE(enabled(settingsMenuEntries(in), I::syncSettings));
    in.syncSheetAvailable = false;
    EXPECT_FALSE(enabled(settingsMenuEntries(in), I::syncSettings));
    EXPECT_TRUE(enabled(settingsMenuEntries(in), I::copySettings));
    EXPECT_TRUE(enabled(settingsMenuEntries(in), I::pasteSettings));
    // For both surfaces the editing-mode submenu has exactly two entries, with "Simple" first and
    // enabled. Its check mark goes on Simple for quickFinish and on the second entry for detailed.
    for (EditorSurface chosen : {EditorSurface::detailed, EditorSurface::quickFinish}) {
        in.editorSurface = chosen;
        const auto modes = editingModeEntries(in);
        ASSERT_EQ(modes.size(), 2u);
        EXPECT_EQ(modes[0].title, "Simple");
        EXPECT_TRUE(enabled(modes, I::simpleSurface));
        EXPECT_EQ(modes[0].checked, chosen == EditorSurface::quickFinish);
        EXPECT_EQ(modes[1].checked, chosen != EditorSurface::quickFinish);
    }
}

// Each expected model is brace-initialised in member order: a flag, the enlarge title, then a
// second flag. Across the rows the first flag is off when nothing is editable, while exporting, or
// when neither scope is exportable. The last flag follows selectedScopeExportable alone. The title
// becomes "Enlarge 3 Selected" once three photos are selected.
TEST(ExportMenu, EnablementAndEnlargeTitle) {
    struct Row {
        const char* name;
        std::function<void(ChromeMenuInputs&)> change;
        ExportMenuModel expected;
    };
    const std::vector<Row> rows = {
        {"one photo", [](auto&) {}, {true, "Enlarge Photo", true}},
        {"three selected", [](auto& in) { in.effectiveSelectionCount = 3; }, {true, "Enlarge 3 Selected", true}},
        {"nothing editable", [](auto& in) { in.editable = false; }, {false, "Enlarge Photo", true}},
        {"exporting", [](auto& in) { in.batchExporting = true; }, {false, "Enlarge Photo", true}},
        {"a selected photo failed",
         [](auto& in) { in.selectedScopeExportable = false; },
         {true, "Enlarge Photo", false}},
        {"failed and shown",
         [](auto& in) {
             in.selectedScopeExportable = false;
             in.allShownScopeExportable = false;
         },
         {false, "Enlarge Photo", false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto in = editableInputs();
        row.change(in);
        EXPECT_EQ(exportMenuModel(in), row.expected);
    }
}

// Navigation needs at least two visible photos. An empty position label reads as an em dash; any
// other label passes through. railHelp takes the first text when its flag is true and the second
// otherwise. It appends " · " and the key sequence only when the sequence is non-empty.
TEST(ChromeBar, NavigationAndReadoutRules) {
    EXPECT_FALSE(navigationEnabled(0));
    EXPECT_FALSE(navigationEnabled(1));
    EXPECT_TRUE(navigationEnabled(2));
    EXPECT_EQ(positionReadout(""), "\u2014");
    EXPECT_EQ(positionReadout("3 / 120"), "3 / 120");
    EXPECT_EQ(EditorChromeBar::railHelp(true, "Hide filmstrip", "Show filmstrip", QKeySequence("Ctrl+Shift+L")),
              "Hide filmstrip \u00b7 Ctrl+Shift+L");
    // No key runs the command: the tip names none.
    EXPECT_EQ(EditorChromeBar::railHelp(true, "Hide filmstrip", "Show filmstrip", QKeySequence()), "Hide filmstrip");
    EXPECT_EQ(EditorChromeBar::railHelp(false, "Hide inspector", "Show inspector", QKeySequence("Ctrl+Alt+P")),
              "Show inspector \u00b7 Ctrl+Alt+P");
}

// No masks and no retouches gives an empty result, so no prompt is needed. Otherwise each non-zero
// count is named with its singular or plural noun, joined by "and", and a zero count is left out:
// (0, 2) gives only "2 retouches".
TEST(ResetPrompt, DetailTexts) {
    EXPECT_FALSE(resetConfirmationDetail(0, 0));
    EXPECT_EQ(resetConfirmationDetail(1, 0), "1 mask and all other adjustments will be discarded.");
    EXPECT_EQ(resetConfirmationDetail(3, 1), "3 masks and 1 retouch and all other adjustments will be discarded.");
    EXPECT_EQ(resetConfirmationDetail(0, 2), "2 retouches and all other adjustments will be discarded.");
}

// A preset library that only records the names passed to saveCurrent. Tests can then check what
// was saved, and that declined prompts saved nothing.
class RecordingPresetLibrary final : public PresetLibraryService {
public:
    void attach(std::weak_ptr<PresetLibraryHost>) override {}
    std::vector<Preset> builtIns() const override { return {}; }
    std::vector<Preset> userPresets() const override { return {}; }
    void refresh() override {}
    void saveCurrent(const std::string& name) override { saved.push_back(name); }
    std::vector<std::string> saved;
};

// Both callbacks capture the caller's visibility by reference, so it must outlive the bar. The
// bar's toggles then write into it, where the test reads them.
EditorChromeBar::Callbacks callbacksFor(EditorChromeVisibility& visibility) {
    EditorChromeBar::Callbacks c;
    c.visibility = [&visibility] { return visibility; };
    c.setVisibility = [&visibility](EditorChromeVisibility v) { visibility = v; };
    return c;
}

// Ensures a QApplication exists before any widget is made. The recording preset library is swapped
// into the services before the editor is composed, so the fixture's editor saves presets into
// presets.
class ChromeEditorTest : public EditorFixture {
protected:
    void SetUp() override {
        qtApplication<QApplication>();
        auto s = makeServices();
        s.presetLibrary = presets;
        editor = composeEditor(main, std::move(s));
    }
    // Shared so that the fixture and the editor's services hold the same recorder.
    std::shared_ptr<RecordingPresetLibrary> presets = std::make_shared<RecordingPresetLibrary>();
};

// A one-photo folder disables both arrows and reads "1 / 1". A two-photo folder enables next, and
// clicking it moves the library selection to index 1. The filmstrip toggle writes through
// setVisibility. refresh makes the bar read visibility again, so the filmstrip tip offers "Show"
// while the still-visible inspector offers "Hide".
TEST_F(ChromeEditorTest, ChromeBarFollowsTheLibrary) {
    EditorChromeVisibility visibility;
    EditorModels models(*editor);
    EditorChromeBar bar(models.chrome(), models.exports(), callbacksFor(visibility));
    const auto folder = makeFolder("shoot", 1);
    openFolder(folder);
    EXPECT_FALSE(bar.previousButton()->isEnabled());
    EXPECT_FALSE(bar.nextButton()->isEnabled());
    EXPECT_EQ(bar.positionText(), "1 / 1");
    openFolder(makeFolder("two", 2));
    EXPECT_TRUE(bar.nextButton()->isEnabled());
    bar.nextButton()->click();
    EXPECT_EQ(editor->sessionLibrary().selectionIndex(), 1);
    EXPECT_EQ(bar.positionText(), "2 / 2");
    bar.filmstripToggle()->click();
    EXPECT_FALSE(visibility.showsFilmstrip);
    bar.refresh();
    EXPECT_EQ(bar.filmstripToggle()->toolTip(), "Show filmstrip");
    EXPECT_EQ(bar.inspectorToggle()->toolTip(), "Hide inspector");
}

// Depth-first search through submenus, returning the first action whose text matches exactly, or
// nullptr.
QAction* findAction(const QMenu& menu, const QString& title) {
    for (QAction* a : menu.actions()) {
        if (a->text() == title) return a;
        if (QMenu* sub = a->menu())
            if (QAction* inner = findAction(*sub, title)) return inner;
    }
    return nullptr;
}

// The relative luminance contrast of two colours (1 to 21).
double contrast(const QColor& a, const QColor& b) {
    auto lum = [](const QColor& c) {
        auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The icon's drawn colour: the mean of its most opaque pixels.
QColor drawnColour(const QIcon& icon, QIcon::Mode mode) {
    // Renders the icon at 32×32 in the given mode and converts it to ARGB32 so every pixel reads
    // through one format.
    const QImage image = icon.pixmap(QSize(32, 32), mode).toImage().convertToFormat(QImage::Format_ARGB32);
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Skips pixels below alpha 200 so the transparent background and soft edges do not
            // pull the mean toward the background.
            if (c.alpha() < 200) continue;
            r += c.redF(), g += c.greenF(), b += c.blueF(), ++n;
        }
    // An icon with no opaque pixel yields an invalid QColor rather than dividing by zero.
    if (n == 0) return QColor();
    return QColor::fromRgbF(float(r / n), float(g / n), float(b / n));
}

// The export menu offers the same format commands as the Photo menu, without the
// export chord, and its enlarge items export the selection at a fixed enlargement.
TEST_F(ChromeEditorTest, ExportMenuOffersTheFormatCommandsAndTheEnlargements) {
    // One export call as the stub saw it. The defaulted equality lets the whole list be compared
    // in call order.
    struct Request {
        ExportFormat format;
        std::optional<double> scale;
        bool operator==(const Request&) const = default;
    };
    std::vector<Request> requests;
    ExportController::Preparation p;
    // The destination is a fixed folder and the recovery check finds nothing, so no dialog or
    // prompt stops the export. The exporter only records the request and returns a path; it writes
    // no file.
    p.selectDestination = [this](const ExportController::DestinationRequest&) -> std::optional<fs::path> {
        return dir / "out";
    };
    p.unresolvedRecoveryBackups = [](const std::vector<fs::path>&) {
        return Expected<std::map<fs::path, fs::path>, Error>(std::map<fs::path, fs::path>{});
    };
    p.exportImage = [&requests](const EditRecipe&, const fs::path& source, const fs::path& folder, ExportFormat format,
                                std::optional<double> scale, std::optional<UpscaleMethod>, std::stop_token) {
        requests.push_back({format, scale});
        return ExportService::Output{folder / source.filename(), {}};
    };
    // Replaces the fixture's editor with one composed around this controller, so the menu's
    // commands reach the stub.
    auto controller = std::make_shared<ExportController>(main, std::move(p), standardPreferences);
    auto s = makeServices();
    s.exportController = controller;
    editor = composeEditor(main, std::move(s));
    openFolder(makeFolder("shoot", 3));

    EditorChromeVisibility visibility;
    EditorModels models(*editor);
    EditorChromeBar bar(models.chrome(), models.exports(), callbacksFor(visibility));
    QMenu menu;
    bar.buildExportMenu(menu);
    std::vector<QString> titles;
    // Separators become "---" so the expected list also pins where the separator falls. No
    // top-level action may carry a shortcut.
    for (QAction* a : menu.actions()) {
        titles.push_back(a->isSeparator() ? QString("---") : a->text());
        EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
    }
    // Three format commands for the photo come first, then the Enlarge entry. After the separator
    // come the same formats for all shown photos, titled with the visible count of 3. findAction
    // also searches submenus, so PNG is absent at every depth.
    const std::vector<QString> expected = {"Export Photo — JPEG",         "Export Photo — HEIC",
                                           "Export Photo — 16-bit TIFF",  "Enlarge Photo",
                                           "---",                         "Export All Shown (3) — JPEG",
                                           "Export All Shown (3) — HEIC", "Export All Shown (3) — 16-bit TIFF"};
    EXPECT_EQ(titles, expected);
    EXPECT_EQ(findAction(menu, "PNG"), nullptr);

    // Builds each menu fresh and finds the enlarge items inside their submenu. It waits for the
    // batch thread and settles after each trigger, so each request is recorded before the next
    // starts. The expected scales are 2, 4 and 2, and the plain HEIC command has none.
    for (const char* title : {"JPEG @ 2×", "JPEG @ 4×", "16-bit TIFF @ 2×", "Export Photo — HEIC"}) {
        QMenu fresh;
        bar.buildExportMenu(fresh);
        QAction* a = findAction(fresh, QString::fromUtf8(title));
        ASSERT_NE(a, nullptr) << title;
        EXPECT_TRUE(a->isEnabled()) << title;
        a->trigger();
        controller->waitForBatchThread();
        settle();
    }
    const std::vector<Request> made = {
        {ExportFormat::jpeg, 2}, {ExportFormat::jpeg, 4}, {ExportFormat::tiff16, 2}, {ExportFormat::heic, std::nullopt}};
    EXPECT_EQ(requests, made);
}

// On an edited photo with others selected the application's clipboard offers copying
// (pasting waits for a copied look) and the sync item opens the sheet; the simple
// surface is offered and shown first.
TEST_F(ChromeEditorTest, TheLookItemsFollowTheEditedPhotoAndTheSelection) {
    // The contrast edit makes the recipe non-identity so copying is enabled. Selecting all three
    // shown photos leaves two others to sync to. Nothing has been copied, so paste stays disabled.
    openFolder(makeFolder("shoot", 3));
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.4; });
    editor->selectAllShown();
    EditorChromeVisibility visibility;
    auto callbacks = callbacksFor(visibility);
    int sheets = 0;
    // Counts sheet openings, so the test can see that the sync item opens its sheet rather than
    // syncing at once.
    callbacks.onShowSync = [&sheets] { ++sheets; };
    EditorModels models(*editor);
    EditorChromeBar bar(models.chrome(), models.exports(), callbacks);
    QMenu menu;
    bar.buildOverflowMenu(menu);
    for (const auto& [title, on] : {std::pair{"Copy Settings", true}, std::pair{"Paste Settings", false}}) {
        QAction* a = findAction(menu, QString::fromUtf8(title));
        ASSERT_NE(a, nullptr) << title;
        EXPECT_EQ(a->isEnabled(), on) << title;
    }
    // Searches one submenu level by prefix, because the full title carries the count and an
    // ellipsis.
    QAction* sync = nullptr;
    for (QAction* a : menu.actions())
        if (QMenu* sub = a->menu())
            for (QAction* inner : sub->actions())
                if (inner->text().startsWith("Sync Settings")) sync = inner;
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->text(), QString::fromUtf8("Sync Settings to Selection (2)\u2026"));
    ASSERT_TRUE(sync->isEnabled());
    sync->trigger();
    EXPECT_EQ(sheets, 1);
    // Simple is checked. editingModeEntries checks Simple only for the quickFinish surface.
    QAction* simple = findAction(menu, "Simple");
    ASSERT_NE(simple, nullptr);
    EXPECT_TRUE(simple->isEnabled());
    EXPECT_TRUE(simple->isChecked());
    QAction* advanced = findAction(menu, "Advanced");
    ASSERT_NE(advanced, nullptr);
    EXPECT_TRUE(advanced->isEnabled());
    EXPECT_FALSE(advanced->isChecked());
    // Enabled because the photo carries an edit; an identity recipe would disable it.
    QAction* save = findAction(menu, QString::fromUtf8("Save Current as Preset…"));
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isEnabled());
}

// Menu icons are drawn in the menu's own text colour, so they read on its background
// in a light palette and in a dark one, and on the highlight under the pointer.
TEST_F(ChromeEditorTest, MenuIconsReadOnTheMenusBackground) {
    // The two palettes share the highlight colours and differ in window and text colours. Each
    // palette is set on a fresh menu before it is built. Icons drawn in the normal mode must reach
    // 4.5:1 against the window colour, and active-mode icons 3:1 against the highlight. Actions
    // without icons are skipped, but at least five must have one.
    openFolder(makeFolder("shoot", 1));
    EditorChromeVisibility visibility;
    EditorModels models(*editor);
    EditorChromeBar bar(models.chrome(), models.exports(), callbacksFor(visibility));
    QPalette light;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    light.setColor(QPalette::WindowText, Qt::black);
    light.setColor(QPalette::Highlight, QColor(48, 140, 198));
    light.setColor(QPalette::HighlightedText, Qt::white);
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    for (const QPalette& palette : {light, dark}) {
        QMenu menu;
        menu.setPalette(palette);
        bar.buildOverflowMenu(menu);
        int icons = 0;
        for (QAction* a : menu.actions()) {
            if (a->icon().isNull()) continue;
            ++icons;
            SCOPED_TRACE(a->text().toStdString());
            EXPECT_GE(contrast(drawnColour(a->icon(), QIcon::Normal), palette.color(QPalette::Window)), 4.5);
            EXPECT_GE(contrast(drawnColour(a->icon(), QIcon::Active), palette.color(QPalette::Highlight)), 3.0);
        }
        EXPECT_GE(icons, 5); // folder, info, editing mode, settings, presets, reset, cancel export
    }
}

// The bar's own texts come from the translation table, as every other text does.
TEST_F(ChromeEditorTest, ChromeBarTextsAreLookedUpInTheStringTable) {
    // Marks every looked-up text with a trailing "!", keyed by its English text. The table is
    // cleared right after construction, so the marked tooltip and accessible name must have been
    // set while the bar was built.
    struct Marking final : StringTable {
        std::optional<std::string> lookup(std::string_view key) const override { return std::string(key) + "!"; }
    };
    L10n::setStringTable(std::make_shared<Marking>());
    EditorChromeVisibility visibility;
    EditorModels models(*editor);
    EditorChromeBar bar(models.chrome(), models.exports(), callbacksFor(visibility));
    L10n::setStringTable(nullptr);
    EXPECT_EQ(bar.previousButton()->toolTip(), "Previous photo!");
    EXPECT_EQ(bar.nextButton()->accessibleName(), "Next photo!");
}

// IMG_1 gets a reject rating. Selecting it and then hiding rejects leaves one photo visible and
// the selected one filtered out. The library's label is empty, so the bar shows the dash, and one
// visible photo disables next.
TEST_F(ChromeEditorTest, ReadoutIsADashWhenTheSelectionIsFilteredOut) {
    const auto folder = makeFolder("shoot", 2);
    dir.write("shoot/IMG_1.xmp", xmpWithRating(-1));
    openFolder(folder);
    editor->select(std::int64_t(0));
    editor->setHideRejects(true);
    settle();
    EditorChromeVisibility visibility;
    EditorModels models(*editor);
    EditorChromeBar bar(models.chrome(), models.exports(), callbacksFor(visibility));
    ASSERT_EQ(editor->sessionLibrary().visibleImages().size(), 1u);
    ASSERT_TRUE(editor->sessionLibrary().positionLabel().empty()) << editor->sessionLibrary().positionLabel();
    EXPECT_EQ(bar.positionText(), "\u2014");
    EXPECT_FALSE(bar.nextButton()->isEnabled());
}

TEST_F(ChromeEditorTest, ResetWithoutMasksNeedsNoPromptAndIsUndoable) {
    // The photo has contrast but no masks or retouches, so resetConfirmationDetail has nothing to
    // say and the reset must run without calling the prompt. It still returns contrast to 0, and
    // one undo brings back 0.4.
    ChromeModel chrome(*editor);
    openFolder(makeFolder("shoot", 1));
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.4; });
    advance(2); // a separate undo step
    int asked = 0;
    // EditorPrompts takes two callbacks. The first confirms a reset given the detail text; the
    // second asks for a preset name and returns an optional answer. Each test fills only the one
    // it uses.
    EditorPrompts prompts(chrome, {[&](const std::string&) { return ++asked, true; }, {}});
    prompts.confirmResetIfNeeded();
    EXPECT_EQ(asked, 0);
    EXPECT_DOUBLE_EQ(editor->session().recipe().global.contrast, 0.0);
    editor->session().undo();
    EXPECT_DOUBLE_EQ(editor->session().recipe().global.contrast, 0.4);
}

TEST_F(ChromeEditorTest, ResetAnsweredAfterThePhotoChangedDoesNothing) {
    // Photo 1 gets one retouch. Photo 2 gets a contrast change and one retouch, and is left
    // selected. The prompt sees "1 retouch…" for photo 2 but selects photo 1 before confirming.
    // The reset must then land on neither photo.
    ChromeModel chrome(*editor);
    const auto folder = makeFolder("shoot", 2);
    openFolder(folder);
    editor->session().updateRecipe([](EditRecipe& r) {
        r.spots.push_back(SpotEdit("s", {0.2, 0.2}, 0.05, {0.4, 0.4}, SpotMode::heal));
    });
    editor->select(std::int64_t(1));
    editor->session().updateRecipe([](EditRecipe& r) {
        r.global.contrast = 0.3;
        r.spots.push_back(SpotEdit("t", {0.2, 0.2}, 0.05, {0.4, 0.4}, SpotMode::heal));
    });
    // While the prompt is up, a hand-off selects the other photo.
    std::string shown;
    EditorPrompts prompts(chrome, {[&](const std::string& detail) {
                                        shown = detail;
                                        editor->select(std::int64_t(0));
                                        return true;
                                    },
                                    {}});
    prompts.confirmResetIfNeeded();
    EXPECT_EQ(shown, "1 retouch and all other adjustments will be discarded.");
    // Photo 1 is now mounted and keeps its retouch.
    EXPECT_EQ(editor->session().recipe().spots.size(), 1u); // photo 1 untouched
    editor->select(std::int64_t(1));
    // Photo 2 keeps its contrast, so the confirmed reset was dropped.
    EXPECT_DOUBLE_EQ(editor->session().recipe().global.contrast, 0.3); // photo 2 untouched

    // An edit of the same photo during the prompt also cancels the reset.
    EditorPrompts editing(chrome, {[&](const std::string&) {
                                       editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.5; });
                                       return true;
                                   },
                                   {}});
    editing.confirmResetIfNeeded();
    // The prompt's own edit survives; an applied reset would have set contrast to 0.
    EXPECT_DOUBLE_EQ(editor->session().recipe().global.contrast, 0.5);

    // Unchanged, a confirmed reset applies; a cancelled one does not.
    EditorPrompts cancel(chrome, {[](const std::string&) { return false; }, {}});
    cancel.confirmResetIfNeeded();
    // The cancelled prompt leaves photo 2's retouch in place.
    EXPECT_EQ(editor->session().recipe().spots.size(), 1u);
    EditorPrompts confirm(chrome, {[](const std::string&) { return true; }, {}});
    confirm.confirmResetIfNeeded();
    EXPECT_TRUE(editor->session().recipe().spots.empty());
}

TEST_F(ChromeEditorTest, SavePresetNamesAndTheChangedPhoto) {
    // Blank, whitespace-only and cancelled answers save nothing. "  Warm  " reaches the library
    // untrimmed. When the prompt selects another photo before answering, the save is dropped, so
    // the recorder still holds one name.
    ChromeModel chrome(*editor);
    openFolder(makeFolder("shoot", 2));
    std::optional<std::string> answer;
    std::function<void()> during;
    EditorPrompts prompts(chrome, {{}, [&] {
                                        if (during) during();
                                        return answer;
                                    }});
    answer = "   ";
    prompts.promptSavePreset();
    answer = "";
    prompts.promptSavePreset();
    answer.reset(); // Cancel
    prompts.promptSavePreset();
    EXPECT_TRUE(presets->saved.empty());
    answer = "  Warm  ";
    prompts.promptSavePreset();
    EXPECT_EQ(presets->saved, std::vector<std::string>{"  Warm  "}); // trimming is the library's
    // Runs inside the prompt callback, after the prompt opens and before the answer returns.
    during = [&] { editor->select(std::int64_t(1)); };
    answer = "Other";
    prompts.promptSavePreset();
    EXPECT_EQ(presets->saved.size(), 1u);
}

// The chrome's model: what it reads follows the library and the mounted photo, and
// each command reaches the editor.
TEST_F(ChromeEditorTest, ChromeModelReadsTheLibraryAndSendsTheBarsCommands) {
    // IMG_2 gets a rating the model counts as a keeper and IMG_3 one it counts as a reject. With
    // rejects hidden from the start, two photos show and the first reads "1 / 2". The keeper and
    // reject counts cover the whole folder, hidden photos included.
    const auto folder = makeFolder("shoot", 3);
    dir.write("shoot/IMG_2.xmp", xmpWithRating(3));
    dir.write("shoot/IMG_3.xmp", xmpWithRating(-1));
    openFolder(folder);
    ChromeModel chrome(*editor);
    ExportModel exports(*editor);
    // Rejects start hidden.
    ASSERT_TRUE(chrome.hideRejects());
    EXPECT_FALSE(chrome.keepersOnly());
    EXPECT_EQ(chrome.visibleCount(), 2u);
    EXPECT_EQ(chrome.positionLabel(), "1 / 2");
    EXPECT_EQ(chrome.keeperCount(), 1);
    EXPECT_EQ(chrome.rejectCount(), 1);
    EXPECT_EQ(chrome.selectedURL(), photo(folder, 1));
    EXPECT_TRUE(chrome.selectedImageIsEditable());
    EXPECT_TRUE(exports.canExport(ExportScope::selected));
    EXPECT_TRUE(exports.canExport(ExportScope::allShown));

    chrome.selectNext();
    EXPECT_EQ(chrome.positionLabel(), "2 / 2");
    chrome.selectPrevious();
    EXPECT_EQ(chrome.selectedURL(), photo(folder, 1));
    // Showing rejects brings back all three photos; keepers-only then leaves just IMG_2. Each
    // filter change is settled before the count is read.
    chrome.setHideRejects(false);
    settle();
    EXPECT_FALSE(chrome.hideRejects());
    EXPECT_EQ(chrome.visibleCount(), 3u);
    chrome.setKeepersOnly(true);
    settle();
    EXPECT_TRUE(chrome.keepersOnly());
    EXPECT_EQ(chrome.visibleCount(), 1u);
    chrome.setKeepersOnly(false);
    settle();
    EXPECT_EQ(chrome.visibleCount(), 3u);
    // Selecting the first photo and command-clicking the second makes a selection of two. That
    // leaves one sync target besides the mounted photo. Once the multi-selection is cleared the
    // second photo stays selected.
    editor->select(std::int64_t(0));
    settle();
    editor->commandClick(photo(folder, 2));
    settle();
    EXPECT_EQ(chrome.effectiveSelectionCount(), 2u);
    EXPECT_EQ(chrome.syncTargetCount(), 1u);
    EXPECT_FALSE(chrome.syncing());
    editor->clearMultiSelection();
    settle();
    ASSERT_EQ(chrome.selectedURL(), photo(folder, 2)) << "a command click opens the photo";

    // The look clipboard, through the model alone.
    editor->session().updateRecipe([](EditRecipe& r) { r.global.exposureEV = 0.5; });
    EXPECT_FALSE(chrome.recipe().isIdentity());
    EXPECT_FALSE(chrome.hasCopiedLook());
    chrome.copyLook();
    EXPECT_TRUE(chrome.hasCopiedLook());
    chrome.selectNext();
    settle();
    ASSERT_EQ(chrome.selectedURL(), photo(folder, 3));
    EXPECT_TRUE(chrome.recipe().isIdentity());
    chrome.pasteLook();
    EXPECT_EQ(chrome.recipe().global.exposureEV, 0.5);

    // The surface, presets and reset.
    chrome.setEditorSurface(EditorSurface::detailed);
    EXPECT_EQ(chrome.editorSurface(), EditorSurface::detailed);
    chrome.setEditorSurface(EditorSurface::quickFinish);
    EXPECT_EQ(editor->quickFinishService().editorSurface(), EditorSurface::quickFinish);
    chrome.saveCurrentAsPreset("Warm");
    EXPECT_EQ(presets->saved, std::vector<std::string>{"Warm"});
    chrome.resetRecipe();
    EXPECT_TRUE(chrome.recipe().isIdentity());
    chrome.closeFolder();
    settle();
    EXPECT_FALSE(chrome.selectedURL());
    EXPECT_EQ(chrome.visibleCount(), 0u);
    EXPECT_FALSE(exports.canExport(ExportScope::selected));
    EXPECT_FALSE(exports.canExport(ExportScope::allShown));
}

// A prompt's target moves with an edit of the photo and with another photo, and with
// nothing else.
TEST_F(ChromeEditorTest, ChromeModelsEditTargetMovesWithAnEditOrAnotherPhoto) {
    // editTarget pairs the selected and mounted photo with a revision. Toggling the histogram
    // leaves it equal. An edit raises the revision and keeps the photo. Selecting another photo
    // moves both URLs.
    const auto folder = makeFolder("shoot", 2);
    openFolder(folder);
    ChromeModel chrome(*editor);
    const auto first = chrome.editTarget();
    EXPECT_EQ(first.selected, photo(folder, 1));
    EXPECT_EQ(first.mounted, photo(folder, 1));
    editor->setShowHistogram(true);
    EXPECT_EQ(chrome.editTarget(), first);
    editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast = 0.2; });
    const auto edited = chrome.editTarget();
    EXPECT_NE(edited, first);
    EXPECT_EQ(edited.selected, first.selected);
    EXPECT_GT(edited.revision, first.revision);
    editor->select(std::int64_t(1));
    settle();
    EXPECT_EQ(chrome.editTarget().selected, photo(folder, 2));
    EXPECT_EQ(chrome.editTarget().mounted, photo(folder, 2));
}

// The model says `changed` for what the bar shows and stays quiet for the rest.
TEST_F(ChromeEditorTest, ChromeModelSaysChangedForWhatTheBarShows) {
    // Rows run in sequence on one editor, each starting from the state the previous row left. The
    // toggles flip the current value, so each row always changes something. Only another photo, an
    // edit and a filter that hides photos must emit changed; the histogram and before-view toggles
    // must not.
    const auto folder = makeFolder("shoot", 3);
    openFolder(folder);
    ChromeModel chrome(*editor);
    int changes = 0;
    QObject::connect(&chrome, &ChromeModel::changed, [&changes] { ++changes; });
    struct Row {
        const char* name;
        std::function<void()> act;
        bool changes;
    };
    const std::vector<Row> rows = {
        {"another photo", [&] { editor->selectNext(); }, true},
        {"an edit", [&] { editor->session().updateRecipe([](EditRecipe& r) { r.global.contrast += 0.1; }); }, true},
        {"the histogram", [&] { editor->setShowHistogram(!editor->showHistogram()); }, false},
        {"the before view", [&] { editor->setShowBefore(!editor->showBefore()); }, false},
        {"a filter that hides photos", [&] { editor->setKeepersOnly(!editor->sessionLibrary().keepersOnly()); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Settles before zeroing the count so that queued work from the previous row is not
        // counted against this one.
        settle();
        changes = 0;
        row.act();
        settle();
        EXPECT_EQ(changes > 0, row.changes);
    }
}

// The name field has a row of its own above Save and Cancel, and neither button is
// covered; Save hands back the typed name untrimmed, Cancel nothing.
TEST(SavePresetPrompt, FieldAndButtonsEachHaveTheirOwnRow) {
    // The field has a fixed 220×24 size. Each button must lie below the field without overlapping
    // it and sit inside the dialog. childAt at the button's centre must return the button itself,
    // so nothing covers it. Save accepts and leaves the typed text as entered, spaces included;
    // Cancel rejects.
    qtApplication<QApplication>();
    SavePresetDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Maps a child widget's rectangle into dialog coordinates so that widgets with different
    // parents can be compared.
    const auto area = [&](QWidget* w) { return QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size()); };
    QLineEdit* field = dialog.nameField();
    ASSERT_TRUE(field->isVisible());
    EXPECT_EQ(field->size(), QSize(220, 24));
    EXPECT_EQ(field->placeholderText(), "e.g. Cheetah Pop");
    for (QPushButton* b : {dialog.saveButton(), dialog.cancelButton()}) {
        SCOPED_TRACE(b->text().toStdString());
        ASSERT_TRUE(b->isVisible());
        EXPECT_FALSE(area(b).intersects(area(field)));
        EXPECT_GE(area(b).top(), area(field).bottom());
        EXPECT_TRUE(dialog.rect().contains(area(b)));
        EXPECT_EQ(dialog.childAt(area(b).center()), b);
    }
    EXPECT_EQ(dialog.saveButton()->text(), "Save");
    EXPECT_EQ(dialog.cancelButton()->text(), "Cancel");
    QTest::keyClicks(field, "  Warm ");
    dialog.saveButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.nameField()->text(), "  Warm ");

    SavePresetDialog other;
    other.show();
    other.cancelButton()->click();
    EXPECT_EQ(other.result(), QDialog::Rejected);
}

// --- file information ----------------------------------------------------------

RAWPipeline::ImageInfo readNow(const std::filesystem::path& url) { return RAWPipeline::imageInfo(url); }

// Keeps only the row labels, so a test can check which rows appear and in what order.
std::vector<std::string> labels(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.first);
    return out;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void tagCamera(const std::filesystem::path& file) {
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Image.Model"] = "Canon EOS R5";
    exif["Exif.Photo.LensModel"] = "RF24-105mm F4 L IS USM";
    exif["Exif.Photo.ISOSpeedRatings"] = std::uint16_t(400);
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(50, 1);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:30:00";
    image->writeMetadata();
}
#pragma GCC diagnostic pop

// A plain scan: 8-bit RGB, no camera tags.
void writeGreyTiff(const std::filesystem::path& file, int width, int height) {
    // Writes one strip holding every row, each byte 128. ASSERT_NE in this void helper returns
    // early if the file cannot be opened.
    TIFF* t = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    std::vector<std::uint8_t> row(std::size_t(width) * 3, 128);
    // The same buffer is written for every scanline, since all rows are identical.
    for (int y = 0; y < height; ++y) TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
    TIFFClose(t);
}

// The tagged JPEG yields nine rows in a fixed order. Row 2 is the ISO, row 3 the shutter and row 6
// the pixel size, width before height. The untagged TIFF yields only Pixels and File. A missing
// file yields no rows at all.
TEST(ImageInfoRows, TaggedJpegUntaggedTiffAndMissingFile) {
    TempDir dir;
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    const auto jpeg = dir / "tagged.jpg";
    ASSERT_TRUE(picture.save(QString::fromStdString(jpeg.string()), "JPEG"));
    tagCamera(jpeg);
    const auto rows = imageInfoRows(readNow(jpeg));
    EXPECT_EQ(labels(rows), (std::vector<std::string>{"Camera", "Lens", "ISO", "Shutter", "Aperture", "Focal", "Pixels",
                                                      "File", "Date"}));
    EXPECT_EQ(rows[2].second, "ISO 400");
    EXPECT_EQ(rows[3].second, "1/250 s");
    EXPECT_EQ(rows[6].second, "64 \u00d7 48");

    const auto tiff = dir / "scan.tiff";
    writeGreyTiff(tiff, 40, 30);
    EXPECT_EQ(labels(imageInfoRows(readNow(tiff))), (std::vector<std::string>{"Pixels", "File"}));

    EXPECT_TRUE(imageInfoRows(readNow(dir / "gone.jpg")).empty());
}

TEST(ImageInfoPopoverTest, ReadsOffTheMainThreadAndDropsASupersededRead) {
    // Both queues run only when told, so the test decides when reads and deliveries happen.
    // Setting a second URL before anything runs leaves two reads queued. After both run and both
    // results are delivered, only b's result must be shown, and loading ends.
    qtApplication<QApplication>();
    ManualMainQueue main;
    auto queue = std::make_shared<ManualSerialQueue>("test.info");
    auto read = [](const std::filesystem::path& url) {
        RAWPipeline::ImageInfo info;
        info.fileName = url.filename().string();
        info.path = url.string();
        info.camera = "camera of " + info.fileName;
        return info;
    };
    ImageInfoPopover popover(main, queue, read);
    popover.setURL("/photos/a.jpg");
    EXPECT_TRUE(popover.isLoading());
    EXPECT_FALSE(popover.info());
    popover.setURL("/photos/b.jpg");
    // Both reads finish; a's result arrives first and is for a photo left behind.
    queue->runAll();
    main.runReady();
    ASSERT_TRUE(popover.info());
    EXPECT_EQ(popover.info()->fileName, "b.jpg");
    EXPECT_EQ(popover.shownRows().front().second, "camera of b.jpg");
    EXPECT_FALSE(popover.isLoading());

    // A read still running when the popover goes does nothing.
    auto later = std::make_unique<ImageInfoPopover>(main, queue, read);
    later->setURL("/photos/c.jpg");
    later.reset();
    queue->runAll();
    main.runReady();
}

} // namespace
} // namespace vesk::test
