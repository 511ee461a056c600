#pragma once
// The engine's delegate on the updater side: the feed address with the application's
// key, the allowed channel, the permission to check (none without an access token, none
// with the token the feed server has just refused in a check the user started), which
// download requests carry the bearer token (https to the feed's own host and port
// only), and the engine's outcomes as update-check states. Main thread only.

#include <functional>
#include <optional>
#include <set>
#include <string>

#include <QUrl>

#include "ZavonUpdate/UpdateEngine/UpdateEngine.h"
#include "ZavonUpdate/Updater/ZavonUpdateCheck.h"

namespace vesk {

class UpdateFeedDelegate final : public UpdateEngineDelegate {
public:
    using TokenProvider = std::function<std::optional<std::string>()>;
    using StateHandler = std::function<void(const ZavonUpdateCheckState&)>;

    // How many errors down the chain a refused session is looked for.
    static constexpr int kRejectedSessionDepth = 5;

    UpdateFeedDelegate(std::string appKey, QUrl feedURL, std::optional<std::string> channel, TokenProvider tokenProvider);

    // {"Authorization": "Bearer TOKEN"} with the current token (untrimmed), else empty;
    // empty too for a token that is not usable (net::isUsableToken).
    UpdateHeaders authHeaders() const;
    bool hasAuthorization() const { return !authHeaders().empty(); }
    // The feed address with its "app" items replaced by one "app" = appKey at the end.
    std::optional<QUrl> resolvedFeedURL() const;
    std::set<std::string> configuredChannels() const;
    // Sets the bearer header on a request to the feed's own https origin; removes any
    // "Authorization" from every other.
    void applyAuthorization(QNetworkRequest& request) const;
    // Nothing allows; an error refuses (and has been reported to the state handler).
    std::optional<UpdateError> validateUpdateCheckPermission(UpdateCheckKind kind = UpdateCheckKind::userInitiated);
    // The state for an aborted check; remembers a refused token of a non-background check.
    ZavonUpdateCheckState recordAbort(const UpdateError& error, std::optional<UpdateCheckKind> kind = UpdateCheckKind::userInitiated);

    static ZavonUpdateCheckState state(const UpdateError& error);
    static bool indicatesRejectedSession(const UpdateError& error);

    void setStateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }
    const std::optional<std::string>& lastRejectedToken() const { return lastRejectedToken_; }
    const std::optional<UpdateCheckKind>& activeUpdateCheck() const { return activeUpdateCheck_; }
    const QUrl& feedURL() const { return feedURL_; }

    // The engine's callbacks.
    std::optional<QUrl> feedURL() override { return resolvedFeedURL(); }
    std::set<std::string> allowedChannels() override { return configuredChannels(); }
    void willDownloadUpdate(QNetworkRequest& request) override { applyAuthorization(request); }
    std::optional<UpdateError> mayPerformUpdateCheck(UpdateCheckKind kind) override { return validateUpdateCheckPermission(kind); }
    void didFindValidUpdate(const UpdateItem&) override { report(ZavonUpdateCheckState::of(ZavonUpdateCheckState::Kind::updateAvailable)); }
    void didNotFindUpdate(const UpdateError&) override { report(ZavonUpdateCheckState::of(ZavonUpdateCheckState::Kind::upToDate)); }
    void didAbort(const UpdateError& error) override;

private:
    void report(const ZavonUpdateCheckState& state) const {
        if (stateHandler_) stateHandler_(state);
    }

    std::string appKey_;
    QUrl feedURL_;
    std::optional<std::string> channel_;
    TokenProvider tokenProvider_;
    StateHandler stateHandler_;
    std::optional<std::string> lastRejectedToken_;
    std::optional<UpdateCheckKind> activeUpdateCheck_;
};

} // namespace vesk
