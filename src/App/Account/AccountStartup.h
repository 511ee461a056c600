#pragma once
// What the editor reads at start for its account:
//   VESK_ACCOUNT_SERVICE_URL       replaces the built-in service address (a bare https origin)
//   VESK_ACCOUNT_PUBLISHABLE_KEY   replaces the built-in key (46 letters, digits, underscores)
//   VESK_ACCOUNT_SERVICE_CA=FILE   PEM certificates the service's requests trust as well as
//                                  the system's (verification stays on)
//   VESK_ACCOUNT_REPORT=FILE       tests of the running editor: "signed-in EMAIL" or
//                                  "signed-out" appended at start and at each change
// A value of the wrong form ends start-up with a message.
//
// ZavonAccountShell then holds the account for the life of the window: the network
// session, the account session, its view for the sign-in window, the Help item and
// the presenter of the sign-in window.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QList>
#include <QSslCertificate>

#include "Platform/Foundation/Expected.h"
#include "ZavonUpdate/Account/ZavonAuthClient.h"

class QAction;
class QWidget;

namespace vesk {

class MainQueue;
class Preferences;

namespace AccountStartup {

using Environment = std::map<std::string, std::string>;

// The service to use: the built-in one with each value the environment gives replaced;
// nothing when neither gives any. Both or neither, each of its form.
Expected<std::optional<ZavonAuthServiceConfig>, std::string>
service(const Environment& environment, const std::optional<ZavonAuthServiceConfig>& builtIn);

// The extra authorities of VESK_ACCOUNT_SERVICE_CA (none without it).
Expected<QList<QSslCertificate>, std::string> extraAuthorities(const Environment& environment);

} // namespace AccountStartup

namespace zavon {
class ZavonAuth;
}

class ZavonAccountShell {
public:
    // Over the application's account session, which outlives this object.
    ZavonAccountShell(zavon::ZavonAuth& auth, MainQueue& mainQueue, QWidget& window,
                      std::optional<std::string> reportFile);
    ~ZavonAccountShell();

    // The Help menu's account item.
    QAction* menuItem() const;
    // What `vesk --sign-in-callback` hands the editor; true when a sign-in took it.
    static bool receiveSignInCallback(const std::string& address);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace vesk
