/*
 * Fills the Photo menu's export entries. It adds two groups of format commands, one for the
 * selected photos with the catalog's export chord and one for all shown photos. It then adds three
 * entries that open the watermark panel and the quality and size windows. The object is parented
 * to the menu and owns the export model that both groups take by reference, so the model lives as
 * long as the menu.
 */
#include "App/Export/PhotoExportCommandItems.h"

#include <QAction>
#include <QMenu>

#include "App/Export/ExportOptionsWindow.h"
#include "App/Export/ExportSettingsSheets.h"
#include "Editor/Commands/EditorCommandMap.h"
#include "Editor/Models/ExportModel.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {
QString formatTr(const char* text, const char* comment) { return QString::fromStdString(L10n::tr(text, comment)); }
} // namespace

QKeySequence PhotoExportCommandItems::exportChord() {
    // Takes the first catalog-only binding for exportPhotos that has a chord; without one, the
    // shortcut is an empty sequence.
    for (const CatalogOnlyBinding& binding : EditorCommandMap::catalogOnlyBindings())
        if (binding.row == CatalogRowID::exportPhotos && !binding.chords.empty())
            return QKeySequence(QString::fromStdString(binding.chords.front().displayKeys()),
                                QKeySequence::PortableText);
    return {};
}

PhotoExportCommandItems::PhotoExportCommandItems(QMenu& menu, std::unique_ptr<ExportModel> model)
    : QObject(&menu), model_(std::move(model)) {
    // model_ is set in the initializer list before this line, which the groups' references to it
    // require.
    selected_ = new PhotoExportFormatCommands(*model_, ExportScope::selected, exportChord(), this);
    allShown_ = new PhotoExportFormatCommands(*model_, ExportScope::allShown, {}, this);
    selected_->addTo(menu);
    menu.addSeparator();
    allShown_->addTo(menu);
    menu.addSeparator();
    // Each menu lambda holds its own copy of the shared pointer, so the store stays alive for the
    // windows the lambdas open.
    const std::shared_ptr<Preferences> preferences = model_->standardPreferences();
    const char* c = "Photo menu";
    watermark_ = menu.addAction(formatTr("Watermark\u2026", c), this,
                                [preferences] { ExportWatermarkPanel::present(preferences); });
    compression_ = menu.addAction(formatTr("Export quality\u2026", c), this,
                                  [preferences] { showCompressionWindow(preferences); });
    // The ampersand is doubled so the menu shows a literal "&" instead of treating it as a
    // mnemonic marker; the translated text gets the same treatment.
    resize_ = menu.addAction(formatTr("Resize & sharpen\u2026", c).replace('&', "&&"), this,
                             [preferences] { showResizeWindow(preferences); });
}

PhotoExportCommandItems::~PhotoExportCommandItems() = default;

void PhotoExportCommandItems::showCompressionWindow(std::shared_ptr<Preferences> preferences) {
    // The sheet's dismiss action closes the window by the same id, so the sheet needs no pointer
    // to its window.
    ExportOptionsWindow::show(compressionWindowId,
                              QString::fromStdString(L10n::tr("Export quality", "Compression panel title")),
                              QSize(400, 280), [preferences] {
                                  return new ExportCompressionSettingsSheet(
                                      preferences, [] { ExportOptionsWindow::dismiss(compressionWindowId); });
                              });
}

void PhotoExportCommandItems::showResizeWindow(std::shared_ptr<Preferences> preferences) {
    ExportOptionsWindow::show(resizeWindowId, QString::fromStdString(L10n::tr("Export size", "Resize panel title")),
                              QSize(400, 260), [preferences] {
                                  // Same pattern as the quality window, under its own id and at
                                  // its own size.
                                  return new ExportResizeSettingsSheet(
                                      preferences, [] { ExportOptionsWindow::dismiss(resizeWindowId); });
                              });
}

} // namespace vesk
