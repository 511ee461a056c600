/*
 * Puts the editor's commands into the main window's Edit and View menus as QActions keyed by
 * CommandID. It keeps each action's shortcut, enablement, sync label and check state in step with
 * the keymap, the commands model and the editor view on screen. refresh() is the one place all of
 * these are read. It runs at construction, when the keymap overrides change, when the model
 * changes, when either menu opens and on every shortcut override the application sees. A triggered
 * action goes through run(), which checks isOpen() again before acting and refreshes afterwards.
 * The current view is asked for through a function each time and never kept.
 */
#include "App/EditorView/EditorCommandMenus.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "App/Commands/ChordKeys.h"
#include "App/EditorView/EditorView.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/StudioRootView.h"
#include "Editor/Commands/KeymapResolver.h"
#include "Editor/Models/CommandsModel.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

QString ui(const char* key, const char* comment) { return QString::fromStdString(L10n::tr(key, comment)); }

QString syncLabel(const CommandsModel& commands) {
    return QString::fromStdString(L10n::trf("Sync Settings to Selection (%lld)\u2026",
                                            {static_cast<long long>(commands.syncTargetCount())}, "Edit menu"));
}

} // namespace

EditorCommandMenus::EditorCommandMenus(CommandsModel& commands, QMenu& edit, QMenu& view,
                                       std::function<EditorView*()> currentView, KeymapResolver& keymap,
                                       QObject* parent)
    : QObject(parent), commands_(commands), currentView_(std::move(currentView)), keymap_(keymap) {
    // Every added action is stored in actions_, which refresh() and action() rely on. refresh()
    // looks up syncSettings and the two toggles by id, so those must stay among the added
    // commands.
    auto add = [this](QMenu& menu, CommandID id, const QString& text, bool checkable = false) {
        QAction* action = menu.addAction(text);
        action->setCheckable(checkable);
        // The checked argument matters only for the two checkable toggles; run() ignores it for
        // the other commands.
        connect(action, &QAction::triggered, this, [this, id](bool checked) { run(id, checked); });
        actions_[id] = action;
    };
    edit.addSeparator();
    add(edit, CommandID::selectAllShown, ui("Select All Shown", "Edit menu"));
    add(edit, CommandID::deselect, ui("Deselect", "Edit menu"));
    edit.addSeparator();
    add(edit, CommandID::copyLook, ui("Copy Settings", "Edit menu"));
    add(edit, CommandID::pasteLook, ui("Paste Settings", "Edit menu"));
    add(edit, CommandID::pasteLookToAll, ui("Paste to All Shown", "Edit menu"));
    // The sync label carries the target count, so it is set here and rewritten at every refresh.
    add(edit, CommandID::syncSettings, syncLabel(commands_));
    edit.addSeparator();
    add(edit, CommandID::autoTone, ui("Auto Tone", "Edit menu"));
    add(edit, CommandID::resetRecipe, ui("Reset", "Edit menu"));
    add(view, CommandID::toggleFilmstrip, ui("Filmstrip", "View menu"), true);
    add(view, CommandID::toggleInspector, ui("Inspector", "View menu"), true);

    connect(&keymap_, &KeymapResolver::overridesChanged, this, &EditorCommandMenus::refresh);
    connect(&commands_, &CommandsModel::changed, this, &EditorCommandMenus::refresh);
    connect(&edit, &QMenu::aboutToShow, this, &EditorCommandMenus::refresh);
    connect(&view, &QMenu::aboutToShow, this, &EditorCommandMenus::refresh);
    // Before the toolkit matches a press against the shortcuts it offers it as a
    // shortcut override: the last moment to bring enablement up to date.
    qApp->installEventFilter(this);
    // Brings shortcuts and enablement up to date before either menu is first shown.
    refresh();
}

EditorCommandMenus::~EditorCommandMenus() {
    // qApp may already be gone when this object is destroyed at shutdown, hence the check.
    if (qApp) qApp->removeEventFilter(this);
}

QAction* EditorCommandMenus::action(CommandID id) const {
    auto found = actions_.find(id);
    return found != actions_.end() ? found->second : nullptr;
}

