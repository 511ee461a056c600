/*
 * Builds and drives the account sign-in window. A stacked widget holds a form page (provider
 * buttons, address, consent, code step, error line, footer) and a social terms page, all created
 * once in the constructor. The window owns one ZavonLoginFlow. Edits and clicks are forwarded to
 * the flow, and each flow signal calls apply, which rewrites the controls' text, visibility,
 * enabled state and default button from the flow's phase and values. Signals that can change what
 * is shown also refit the height of the fixed-width window. focusStep moves the focus when the
 * step changes or a request ends. hideEvent cancels the flow on any close and tells the account
 * the window is gone.
 */
#include "App/Account/ZavonLoginView.h"

#include <utility>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include "App/Design/Symbols.h"
#include "Localization/L10n.h"
#include "Platform/Dispatch/MainQueue.h"
#include "ZavonUpdate/Account/ZavonAuthError.h"

namespace vesk {

using ZavonUpdateL10n::Key;

namespace {

// Looks up texts in the ZavonUpdateL10n key table; the few texts outside it go through L10n::tr
// with a context string.
QString loginText(ZavonUpdateL10n::PlainKey key) { return QString::fromStdString(ZavonUpdateL10n::tr(key)); }

QColor loginErrorRed() { return QColor(215, 58, 50); }

QString sessionNotKeptText() {
    return QString::fromStdString(L10n::tr("Signed in for this session only: the keyring did not keep your sign-in.",
                                           "Sign-in window, once signed in, when the keyring refused to store the sign-in"));
}

// Only a font with a point size is scaled: a font sized in pixels reports -1 and keeps its size,
// though the bold setting is still applied.
void setLoginFont(QWidget* widget, double scale, bool bold = false) {
    QFont font = widget->font();
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    widget->setFont(font);
}

// Secondary text takes the palette's placeholder colour, so it follows the current theme.
void setSecondary(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    widget->setPalette(palette);
}

QLabel* wrappingLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// A terms text: Markdown, wrapping, links opened in the browser (https only). Clicking
// anywhere else on it is reported, so the box beside it can follow.
class LoginMarkdownLabel : public QLabel {
public:
    // Links are activated by mouse and keyboard but opened only when they parse strictly and use
    // https. Any other link is dropped, yet it still counts as a hit, so it does not also act as a
    // click on the label.
    explicit LoginMarkdownLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::MarkdownText);
        setWordWrap(true);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        connect(this, &QLabel::linkActivated, this, [this](const QString& link) {
            linkHit_ = true;
            const QUrl url(link, QUrl::StrictMode);
            if (url.isValid() && url.scheme() == QLatin1String("https")) QDesktopServices::openUrl(url);
        });
    }
    std::function<void()> onClick;

protected:
    // The flag is cleared before the base handler, which is where a released link sets it through
    // linkActivated. Only a left-button release inside the label that set no flag calls onClick,
    // so following a link does not also toggle the box.
    void mouseReleaseEvent(QMouseEvent* event) override {
        linkHit_ = false;
        QLabel::mouseReleaseEvent(event);
        if (!linkHit_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
    }

private:
    bool linkHit_ = false;
};

// A 0..0 range makes the bar an indeterminate busy indicator; it has no text, only an accessible
// name.
QProgressBar* busyIndicator(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 8);
    bar->setAccessibleName(loginText(Key::inProgress));
    bar->setObjectName("common.accessibility.in_progress");
    return bar;
}

} // namespace

struct ZavonLoginView::ConsentRow {
    QWidget* row;
    QCheckBox* box;
    QLabel* label;
};

// The code step wins over the mode: once a code is sent, the headline asks for the code in both
// modes.
ZavonUpdateL10n::PlainKey ZavonLoginView::headlineKey(ZavonAuthFlow mode, bool codeSent) {
    if (codeSent) return Key::enterCode;
    return mode == ZavonAuthFlow::registration ? ZavonUpdateL10n::PlainKey(Key::registerTitle)
                                               : ZavonUpdateL10n::PlainKey(Key::signIn);
}

