/*
 * Names the check states and maps the updater's own check errors to and from the engine's
 * UpdateError. toUpdateError puts them under kZavonUpdateCheckErrorDomain with a localized
 * description. asUpdateCheckError recognizes them again by that domain and code, which lets
 * UpdateFeedDelegate::state tell them apart from engine errors.
 */
#include "ZavonUpdate/Updater/ZavonUpdateCheck.h"

#include "ZavonUpdate/Strings/ZavonUpdateL10n.h"

namespace vesk {

std::string stateName(const ZavonUpdateCheckState& state) {
    using K = ZavonUpdateCheckState::Kind;
    switch (state.kind) {
    // Only the failed state carries text, which is shown inside the parentheses.
    case K::failed: return "failed(" + state.text + ")";
    case K::idle: return "idle";
    case K::checking: return "checking";
    case K::unauthenticated: return "unauthenticated";
    case K::sessionExpired: return "sessionExpired";
    case K::upToDate: return "upToDate";
    case K::updateAvailable: return "updateAvailable";
    }
    return "?";
}

std::string errorDescription(ZavonUpdateCheckError error) {
    return error == ZavonUpdateCheckError::unauthenticated ? ZavonUpdateL10n::tr(ZavonUpdateL10n::Key::updateCheckRequiresSignIn)
                                                           : ZavonUpdateL10n::tr(ZavonUpdateL10n::Key::updateSessionExpired);
}

UpdateError toUpdateError(ZavonUpdateCheckError error) {
    return UpdateError{std::string(kZavonUpdateCheckErrorDomain), static_cast<int>(error), errorDescription(error), -1, nullptr};
}

std::optional<ZavonUpdateCheckError> asUpdateCheckError(const UpdateError& error) {
    if (error.domain != kZavonUpdateCheckErrorDomain) return std::nullopt;
    // Only codes 0 and 1 are recognized; any other code in this domain, and any other domain,
    // gives nothing.
    if (error.code == 0) return ZavonUpdateCheckError::unauthenticated;
    if (error.code == 1) return ZavonUpdateCheckError::sessionExpired;
    return std::nullopt;
}

} // namespace vesk
