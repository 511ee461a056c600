/*
 * Builds the main window: the root view in the centre, then the File, Edit, View, Photo and Help
 * menus in that order, each action wired to a service callback or an editor call. Undo and Redo
 * follow the editor's undoStateChanged signal. An event filter enables the Photo menu only while
 * it holds actions, and the Help account item is retitled each time the menu opens. A window close
 * is turned into a quit request and accepted only once the quit path reports it is quitting.
 */
#include "App/Shell/MainWindow.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QPointer>

#include "App/Commands/ChordKeys.h"
#include "App/Commands/KeyboardShortcutsView.h"
#include "App/Shell/QuitPath.h"
#include "App/Shell/ShellEditorHost.h"
#include "App/Shell/ShellServices.h"
#include "App/Shell/StudioRootView.h"
#include "Editor/Commands/KeymapResolver.h"
#include "Localization/L10n.h"
#include "ZavonUpdate/Strings/ZavonUpdateL10n.h"

namespace vesk {

namespace {

QString ui(const char* key, const char* comment) { return QString::fromStdString(L10n::tr(key, comment)); }

// The update and account items take their titles from that package's own texts.
QString packageText(ZavonUpdateL10n::PlainKey key) { return QString::fromStdString(ZavonUpdateL10n::tr(key)); }

// The `index`th fixed chord of a help-only catalog row.
QKeySequence catalogChord(CatalogRowID row, std::size_t index = 0) {
    // An index past the row's chords gives an empty sequence, meaning no shortcut rather than an
    // error. Redo, for example, takes index 1 of undoRedo.
    const auto chords = catalogOnlyChords(row);
    return index < chords.size() ? keySequence(chords[index]) : QKeySequence();
}

} // namespace

MainWindow::MainWindow(Services services, StudioStageViews views, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)) {
    // The product name, shown as it is.
    setWindowTitle("Zavon Photo");
    resize(kDefaultWidth, kDefaultHeight);
    // The root view is parented to the window and built before the menus, so it exists when the
    // menus are wired.
    root_ = new StudioRootView(services_.editor, std::move(views), this);
    setCentralWidget(root_);

    auto* file = menuBar()->addMenu(ui("&File", "Menu bar"));
    openFolder_ = file->addAction(ui("Open Folder\u2026", "File menu"));
    openFolder_->setShortcut(catalogChord(CatalogRowID::openFolder));
    connect(openFolder_, &QAction::triggered, this, [this] { services_.chooseAndOpenFolder(); });
    file->addSeparator();
    settings_ = file->addAction(ui("Settings\u2026", "File menu"));
    settings_->setShortcut(keySequence(KeymapResolver::settingsChord()));
    settings_->setMenuRole(QAction::PreferencesRole);
    connect(settings_, &QAction::triggered, this, [this] { services_.showSettings(); });
    file->addSeparator();
    quit_ = file->addAction(ui("Quit", "File menu"));
    quit_->setShortcut(keySequence(KeymapResolver::quitChord()));
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, this, [this] { services_.quitPath.requestQuit(); });

    auto* edit = editMenu_ = menuBar()->addMenu(ui("&Edit", "Menu bar"));
    undo_ = edit->addAction(ui("Undo", "Edit menu"));
    undo_->setShortcut(catalogChord(CatalogRowID::undoRedo, 0));
    connect(undo_, &QAction::triggered, this, [this] { services_.editor.undo(); });
    redo_ = edit->addAction(ui("Redo", "Edit menu"));
    redo_->setShortcut(catalogChord(CatalogRowID::undoRedo, 1));
    connect(redo_, &QAction::triggered, this, [this] { services_.editor.redo(); });
    connect(&services_.editor, &ShellEditorHost::undoStateChanged, this, &MainWindow::updateUndoRedo);
    // Called once here so the initial enabled state matches the editor before any signal arrives.
    updateUndoRedo();

    viewMenu_ = menuBar()->addMenu(ui("&View", "Menu bar"));

    photoMenu_ = menuBar()->addMenu(ui("Photo", "Menu bar"));
    // The menu starts disabled; the event filter installed next enables it when the first action
    // is added.
    photoMenu_->menuAction()->setEnabled(false);
    photoMenu_->installEventFilter(this);

    auto* help = helpMenu_ = menuBar()->addMenu(ui("&Help", "Menu bar"));
    // The updater's own item (it follows whether a check can start); without an
    // updater, a disabled stand-in.
    if (QAction* check = services_.updater.checkForUpdatesItem()) {
        help->addAction(check);
    } else {
        help->addAction(packageText(ZavonUpdateL10n::Key::checkForUpdates))->setEnabled(false);
    }
    auto* signIn = accountItem_ = help->addAction(packageText(ZavonUpdateL10n::Key::signInMenu));
    connect(signIn, &QAction::triggered, this, [this] { services_.account().toggleSignIn(); });
    // Refreshed on each opening. The text follows the sign-in state, and the item is disabled when
    // the account reports isStandIn. After setAccountItem replaces the item, accountItem_ no
    // longer equals the captured pointer, so this does nothing.
    connect(help, &QMenu::aboutToShow, this, [this, signIn] {
        if (accountItem_ != signIn) return; // the account's own item drives itself
        AccountSession& account = services_.account();
        signIn->setText(account.isSignedIn() ? packageText(ZavonUpdateL10n::Key::signOut)
                                              : packageText(ZavonUpdateL10n::Key::signInMenu));
        signIn->setEnabled(!account.isStandIn());
    });
    // The shortcut list ends the Help menu.
    help->addSeparator();
    keyboardShortcuts_ = help->addAction(ui("Keyboard Shortcuts…", "Help menu"));
    keyboardShortcuts_->setShortcut(catalogChord(CatalogRowID::shortcutHelp));
    connect(keyboardShortcuts_, &QAction::triggered, this, &MainWindow::showShortcutHelp);
}

void MainWindow::setAccountItem(QAction* item) {
    // The new item goes in before the old one so it keeps that slot. The old item is deleted only
    // if the Help menu is its parent, which is true of the one made by addAction in the
    // constructor.
    helpMenu_->insertAction(accountItem_, item);
    helpMenu_->removeAction(accountItem_);
    if (accountItem_->parent() == helpMenu_) accountItem_->deleteLater();
    accountItem_ = item;
}

void MainWindow::showShortcutHelp() {
    // Asking again while the list is open changes nothing.
    if (shortcutHelp_) return;
    // shortcutHelp_ is a QPointer and the sheet deletes itself on close, so the pointer goes null
    // and the next request builds a fresh sheet.
    shortcutHelp_ = new KeyboardShortcutsView(KeymapResolver::shared(), services_.showShortcutSettings, this);
    shortcutHelp_->setAttribute(Qt::WA_DeleteOnClose);
    shortcutHelp_->open();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == photoMenu_ && (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved)) {
        // Removal is announced before the action leaves the list.
        const qsizetype count = photoMenu_->actions().size() - (event->type() == QEvent::ActionRemoved ? 1 : 0);
        photoMenu_->menuAction()->setEnabled(count > 0);
    }
    // Events always continue to the base filter, so adding or removing actions behaves as usual.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::updateUndoRedo() {
    undo_->setEnabled(services_.editor.canUndo());
    redo_->setEnabled(services_.editor.canRedo());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the one window ends the application, after the last save.
    if (services_.quitPath.isQuitting()) {
        event->accept();
        return;
    }
    // Ignoring keeps the window open while the quit path does its work; a later close during
    // quitting is accepted.
    event->ignore();
    services_.quitPath.requestQuit();
}

} // namespace vesk