// After sending, the subtitle names the address the code went to; before that, it depends on the
// mode.
std::string ZavonLoginView::subtitleText(ZavonAuthFlow mode, bool codeSent, const std::string& email) {
    if (codeSent) return ZavonUpdateL10n::trf(Key::codeSent, email);
    return ZavonUpdateL10n::tr(mode == ZavonAuthFlow::registration ? ZavonUpdateL10n::PlainKey(Key::registerForUpdates)
                                                                   : ZavonUpdateL10n::PlainKey(Key::signInForUpdates));
}

ZavonUpdateL10n::PlainKey ZavonLoginView::socialButtonKey(ZavonSocialProvider provider) {
    return provider == ZavonSocialProvider::google ? ZavonUpdateL10n::PlainKey(Key::continueWithGoogle)
                                                   : ZavonUpdateL10n::PlainKey(Key::continueWithApple);
}

// Before a code is sent the button sends one in either mode; after that, its label follows the
// mode.
ZavonUpdateL10n::PlainKey ZavonLoginView::submitButtonKey(ZavonAuthFlow mode, bool codeSent) {
    if (!codeSent) return Key::sendCode;
    return mode == ZavonAuthFlow::registration ? ZavonUpdateL10n::PlainKey(Key::submitRegister)
                                               : ZavonUpdateL10n::PlainKey(Key::submitSignIn);
}

// Builds a check box whose text is a separate Markdown label, so the text can hold links. `social`
// only picks the object name that tells the registration row from the terms-step row.
ZavonLoginView::ConsentRow ZavonLoginView::makeConsentRow(QWidget* parent, bool social) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* box = new QCheckBox(row); // no text of its own: the label beside it is Markdown
    auto* label = new LoginMarkdownLabel(row);
    label->setText(QString::fromStdString(
        ZavonUpdateL10n::trf(Key::registerEULAAccept, ZavonEULAAcceptance::currentVersion)));
    setLoginFont(label, 0.85);
    // The box is named by the label's plain text.
    QTextDocument plain;
    // The Markdown is converted to plain text for the box's accessible name, so it reads as words
    // rather than as link markup.
    plain.setMarkdown(label->text());
    box->setAccessibleName(plain.toPlainText());
    label->onClick = [box] {
        // click() toggles the box and emits toggled, which reaches the flow just like a direct
        // click. A disabled box, as during a request, ignores clicks on the label.
        if (box->isEnabled()) box->click();
    };
    box->setObjectName(social ? "socialTermsAccepted" : "eulaAccepted");
    // Top alignment keeps the box beside the first line when the label wraps.
    layout->addWidget(box, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return {row, box, label};
}

