/*
 * Builds the capsule toolbar over the photo editor. From left to right it holds a filmstrip
 * toggle, previous/position/next navigation, export and overflow menu buttons, and an inspector
 * toggle, with dividers between the groups. The constructor connects each button. `refresh`, run
 * once at the end of the constructor and again on every `ChromeModel::changed`, syncs the checked
 * states, tooltips, enablement and position text. Both menus are emptied and rebuilt on every
 * `aboutToShow` from menu models read out of the chrome and export models. Rail visibility, key
 * chords and other host actions come through `Callbacks`; `visibility` and `setVisibility` are
 * called without checks, so both must be set.
 */
#include "App/EditorView/EditorChromeBar.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include "App/Design/Chrome.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/EditorView/EditorChromeMenus.h"
#include "App/EditorView/ImageInfoPopover.h"
#include "App/Library/ChromePanel.h"
#include "App/Export/PhotoExportFormatCommands.h"
#include "Editor/Models/ChromeModel.h"
#include "Editor/Models/ExportModel.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

// The default translation context for every toolbar string.
const char* kToolbar = "Compact editor toolbar";

// Translates through `L10n::tr` and converts the result to QString.
QString ltr(const char* text, const char* comment = kToolbar) {
    return QString::fromStdString(L10n::tr(text, comment));
}

// The icon is tinted once, with the icon tone as not active. The style sheet gives the checked and
// hover backgrounds and hides the menu arrow of the popup buttons.
QToolButton* iconButton(std::string_view symbol, QWidget* parent) {
    auto* b = new ChromeToolButton(parent);
    b->setAutoRaise(true);
    b->setIcon(symbolIcon(symbol, chromeToneColor(ChromeTone::icon, false)));
    b->setIconSize(QSize(16, 16));
    b->setFocusPolicy(Qt::TabFocus);
    b->setStyleSheet("QToolButton { border: none; padding: 3px; border-radius: 6px; background: transparent; }"
                     "QToolButton:checked { background: rgba(255,255,255,40); }"
                     "QToolButton:hover { background: rgba(255,255,255,24); }"
                     "QToolButton::menu-indicator { image: none; width: 0; }");
    return b;
}

// Empties a menu that is filled anew each time it opens. clear() leaves the submenus
// made by addMenu() behind as children, so they go too (later: the last one opened
// may still be closing).
void clearMenu(QMenu& menu) {
    // Only submenus whose parent is this menu are deleted; the plain actions are deleted by
    // `clear()`.
    for (QAction* action : menu.actions())
        if (QMenu* sub = action->menu(); sub && sub->parent() == &menu) sub->deleteLater();
    menu.clear();
}

// A 1×14 point hairline. `setAutoFillBackground` is needed for the palette's Window colour to be
// painted at all.
QWidget* divider(QWidget* parent) {
    auto* d = new QFrame(parent);
    d->setFixedSize(1, 14);
    d->setAutoFillBackground(true);
    QPalette p = d->palette();
    p.setColor(QPalette::Window, chromeToneColor(ChromeTone::hairline, false));
    d->setPalette(p);
    return d;
}

} // namespace

// Picks the hide text while the rail shows and the show text otherwise. A non-empty chord is added
// after a middle dot in portable form, for example "Hide filmstrip · Ctrl+F"; an empty chord
// leaves the text alone.
std::string EditorChromeBar::railHelp(bool showing, const std::string& hide, const std::string& show,
                                      const QKeySequence& chord) {
    const std::string& text = showing ? hide : show;
    if (chord.isEmpty()) return text;
    return text + " \u00b7 " + chord.toString(QKeySequence::PortableText).toStdString();
}

