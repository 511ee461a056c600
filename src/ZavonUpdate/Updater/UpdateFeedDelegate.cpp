/*
 * Implements the engine's delegate on the updater side: the feed address, the allowed channel, the
 * bearer header on requests, the permission to check, and translating outcomes into check states.
 * authHeaders asks the token provider afresh on every call. validateUpdateCheckPermission records
 * the check kind, and didAbort consumes it. recordAbort then remembers a refused token unless the
 * check was a background one. Later permission checks refuse while the provider still returns that
 * token, and forget it once the token changes. States reach the handler through report, which does
 * nothing when no handler is set.
 */
#include "ZavonUpdate/Updater/UpdateFeedDelegate.h"

#include <QUrlQuery>

#include "Platform/Network/BearerToken.h"

namespace vesk {

UpdateFeedDelegate::UpdateFeedDelegate(std::string appKey, QUrl feedURL, std::optional<std::string> channel, TokenProvider tokenProvider)
    : appKey_(std::move(appKey)), feedURL_(std::move(feedURL)), channel_(std::move(channel)), tokenProvider_(std::move(tokenProvider)) {}

UpdateHeaders UpdateFeedDelegate::authHeaders() const {
    // A missing provider is treated like a missing token.
    auto token = tokenProvider_ ? tokenProvider_() : std::nullopt;
    // None for a token that could never be valid: it would break the header.
    if (!token || !net::isUsableToken(*token)) return {};
    return {{"Authorization", "Bearer " + *token}};
}

std::optional<QUrl> UpdateFeedDelegate::resolvedFeedURL() const {
    if (!feedURL_.isValid()) return std::nullopt;
    QUrl url = feedURL_;
    // Every existing "app" item is removed, however many there are, and one is appended:
    // "?app=x&v=1" becomes "?v=1&app=KEY", with the other items keeping their order.
    QUrlQuery query(url);
    auto items = query.queryItems(QUrl::FullyDecoded);
    items.removeIf([](const auto& item) { return item.first == QLatin1String("app"); });
    items.append({QStringLiteral("app"), QString::fromStdString(appKey_)});
    QUrlQuery rebuilt;
    rebuilt.setQueryItems(items);
    url.setQuery(rebuilt);
    return url;
}

std::set<std::string> UpdateFeedDelegate::configuredChannels() const {
    if (!channel_) return {};
    return {*channel_};
}

void UpdateFeedDelegate::applyAuthorization(QNetworkRequest& request) const {
    // The origin is compared with the configured feedURL_, not with the resolved address.
    if (sharesFeedOrigin(request.url(), feedURL_)) {
        const auto headers = authHeaders();
        if (auto found = headers.find("Authorization"); found != headers.end()) {
            request.setRawHeader("Authorization", QByteArray::fromStdString(found->second));
            return;
        }
    }
    // Reached also for the feed's origin when no usable token exists, so a header set earlier on
    // the request is cleared.
    request.setRawHeader("Authorization", QByteArray()); // a null value removes the field
}

std::optional<UpdateError> UpdateFeedDelegate::validateUpdateCheckPermission(UpdateCheckKind kind) {
    activeUpdateCheck_ = kind;
    // A missing token wins over a remembered refusal, so this reports unauthenticated rather than
    // sessionExpired.
    if (authHeaders().empty()) {
        report(ZavonUpdateCheckState::of(ZavonUpdateCheckState::Kind::unauthenticated));
        return toUpdateError(ZavonUpdateCheckError::unauthenticated);
    }
    if (!lastRejectedToken_) return std::nullopt;
    // The provider is callable here: a non-empty authHeaders result can only come from a provider
    // that is set.
    auto token = tokenProvider_();
    // A changed token, or none, clears the memory, so a refusal of the old session never blocks a
    // new one.
    if (!token || *token != *lastRejectedToken_) {
        lastRejectedToken_.reset();
        return std::nullopt;
    }
    report(ZavonUpdateCheckState::of(ZavonUpdateCheckState::Kind::sessionExpired));
    return toUpdateError(ZavonUpdateCheckError::sessionExpired);
}

ZavonUpdateCheckState UpdateFeedDelegate::recordAbort(const UpdateError& error, std::optional<UpdateCheckKind> kind) {
    ZavonUpdateCheckState result = state(error);
    // A kind of nullopt also differs from background, so an abort with no recorded check kind
    // remembers the token too.
    if (result.kind == ZavonUpdateCheckState::Kind::sessionExpired && kind != UpdateCheckKind::background)
        lastRejectedToken_ = tokenProvider_();
    return result;
}

void UpdateFeedDelegate::didAbort(const UpdateError& error) {
    // The kind is cleared before anything is reported, so it describes only the check still in
    // flight.
    const auto kind = activeUpdateCheck_;
    activeUpdateCheck_.reset();
    // Without a state handler, recordAbort is skipped entirely, so no refused token is remembered.
    if (!stateHandler_) return;
    report(recordAbort(error, kind));
}

ZavonUpdateCheckState UpdateFeedDelegate::state(const UpdateError& error) {
    if (auto own = asUpdateCheckError(error)) {
        return ZavonUpdateCheckState::of(*own == ZavonUpdateCheckError::unauthenticated ? ZavonUpdateCheckState::Kind::unauthenticated
                                                                                      : ZavonUpdateCheckState::Kind::sessionExpired);
    }
    if (error.isEngine(UpdateEngineCode::noUpdateFound)) return ZavonUpdateCheckState::of(ZavonUpdateCheckState::Kind::upToDate);
    if (indicatesRejectedSession(error)) return ZavonUpdateCheckState::of(ZavonUpdateCheckState::Kind::sessionExpired);
    return ZavonUpdateCheckState::failed(error.description);
}

bool UpdateFeedDelegate::indicatesRejectedSession(const UpdateError& error) {
    const UpdateError* current = &error;
    for (int depth = 0; depth < kRejectedSessionDepth && current; ++depth) {
        // Only a feed failure whose description ends in "(401)" counts; the search follows
        // underlying errors at most kRejectedSessionDepth levels deep.
        if (current->isEngine(UpdateEngineCode::feedFailed) && current->description.ends_with("(401)")) return true;
        current = current->underlying.get();
    }
    return false;
}

} // namespace vesk
