// account-probe --service URL --key KEY COMMAND
//
// The editor's account session from the command line, with the application's own
// places: its preferences file (where the sign-out barrier lives) and its session
// storage (the desktop keyring, VESK_ACCOUNT_STORE=developer's file, or memory only).
//
//   verify EMAIL               checks a code without keeping anything: "verified expires-in=N"
//   status                     "signed-in email=E storage=MODE" or "signed-out storage=MODE"
//   sign-in EMAIL              verifies the code and keeps the session; the status line
//   send-code EMAIL [--register]   asks the service to e-mail a code: "code-sent"
//   authorize                  what a protected request would get: "authorized",
//                              "refreshed", "unauthenticated" or "failed", followed by
//                              " storage=unavailable" when the keyring did not keep the
//                              session held (a renewed one, say)
//   sign-out                   signs out and waits (at most 5 s) for the service's
//                              logout: "signed-out storage=MODE"
//
// verify and sign-in read the code from standard input (its first line), never from the
// command line, where every local user could read it. MODE is "secret-service",
// "developer" or "unavailable"; "unavailable" also when the keyring did not keep the
// session held (a locked keyring, a store that timed out): it lives in this process only,
// as without a keyring. "signed-out" also when the stored session is another service's
// (it is kept for that service, and never sent to this one; signing out there leaves it
// stored and sends nothing). Status 0 on success (for authorize: authorized or
// refreshed), 1 otherwise, with an error's line as the sign-in window would show it on
// standard error; 2 for a wrong command line. Tokens and codes
// are never printed. The service is a bare https origin; plain http only on the
// loopback addresses 127.0.0.1 and [::1] (a port allowed), so tokens never cross a
// network in the clear. The key must have the form of a publishable key.

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Preferences/Preferences.h"
#include "ZavonUpdate/Account/ZavonAuthClient.h"
#include "ZavonUpdate/Account/ZavonUpdateErrorPresentation.h"
#include "ZavonUpdate/AccountSession/ZavonAuth.h"