ZavonLoginView::ZavonLoginView(ZavonLoginAccount& account, ZavonAuthFlow mode, MainQueue& mainQueue,
                               ZavonWebAuthenticationSeams seams, QWidget* parent)
    : QDialog(parent), account_(account), anchor_(std::make_shared<ZavonWebAuthenticationAnchor>()) {
    setWindowTitle(QString::fromStdString(L10n::tr("Zavon Account", "Sign-in window title")));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    new ZavonWebAuthenticationAnchorReader(*this, anchor_);
    // The presenting window is found through a weak pointer: once the anchor's last owner has
    // released it, lock fails and the lookup yields null rather than a window.
    std::weak_ptr<ZavonWebAuthenticationAnchor> weakAnchor = anchor_;
    seams.presentingWindow = [weakAnchor]() -> QWidget* {
        auto anchor = weakAnchor.lock();
        return anchor ? anchor->window.data() : nullptr;
    };
    // The flow exists before any widget, because every control's slot below goes through flow_.
    flow_ = std::make_unique<ZavonLoginFlow>(account, mode, mainQueue,
                                             std::make_unique<ZavonWebAuthenticationSession>(mainQueue, seams));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_);

    // --- the form ---
    form_ = new QWidget(pages_);
    auto* rows = new QVBoxLayout(form_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(16);

    modeControl_ = new QWidget(form_);
    modeControl_->setObjectName("login.accessibility.account_action");
    modeControl_->setAccessibleName(loginText(Key::accountAction));
    auto* modeLayout = new QHBoxLayout(modeControl_);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->setSpacing(0);
    signInTab_ = new QPushButton(loginText(Key::signInTab), modeControl_);
    registerTab_ = new QPushButton(loginText(Key::registerTab), modeControl_);
    signInTab_->setObjectName("login.tab.sign_in");
    registerTab_->setObjectName("login.tab.register");
    modeGroup_ = new QButtonGroup(modeControl_);
    // The exclusive group makes the tabs a single choice. A click only sets the flow's mode; apply
    // then checks the tab for the flow's mode, so the flow stays the source of the state.
    modeGroup_->setExclusive(true);
    for (auto* tab : {signInTab_, registerTab_}) {
        tab->setCheckable(true);
        tab->setAutoDefault(false);
        modeGroup_->addButton(tab);
        modeLayout->addWidget(tab, 1);
    }
    connect(signInTab_, &QPushButton::clicked, this, [this] { flow_->setMode(ZavonAuthFlow::signIn); });
    connect(registerTab_, &QPushButton::clicked, this, [this] { flow_->setMode(ZavonAuthFlow::registration); });
    rows->addWidget(modeControl_);

    title_ = new QLabel(form_);
    title_->setObjectName("title");
    setLoginFont(title_, 1.1, true);
    rows->addWidget(title_);
    subtitle_ = wrappingLabel(form_);
    subtitle_->setObjectName("subtitle");
    subtitle_->setTextFormat(Qt::PlainText);
    setSecondary(subtitle_);
    rows->addWidget(subtitle_);

    emailStep_ = new QWidget(form_);
    auto* emailRows = new QVBoxLayout(emailStep_);
    emailRows->setContentsMargins(0, 0, 0, 0);
    emailRows->setSpacing(16);
    appleButton_ = new QPushButton(loginText(socialButtonKey(ZavonSocialProvider::apple)), emailStep_);
    appleButton_->setObjectName("apple");
    appleButton_->setIcon(symbolIcon("apple.logo", palette().color(QPalette::ButtonText)));
    googleButton_ = new QPushButton(loginText(socialButtonKey(ZavonSocialProvider::google)), emailStep_);
    googleButton_->setObjectName("google");
    for (auto [button, socialProvider] : {std::pair{appleButton_, ZavonSocialProvider::apple},
                                          std::pair{googleButton_, ZavonSocialProvider::google}}) {
        // A copy, not the structured binding: clang before 16 cannot capture one.
        const ZavonSocialProvider provider = socialProvider;
        button->setAutoDefault(false);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A successful provider sign-in closes the window through the completion passed here.
        connect(button, &QPushButton::clicked, this,
                [this, provider] { flow_->signIn(provider, [this] { closeWindow(); }); });
        emailRows->addWidget(button);
    }
    continueWithEmail_ = new QLabel(loginText(Key::continueWithEmail), emailStep_);
    continueWithEmail_->setAlignment(Qt::AlignCenter);
    setLoginFont(continueWithEmail_, 0.85);
    setSecondary(continueWithEmail_);
    emailRows->addWidget(continueWithEmail_);
    address_ = new QLineEdit(emailStep_);
    address_->setObjectName("login.field.email");
    address_->setPlaceholderText(loginText(Key::email));
    address_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    // textEdited fires only for user edits, not for setText, so apply writing the flow's address
    // back into the field does not loop into setEmail.
    connect(address_, &QLineEdit::textEdited, this, [this](const QString& text) { flow_->setEmail(text.toStdString()); });
    // Return sends even while the main button is disabled; keyPressEvent keeps the dialog from
    // pressing the default button as well.
    connect(address_, &QLineEdit::returnPressed, this, [this] { flow_->send(); });
    emailRows->addWidget(address_);
    auto eula = makeConsentRow(emailStep_, false);
    eulaRow_ = eula.row;
    eulaBox_ = eula.box;
    eulaLabel_ = eula.label;
    connect(eulaBox_, &QCheckBox::toggled, this, [this](bool on) { flow_->setEulaAccepted(on); });
    emailRows->addWidget(eulaRow_);
    privacyNote_ = new LoginMarkdownLabel(emailStep_);
    privacyNote_->setObjectName("privacyNote");
    privacyNote_->setText(loginText(Key::registerPrivacyNotice));
    setLoginFont(privacyNote_, 0.85);
    setSecondary(privacyNote_);
    emailRows->addWidget(privacyNote_);
    rows->addWidget(emailStep_);

    codeStep_ = new QWidget(form_);
    auto* codeRows = new QVBoxLayout(codeStep_);
    codeRows->setContentsMargins(0, 0, 0, 0);
    codeRows->setSpacing(16);
    codeField_ = new QLineEdit(codeStep_);
    codeField_->setObjectName("login.field.code");
    codeField_->setPlaceholderText(loginText(Key::code));
    codeField_->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    connect(codeField_, &QLineEdit::textEdited, this, [this](const QString& text) { flow_->setCode(text.toStdString()); });
    // Return in the code field verifies, closing the window when verification succeeds.
    connect(codeField_, &QLineEdit::returnPressed, this, [this] { flow_->verify([this] { closeWindow(); }); });
    codeRows->addWidget(codeField_);
    anotherCode_ = new QPushButton(loginText(Key::requestAnotherCode), codeStep_);
    anotherCode_->setObjectName("login.action.request_another_code");
    anotherCode_->setFlat(true);
    anotherCode_->setAutoDefault(false);
    anotherCode_->setCursor(Qt::PointingHandCursor);
    setLoginFont(anotherCode_, 0.85);
    connect(anotherCode_, &QPushButton::clicked, this, [this] { flow_->requestAnotherCode(); });
    codeRows->addWidget(anotherCode_, 0, Qt::AlignLeft);
    rows->addWidget(codeStep_);

    errorLine_ = wrappingLabel(form_);
    errorLine_->setObjectName("errorLine");
    // Plain text, so an error message is shown as written and never read as markup.
    errorLine_->setTextFormat(Qt::PlainText);
    QPalette errorPalette = errorLine_->palette();
    errorPalette.setColor(QPalette::WindowText, loginErrorRed());
    errorLine_->setPalette(errorPalette);
    rows->addWidget(errorLine_);

    auto* footer = new QHBoxLayout;
    cancel_ = new QPushButton(loginText(Key::cancel), form_);
    cancel_->setObjectName("cancel");
    cancel_->setAutoDefault(false);
    // This path calls the flow's cancel twice: once here, and again from hideEvent, since closed_
    // is still false when close() hides the window.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        flow_->cancel();
        closeWindow();
    });
    footer->addWidget(cancel_);
    footer->addStretch(1);
    progress_ = busyIndicator(form_);
    footer->addWidget(progress_, 0, Qt::AlignVCenter);
    submit_ = new QPushButton(form_);
    submit_->setObjectName("submit");
    // The default button is reassigned by apply between this one and Continue, depending on the
    // page shown.
    submit_->setDefault(true);
    connect(submit_, &QPushButton::clicked, this, &ZavonLoginView::submit);
    footer->addWidget(submit_);
    rows->addLayout(footer);
    pages_->addWidget(form_);

    // --- the terms step ---
    terms_ = new QWidget(pages_);
    auto* termRows = new QVBoxLayout(terms_);
    termRows->setContentsMargins(0, 0, 0, 0);
    termRows->setSpacing(16);
    auto* termsTitle = new QLabel(loginText(Key::socialTermsTitle), terms_);
    termsTitle->setObjectName("termsTitle");
    setLoginFont(termsTitle, 1.1, true);
    termRows->addWidget(termsTitle);
    auto* termsMessage = wrappingLabel(terms_);
    termsMessage->setText(loginText(Key::socialTermsMessage));
    setSecondary(termsMessage);
    termRows->addWidget(termsMessage);
    auto social = makeConsentRow(terms_, true);
    termsBox_ = social.box;
    termsLabel_ = social.label;
    connect(termsBox_, &QCheckBox::toggled, this, [this](bool on) { flow_->setSocialTermsAccepted(on); });
    termRows->addWidget(social.row);
    auto* termsNote = new LoginMarkdownLabel(terms_);
    termsNote->setText(loginText(Key::registerPrivacyNotice));
    setLoginFont(termsNote, 0.85);
    setSecondary(termsNote);
    termRows->addWidget(termsNote);
    termsProgress_ = busyIndicator(terms_);
    termRows->addWidget(termsProgress_);
    auto* termsFooter = new QHBoxLayout;
    termsCancel_ = new QPushButton(loginText(Key::cancel), terms_);
    termsCancel_->setObjectName("termsCancel");
    termsCancel_->setAutoDefault(false);
    connect(termsCancel_, &QPushButton::clicked, this, [this] {
        flow_->cancel();
        closeWindow();
    });
    termsFooter->addWidget(termsCancel_);
    termsFooter->addStretch(1);
    continue_ = new QPushButton(loginText(Key::continueAction), terms_);
    continue_->setObjectName("continue");
    connect(continue_, &QPushButton::clicked, this,
            [this] { flow_->continueSocialTerms([this] { closeWindow(); }); });
    termsFooter->addWidget(continue_);
    termRows->addLayout(termsFooter);
    pages_->addWidget(terms_);

    // Tab order: mode control, provider buttons, address, consent, Cancel, main button.
    QWidget* order[] = {signInTab_, registerTab_, appleButton_, googleButton_, address_, eulaBox_, codeField_,
                        anotherCode_, cancel_, submit_};
    // Chains each neighbouring pair of the array; the terms page has its own short chain because
    // it is a separate page.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
    setTabOrder(termsBox_, termsCancel_);
    setTabOrder(termsCancel_, continue_);

    // Typing and ticking change only what the controls say and allow; a new step, an
    // error line or the providers' buttons change what is shown, and the height with it.
    for (auto signal : {&ZavonLoginFlow::emailChanged, &ZavonLoginFlow::codeChanged,
                        &ZavonLoginFlow::eulaAcceptedChanged, &ZavonLoginFlow::socialTermsAcceptedChanged})
        connect(flow_.get(), signal, this, &ZavonLoginView::apply);
    for (auto signal : {&ZavonLoginFlow::phaseChanged, &ZavonLoginFlow::errorTextChanged,
                        &ZavonLoginFlow::socialProvidersChanged})
        connect(flow_.get(), signal, this, [this] {
            apply();
            fitHeight();
        });
    // A sign-in kept for this run only changes the form's layout (error line shown, Cancel
    // hidden), so it also refits the height.
    connect(flow_.get(), &ZavonLoginFlow::signedInForThisRunOnlyChanged, this, [this] {
        apply();
        fitHeight();
    });
    // The first state is drawn and sized before the window is ever shown.
    apply();
    fitHeight();
}

