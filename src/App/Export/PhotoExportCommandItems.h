#pragma once
// The export items of the application's Photo menu: the three formats for the
// selection (JPEG on the export chord, Ctrl+E), a divider, the three formats for every
// shown photo, a divider, then the three settings windows "Watermark…", "Export
// quality…" and "Resize & sharpen…", which are always enabled (also during a batch).

#include <memory>

#include <QObject>

#include "App/Export/PhotoExportFormatCommands.h"

class QAction;
class QMenu;

namespace vesk {

class Preferences;

class PhotoExportCommandItems final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* compressionWindowId = "compression";
    static constexpr const char* resizeWindowId = "resize";

    // Fills `menu`; the items, and the model they read, live as long as the menu.
    PhotoExportCommandItems(QMenu& menu, std::unique_ptr<ExportModel> model);
    ~PhotoExportCommandItems() override;

    // The chord of exporting the selection as JPEG, from the editor's command map.
    static QKeySequence exportChord();

    PhotoExportFormatCommands& selectedCommands() const { return *selected_; }
    PhotoExportFormatCommands& allShownCommands() const { return *allShown_; }
    QAction* watermarkAction() const { return watermark_; }
    QAction* compressionAction() const { return compression_; }
    QAction* resizeAction() const { return resize_; }

    static void showCompressionWindow(std::shared_ptr<Preferences> preferences);
    static void showResizeWindow(std::shared_ptr<Preferences> preferences);

private:
    std::unique_ptr<ExportModel> model_;
    PhotoExportFormatCommands* selected_ = nullptr;
    PhotoExportFormatCommands* allShown_ = nullptr;
    QAction* watermark_ = nullptr;
    QAction* compression_ = nullptr;
    QAction* resize_ = nullptr;
};

} // namespace vesk
