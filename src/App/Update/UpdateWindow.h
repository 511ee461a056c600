#pragma once
// The update engine's own window: one non-modal window that shows the check the user
// started (checking, up to date, sign-in needed or session expired, failed) and what
// the engine found (available: versions, notes, Download, Later, or in a build that
// cannot check downloads, that it offers none; downloading: progress, Cancel; a failed
// download; verified: the file and "Show in File Manager", and the file's folder to
// copy when no file manager shows it; refused). A background check shows it only when
// an update is available. Esc and Ctrl+W close it as the close button does. Holds the
// updater weakly.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "ZavonUpdate/UpdateEngine/UpdateEngine.h"
#include "ZavonUpdate/Updater/ZavonUpdater.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace vesk {

class UpdateWindow : public QWidget, public UpdateUserDriver {
    Q_OBJECT
public:
    enum class View { checking, upToDate, signIn, failed, available, downloading, downloadFailed, verified, refused };

    struct Actions {
        std::function<void()> signIn;                                  // opens the sign-in window
        std::function<bool(const std::filesystem::path&)> revealFile;  // shows a file in the file manager; false: could not
    };

    UpdateWindow(std::string currentVersion, Actions actions, QWidget* parent = nullptr);

    // Follows the updater's check states from now on.
    void attach(ZavonUpdater& updater);
    // A check the user starts: the window shows from its first state on.
    void presentForUserCheck();
    // A window that only asks for sign-in closes: the account signed in, or the
    // sign-in window has taken over.
    void closeSignInRequest();

    View view() const { return view_; }
    QString message() const;

    // UpdateUserDriver
    void showUpdateFound(const UpdateItem& item, UpdateCheckKind kind, bool canDownload,
                         std::function<void(bool)> choose) override;
    void showDownloadStarted(const UpdateItem& item, std::function<void()> cancel) override;
    void showDownloadProgress(std::uint64_t received, std::uint64_t total) override;
    void showVerified(const UpdateItem& item, const std::filesystem::path& file) override;
    void showRefused(const UpdateItem& item, UpdateRefusal reason) override;
    void showDownloadFailed(const UpdateItem& item, const UpdateError& error) override;

private:
    void stateChanged(const ZavonUpdateCheckState& state);
    void show(View view, const QString& message);
    void bringUp();
    void fitToContents();
    void revealVerifiedFile();

    std::string currentVersion_;
    Actions actions_;
    QPointer<ZavonUpdater> updater_;
    bool followingUserCheck_ = false;
    View view_ = View::checking;
    std::function<void(bool)> choose_;
    std::function<void()> cancel_;
    std::optional<std::filesystem::path> verifiedFile_;
    bool canDownload_ = true;

    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* revealFailed_ = nullptr; // no file manager showed the file: its folder follows
    QLabel* folder_ = nullptr;       // the verified file's folder, selectable
    QProgressBar* progress_ = nullptr;
    QLabel* noDownload_ = nullptr;   // in place of Download, in a build that cannot check one
    QPushButton* primary_ = nullptr;   // Download, Sign In…, Show in File Manager
    QPushButton* secondary_ = nullptr; // Later, Cancel, Close
};

} // namespace vesk