// hideEvent sets closed_ after cancelling, so only a view destroyed without ever being hidden
// cancels here.
ZavonLoginView::~ZavonLoginView() {
    // The flow's tasks may still hold the window's closing as their success.
    if (!closed_) flow_->cancel();
}

// Recomputes the whole window from the flow on each call. setText and setChecked are called only
// when the control disagrees with the flow, so typing keeps the caret and no echo of a value the
// flow already holds is sent back.
void ZavonLoginView::apply() {
    const ZavonLoginFlow& f = *flow_;
    const ZavonLoginPhase& phase = f.phase();
    const bool busy = phase.isBusy();
    const bool codeSent = phase.codeSent();
    const ZavonAuthFlow mode = phase.mode;

    // The terms page replaces the form while the phase awaits social terms; showSessionNotKept may
    // switch back to the form afterwards.
    pages_->setCurrentWidget(phase.awaitsSocialTerms() ? terms_ : form_);

    modeControl_->setVisible(showsModeSwitcher(codeSent));
    modeControl_->setEnabled(!busy);
    (mode == ZavonAuthFlow::registration ? registerTab_ : signInTab_)->setChecked(true);
    title_->setText(loginText(headlineKey(mode, codeSent)));
    subtitle_->setText(QString::fromStdString(subtitleText(mode, codeSent, f.email())));

    emailStep_->setVisible(!codeSent);
    const auto& providers = f.socialProviders();
    // A provider's button shows only when the flow lists that provider; the "continue with email"
    // line shows when any provider is listed.
    const auto offers = [&](ZavonSocialProvider p) { return std::find(providers.begin(), providers.end(), p) != providers.end(); };
    appleButton_->setVisible(offers(ZavonSocialProvider::apple));
    googleButton_->setVisible(offers(ZavonSocialProvider::google));
    appleButton_->setEnabled(!busy);
    googleButton_->setEnabled(!busy);
    continueWithEmail_->setVisible(!providers.empty());
    if (address_->text().toStdString() != f.email()) address_->setText(QString::fromStdString(f.email()));
    address_->setEnabled(!busy);
    eulaRow_->setVisible(showsEULAConsent(mode, codeSent));
    eulaRow_->setEnabled(!busy);
    if (eulaBox_->isChecked() != f.eulaAccepted()) eulaBox_->setChecked(f.eulaAccepted());
    privacyNote_->setVisible(showsPrivacyNotice(mode, codeSent));

    codeStep_->setVisible(codeSent);
    if (codeField_->text().toStdString() != f.code()) codeField_->setText(QString::fromStdString(f.code()));
    codeField_->setEnabled(!busy);
    anotherCode_->setEnabled(!busy);

    errorLine_->setVisible(f.errorText().has_value());
    errorLine_->setText(QString::fromStdString(f.errorText().value_or(std::string())));

    // The form's indicator stays hidden on the terms page, which has its own, shown only while the
    // terms are being completed.
    progress_->setVisible(busy && !phase.awaitsSocialTerms());
    submit_->setText(loginText(submitButtonKey(mode, codeSent)));
    // The main button needs input for the current step (a non-empty code once sent, otherwise a
    // plausible address) plus consent, which only registration asks for before sending. Example:
    // registration, address typed, box unticked: consentSatisfied is false and the button is
    // disabled.
    const bool typed = codeSent ? !f.code().empty() : ZavonAuthEmailAddress::isPlausible(f.email());
    submit_->setEnabled(!busy && typed && consentSatisfied(mode, codeSent, f.eulaAccepted()));

    if (termsBox_->isChecked() != f.socialTermsAccepted()) termsBox_->setChecked(f.socialTermsAccepted());
    termsBox_->setEnabled(!busy);
    termsLabel_->setEnabled(!busy);
    termsProgress_->setVisible(phase.kind == ZavonLoginPhase::Kind::completingSocialTerms);
    continue_->setEnabled(f.socialTermsAccepted() && !busy);
    // The default button follows the page shown, so Return outside the fields presses the visible
    // main action.
    continue_->setDefault(phase.awaitsSocialTerms());
    submit_->setDefault(!phase.awaitsSocialTerms());
    // Runs after everything else in apply, so its overrides of the form win over the values just
    // set.
    showSessionNotKept();
    focusStep();
}

