// The Sync Settings sheet: its plain logic, and the dialog on a real editor over a
// folder of JPEG and DNG files.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "App/Sync/SyncSettingsSheet.h"
#include "Editor/Models/EditorModels.h"
#include "App/Sync/SyncSettingsSheetModel.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {
namespace {

using S = RecipeSyncSections;

// The row table has 16 entries whose sections together make S::all, so each section has a row;
// index 12 is the RAW exposure & WB row, the one that depends on whether the photo is RAW.
TEST(SyncSheetModel, RowsAndChoices) {
    const auto rows = syncsheet::rows();
    ASSERT_EQ(rows.size(), 16u);
    S every;
    for (const auto& row : rows) every.insert(row.section);
    EXPECT_EQ(every, S::all);
    EXPECT_EQ(rows[10].label, "Enlarge (Lanczos/Real-ESRGAN)");
    EXPECT_EQ(rows[12].label, "RAW exposure & WB");
    EXPECT_EQ(rows[12].section, S::rawParams);

    struct Case {
        bool raw;
        S all, lookOnly, start;
    };
    // Each case pairs a photo kind with the masks the sheet's buttons and starting state must
    // give; for a JPEG the start is developLook without rawParams, and rawParams is enabled only
    // when raw is true.
    const Case cases[] = {
        {true, S(0xFFFF), S(0x5CFF), S::developLook},
        {false, S(0xF7FF), S(0x54FF), S::developLook - S::rawParams},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw ? "RAW" : "JPEG");
        EXPECT_EQ(syncsheet::allSections(c.raw), c.all);
        EXPECT_EQ(syncsheet::lookOnlySections(c.raw), c.lookOnly);
        EXPECT_EQ(syncsheet::startingSections(S::developLook, c.raw), c.start);
        EXPECT_EQ(syncsheet::noSections(), S());
        EXPECT_EQ(syncsheet::isRowEnabled(S::rawParams, c.raw), c.raw);
        EXPECT_TRUE(syncsheet::isRowEnabled(S::crop, c.raw));
        // Asking to sync S::all gives back the same mask as allSections, so sections a photo
        // cannot take are also dropped at sync time.
        EXPECT_EQ(syncsheet::sectionsToSync(S::all, c.raw), c.all);
    }
    EXPECT_EQ(syncsheet::toggled(S::tone, S::crop, true), S::tone | S::crop);
    EXPECT_EQ(syncsheet::toggled(S::tone | S::crop, S::crop, false), S::tone);
    // Sync needs both a non-empty set of sections and at least one target photo: an empty set with
    // 3 targets, or tone with 0 targets, leaves it disabled.
    EXPECT_FALSE(syncsheet::isSyncEnabled(S(), 3));
    EXPECT_FALSE(syncsheet::isSyncEnabled(S::tone, 0));
    EXPECT_TRUE(syncsheet::isSyncEnabled(S::tone, 1));
    // The text says "photo" for a count of 1 and "photos" for 2.
    EXPECT_EQ(syncsheet::explanation(1), "Copy the checked develop settings from this photo to the 1 other selected "
                                         "photo. Crop & Masks stay per-frame unless ticked.");
    EXPECT_EQ(syncsheet::explanation(2), "Copy the checked develop settings from this photo to the 2 other selected "
                                         "photos. Crop & Masks stay per-frame unless ticked.");
}

class SyncSheet : public EditorFixture {
protected:
    void SetUp() override {
        qtApplication<QApplication>();
        // Two JPEGs and one DNG, so either a JPEG or a RAW photo can be the current one; the file
        // contents are stubs.
        for (const char* name : {"IMG_1.jpg", "IMG_2.DNG", "IMG_3.jpg"})
            dir.write(std::string("shoot/") + name, "stub");
        folder = dir / "shoot";
        editor = composeEditor(main, makeServices());
        openFolder(folder);
    }
    // Opens `name` with every photo selected.
    void openWithAllSelected(const char* name) {
        editor->select(folder / name);
        // Selecting all three photos leaves two targets, the selected photos other than the
        // current one, and the explanation text counts those.
        editor->selectAllShown();
        ASSERT_EQ(editor->sessionLibrary().selectedURL(), folder / name);
        ASSERT_EQ(editor->syncSettingsService().targets().size(), 2u);
    }
    // Labels of the checked rows, in the order rows() lists them.
    std::vector<std::string> ticked(const SyncSettingsSheet& sheet) const {
        std::vector<std::string> out;
        for (const auto& row : syncsheet::rows())
            if (sheet.checkBox(row.section)->isChecked()) out.push_back(row.label);
        return out;
    }
    fs::path folder;
};