bool EditorCommandMenus::isOpen(CommandID id) const {
    EditorView* view = currentView_ ? currentView_() : nullptr;
    // The model's gate, asked about keymap_.resolved(id), comes first for every id; the cases
    // below only add the need for an editor view.
    if (!commands_.isEnabled(keymap_.resolved(id))) return false;
    switch (id) {
    case CommandID::syncSettings:
        // Sync and Reset also need the view to have supplied the hook, since run() calls it
        // without checking.
        return view != nullptr && bool(view->commandHooks().onShowSync);
    case CommandID::resetRecipe:
        return view != nullptr && bool(view->commandHooks().onReset);
    case CommandID::toggleFilmstrip:
    case CommandID::toggleInspector:
        return view != nullptr;
    default:
        return true;
    }
}

void EditorCommandMenus::refresh() {
    EditorView* view = currentView_ ? currentView_() : nullptr;
    for (auto& [id, action] : actions_) {
        action->setShortcut(keySequence(keymap_.resolvedChord(id)));
        action->setEnabled(isOpen(id));
    }
    actions_[CommandID::syncSettings]->setText(syncLabel(commands_));
    // Without an editor view the toggles show as on (and disabled).
    actions_[CommandID::toggleFilmstrip]->setChecked(!view || view->chromeVisibility().showsFilmstrip);
    actions_[CommandID::toggleInspector]->setChecked(!view || view->chromeVisibility().showsInspector);
}

void EditorCommandMenus::run(CommandID id, bool checked) {
    // The item may have been enabled when the editor last told us; ask the gate now.
    if (!isOpen(id)) {
        refresh();
        return;
    }
    EditorView* view = currentView_ ? currentView_() : nullptr;
    switch (id) {
    case CommandID::selectAllShown:
        commands_.selectAllShown();
        break;
    case CommandID::deselect:
        commands_.clearMultiSelection();
        break;
    case CommandID::copyLook:
        commands_.copyLook();
        break;
    case CommandID::pasteLook:
        commands_.pasteLook();
        break;
    case CommandID::pasteLookToAll:
        commands_.pasteLookToAllShown();
        break;
    case CommandID::syncSettings:
        if (view) view->commandHooks().onShowSync();
        break;
    case CommandID::autoTone:
        commands_.autoTone();
        break;
    case CommandID::resetRecipe:
        if (view) view->commandHooks().onReset();
        break;
    case CommandID::toggleFilmstrip:
    case CommandID::toggleInspector:
        if (view) {
            EditorChromeVisibility visibility = view->chromeVisibility();
            (id == CommandID::toggleFilmstrip ? visibility.showsFilmstrip : visibility.showsInspector) = checked;
            view->setChromeVisibility(visibility);
        }
        break;
    default:
        break;
    }
    // Labels and check states are read again after acting, for example the sync count after a
    // selection change.
    refresh();
}

bool EditorCommandMenus::eventFilter(QObject* watched, QEvent* event) {
    // The event is never consumed here: it only triggers a refresh, and the base class decides the
    // result.
    if (event->type() == QEvent::ShortcutOverride) refresh();
    return QObject::eventFilter(watched, event);
}

EditorCommandMenus* installEditorCommandMenus(MainWindow& window, std::unique_ptr<CommandsModel> commands) {
    StudioRootView* root = &window.rootView();
    // qobject_cast yields null when the root view shows something other than an editor view. The
    // menus take the window as their parent.
    auto* menus = new EditorCommandMenus(
        *commands, *window.editMenu(), *window.viewMenu(),
        [root]() -> EditorView* { return qobject_cast<EditorView*>(root->editorView()); }, KeymapResolver::shared(),
        &window);
    // From here the menus own the commands model through Qt parenting, so the reference they hold
    // lives exactly as long as they do.
    commands.release()->setParent(menus);
    // A stage change swaps the view on screen, so enablement and toggle state are read again.
    QObject::connect(root, &StudioRootView::stageChanged, menus, &EditorCommandMenus::refresh);
    return menus;
}

} // namespace vesk
