/*
 * Turns the environment the editor starts with into its account settings, and builds the objects
 * that hold the account for the window's life. `service` lays the two service variables over the
 * built-in configuration and checks their forms. `extraAuthorities` reads the PEM certificates
 * named by VESK_ACCOUNT_SERVICE_CA. Both return a message instead of a value when a setting cannot
 * be used. ZavonAccountShell keeps its pieces in Parts, which builds the login account, then the
 * menu item and the sign-in presenter over it, and, when given a report file, appends the
 * signed-in state there.
 */
#include "App/Account/AccountStartup.h"

#include <cerrno>
#include <QAction>
#include <QPointer>
#include <QFile>
#include <QWidget>

#include "App/Account/ZavonSignInButton.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Network/UrlSession.h"
#include "Platform/Preferences/Preferences.h"
#include "ZavonUpdate/Account/ZavonSocial.h"
#include "ZavonUpdate/AccountSession/DetachedLogouts.h"
#include "ZavonUpdate/AccountSession/ZavonAuth.h"
#include "ZavonUpdate/SignIn/SignInCallbackRouter.h"
#include "ZavonUpdate/SignIn/ZavonAuthLoginAccount.h"

namespace vesk {

namespace AccountStartup {

namespace {

// A variable that is present but empty still counts as given, so an empty VESK_ACCOUNT_SERVICE_URL
// clears the built-in address and then fails the pairing check unless the key is empty too.
std::optional<std::string> value(const Environment& environment, const char* name) {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
}

} // namespace

Expected<std::optional<ZavonAuthServiceConfig>, std::string>
service(const Environment& environment, const std::optional<ZavonAuthServiceConfig>& builtIn) {
    std::string url = builtIn ? builtIn->url : std::string();
    std::string key = builtIn ? builtIn->publishableKey : std::string();
    if (auto given = value(environment, "VESK_ACCOUNT_SERVICE_URL")) url = *given;
    if (auto given = value(environment, "VESK_ACCOUNT_PUBLISHABLE_KEY")) key = *given;
    // Neither value from either source means no service: an empty optional, not an error. Example:
    // a built-in config plus only VESK_ACCOUNT_SERVICE_URL keeps the built-in key with the new
    // address.
    if (url.empty() && key.empty()) return std::optional<ZavonAuthServiceConfig>();
    if (url.empty() || key.empty())
        return unexpected(std::string(
            "VESK_ACCOUNT_SERVICE_URL and VESK_ACCOUNT_PUBLISHABLE_KEY are needed together (one of them is missing)"));
    // Form checks come after the pairing check, so a missing partner is reported before a
    // malformed value.
    if (!isBareHttpsOrigin(url))
        return unexpected(std::string(
            "VESK_ACCOUNT_SERVICE_URL must be a bare https origin (https://host, no port, path, query or fragment)"));
    if (!isPublishableKeyForm(key))
        return unexpected(
            std::string("VESK_ACCOUNT_PUBLISHABLE_KEY must be 46 letters, digits and underscores (a publishable key)"));
    return std::optional<ZavonAuthServiceConfig>(ZavonAuthServiceConfig{url, key});
}

Expected<QList<QSslCertificate>, std::string> extraAuthorities(const Environment& environment) {
    auto path = value(environment, "VESK_ACCOUNT_SERVICE_CA");
    // Without the variable there are no extra authorities, and that is not an error.
    if (!path) return QList<QSslCertificate>();
    QFile file(QString::fromStdString(*path));
    if (path->empty() || !file.open(QIODevice::ReadOnly))
        return unexpected("VESK_ACCOUNT_SERVICE_CA: cannot read " + *path);
    // A certificate file is small; anything larger is not one.
    const QByteArray pem = file.read(1 << 20);
    auto certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    // A readable file with no PEM certificate in it is an error, not an empty list.
    if (certificates.isEmpty()) return unexpected("VESK_ACCOUNT_SERVICE_CA: no PEM certificate in " + *path);
    return certificates;
}

} // namespace AccountStartup

// The item is built over the account, and members are destroyed in reverse order, so the item goes
// before the account it refers to.
struct ZavonAccountShell::Parts {
    std::unique_ptr<ZavonAuthLoginAccount> account;
    std::unique_ptr<ZavonSignInButton> item;

    void build(zavon::ZavonAuth& auth, MainQueue& mainQueue, QWidget& window, std::optional<std::string> reportFile) {
        account = std::make_unique<ZavonAuthLoginAccount>(auth);
        item = std::make_unique<ZavonSignInButton>(*account);
        // The presenter is not kept in Parts, and nothing here deletes it.
        new ZavonLoginPresenter(*account, window, mainQueue);
        if (!reportFile) return;
        // Writes one line per call: "signed-in" with the email, or an empty email when none is
        // known, else "signed-out".
        auto report = [&auth, path = *reportFile] {
            files::appendPrivateLine(path, auth.isSignedIn() ? "signed-in " + auth.email().value_or(std::string())
                                                        : std::string("signed-out"));
        };
        // The state at start is the stored session's, once it has been read; then each change.
        QPointer<ZavonAuthLoginAccount> receiver = account.get();
        // The guarded pointer turns null if the account is destroyed before the stored session
        // loads; the callback then writes nothing and connects nothing. The connection is made
        // only after loading, so the first line is the loaded state, and it has the account as
        // receiver, so it ends with the account.
        auth.whenLoaded([&auth, receiver, report] {
            if (!receiver) return;
            report();
            QObject::connect(&auth, &zavon::ZavonAuth::isSignedInChanged, receiver.data(), report);
        });
    }
};

ZavonAccountShell::ZavonAccountShell(zavon::ZavonAuth& auth, MainQueue& mainQueue, QWidget& window,
                                     std::optional<std::string> reportFile)
    : parts_(std::make_unique<Parts>()) {
    parts_->build(auth, mainQueue, window, std::move(reportFile));
}

ZavonAccountShell::~ZavonAccountShell() = default;

// The constructor always builds the item, so parts_->item is not null here.
QAction* ZavonAccountShell::menuItem() const { return parts_->item->action(); }

// Static: it goes through the shared router and needs no shell. Any outcome other than taken gives
// false.
bool ZavonAccountShell::receiveSignInCallback(const std::string& address) {
    return SignInCallbackRouter::shared().deliver(address) == SignInCallbackRouter::Outcome::taken;
}

} // namespace vesk
