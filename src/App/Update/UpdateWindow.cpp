/*
 * Shows update checks and downloads in one window whose widgets are reused for every View.
 * show(view, message) is the only place that resets the title, detail, folder, progress bar and
 * buttons. stateChanged and the engine's driver callbacks all route through it. The two button
 * handlers act on view_ and take the stored choose_ or cancel_ callback with std::exchange, so
 * each callback runs at most once. Check states bring the window up only while a user-started
 * check is being followed, whereas found, verified, refused and failed downloads always bring it
 * up. bringUp positions the window and fitToContents sizes it for wrapped text.
 */
#include "App/Update/UpdateWindow.h"

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "App/Controls/ToolWindowKeys.h"
#include "Localization/L10n.h"
#include "ZavonUpdate/Strings/ZavonUpdateL10n.h"
#include "ZavonUpdate/Updater/ZavonUpdateCheck.h"

namespace vesk {

namespace {

// Localisation helpers that return QString, one plain and one with format arguments.
QString ui(const char* english, const char* comment) { return QString::fromStdString(L10n::tr(english, comment)); }
QString uif(const char* english, const char* comment, std::vector<FormatArg> args) {
    return QString::fromStdString(L10n::trf(english, args, comment));
}

} // namespace

// Qt::Window makes this a separate top-level window even when it has a parent.
UpdateWindow::UpdateWindow(std::string currentVersion, Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Window), currentVersion_(std::move(currentVersion)), actions_(std::move(actions)) {
    setObjectName("updateWindow");
    setWindowTitle(ui("Software Update", "Update window title"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(this);
    title_->setObjectName("updateTitle");
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    message_ = new QLabel(this);
    message_->setObjectName("updateMessage");
    message_->setWordWrap(true);
    detail_ = new QLabel(this);
    detail_->setObjectName("updateDetail");
    detail_->setWordWrap(true);
    // Holds either the release-notes link as rich text, which opens in the system browser, or the
    // verified file's path as plain text.
    detail_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    detail_->setOpenExternalLinks(true);
    revealFailed_ = new QLabel(ui("No file manager could show the file. It is in this folder:", "Update window"), this);
    revealFailed_->setObjectName("updateRevealFailed");
    revealFailed_->setWordWrap(true);
    folder_ = new QLabel(this);
    folder_->setObjectName("updateFolder");
    folder_->setWordWrap(true);
    // The folder path is plain text, so characters in it are never read as markup.
    folder_->setTextFormat(Qt::PlainText);
    folder_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("updateProgress");
    auto* buttons = new QHBoxLayout;
    noDownload_ = new QLabel(ui("This build cannot check downloads, so it offers none.", "Update window"), this);
    noDownload_->setObjectName("updateNoDownload");
    noDownload_->setWordWrap(true);
    // With stretch 1 the note takes the width left of the buttons, so its text wraps there.
    buttons->addWidget(noDownload_, 1);
    buttons->addStretch();
    secondary_ = new QPushButton(this);
    secondary_->setObjectName("updateSecondary");
    primary_ = new QPushButton(this);
    primary_->setObjectName("updatePrimary");
    // Enter presses the primary button in whichever view shows it.
    primary_->setDefault(true);
    buttons->addWidget(secondary_);
    buttons->addWidget(primary_);
    layout->addWidget(title_);
    layout->addWidget(message_);
    layout->addWidget(detail_);
    layout->addWidget(revealFailed_);
    layout->addWidget(folder_);
    layout->addWidget(progress_);
    layout->addLayout(buttons);

    connect(primary_, &QPushButton::clicked, this, [this] {
        switch (view_) {
        case View::available:
            // Clearing choose_ before the call means a second click cannot report the choice
            // again; true asks for the download.
            if (auto choose = std::exchange(choose_, nullptr)) choose(true);
            break;
        case View::signIn:
            if (actions_.signIn) actions_.signIn();
            // The window closes once sign-in is requested.
            close();
            break;
        case View::verified: revealVerifiedFile(); break;
        // The primary button is hidden in every other view, so nothing needs to happen.
        default: break;
        }
    });
    // Every view closes the window; before that, Later reports the choice as false and Cancel
    // stops a running download, each at most once.
    connect(secondary_, &QPushButton::clicked, this, [this] {
        if (view_ == View::available) {
            if (auto choose = std::exchange(choose_, nullptr)) choose(false);
        } else if (view_ == View::downloading) {
            if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
        }
        close();
    });
    installToolWindowCloseKeys(this);
    // Sets the hidden window to its checking layout with an empty message; nothing is shown until
    // bringUp.
    show(View::checking, {});
}

void UpdateWindow::revealVerifiedFile() {
    if (!verifiedFile_) return;
    // A missing revealFile action, or one that returns false, falls through to showing the folder
    // instead.
    if (actions_.revealFile && actions_.revealFile(*verifiedFile_)) return;
    // Nothing would happen on screen: the folder is shown for the user to copy instead.
    folder_->setText(QString::fromStdString(verifiedFile_->parent_path().string()));
    revealFailed_->setVisible(true);
    folder_->setVisible(true);
    // Resizes because two labels have just become visible.
    fitToContents();
}

void UpdateWindow::attach(ZavonUpdater& updater) {
    updater_ = &updater;
    // Kept in a QPointer, which becomes null if the updater is destroyed before this window.
    connect(&updater, &ZavonUpdater::updateCheckStateChanged, this, &UpdateWindow::stateChanged);
}

// Only sets the flag; stateChanged reads it to decide whether to bring the window up.
void UpdateWindow::presentForUserCheck() { followingUserCheck_ = true; }

QString UpdateWindow::message() const { return message_->text(); }

void UpdateWindow::bringUp() {
    // Positions the window only when it is hidden, so a visible window stays where the user moved
    // it.
    if (!isVisible()) {
        // Over the window the user was working in, else in the middle of the screen.
        fitToContents();
        QWidget* anchor = QApplication::activeWindow();
        // The window cannot anchor itself, so it falls back to the primary screen.
        if (anchor == this) anchor = nullptr;
        const QScreen* display = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
        if (anchor) {
            // Moves the window so both centres meet: an anchor centred at (800,500) and a 420×200
            // window whose rect centre is (209,99) give (591,401).
            move(anchor->frameGeometry().center() - rect().center());
        } else if (display) {
            move(display->availableGeometry().center() - rect().center());
        }
    }
    QWidget::show();
    raise();
    activateWindow();
}

void UpdateWindow::fitToContents() {
    // Wrapped texts need the height that goes with the window's width, not the
    // single-line height they had before.
    if (QLayout* box = layout()) box->activate();
    // A visible window keeps the user's width; a hidden one takes the larger of the minimum and
    // the hint, so a minimum of 420 and a hint of 380 give 420.
    const int w = isVisible() ? width() : std::max(minimumWidth(), sizeHint().width());
    // heightForWidth returns -1 when the layout has no height-for-width, and the minimum size
    // hint's height covers that case.
    resize(w, std::max(minimumSizeHint().height(), heightForWidth(w)));
}

void UpdateWindow::closeSignInRequest() {
    // Asking to sign in is moot now (the user checks again from the menu), or the
    // sign-in window asks in its place.
    if (view_ == View::signIn && isVisible()) close();
}

void UpdateWindow::stateChanged(const ZavonUpdateCheckState& state) {
    using K = ZavonUpdateCheckState::Kind;
    // Once a download is under way or done, check states of other checks leave it be.
    if (view_ == View::downloading && isVisible()) return;
    switch (state.kind) {
    case K::checking: show(View::checking, ui("Checking for updates…", "Update window")); break;
    case K::upToDate:
        show(View::upToDate, uif("Vesk %@ is the newest version.", "Update window: up to date", {currentVersion_}));
        break;
    case K::unauthenticated:
        show(View::signIn, QString::fromStdString(errorDescription(ZavonUpdateCheckError::unauthenticated)));
        break;
    case K::sessionExpired:
        show(View::signIn, QString::fromStdString(errorDescription(ZavonUpdateCheckError::sessionExpired)));
        break;
    case K::failed: show(View::failed, QString::fromStdString(state.text)); break;
    // Returns before the flag is cleared, so following a user check ends in showUpdateFound.
    case K::updateAvailable: return; // the engine's own call brings the details
    case K::idle: return;
    }
    // A background check only changes the hidden window's contents; a user check brings the window
    // up from its first state on.
    if (followingUserCheck_) bringUp();
    // The flag survives the checking state so that the final result is also brought up, and it is
    // cleared on that result.
    if (state.kind != K::checking) followingUserCheck_ = false;
}

void UpdateWindow::showUpdateFound(const UpdateItem& item, UpdateCheckKind kind, bool canDownload,
                                   std::function<void(bool)> choose) {
    // canDownload_ is set before show, because show reads it to choose between Download and the
    // no-download note.
    choose_ = std::move(choose);
    canDownload_ = canDownload;
    show(View::available, uif("Vesk %1$@ is available. You have %2$@.", "Update window: available",
                              {item.versionText, currentVersion_}));
    if (const auto notes = item.notesURL()) {
        // The URL is fully encoded and HTML-escaped, so it cannot break out of the href attribute.
        detail_->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                             .arg(notes->toString(QUrl::FullyEncoded).toHtmlEscaped(), ui("Release notes", "Update window link")));
        detail_->setVisible(true);
        // A visible window is resized here; a hidden one is sized by bringUp.
        if (isVisible()) fitToContents();
    }
    (void)kind; // a background check shows the window only now, with something to offer
    // The found update is the result of the user's check, so the following ends here.
    followingUserCheck_ = false;
    bringUp();
}

void UpdateWindow::showDownloadStarted(const UpdateItem& item, std::function<void()> cancel) {
    cancel_ = std::move(cancel);
    show(View::downloading, uif("Downloading Vesk %@…", "Update window", {item.versionText}));
    // Range 0 to 1000 gives steps of a tenth of a percent; show had set 0 to 0 only for checking.
    progress_->setRange(0, 1000);
    progress_->setValue(0);
}

void UpdateWindow::showDownloadProgress(std::uint64_t received, std::uint64_t total) {
    // Ignores progress outside the download view and an unknown total of 0, which would divide by
    // zero.
    if (view_ != View::downloading || total == 0) return;
    // Example: 512 of 2048 bytes gives 250. A received count above the total is capped at 1000.
    progress_->setValue(static_cast<int>(std::min<std::uint64_t>(1000, received * 1000 / total)));
}

void UpdateWindow::showVerified(const UpdateItem& item, const std::filesystem::path& file) {
    // Stored for the primary button's Show in File Manager action.
    verifiedFile_ = file;
    show(View::verified, uif("Vesk %@ was downloaded and its signature checked. Install it from the file:", "Update window",
                             {item.versionText}));
    // show reset the label to rich text, so plain text is set again to show the path literally.
    detail_->setTextFormat(Qt::PlainText);
    detail_->setText(QString::fromStdString(file.string()));
    detail_->setVisible(true);
    if (isVisible()) fitToContents();
    bringUp();
}

void UpdateWindow::showRefused(const UpdateItem& item, UpdateRefusal reason) {
    // Any reason other than length or signature is shown as the build being unable to check
    // downloads.
    QString why = reason == UpdateRefusal::length      ? ui("Its size is not the announced size.", "Update refused: reason")
                  : reason == UpdateRefusal::signature ? ui("Its signature does not match.", "Update refused: reason")
                                                       : ui("This build cannot check downloads.", "Update refused: reason");
    show(View::refused, uif("The download of Vesk %@ was refused and not kept.", "Update window", {item.versionText}) + " " + why);
    bringUp();
}

void UpdateWindow::showDownloadFailed(const UpdateItem&, const UpdateError& error) {
    show(View::downloadFailed, QString::fromStdString(error.description));
    bringUp();
}

// Resets every optional widget first, so no view inherits detail, folder or progress from the
// previous one.
void UpdateWindow::show(View view, const QString& message) {
    view_ = view;
    message_->setText(message);
    detail_->clear();
    detail_->setTextFormat(Qt::RichText);
    // Callers that need the detail set its text and make it visible after show returns.
    detail_->setVisible(false);
    revealFailed_->setVisible(false);
    folder_->clear();
    folder_->setVisible(false);
    progress_->setVisible(view == View::checking || view == View::downloading);
    // A 0-to-0 range makes the progress bar a busy indicator, because the check reports no
    // progress.
    if (view == View::checking) progress_->setRange(0, 0);
    const bool offersDownload = view == View::available && canDownload_;
    // The primary button's text is set in the switch below only for the three views that show it.
    primary_->setVisible(offersDownload || view == View::signIn || view == View::verified);
    noDownload_->setVisible(view == View::available && !canDownload_);
    secondary_->setVisible(true);
    switch (view) {
    case View::checking: title_->setText(ui("Checking for Updates", "Update window heading")); break;
    case View::upToDate: title_->setText(ui("You're up to date", "Update window heading")); break;
    case View::signIn:
        title_->setText(ui("Sign-in needed", "Update window heading"));
        primary_->setText(QString::fromStdString(ZavonUpdateL10n::tr(ZavonUpdateL10n::Key::signInMenu)));
        break;
    case View::failed: title_->setText(ui("The update check failed", "Update window heading")); break;
    case View::available:
        title_->setText(ui("A new version of Vesk is available", "Update window heading"));
        primary_->setText(ui("Download", "Update window button"));
        break;
    case View::downloading: title_->setText(ui("Downloading Update", "Update window heading")); break;
    case View::downloadFailed: title_->setText(ui("The download failed", "Update window heading")); break;
    case View::verified:
        title_->setText(ui("Update downloaded", "Update window heading"));
        primary_->setText(ui("Show in File Manager", "Update window button"));
        break;
    case View::refused: title_->setText(ui("Update refused", "Update window heading")); break;
    }
    // Later when a download is offered, Cancel while downloading, otherwise Close; the handler
    // above acts on view_, not on this label.
    secondary_->setText(offersDownload              ? ui("Later", "Update window button")
                        : view == View::downloading ? ui("Cancel", "Update window button")
                                                    : ui("Close", "Update window button"));
    // A hidden window is sized when bringUp shows it.
    if (isVisible()) fitToContents();
}

} // namespace vesk