namespace {

using vesk::zavon::ZavonAuth;

int usage() {
    std::fputs("usage: account-probe --service URL --key KEY verify EMAIL < CODE\n"
               "       account-probe --service URL --key KEY status\n"
               "       account-probe --service URL --key KEY sign-in EMAIL < CODE\n"
               "       account-probe --service URL --key KEY send-code EMAIL [--register]\n"
               "       account-probe --service URL --key KEY authorize\n"
               "       account-probe --service URL --key KEY sign-out\n",
               stderr);
    return 2;
}

bool isAllowedService(const std::string& url) {
    if (vesk::isBareHttpsOrigin(url)) return true;
    static const std::regex loopback(R"(^http://(127\.0\.0\.1|\[::1\])(:[0-9]{1,5})?$)");
    return std::regex_match(url, loopback);
}

// The command and its arguments are of a known form.
bool isCommandLine(const std::vector<std::string>& c) {
    if (c.empty()) return false;
    const std::string& name = c[0];
    if (name == "verify" || name == "sign-in") return c.size() == 2;
    if (name == "status" || name == "authorize" || name == "sign-out") return c.size() == 1;
    if (name == "send-code") return c.size() == 2 || (c.size() == 3 && c[2] == "--register");
    return false;
}

// The first line of standard input without its line end and surrounding blanks;
// nothing when there is none.
std::optional<std::string> codeFromStandardInput() {
    std::string line;
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n' && line.size() < 4096) line.push_back(static_cast<char>(c));
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::nullopt;
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

void printError(const vesk::AccountError& error) {
    std::string line = vesk::ZavonUpdateErrorPresentation::message(error) + "\n";
    std::fputs(line.c_str(), stderr);
}

// Where the session held is kept: nowhere ("unavailable") when the keyring did not keep it.
std::string storageWord(const ZavonAuth& auth) {
    if (auth.isSignedIn() && !auth.sessionKept())
        return std::string(vesk::zavon::modeWord(vesk::zavon::StorageMode::unavailable));
    return std::string(vesk::zavon::modeWord(auth.storageMode()));
}

void printStatus(ZavonAuth& auth) {
    const std::string mode = storageWord(auth);
    if (auth.isSignedIn()) {
        std::printf("signed-in email=%s storage=%s\n", auth.email().value_or("").c_str(), mode.c_str());
    } else {
        std::printf("signed-out storage=%s\n", mode.c_str());
    }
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
    const std::vector<std::string> command(argv + i, argv + argc);
    if (service.empty() || key.empty() || !isCommandLine(command)) return usage();
    if (!isAllowedService(service)) {
        std::fputs("account-probe: the service must be a bare https origin, or http on 127.0.0.1 or [::1]\n", stderr);
        return 2;
    }
    if (!vesk::isPublishableKeyForm(key)) {
        std::fputs("account-probe: the key must be 46 letters, digits and underscores (a publishable key)\n", stderr);
        return 2;
    }
    std::string code;
    if (command[0] == "verify" || command[0] == "sign-in") {
        auto given = codeFromStandardInput();
        if (!given) {
            std::fputs("account-probe: the code is read from standard input, and none was given\n", stderr);
            return 2;
        }
        code = *given;
    }

    QCoreApplication app(argc, argv);
    vesk::net::UrlSession session;
    vesk::ZavonAuthClient client({service, key}, session);
    int status = 1;
    bool finished = false;
    auto finish = [&](int code) {
        status = code;
        finished = true;
        app.quit();
    };

    if (command[0] == "verify") {
        client.verifyCode(command[1], code, {}, [&](vesk::Expected<vesk::ZavonAuthTokenResponse, vesk::AccountError> result) {
            if (!result) {
                printError(result.error());
                return finish(1);
            }
            std::printf("verified expires-in=%lld\n", result->expires_in);
            finish(0);
        });
        // An address that cannot be formed is reported before any request starts.
        if (!finished) app.exec();
        return status;
    }

    auto preferences = vesk::Preferences::atFile(vesk::paths::preferencesFile());
    auto logouts = vesk::zavon::DetachedLogouts::make(client);
    vesk::zavon::ZavonAuthParts parts{client, std::string(vesk::zavon::kAccountKeychainService),
                                      vesk::zavon::KeyringSessionStorage::forApplication(preferences), logouts};
    ZavonAuth auth(std::move(parts));
    // Every command starts from what is stored (the keyring is read off this thread).
    auth.whenLoaded([&] { app.quit(); });
    if (!auth.isLoaded()) app.exec();

    const std::string& name = command[0];
    if (name == "status") {
        printStatus(auth);
        return 0;
    }
    if (name == "sign-in") {
        auth.verifyCode(command[1], code, {}, [&](vesk::Expected<void, vesk::AccountError> result) {
            if (!result) {
                printError(result.error());
                return finish(1);
            }
            printStatus(auth);
            finish(0);
        });
    } else if (name == "send-code") {
        const auto flow = command.size() == 3 ? vesk::ZavonAuthFlow::registration : vesk::ZavonAuthFlow::signIn;
        auth.sendCode(command[1], flow, true, {}, [&](vesk::Expected<void, vesk::AccountError> result) {
            if (!result) {
                printError(result.error());
                return finish(1);
            }
            std::puts("code-sent");
            finish(0);
        });
    } else if (name == "authorize") {
        auth.authorizationForProtectedRequest([&](vesk::zavon::ZavonProtectedRequestAuthorization answer) {
            // A renewed session is being stored: its line waits for the keyring's answer.
            auth.whenStorageIdle([&, answer] {
                std::string line(vesk::zavon::authorizationName(answer));
                if (auth.isSignedIn() && !auth.sessionKept()) line += " storage=" + storageWord(auth);
                std::printf("%s\n", line.c_str());
                using A = vesk::zavon::ZavonProtectedRequestAuthorization;
                finish(answer == A::authorized || answer == A::refreshed ? 0 : 1);
            });
        });
    } else if (name == "sign-out") {
        auth.signOut();
        // The logout starts once the barrier is written, and gives up by itself after 5
        // seconds; the timer only bounds the wait for it.
        auth.whenStorageIdle([&] {
            QTimer::singleShot(6000, &app, [&] { finish(0); });
            logouts->whenIdle([&] { finish(0); });
        });
        if (finished) {
            printStatus(auth);
            return 0;
        }
        app.exec();
        printStatus(auth);
        return status;
    }
    if (!finished) app.exec();
    // What is still on its way (a logout started by this command) is given its 5 s.
    if (logouts->inFlight() > 0) {
        QTimer::singleShot(6000, &app, [&] { app.quit(); });
        logouts->whenIdle([&] { app.quit(); });
        app.exec();
    }
    return status;
}
