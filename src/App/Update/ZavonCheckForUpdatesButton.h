#pragma once
// The Help item "Check for Updates…": enabled while the updater can check (followed
// live), and on each press: the account authorises a protected request (renewing the
// token first when needed); signed out, the check is marked as needing sign-in and the
// sign-in window opens, with no engine call; any other answer, failed included, runs
// the updater's check. Each press runs on its own; presses are not merged. `onPress`
// (optional) runs first on each press: what the shell shows of a check the user starts.

#include <functional>

#include <QAction>
#include <QPointer>
#include <QString>

#include "ZavonUpdate/Updater/UpdaterAccount.h"
#include "ZavonUpdate/Updater/ZavonUpdater.h"

namespace vesk {

class ZavonCheckForUpdatesButton : public QAction {
    Q_OBJECT
public:
    // The text of "update.action.check", looked up each time.
    static QString defaultTitle();
    static QString resolvedTitle(const QString& title) { return title; }

    ZavonCheckForUpdatesButton(ZavonUpdater& updater, UpdaterAccount& account, const QString& title = defaultTitle(),
                               QObject* parent = nullptr, std::function<void()> onPress = {});

    // One press, as the item's action runs it.
    static void press(ZavonUpdater& updater, UpdaterAccount& account);

private:
    QPointer<ZavonUpdater> updater_;
    UpdaterAccount& account_;
    std::function<void()> onPress_;
};

} // namespace vesk