void ZavonLoginView::showSessionNotKept() {
    // Signed in, but for this run only: said in words, and the window waits until the
    // person has read it.
    if (!flow_->signedInForThisRunOnly()) return;
    // Forces the form page, hides Cancel and the busy bar, and turns the main button into Close,
    // which submit answers by closing the window.
    pages_->setCurrentWidget(form_);
    errorLine_->setText(sessionNotKeptText());
    errorLine_->setVisible(true);
    progress_->setVisible(false);
    cancel_->setVisible(false);
    submit_->setText(QString::fromStdString(L10n::tr("Close", "Sign-in window, once signed in for this session only")));
    submit_->setEnabled(true);
    submit_->setDefault(true);
}

// The layout is activated first so its sizes reflect what apply just showed or hid. With
// height-for-width (wrapping labels) the height is taken at kWidth, otherwise from the size hint,
// and it never goes below the layout's minimum.
void ZavonLoginView::fitHeight() {
    layout()->activate();
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kWidth) : sizeHint().height();
    setFixedHeight(std::max(height, layout()->totalMinimumSize().height()));
}

void ZavonLoginView::focusStep() {
    // The field of each step takes the focus when the step begins, and again when a
    // request of the step ends in it (a refused code): the field was disabled meanwhile
    // and lost the focus, so what the user types next would go nowhere and Return would
    // send the old text again. Its text is selected then, so typing replaces it.
    const bool busy = flow_->phase().isBusy();
    // std::exchange stores the current busy flag and returns the previous one, so afterBusy is
    // true only on the first call after a request ends. Example: while a code is being verified
    // busy is true; when the code is refused the next call sees false after true, and the code
    // field is focused again with its text selected.
    const bool afterBusy = std::exchange(wasBusy_, busy) && !busy;
    const ZavonLoginPhase::Kind step = flow_->phase().awaitsSocialTerms() ? ZavonLoginPhase::Kind::socialTerms
                                       : flow_->phase().codeSent()       ? ZavonLoginPhase::Kind::editingCode
                                                                         : ZavonLoginPhase::Kind::editingEmail;
    // If the step is unchanged and no request has just ended, the focus stays wherever the user
    // put it.
    if (focusedStep_ == step && !afterBusy) return;
    focusedStep_ = step;
    QWidget* target = step == ZavonLoginPhase::Kind::socialTerms   ? static_cast<QWidget*>(termsBox_)
                      : step == ZavonLoginPhase::Kind::editingCode ? static_cast<QWidget*>(codeField_)
                                                                   : static_cast<QWidget*>(address_);
    target->setFocus(Qt::OtherFocusReason);
    // Only a line edit has its text selected, and only after a request; the terms box just takes
    // the focus.
    if (auto* field = qobject_cast<QLineEdit*>(target); field && afterBusy) field->selectAll();
}

