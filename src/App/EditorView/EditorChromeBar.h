#pragma once
// The floating capsule over the top of the canvas: the two rail toggles, previous and
// next photo around the position read-out, the export menu and the overflow menu. It
// owns no state of the window: the rail visibility and the three requests (sync sheet,
// save preset, reset) belong to the editor view.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QKeySequence>

#include "App/Design/EditorChrome.h"
#include "App/Library/ChromePanel.h"

class QLabel;
class QMenu;
class QToolButton;

namespace vesk {

class ChromeModel;
class ExportModel;
class ImageInfoPopover;
class PhotoExportFormatCommands;

enum class RailCommand { toggleFilmstrip, toggleInspector };

class EditorChromeBar : public ChromePanel {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<EditorChromeVisibility()> visibility;
        std::function<void(EditorChromeVisibility)> setVisibility;
        std::function<void()> onShowSync;
        std::function<void()> onSavePreset;
        std::function<void()> onReset;
        std::function<void(const std::filesystem::path&)> reveal;
        // The chord bound to a rail command now; the tooltips name it. Without one (no
        // key runs the command yet) they name no key.
        std::function<QKeySequence(RailCommand)> chord;
        // Makes the information popover (it reads off the main thread).
        std::function<ImageInfoPopover*(QWidget* parent)> makeInfoPopover;
    };

    // "Hide filmstrip · Ctrl+Shift+L" and the like; "Hide filmstrip" without a chord.
    static std::string railHelp(bool showing, const std::string& hide, const std::string& show,
                                const QKeySequence& chord);

    EditorChromeBar(ChromeModel& chrome, ExportModel& exports, Callbacks callbacks, QWidget* parent = nullptr);
    ~EditorChromeBar() override;

    // Reads everything shown again (rail state, navigation, menus' buttons).
    void refresh();

    QToolButton* filmstripToggle() const { return filmstripToggle_; }
    QToolButton* inspectorToggle() const { return inspectorToggle_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QToolButton* exportButton() const { return export_; }
    QToolButton* overflowButton() const { return overflow_; }
    QString positionText() const;
    // Fills the overflow menu as it is now (also run each time it opens).
    void buildOverflowMenu(QMenu& menu);
    // Fills the export menu: the format commands of the selection (without the export
    // chord, which belongs to the Photo menu's copy), the enlarge submenu, a divider
    // and the format commands of all shown photos.
    void buildExportMenu(QMenu& menu);
    void showInfo();
    ImageInfoPopover* infoPopover() const { return info_; }

private:
    ChromeModel& chrome_;
    ExportModel& exports_;
    Callbacks callbacks_;
    QToolButton* filmstripToggle_ = nullptr;
    QToolButton* previous_ = nullptr;
    QLabel* position_ = nullptr;
    QToolButton* next_ = nullptr;
    QToolButton* export_ = nullptr;
    QToolButton* overflow_ = nullptr;
    QToolButton* inspectorToggle_ = nullptr;
    QMenu* overflowMenu_ = nullptr;
    QMenu* exportMenu_ = nullptr;
    PhotoExportFormatCommands* selectedFormats_ = nullptr;
    PhotoExportFormatCommands* allShownFormats_ = nullptr;
    ImageInfoPopover* info_ = nullptr;
};

} // namespace vesk
