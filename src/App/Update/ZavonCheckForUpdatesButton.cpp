/*
 * Turns a Help menu action into an update check. The action's enabled state mirrors the updater's
 * `canCheckForUpdates` and follows its change signal. Each trigger runs the optional press hook,
 * then asks the account to authorise a protected request before the updater checks.
 */
#include "App/Update/ZavonCheckForUpdatesButton.h"

#include "ZavonUpdate/Strings/ZavonUpdateL10n.h"

namespace vesk {

QString ZavonCheckForUpdatesButton::defaultTitle() {
    return QString::fromStdString(ZavonUpdateL10n::tr(ZavonUpdateL10n::Key::checkForUpdates));
}

ZavonCheckForUpdatesButton::ZavonCheckForUpdatesButton(ZavonUpdater& updater, UpdaterAccount& account, const QString& title,
                                                       QObject* parent, std::function<void()> onPress)
    : QAction(resolvedTitle(title), parent), updater_(&updater), account_(account), onPress_(std::move(onPress)) {
    setEnabled(updater.canCheckForUpdates());
    connect(&updater, &ZavonUpdater::canCheckForUpdatesChanged, this, &QAction::setEnabled);
    connect(this, &QAction::triggered, this, [this] {
        // The updater is held through a QPointer, so a trigger after the updater is gone does
        // nothing, not even the hook.
        if (!updater_) return;
        if (onPress_) onPress_();
        press(*updater_, account_);
    });
}

void ZavonCheckForUpdatesButton::press(ZavonUpdater& updater, UpdaterAccount& account) {
    // The authorisation answer can arrive after the updater is destroyed; the guarded pointer lets
    // the callback drop it then.
    QPointer<ZavonUpdater> target(&updater);
    account.authorizationForProtectedRequest([target, &account](UpdaterAccount::Authorization answer) {
        if (!target) return;
        if (answer == UpdaterAccount::Authorization::unauthenticated) {
            target->reportUnauthenticated();
            account.presentSignIn();
            return;
        }
        target->checkForUpdates();
    });
}

} // namespace vesk