EditorChromeBar::EditorChromeBar(ChromeModel& chrome, ExportModel& exports, Callbacks callbacks, QWidget* parent)
    : ChromePanel(ChromeSurfaceShape::capsule, parent), chrome_(chrome), exports_(exports), callbacks_(std::move(callbacks)) {
    // A missing chord callback is replaced with one that returns an empty sequence, so `refresh`
    // can call it without a check.
    if (!callbacks_.chord) callbacks_.chord = [](RailCommand) { return QKeySequence(); };
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(6);

    filmstripToggle_ = iconButton("sidebar.left", this);
    filmstripToggle_->setCheckable(true);
    filmstripToggle_->setAccessibleName(ltr("Filmstrip"));
    // Flips only the filmstrip field of the current visibility; the button's checked state is set
    // again from visibility in `refresh`.
    connect(filmstripToggle_, &QToolButton::clicked, this, [this] {
        auto v = callbacks_.visibility();
        v.showsFilmstrip = !v.showsFilmstrip;
        callbacks_.setVisibility(v);
    });
    previous_ = iconButton("chevron.left", this);
    previous_->setToolTip(ltr("Previous photo"));
    previous_->setAccessibleName(ltr("Previous photo"));
    connect(previous_, &QToolButton::clicked, this, [this] { chrome_.selectPrevious(); });
    position_ = new QLabel(this);
    QFont mono("monospace");
    mono.setPointSizeF(8.5);
    mono.setWeight(QFont::DemiBold);
    position_->setFont(mono);
    position_->setMinimumWidth(36);
    position_->setAlignment(Qt::AlignCenter);
    QPalette pp = position_->palette();
    pp.setColor(QPalette::WindowText, Theme::white(0.9));
    position_->setPalette(pp);
    position_->setAccessibleName(ltr("Photo position"));
    next_ = iconButton("chevron.right", this);
    next_->setToolTip(ltr("Next photo"));
    next_->setAccessibleName(ltr("Next photo"));
    connect(next_, &QToolButton::clicked, this, [this] { chrome_.selectNext(); });

    export_ = iconButton("square.and.arrow.up", this);
    export_->setToolTip(ltr("Export", "Editor toolbar menu"));
    export_->setAccessibleName(ltr("Export", "Editor toolbar menu"));
    // InstantPopup opens the menu on any click instead of sending `clicked`.
    export_->setPopupMode(QToolButton::InstantPopup);
    exportMenu_ = new QMenu(export_);
    export_->setMenu(exportMenu_);
    // One command set per scope, owned by the bar and added again to the export menu each time it
    // is rebuilt.
    selectedFormats_ = new PhotoExportFormatCommands(exports_, ExportScope::selected, {}, this);
    allShownFormats_ = new PhotoExportFormatCommands(exports_, ExportScope::allShown, {}, this);
    // Rebuilt on each opening, so titles and enablement match the state at that moment.
    connect(exportMenu_, &QMenu::aboutToShow, this, [this] {
        clearMenu(*exportMenu_);
        buildExportMenu(*exportMenu_);
    });

    overflow_ = iconButton("ellipsis.circle", this);
    overflow_->setToolTip(ltr("More actions"));
    overflow_->setAccessibleName(ltr("More actions"));
    overflow_->setPopupMode(QToolButton::InstantPopup);
    overflowMenu_ = new QMenu(overflow_);
    overflow_->setMenu(overflowMenu_);
    connect(overflowMenu_, &QMenu::aboutToShow, this, [this] {
        clearMenu(*overflowMenu_);
        buildOverflowMenu(*overflowMenu_);
    });

    inspectorToggle_ = iconButton("sidebar.right", this);
    inspectorToggle_->setCheckable(true);
    inspectorToggle_->setAccessibleName(ltr("Inspector"));
    connect(inspectorToggle_, &QToolButton::clicked, this, [this] {
        auto v = callbacks_.visibility();
        v.showsInspector = !v.showsInspector;
        callbacks_.setVisibility(v);
    });

    row->addWidget(filmstripToggle_);
    row->addWidget(divider(this));
    row->addWidget(previous_);
    row->addWidget(position_);
    row->addWidget(next_);
    row->addWidget(divider(this));
    row->addWidget(export_);
    row->addWidget(overflow_);
    row->addWidget(divider(this));
    row->addWidget(inspectorToggle_);

    // The direct `refresh()` call fills the bar before the model first changes.
    connect(&chrome_, &ChromeModel::changed, this, &EditorChromeBar::refresh);
    refresh();
}

EditorChromeBar::~EditorChromeBar() = default;

// Returns what the label shows, which is the readout, not the full label.
QString EditorChromeBar::positionText() const { return position_->text(); }

