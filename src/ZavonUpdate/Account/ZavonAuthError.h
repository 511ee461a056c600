#pragma once
// The account errors shown to the user, the rules that turn a failed answer of the
// account service (an HTTP status and an optional "error_code") into one of them, the
// errors of social sign-in, and the one error type every account operation reports.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Expected.h"
#include "Platform/Network/UrlSession.h"

namespace vesk {

struct ZavonAuthError {
    enum class Kind { server, badURL, eulaAcceptanceRequired, invalidEmail, noAccount, signupDisabled, otpExpired, rateLimited, emailExists };
    Kind kind = Kind::server;
    int code = 0; // the HTTP status of `server` (-1: an answer without one)

    static ZavonAuthError server(int status) { return {Kind::server, status}; }
    static ZavonAuthError of(Kind kind) { return {kind, 0}; }
    bool operator==(const ZavonAuthError& other) const {
        return kind == other.kind && (kind != Kind::server || code == other.code);
    }
    // The user's text from the package's table; the same for every server status.
    std::string errorDescription() const;
};

// The sign-in mode a code is requested for.
enum class ZavonAuthFlow { signIn, registration };

// Which request failed.
struct ZavonAuthCall {
    enum class Kind { sendCode, verifyCode, refresh };
    Kind kind = Kind::verifyCode;
    ZavonAuthFlow flow = ZavonAuthFlow::signIn; // sendCode only

    static ZavonAuthCall sendCode(ZavonAuthFlow flow) { return {Kind::sendCode, flow}; }
    static ZavonAuthCall verifyCode() { return {Kind::verifyCode, ZavonAuthFlow::signIn}; }
    static ZavonAuthCall refresh() { return {Kind::refresh, ZavonAuthFlow::signIn}; }
    bool operator==(const ZavonAuthCall& other) const {
        return kind == other.kind && (kind != Kind::sendCode || flow == other.flow);
    }
};

// A failed answer: its status and the error code read from its body (case kept).
struct ZavonAuthFailure {
    int status = -1;
    std::optional<std::string> errorCode;
    bool operator==(const ZavonAuthFailure&) const = default;

    // The error for this failure of `call`. An unmapped failure of a code request or a
    // verification leaves one line in the "app.zavon.update.auth" log; a refresh never does.
    ZavonAuthError mapped(ZavonAuthCall call) const;
    static ZavonAuthError map(int status, std::string_view body, ZavonAuthCall call);
};

namespace ZavonAuthErrorPayload {
// The trimmed top-level "error_code" string of a JSON body; nothing for anything else.
std::optional<std::string> errorCode(std::string_view body);
}

namespace ZavonAuthEmailAddress {
// The package's one plausibility rule: something before the first "@", a domain after it
// with a "." and no further "@", once white space is trimmed from both ends.
bool isPlausible(std::string_view address);
}

enum class ZavonSocialAuthError { invalidCallback, invalidSession, providerUnavailable, requestFailed };
std::string errorDescription(ZavonSocialAuthError error);

// An answer that is not what the request promises (not JSON, a key missing, a wrong type).
struct DecodingError {
    std::string message;
    bool operator==(const DecodingError&) const = default;
};

// The JSON of an answer of the account service, read once, by every reader of one. An
// integer beyond 64 bits reads as the bound of its sign (json::withIntegersWithin64Bits):
// the service sends many members nobody reads, and an oversized number in one of them
// must neither make the whole answer unreadable nor reach a member read as another type.
// Text that is not exactly one JSON value is a DecodingError.
Expected<nlohmann::json, DecodingError> readServiceAnswer(std::string_view body);

// A request body that cannot be written as JSON (text that is not UTF-8); nothing is sent.
struct EncodingError {
    std::string message;
    bool operator==(const EncodingError&) const = default;
};

// What an account operation reports when it fails: an account error, a social sign-in
// error, a transport failure as Qt reported it, an answer that does not decode, a body
// that cannot be encoded, or the caller's cancellation.
using AccountError = std::variant<ZavonAuthError, ZavonSocialAuthError, net::TransportError, DecodingError,
                                  EncodingError, net::Cancellation>;

} // namespace vesk