TEST_F(SyncSheet, AJpegStartsWithoutTheRawRowAndSyncsWithoutIt) {
    openWithAllSelected("IMG_1.jpg");
    SyncSettingsSheet sheet(EditorModels(*editor).newSyncModel());
    EXPECT_EQ(sheet.sections(), S::developLook - S::rawParams);
    QCheckBox* raw = sheet.checkBox(S::rawParams);
    EXPECT_FALSE(raw->isChecked());
    EXPECT_FALSE(raw->isEnabled());
    // Starting from developLook would tick 12 rows; the disabled RAW row is left out, giving 11.
    EXPECT_EQ(ticked(sheet).size(), 11u);
    EXPECT_TRUE(sheet.explanationLabel()->text().contains("2 other selected photos."));

    sheet.allButton()->click();
    // All ticks 15 of the 16 rows; the RAW row stays off because it is disabled for a JPEG.
    EXPECT_EQ(ticked(sheet).size(), 15u);
    EXPECT_FALSE(raw->isChecked());
    sheet.noneButton()->click();
    EXPECT_TRUE(ticked(sheet).empty());
    // With nothing ticked the Sync button is disabled, and ticking one row enables it again.
    EXPECT_FALSE(sheet.syncButton()->isEnabled());
    sheet.checkBox(S::tone)->click();
    EXPECT_TRUE(sheet.syncButton()->isEnabled());
    sheet.lookOnlyButton()->click();
    EXPECT_EQ(sheet.sections(), S(0x54FF));

    sheet.syncButton()->click();
    // The service records the look-only set exactly as the sheet sent it.
    EXPECT_EQ(editor->syncSettingsService().lastSections(), S(0x54FF));
    EXPECT_TRUE(editor->syncSettingsService().syncing());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // syncing() is still true right after the click, so the status line is read only after settle
    // lets the sync finish.
    settle();
    EXPECT_EQ(editor->statusLine().statusMessage(), "Synced settings to 2 photos");
}

TEST_F(SyncSheet, ARawPhotoTicksTheTwelveLookRowsAndCancelStoresNothing) {
    openWithAllSelected("IMG_2.DNG");
    SyncSettingsSheet sheet(EditorModels(*editor).newSyncModel());
    EXPECT_EQ(sheet.sections(), S::developLook);
    const auto rows = ticked(sheet);
    EXPECT_EQ(rows.size(), 12u);
    // These four rows lie outside developLook, so they stay unticked until All or a click adds
    // them.
    for (const char* off : {"Crop & Straighten", "Masks", "Deblur (Deblur-Lite/Restormer)", "Spots / Heal"})
        EXPECT_EQ(std::count(rows.begin(), rows.end(), off), 0) << off;
    EXPECT_TRUE(sheet.checkBox(S::rawParams)->isEnabled());
    sheet.allButton()->click();
    EXPECT_EQ(sheet.sections(), S::all);
    sheet.cancelButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    // After Cancel, lastSections still reads developLook rather than the S::all chosen in the
    // sheet, and no sync is running.
    EXPECT_EQ(editor->syncSettingsService().lastSections(), S::developLook);
    EXPECT_FALSE(editor->syncSettingsService().syncing());
}

TEST_F(SyncSheet, OneOtherPhotoUsesTheSingularText) {
    editor->select(folder / "IMG_1.jpg");
    // A command-click adds IMG_3 to the selection, which gives one target and so the singular
    // text.
    editor->commandClick(folder / "IMG_3.jpg");
    ASSERT_EQ(editor->syncSettingsService().targets().size(), 1u);
    SyncSettingsSheet sheet(EditorModels(*editor).newSyncModel());
    EXPECT_TRUE(sheet.explanationLabel()->text().contains("1 other selected photo."));
}

} // namespace
} // namespace vesk::test
