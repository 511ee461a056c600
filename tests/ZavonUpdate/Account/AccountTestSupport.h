#pragma once
// Shared by the account tests: a Qt application for the network, a wait on the main
// loop until a completion has run, and a short name for every account outcome.

#include <optional>
#include <string>

#include <QCoreApplication>
#include <QEventLoop>

#include "TestSupport/QtApplication.h"
#include "ZavonUpdate/Account/ZavonAuthError.h"

namespace vesk::test {

inline void ensureAccountTestApplication() { qtApplication<QCoreApplication>(); }

// Runs the main loop until `slot` holds a value (the completions run there).
template <typename T> T& waitForSlot(std::optional<T>& slot) {
    while (!slot) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return *slot;
}

inline std::string authErrorName(const ZavonAuthError& e) {
    switch (e.kind) {
    case ZavonAuthError::Kind::server: return "server(" + std::to_string(e.code) + ")";
    case ZavonAuthError::Kind::badURL: return "badURL";
    case ZavonAuthError::Kind::eulaAcceptanceRequired: return "eulaAcceptanceRequired";
    case ZavonAuthError::Kind::invalidEmail: return "invalidEmail";
    case ZavonAuthError::Kind::noAccount: return "noAccount";
    case ZavonAuthError::Kind::signupDisabled: return "signupDisabled";
    case ZavonAuthError::Kind::otpExpired: return "otpExpired";
    case ZavonAuthError::Kind::rateLimited: return "rateLimited";
    case ZavonAuthError::Kind::emailExists: return "emailExists";
    }
    return "?";
}

inline std::string accountErrorName(const AccountError& error) {
    if (auto e = std::get_if<ZavonAuthError>(&error)) return authErrorName(*e);
    if (auto e = std::get_if<ZavonSocialAuthError>(&error)) {
        switch (*e) {
        case ZavonSocialAuthError::invalidCallback: return "invalidCallback";
        case ZavonSocialAuthError::invalidSession: return "invalidSession";
        case ZavonSocialAuthError::providerUnavailable: return "providerUnavailable";
        case ZavonSocialAuthError::requestFailed: return "requestFailed";
        }
    }
    if (auto e = std::get_if<net::TransportError>(&error)) return std::string("transport:") + net::transportKindName(e->kind);
    if (std::holds_alternative<DecodingError>(error)) return "decoding";
    if (std::holds_alternative<EncodingError>(error)) return "encoding";
    return "cancelled";
}

} // namespace vesk::test
