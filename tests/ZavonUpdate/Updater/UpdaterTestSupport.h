#pragma once
// Shared by the updater tests: an engine stand-in behind the nine operations that records
// every call, and a scripted account.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZavonUpdate/Updater/UpdaterAccount.h"
#include "ZavonUpdate/Updater/ZavonUpdaterSession.h"

namespace vesk::test {

struct ScriptedEngine {
    bool automatic = false;
    // Empty until the updater sets it, so a test can tell "never set" apart from false.
    std::optional<bool> sendsProfile;
    UpdateHeaders headers;
    // Every header set in call order, clearing sets included; `headers` keeps only the latest.
    std::vector<UpdateHeaders> headersSet;
    bool canCheck = true;
    bool inProgress = false;
    int canCheckLooks = 0;
    int userChecks = 0;
    int backgroundChecks = 0;
    std::vector<std::function<void(bool)>> observers;

    // Calls every observer synchronously with the new value, as a change in the engine would.
    void setCanCheck(bool value) {
        canCheck = value;
        for (auto& observer : observers) observer(value);
    }
    // Counts only engine actions: checks of either kind and header sets. Reads and settings are
    // not counted.
    int calls() const { return userChecks + backgroundChecks + static_cast<int>(headersSet.size()); }

    // Each lambda holds `self`, so the engine lives as long as any copy of the session does, even
    // after the updater is gone.
    ZavonUpdaterSession session(const std::shared_ptr<ScriptedEngine>& self) {
        ZavonUpdaterSession s;
        s.setAutomaticallyChecksForUpdates = [self](bool on) { self->automatic = on; };
        s.setSendsSystemProfile = [self](bool on) { self->sendsProfile = on; };
        s.setHTTPHeaders = [self](const UpdateHeaders& h) {
            self->headers = h;
            self->headersSet.push_back(h);
        };
        s.httpHeaders = [self] { return self->headers; };
        s.canCheckForUpdates = [self] {
            ++self->canCheckLooks;
            return self->canCheck;
        };
        s.sessionInProgress = [self] { return self->inProgress; };
        s.checkForUpdates = [self] { ++self->userChecks; };
        s.checkForUpdatesInBackground = [self] { ++self->backgroundChecks; };
        s.observeCanCheckForUpdates = [self](std::function<void(bool)> handler) {
            // The handler hears the current value at once, and then every later setCanCheck.
            handler(self->canCheck);
            self->observers.push_back(std::move(handler));
        };
        return s;
    }
};

// Installs a factory that hands out `engine`'s session; removed again on destruction.
struct InstalledScriptedEngine {
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    InstalledScriptedEngine() {
        auto e = engine;
        // The feed delegate argument is ignored; every session made shares this one engine.
        ZavonUpdaterSession::install([e](UpdateFeedDelegate&) { return e->session(e); });
    }
    ~InstalledScriptedEngine() { ZavonUpdaterSession::reset(); }
};

class ScriptedAccount final : public UpdaterAccount {
public:
    std::optional<std::string> token;
    // Answers in order; when empty, `defaultAnswer`. Held answers wait for release().
    std::deque<Authorization> answers;
    Authorization defaultAnswer = Authorization::authorized;
    std::optional<std::string> tokenAfterAuthorization; // a refresh replaces the token
    bool hold = false;
    std::vector<std::function<void(Authorization)>> held;
    int authorizations = 0;
    int signInPresented = 0;

    void authorizationForProtectedRequest(std::function<void(Authorization)> done) override {
        ++authorizations;
        if (hold) {
            held.push_back(std::move(done));
            return;
        }
        done(next());
    }
    // The held list is moved out first. A callback that asks again while `hold` is set is kept for
    // a later release rather than joining this pass.
    void release() {
        auto pending = std::move(held);
        held.clear();
        for (auto& done : pending) done(next());
    }
    std::optional<std::string> currentAccessToken() const override { return token; }
    void presentSignIn() override { ++signInPresented; }

private:
    Authorization next() {
        // A pending refresh replaces the token before every answer, queued or default, so
        // currentAccessToken already returns it inside the callback.
        if (tokenAfterAuthorization) token = tokenAfterAuthorization;
        if (answers.empty()) return defaultAnswer;
        Authorization a = answers.front();
        answers.pop_front();
        return a;
    }
};

} // namespace vesk::test
