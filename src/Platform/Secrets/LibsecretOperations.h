#pragma once
// The session's secret in the desktop keyring (the Secret Service), through libsecret.
//
// Item: schema "app.zavon.vesk.AccountSession", attributes service (the service name)
// and account ("session"), label "Vesk account session", in the default collection;
// the secret is the session document.
//
// libsecret's objects belong to the thread that made them, so every call runs on one
// worker queue, "app.zavon.update.keychain". The caller waits for it with a deadline and,
// when that passes, cancels the call and answers timedOut: a keyring that hangs (a
// prompt nobody answers, a stuck daemon) never holds the caller longer than that.

#include <chrono>
#include <memory>

#include "Platform/Secrets/SecretOperations.h"

namespace vesk::secrets {

inline constexpr const char* kSessionSchemaName = "app.zavon.vesk.AccountSession";
inline constexpr const char* kSessionAccount = "session";
inline constexpr const char* kSessionItemLabel = "Vesk account session";

struct LibsecretDeadlines {
    std::chrono::milliseconds call{5000};
    // A lookup that may unlock may wait for the person at a prompt.
    std::chrono::milliseconds unlock{60000};
};

class LibsecretOperations final : public SecretOperations {
public:
    explicit LibsecretOperations(LibsecretDeadlines deadlines = {});
    ~LibsecretOperations() override;

    SecretStatus store(const std::string& service, const std::string& secret) override;
    SecretLookup lookup(const std::string& service, bool mayUnlock) override;
    SecretStatus remove(const std::string& service) override;
    SecretCount count(const std::string& service) override;

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
    LibsecretDeadlines deadlines_;
};

} // namespace vesk::secrets
