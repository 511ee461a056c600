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
//
// Unlocking a locked keyring may show its password prompt. That step runs on its own,
// under the unlock deadline (minutes: a person types a password there), and only a
// store or a lookup that may unlock takes it; every other step keeps the call deadline.
// The caller waits through the prompt, so it must not be a thread that draws a window.
// A prompt is given up (at the deadline, or when prompting stops) without dismissing it,
// and the unlock ends as soon as the keyring leaves the bus: the worker always comes
// back, and destroying the operations waits for it only a moment.

#include <chrono>
#include <memory>

#include "Platform/Secrets/SecretOperations.h"

namespace vesk::secrets {

inline constexpr const char* kSessionSchemaName = "app.zavon.vesk.AccountSession";
inline constexpr const char* kSessionAccount = "session";
inline constexpr const char* kSessionItemLabel = "Vesk account session";

struct LibsecretDeadlines {
    std::chrono::milliseconds call{5000};
    // The unlock of a locked keyring (a store, a lookup that may unlock): the person at
    // its prompt has this long.
    std::chrono::milliseconds unlock{std::chrono::minutes(5)};
};

class LibsecretOperations final : public SecretOperations {
public:
    explicit LibsecretOperations(LibsecretDeadlines deadlines = {});
    ~LibsecretOperations() override;

    SecretStatus store(const std::string& service, const std::string& secret) override;
    SecretLookup lookup(const std::string& service, bool mayUnlock) override;
    SecretStatus remove(const std::string& service) override;
    SecretCount count(const std::string& service) override;
    void stopPrompting() override;

private:
    SecretStatus unlockDefaultCollection();

    struct Worker;
    std::unique_ptr<Worker> worker_;
    LibsecretDeadlines deadlines_;
};

} // namespace vesk::secrets
