#pragma once
// One action per export format for one scope (the selection, or every shown photo),
// titled from the format catalog and turned off by its rule. The actions follow the
// export model: titles and enablement are computed again whenever the selection, the shown
// photos, the decode failures, the editability or the running batch change, and when
// a menu holding them is about to show. Choosing one asks the export controller for
// that scope and format, with no enlargement and no method.
//
// `shortcut` goes on the JPEG action only. Give it to one action of a window alone:
// two actions with one shortcut make the toolkit call it ambiguous and run neither.

#include <array>

#include <QKeySequence>
#include <QObject>

#include "App/Export/PhotoExportFormatCatalog.h"

class QAction;
class QMenu;

namespace vesk {

class ExportModel;

class PhotoExportFormatCommands final : public QObject {
    Q_OBJECT
public:
    PhotoExportFormatCommands(ExportModel& model, ExportScope scope, QKeySequence shortcutOnJPEG = {},
                              QObject* parent = nullptr);

    // Appends the three actions to `menu` and refreshes them each time it opens.
    void addTo(QMenu& menu);
    const std::array<QAction*, 3>& actions() const { return actions_; }
    ExportScope scope() const { return scope_; }
    void refresh();

private:
    ExportModel& model_;
    const ExportScope scope_;
    std::array<QAction*, 3> actions_{};
};

} // namespace vesk
