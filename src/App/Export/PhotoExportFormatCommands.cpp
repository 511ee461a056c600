#include "App/Export/PhotoExportFormatCommands.h"

#include <QAction>
#include <QMenu>

#include "Editor/State/EditorState.h"

namespace vesk {

PhotoExportFormatCommands::PhotoExportFormatCommands(EditorState& state, ExportScope scope, QKeySequence shortcutOnJPEG,
                                                     QObject* parent)
    : QObject(parent), state_(state), scope_(scope) {
    const auto& items = PhotoExportFormatCatalog::items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* action = new QAction(this);
        const ExportFormat format = items[i].format;
        if (format == ExportFormat::jpeg && !shortcutOnJPEG.isEmpty()) action->setShortcut(shortcutOnJPEG);
        connect(action, &QAction::triggered, this, [this, format] { state_.requestExport(scope_, format); });
        actions_[i] = action;
    }
    for (auto signal : {&EditorState::selectionChanged, &EditorState::visibleImagesChanged,
                        &EditorState::imagesChanged, &EditorState::decodeFailedURLsChanged,
                        &EditorState::decodeStateChanged, &EditorState::baseChanged, &EditorState::exportStateChanged})
        connect(&state_, signal, this, &PhotoExportFormatCommands::refresh);
    refresh();
}

void PhotoExportFormatCommands::addTo(QMenu& menu) {
    for (QAction* action : actions_) menu.addAction(action);
    connect(&menu, &QMenu::aboutToShow, this, &PhotoExportFormatCommands::refresh, Qt::UniqueConnection);
}

void PhotoExportFormatCommands::refresh() {
    const auto reading = ExportCommandReading::read(state_, scope_);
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