// One button with three meanings, in this order: Close after a sign-in kept for this run only,
// verify once a code is sent, otherwise send the code.
void ZavonLoginView::submit() {
    if (flow_->signedInForThisRunOnly()) return closeWindow();
    if (flow_->phase().codeSent()) return flow_->verify([this] { closeWindow(); });
    flow_->send();
}

void ZavonLoginView::keyPressEvent(QKeyEvent* event) {
    // Return in a field belongs to the field (it sends even while the main button is
    // disabled); Escape closes like Cancel.
    if (event->key() == Qt::Key_Escape) {
        // Escape cancels and closes here instead of reaching QDialog's own handling.
        flow_->cancel();
        closeWindow();
        return;
    }
    // A line edit emits returnPressed and lets Return travel on to the dialog; stopping it here
    // keeps the default button from acting a second time.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (focusWidget() == address_ || focusWidget() == codeField_))
        return;
    QDialog::keyPressEvent(event);
}

void ZavonLoginView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Providers are loaded on each show; when they change, socialProvidersChanged reruns apply and
    // refits the height.
    flow_->loadSocialProviders();
    focusStep();
}

void ZavonLoginView::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // However the window goes (a button, success, the shell), the flow stops and the
    // account session learns the window is gone.
    if (closed_) return;
    // Setting closed_ makes this run only once, even if the window is hidden again, and makes the
    // destructor skip its cancel.
    closed_ = true;
    flow_->cancel();
    account_.setPresentingLogin(false);
}

// Goes through QDialog::close, so every closing path reaches hideEvent.
void ZavonLoginView::closeWindow() { close(); }

} // namespace vesk
