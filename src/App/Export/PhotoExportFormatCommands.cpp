/*
 * Makes one action per catalog format for one scope, each asking the model to export that scope in
 * its format, and keeps their titles and enablement current. refresh is the only place state is
 * read; it runs at construction, on the model's target and export-state signals, and whenever a
 * menu holding the actions is about to show.
 */
#include "App/Export/PhotoExportFormatCommands.h"

#include <QAction>
#include <QMenu>

#include "Editor/Models/ExportModel.h"

namespace vesk {

PhotoExportFormatCommands::PhotoExportFormatCommands(ExportModel& model, ExportScope scope, QKeySequence shortcutOnJPEG,
                                                     QObject* parent)
    : QObject(parent), model_(model), scope_(scope) {
    const auto& items = PhotoExportFormatCatalog::items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* action = new QAction(this);
        const ExportFormat format = items[i].format;
        // An empty sequence leaves every action without a shortcut; the other formats never get
        // one.
        if (format == ExportFormat::jpeg && !shortcutOnJPEG.isEmpty()) action->setShortcut(shortcutOnJPEG);
        // The format is captured by value per action, so each action keeps its own.
        connect(action, &QAction::triggered, this, [this, format] { model_.requestExport(scope_, format); });
        actions_[i] = action;
    }
    connect(&model_, &ExportModel::targetsChanged, this, &PhotoExportFormatCommands::refresh);
    connect(&model_, &ExportModel::exportStateChanged, this, &PhotoExportFormatCommands::refresh);
    refresh();
}

void PhotoExportFormatCommands::addTo(QMenu& menu) {
    for (QAction* action : actions_) menu.addAction(action);
    // UniqueConnection keeps a second addTo with the same menu from refreshing twice per opening.
    connect(&menu, &QMenu::aboutToShow, this, &PhotoExportFormatCommands::refresh, Qt::UniqueConnection);
}

void PhotoExportFormatCommands::refresh() {
    const auto reading = ExportCommandReading::read(model_, scope_);
    // One enablement for all three: the rule looks at the scope's targets, never at the format.
    const bool enabled = !exportCommandDisabled(reading);
    const auto count = static_cast<long long>(reading.targets.size());
    const auto& items = PhotoExportFormatCatalog::items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A title is shown as written: "&" marks no mnemonic here.
        actions_[i]->setText(QString::fromStdString(items[i].title(scope_, count)).replace('&', "&&"));
        actions_[i]->setEnabled(enabled);
    }
}

} // namespace vesk