void EditorChromeBar::refresh() {
    const auto v = callbacks_.visibility();
    filmstripToggle_->setChecked(v.showsFilmstrip);
    inspectorToggle_->setChecked(v.showsInspector);
    filmstripToggle_->setToolTip(QString::fromStdString(railHelp(v.showsFilmstrip, L10n::tr("Hide filmstrip", kToolbar),
                                                                 L10n::tr("Show filmstrip", kToolbar),
                                                                 callbacks_.chord(RailCommand::toggleFilmstrip))));
    inspectorToggle_->setToolTip(QString::fromStdString(railHelp(v.showsInspector, L10n::tr("Hide inspector", kToolbar),
                                                                 L10n::tr("Show inspector", kToolbar),
                                                                 callbacks_.chord(RailCommand::toggleInspector))));
    // The visible count is widened to long long to call `navigationEnabled`; both arrows share one
    // answer.
    const bool navigate = navigationEnabled(static_cast<long long>(chrome_.visibleCount()));
    previous_->setEnabled(navigate);
    next_->setEnabled(navigate);
    const std::string label = chrome_.positionLabel();
    // The label shows the short readout, while screen readers get the full position label as the
    // description.
    position_->setText(QString::fromStdString(positionReadout(label)));
    position_->setAccessibleDescription(QString::fromStdString(label));
    const auto in = ChromeMenuInputs::read(chrome_, exports_);
    // The export button follows the same menu model the export menu is built from.
    export_->setEnabled(exportMenuModel(in).menuEnabled);
}

// The menu runs: selected-photo formats, the enlarge submenu, a separator, then formats for all
// shown photos. Each command set is refreshed after it is added, so its enablement is current.
void EditorChromeBar::buildExportMenu(QMenu& menu) {
    const auto model = exportMenuModel(ChromeMenuInputs::read(chrome_, exports_));
    selectedFormats_->addTo(menu);
    selectedFormats_->refresh();
    auto* enlarge = menu.addMenu(QString::fromStdString(model.enlargeTitle));
    enlarge->setEnabled(model.enlargeEnabled);
    for (const auto& item : enlargeMenuItems())
        enlarge->addAction(QString::fromStdString(item.title), this,
                           [this, item] { exports_.requestExport(ExportScope::selected, item.format, item.scale); });
    menu.addSeparator();
    allShownFormats_->addTo(menu);
    allShownFormats_->refresh();
}

