#pragma once
// The sign-in and registration window of the account ("Zavon Account"): a window-modal
// dialog of fixed width over the main window, drawing one ZavonLoginFlow and handing
// the user's actions to it. One form holds the enabled providers' buttons, the address,
// the terms consent when registering, then the code step; after a first provider
// sign-in of an account without the current terms it shows the terms step instead.
// It closes itself once signed in or when the user cancels; every close cancels the
// flow and tells the account session the window is gone.
//
// Built fresh for each presentation (ZavonLoginPresenter), so each shows a new flow.

#include <memory>

#include <QDialog>
#include <QPointer>

#include "ZavonUpdate/SignIn/ZavonLoginFlow.h"
#include "ZavonUpdate/SignIn/ZavonWebAuthenticationAnchor.h"
#include "ZavonUpdate/SignIn/ZavonWebAuthenticationSession.h"
#include "ZavonUpdate/Strings/ZavonUpdateL10n.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace vesk {

class MainQueue;

class ZavonLoginView : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;

    // `seams.presentingWindow` is replaced by this window (through its anchor).
    ZavonLoginView(ZavonLoginAccount& account, ZavonAuthFlow mode, MainQueue& mainQueue,
                   ZavonWebAuthenticationSeams seams = {}, QWidget* parent = nullptr);
    ~ZavonLoginView() override;

    ZavonLoginFlow& flow() const { return *flow_; }
    const std::shared_ptr<ZavonWebAuthenticationAnchor>& anchor() const { return anchor_; }

    // The window's rules, pure functions of the flow's state.
    static bool showsModeSwitcher(bool codeSent) { return !codeSent; }
    static ZavonUpdateL10n::PlainKey headlineKey(ZavonAuthFlow mode, bool codeSent);
    static std::string subtitleText(ZavonAuthFlow mode, bool codeSent, const std::string& email);
    static ZavonUpdateL10n::PlainKey socialButtonKey(ZavonSocialProvider provider);
    static bool showsEULAConsent(ZavonAuthFlow mode, bool codeSent) {
        return mode == ZavonAuthFlow::registration && !codeSent;
    }
    static bool showsPrivacyNotice(ZavonAuthFlow mode, bool codeSent) { return showsEULAConsent(mode, codeSent); }
    static ZavonUpdateL10n::PlainKey submitButtonKey(ZavonAuthFlow mode, bool codeSent);
    static bool consentSatisfied(ZavonAuthFlow mode, bool codeSent, bool eulaAccepted) {
        return mode == ZavonAuthFlow::signIn || codeSent || eulaAccepted;
    }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct ConsentRow;
    void apply();
    void showSessionNotKept();
    // The width is fixed; the height follows the content. Only for changes that can
    // show, hide or rewrap something, not for each keystroke.
    void fitHeight();
    void submit();
    void closeWindow();
    ConsentRow makeConsentRow(QWidget* parent, bool social);
    void focusStep();

    ZavonLoginAccount& account_;
    std::shared_ptr<ZavonWebAuthenticationAnchor> anchor_;
    std::unique_ptr<ZavonLoginFlow> flow_;
    bool closed_ = false;
    std::optional<ZavonLoginPhase::Kind> focusedStep_;
    bool wasBusy_ = false;

    QStackedWidget* pages_ = nullptr;
    // form
    QWidget* form_ = nullptr;
    QWidget* modeControl_ = nullptr;
    QButtonGroup* modeGroup_ = nullptr;
    QPushButton* signInTab_ = nullptr;
    QPushButton* registerTab_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* emailStep_ = nullptr;
    QPushButton* appleButton_ = nullptr;
    QPushButton* googleButton_ = nullptr;
    QLabel* continueWithEmail_ = nullptr;
    QLineEdit* address_ = nullptr;
    QWidget* eulaRow_ = nullptr;
    QCheckBox* eulaBox_ = nullptr;
    QLabel* eulaLabel_ = nullptr;
    QLabel* privacyNote_ = nullptr;
    QWidget* codeStep_ = nullptr;
    QLineEdit* codeField_ = nullptr;
    QPushButton* anotherCode_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* submit_ = nullptr;
    // terms step
    QWidget* terms_ = nullptr;
    QCheckBox* termsBox_ = nullptr;
    QLabel* termsLabel_ = nullptr;
    QProgressBar* termsProgress_ = nullptr;
    QPushButton* termsCancel_ = nullptr;
    QPushButton* continue_ = nullptr;
};

} // namespace vesk
