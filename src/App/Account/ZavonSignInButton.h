#pragma once
// The account item of the Help menu: "Sign Out" while the account session holds a
// session (signs out at once), else "Sign In…" (shows the sign-in window in the mode
// the account session has pending). Its text follows the session.
//
// ZavonLoginPresenter shows the sign-in window whenever the account session asks for
// it (isPresentingLogin), one at a time, window-modal over the main window.

#include <functional>

#include <QObject>
#include <QPointer>

#include "App/Account/ZavonLoginView.h"
#include "ZavonUpdate/SignIn/ZavonLoginAccount.h"
#include "ZavonUpdate/SignIn/ZavonWebAuthenticationSession.h"

class QAction;
class QWidget;

namespace vesk {

class MainQueue;

class ZavonSignInButton : public QObject {
    Q_OBJECT
public:
    // The item is this object's child.
    explicit ZavonSignInButton(ZavonLoginAccount& account, QObject* parent = nullptr);
    QAction* action() const { return action_; }

private:
    void update();

    ZavonLoginAccount& account_;
    QAction* action_ = nullptr;
};

class ZavonLoginPresenter : public QObject {
    Q_OBJECT
public:
    // `window` is the main window the sign-in window is modal over.
    ZavonLoginPresenter(ZavonLoginAccount& account, QWidget& window, MainQueue& mainQueue,
                        ZavonWebAuthenticationSeams seams = {});
    ZavonLoginView* view() const { return view_; }

private:
    void presentingChanged(bool presenting);

    ZavonLoginAccount& account_;
    QWidget& window_;
    MainQueue& mainQueue_;
    ZavonWebAuthenticationSeams seams_;
    QPointer<ZavonLoginView> view_;
};

} // namespace vesk