void EditorChromeBar::buildOverflowMenu(QMenu& menu) {
    // A copy, so the sync availability can be turned off locally without touching the model.
    auto in = ChromeMenuInputs::read(chrome_, exports_);
    // Syncing needs the sheet that chooses the sections; without it the item is off.
    if (!callbacks_.onShowSync) in.syncSheetAvailable = false;
    using I = ChromeMenuItem;
    // Makes sure only one separator goes before the first of the keepers and hide-rejects entries,
    // in whichever order they come.
    bool dividerBeforeFilters = false;
    for (const auto& entry : overflowMenuEntries(in)) {
        const QString title = QString::fromStdString(entry.title);
        QAction* action = nullptr;
        // Each handled case sets `action` so its enablement is applied at the end; any other item
        // adds nothing.
        switch (entry.item) {
        case I::folder:
            action = menu.addAction(menuSymbolIcon("folder", menu.palette()), title, this,
                                    [this] { chrome_.closeFolder(); });
            break;
        case I::photoInfo:
            action = menu.addAction(menuSymbolIcon("info.circle", menu.palette()), title, this, [this] { showInfo(); });
            break;
        case I::editingMode: {
            menu.addSeparator();
            auto* sub = menu.addMenu(menuSymbolIcon("wand.and.stars", menu.palette()), title);
            // A `QActionGroup` is exclusive by default, so checking one editing mode unchecks the
            // other.
            auto* group = new QActionGroup(sub);
            for (const auto& choice : editingModeEntries(in)) {
                const bool simple = choice.item == I::simpleSurface;
                QAction* a = sub->addAction(
                    menuSymbolIcon(simple ? "wand.and.stars" : "slider.horizontal.3", sub->palette()),
                    QString::fromStdString(choice.title), this, [this, simple] {
                        chrome_.setEditorSurface(simple ? EditorSurface::quickFinish : EditorSurface::detailed);
                    });
                a->setCheckable(true);
                a->setChecked(choice.checked);
                a->setEnabled(choice.enabled);
                group->addAction(a);
            }
            // The submenu's own action, so enabling the entry enables or disables the whole
            // submenu.
            action = sub->menuAction();
            menu.addSeparator();
            break;
        }
        case I::settings: {
            auto* sub = menu.addMenu(menuSymbolIcon("doc.on.doc", menu.palette()), title);
            for (const auto& s : settingsMenuEntries(in)) {
                if (s.item == I::syncSettings) sub->addSeparator();
                QAction* a = sub->addAction(QString::fromStdString(s.title));
                a->setEnabled(s.enabled);
                // The sync callback is checked again at trigger time, because it is read when the
                // action fires rather than when it is built.
                connect(a, &QAction::triggered, this, [this, item = s.item] {
                    if (item == I::copySettings) chrome_.copyLook();
                    if (item == I::pasteSettings) chrome_.pasteLook();
                    if (item == I::pasteToAllShown) chrome_.pasteLookToAllShown();
                    if (item == I::syncSettings && callbacks_.onShowSync) callbacks_.onShowSync();
                });
            }
            action = sub->menuAction();
            break;
        }
        case I::presets: {
            auto* sub = menu.addMenu(menuSymbolIcon("camera.filters", menu.palette()), title);
            for (const auto& section : presetMenuSections(chrome_.builtInPresets(), chrome_.userPresets(),
                                                          chrome_.unreadableUserPresetCount())) {
                // Section titles are disabled actions, which serve as headers that cannot be
                // chosen.
                sub->addAction(QString::fromStdString(section.title))->setEnabled(false);
                for (const Preset& preset : section.presets) {
                    // A name is shown as written: "&" marks no shortcut key here.
                    QString name = QString::fromStdString(preset.localizedTitle()).replace('&', "&&");
                    // The preset is captured by value, so it stays valid after the sections list
                    // is gone.
                    QAction* a = sub->addAction(name, this, [this, preset] { chrome_.applyPreset(preset); });
                    a->setToolTip(QString::fromStdString(preset.localizedHelp()));
                }
                if (section.note) sub->addAction(QString::fromStdString(*section.note))->setEnabled(false);
                sub->addSeparator();
            }
            // Without this, the preset help set as tooltips above is not shown in the menu.
            sub->setToolTipsVisible(true);
            for (const auto& s : presetsMenuEntries(in)) {
                // Every presets entry runs the same save callback, if one is set.
                QAction* a = sub->addAction(QString::fromStdString(s.title), this, [this] {
                    if (callbacks_.onSavePreset) callbacks_.onSavePreset();
                });
                a->setEnabled(s.enabled);
            }
            action = sub->menuAction();
            break;
        }
        case I::keepers:
        case I::hideRejects:
            if (!dividerBeforeFilters) menu.addSeparator();
            dividerBeforeFilters = true;
            action = menu.addAction(title);
            action->setCheckable(true);
            // The checked state is set before `toggled` is connected, so building the menu does
            // not call the setters.
            action->setChecked(entry.checked);
            connect(action, &QAction::toggled, this, [this, item = entry.item](bool on) {
                if (item == I::keepers)
                    chrome_.setKeepersOnly(on);
                else
                    chrome_.setHideRejects(on);
            });
            break;
        case I::reset:
            menu.addSeparator();
            action = menu.addAction(menuSymbolIcon("arrow.counterclockwise", menu.palette()), title, this, [this] {
                if (callbacks_.onReset) callbacks_.onReset();
            });
            break;
        case I::cancelExport:
            menu.addSeparator();
            action = menu.addAction(menuSymbolIcon("xmark.circle", menu.palette()), title, this,
                                    [this] { exports_.cancelExport(); });
            break;
        case I::revealExport:
            menu.addSeparator();
            action = menu.addAction(menuSymbolIcon("arrow.up.forward.app", menu.palette()), title, this, [this] {
                // Reveals only when there is a last export and a reveal callback.
                if (auto last = exports_.lastExport(); last && callbacks_.reveal) callbacks_.reveal(*last);
            });
            break;
        default:
            break;
        }
        // Applies the entry's enablement to whatever action or submenu the case built.
        if (action) action->setEnabled(entry.enabled);
    }
}

// Does nothing without a selected URL or a popover factory. The popover is made on first use and
// reused afterwards.
void EditorChromeBar::showInfo() {
    const auto url = chrome_.selectedURL();
    if (!url || !callbacks_.makeInfoPopover) return;
    if (!info_) info_ = callbacks_.makeInfoPopover(this);
    info_->setURL(*url);
    // Sized before placing, so its width is known for centring.
    info_->adjustSize();
    // Centred under the overflow button, 8 points below it, in global coordinates.
    const QPoint below =
        overflow_->mapToGlobal(QPoint(overflow_->width() / 2 - info_->width() / 2, overflow_->height() + 8));
    info_->move(below);
    info_->show();
}

} // namespace vesk
