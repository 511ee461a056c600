/*
 * Stands in for the login account in the sign-in tests. Each operation that takes a completion
 * appends a readable line to calls, saves its stop token in lastStop and parks the completion in a
 * field of its own, so a test can check what was asked and answer later by invoking that field.
 * Signed-in and presenting state live in private flags. Their setters emit the change signal only
 * when the value really changes. A repeated call of the same operation replaces the completion
 * parked before it.
 */
#pragma once
// An account the sign-in tests script: it records each call and keeps its completion
// for the test to answer.

#include <string>
#include <vector>

#include "ZavonUpdate/SignIn/ZavonLoginAccount.h"

namespace vesk::test {

class ScriptedLoginAccount final : public ZavonLoginAccount {
public:
    bool isSignedIn() const override { return signedIn_; }
    // Reports an address only while signed in, and nullopt otherwise.
    std::optional<std::string> email() const override { return signedIn_ ? std::optional<std::string>("a@example.com") : std::nullopt; }
    bool isPresentingLogin() const override { return presenting_; }
    void setPresentingLogin(bool presenting) override {
        // The reset sits before the early return, so hiding the login restores the signIn flow
        // even when it was already hidden.
        if (!presenting) pendingMode = ZavonAuthFlow::signIn;
        // A repeated value emits nothing, so listeners see only real transitions.
        if (presenting == presenting_) return;
        presenting_ = presenting;
        emit presentingLoginChanged(presenting);
    }
    ZavonAuthFlow pendingLoginMode() const override { return pendingMode; }
    void signOut() override {
        ++signOuts;
        // Goes through setSignedIn, so signedInChanged(false) fires only if the account was signed
        // in, while signOuts counts every call.
        setSignedIn(false);
    }
    void setSignedIn(bool signedIn) {
        if (signedIn == signedIn_) return;
        signedIn_ = signedIn;
        emit signedInChanged(signedIn);
    }

    std::chrono::system_clock::time_point now() const override { return clock; }
    void availableSocialProviders(std::stop_token stop, Completion<std::vector<ZavonSocialProvider>> completion) override {
        calls.push_back("providers");
        lastStop = stop;
        providers = std::move(completion);
    }
    void sendCode(const std::string& address, std::optional<ZavonEULAAcceptance> acceptance, std::stop_token stop,
                  Completion<void> completion) override {
        // Whether an acceptance is present picks the label: "register <address>" with one,
        // "sendCode <address>" without. acceptances keeps one entry per sendCode call, in call
        // order.
        calls.push_back((acceptance ? "register " : "sendCode ") + address);
        acceptances.push_back(acceptance);
        lastStop = stop;
        sent = std::move(completion);
    }
    void verifyCode(const std::string& address, const std::string& code, std::stop_token stop,
                    Completion<void> completion) override {
        calls.push_back("verify " + address + " " + code);
        lastStop = stop;
        verified = std::move(completion);
    }
    void signIn(ZavonSocialProvider provider, std::shared_ptr<zavon::WebAuthenticating> web, std::stop_token stop,
                Completion<ZavonSocialSignInStep> completion) override {
        calls.push_back("signIn " + std::string(rawValue(provider)));
        // Keeps the authenticator handed in, so a test can reach the browser the flow used.
        browser = std::move(web);
        lastStop = stop;
        socialStep = std::move(completion);
    }
    void completeSocialSignIn(const std::string& pendingID, std::stop_token stop, Completion<void> completion) override {
        calls.push_back("complete " + pendingID);
        lastStop = stop;
        completed = std::move(completion);
    }
    // Has no completion or stop token, so the call is only recorded.
    void discardSocialSignIn(const std::string& pendingID) override { calls.push_back("discard " + pendingID); }

    std::vector<std::string> calls;
    std::vector<std::optional<ZavonEULAAcceptance>> acceptances;
    // Every operation overwrites this, so it holds only the most recent call's token.
    std::stop_token lastStop;
    Completion<std::vector<ZavonSocialProvider>> providers;
    Completion<void> sent, verified, completed;
    Completion<ZavonSocialSignInStep> socialStep;
    std::shared_ptr<zavon::WebAuthenticating> browser;
    // A fixed instant, so now() never depends on the wall clock.
    std::chrono::system_clock::time_point clock = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    ZavonAuthFlow pendingMode = ZavonAuthFlow::signIn;
    int signOuts = 0;

private:
    bool signedIn_ = false;
    bool presenting_ = false;
};

} // namespace vesk::test
