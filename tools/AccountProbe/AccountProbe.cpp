// account-probe --service URL --key KEY verify EMAIL CODE
//
// Verifies an e-mailed sign-in code at an account service as the editor does and says
// how it went: "verified expires-in=N" and status 0 (the tokens themselves are never
// printed), or the error's line as the sign-in window would show it, on standard
// error, and status 1. The service is a bare https origin; plain http only on the
// loopback addresses 127.0.0.1 and [::1] (a port allowed), so tokens never cross a
// network in the clear. The key must have the form of a publishable key.

#include <cstdio>
#include <optional>
#include <regex>
#include <string>

#include <QCoreApplication>

#include "ZavonUpdate/Account/ZavonAuthClient.h"
#include "ZavonUpdate/Account/ZavonUpdateErrorPresentation.h"

namespace {

int usage() {
    std::fputs("usage: account-probe --service URL --key KEY verify EMAIL CODE\n", stderr);
    return 2;
}

bool isAllowedService(const std::string& url) {
    if (vesk::isBareHttpsOrigin(url)) return true;
    static const std::regex loopback(R"(^http://(127\.0\.0\.1|\[::1\])(:[0-9]{1,5})?$)");
    return std::regex_match(url, loopback);
}

} // namespace

int main(int argc, char** argv) {
    std::string service, key;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--service") {
            service = argv[i + 1];
        } else if (option == "--key") {
            key = argv[i + 1];
        } else {
            break;
        }
    }
    if (service.empty() || key.empty() || argc - i != 3 || std::string(argv[i]) != "verify") return usage();
    if (!isAllowedService(service)) {
        std::fputs("account-probe: the service must be a bare https origin, or http on 127.0.0.1 or [::1]\n", stderr);
        return 2;
    }
    if (!vesk::isPublishableKeyForm(key)) {
        std::fputs("account-probe: the key must be 46 letters, digits and underscores (a publishable key)\n", stderr);
        return 2;
    }
    const std::string email = argv[i + 1];
    const std::string code = argv[i + 2];

    QCoreApplication app(argc, argv);
    vesk::net::UrlSession session;
    vesk::ZavonAuthClient client({service, key}, session);
    int status = 1;
    bool finished = false;
    client.verifyCode(email, code, {}, [&](vesk::Expected<vesk::ZavonAuthTokenResponse, vesk::AccountError> result) {
        if (result) {
            std::printf("verified expires-in=%lld\n", result->expires_in);
            status = 0;
        } else {
            std::string line = vesk::ZavonUpdateErrorPresentation::message(result.error()) + "\n";
            std::fputs(line.c_str(), stderr);
        }
        finished = true;
        app.quit();
    });
    // An address that cannot be formed is reported before any request starts.
    if (!finished) app.exec();
    return status;
}
