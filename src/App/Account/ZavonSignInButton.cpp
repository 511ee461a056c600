/*
 * Keeps one menu action's text in step with the account's signed-in state, and turns a click into
 * either a sign-out or a request to present the login. A presenter watches that request and opens
 * at most one login view over the main window, closing it when the request clears.
 */
#include "App/Account/ZavonSignInButton.h"

#include <QAction>

#include "App/Account/ZavonLoginView.h"
#include "ZavonUpdate/Strings/ZavonUpdateL10n.h"

namespace vesk {

ZavonSignInButton::ZavonSignInButton(ZavonLoginAccount& account, QObject* parent)
    : QObject(parent), account_(account), action_(new QAction(this)) {
    action_->setObjectName("accountItem");
    connect(&account_, &ZavonLoginAccount::signedInChanged, this, &ZavonSignInButton::update);
    connect(action_, &QAction::triggered, this, [this] {
        if (account_.isSignedIn()) return account_.signOut();
        // Not presentLogin: the pending mode stays what it is.
        account_.setPresentingLogin(true);
    });
    // Sets the text once now, because the signal only reports later changes.
    update();
}

void ZavonSignInButton::update() {
    using ZavonUpdateL10n::Key;
    action_->setText(QString::fromStdString(
        ZavonUpdateL10n::tr(account_.isSignedIn() ? ZavonUpdateL10n::PlainKey(Key::signOut)
                                                  : ZavonUpdateL10n::PlainKey(Key::signInMenu))));
}

ZavonLoginPresenter::ZavonLoginPresenter(ZavonLoginAccount& account, QWidget& window, MainQueue& mainQueue,
                                         ZavonWebAuthenticationSeams seams)
    : QObject(&window), account_(account), window_(window), mainQueue_(mainQueue), seams_(std::move(seams)) {
    connect(&account_, &ZavonLoginAccount::presentingLoginChanged, this, &ZavonLoginPresenter::presentingChanged);
    // The account may already be asking for the login before this presenter exists, and the
    // connection alone would miss that.
    if (account_.isPresentingLogin()) presentingChanged(true);
}

void ZavonLoginPresenter::presentingChanged(bool presenting) {
    if (!presenting) {
        if (view_) view_->close();
        return;
    }
    // An open view is kept, so repeated requests never stack windows. view_ reads null again once
    // the closed view is deleted.
    if (view_) return;
    view_ = new ZavonLoginView(account_, account_.pendingLoginMode(), mainQueue_, seams_, &window_);
    // Closing deletes the view, which clears view_ and lets the next request create a fresh one.
    view_->setAttribute(Qt::WA_DeleteOnClose);
    view_->show();
    view_->raise();
    view_->activateWindow();
}

} // namespace vesk
