/*
 * Turns a failed answer of the account service into the error the user sees. ZavonAuthFailure::map
 * reads the body's "error_code" through readServiceAnswer, then mapped picks a rule by the kind of
 * call. A refresh always becomes server(status). A verification tries the request-level code
 * table, then the status table, then logs and reports server(status). A code request first handles
 * "otp_disabled" by flow, then tries its own table, then falls back to the verification rule.
 * Codes are matched in lower case against tables built once, on first use.
 */
#include "ZavonUpdate/Account/ZavonAuthError.h"

#include <map>

#include <fmt/format.h>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Log/Log.h"
#include "ZavonUpdate/Strings/ZavonUpdateL10n.h"

namespace vesk {

namespace {

using Key = ZavonUpdateL10n::Key;
using Kind = ZavonAuthError::Kind;

// Lowers ASCII letters only and leaves every other byte as it is, so "OTP_Expired" matches the
// table key "otp_expired".
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

const std::map<std::string, Kind, std::less<>>& sendCodeCasesByErrorCode() {
    static const std::map<std::string, Kind, std::less<>> table = {
        {"email_address_invalid", Kind::invalidEmail}, {"validation_failed", Kind::invalidEmail},
        {"signup_disabled", Kind::signupDisabled},     {"email_exists", Kind::emailExists},
        {"user_already_exists", Kind::emailExists},
    };
    return table;
}

const std::map<std::string, Kind, std::less<>>& requestLevelCasesByErrorCode() {
    static const std::map<std::string, Kind, std::less<>> table = {
        {"otp_expired", Kind::otpExpired},
        {"over_email_send_rate_limit", Kind::rateLimited},
        {"over_request_rate_limit", Kind::rateLimited},
    };
    return table;
}

// Consulted only after the error code, so a 429 whose code is "otp_expired" becomes otpExpired,
// not rateLimited.
const std::map<int, Kind>& casesByStatus() {
    static const std::map<int, Kind> table = {{429, Kind::rateLimited}};
    return table;
}

// Example: status 400 with code "Weird" is lowered to "weird", which is not in the table, and 400
// is not in the status table, so one log line is written and the result is server(400).
ZavonAuthError requestLevelCase(const ZavonAuthFailure& failure) {
    if (failure.errorCode) {
        auto found = requestLevelCasesByErrorCode().find(lowered(*failure.errorCode));
        if (found != requestLevelCasesByErrorCode().end()) return ZavonAuthError::of(found->second);
    }
    auto byStatus = casesByStatus().find(failure.status);
    if (byStatus != casesByStatus().end()) return ZavonAuthError::of(byStatus->second);
    // The code came from the service: escaped, so it cannot forge a line of the log.
    log::named("app.zavon.update.auth")
        .error(fmt::format("auth-provider-error-unmapped status={} error_code={}", failure.status,
                           failure.errorCode ? escapedText(*failure.errorCode) : std::string("<none>")));
    return ZavonAuthError::server(failure.status);
}

// The six C white-space characters, written out so that the result does not depend on the locale.
bool isTrimmable(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isTrimmable(text.front())) text.remove_prefix(1);
    while (!text.empty() && isTrimmable(text.back())) text.remove_suffix(1);
    return text;
}

} // namespace

std::string ZavonAuthError::errorDescription() const {
    switch (kind) {
    case Kind::server: return ZavonUpdateL10n::tr(Key::signInFailed);
    case Kind::badURL: return ZavonUpdateL10n::tr(Key::invalidServerURL);
    case Kind::eulaAcceptanceRequired: return ZavonUpdateL10n::tr(Key::eulaAcceptanceRequired);
    case Kind::invalidEmail: return ZavonUpdateL10n::tr(Key::invalidEmail);
    case Kind::noAccount: return ZavonUpdateL10n::tr(Key::noAccount);
    case Kind::signupDisabled: return ZavonUpdateL10n::tr(Key::signupDisabled);
    case Kind::otpExpired: return ZavonUpdateL10n::tr(Key::otpExpired);
    case Kind::rateLimited: return ZavonUpdateL10n::tr(Key::rateLimited);
    case Kind::emailExists: return ZavonUpdateL10n::tr(Key::emailExists);
    }
    // Reached only by a kind value outside the enumerators; it falls back to the generic sign-in
    // text.
    return ZavonUpdateL10n::tr(Key::signInFailed);
}

std::string errorDescription(ZavonSocialAuthError error) {
    if (error == ZavonSocialAuthError::providerUnavailable) return ZavonUpdateL10n::tr(Key::socialProviderUnavailable);
    return ZavonUpdateL10n::tr(Key::socialSignInFailed);
}

ZavonAuthError ZavonAuthFailure::mapped(ZavonAuthCall call) const {
    switch (call.kind) {
    // A refresh ignores the body's code, so it never logs and never reports a user-facing case.
    case ZavonAuthCall::Kind::refresh:
        return ZavonAuthError::server(status);
    case ZavonAuthCall::Kind::verifyCode:
        return requestLevelCase(*this);
    case ZavonAuthCall::Kind::sendCode: {
        if (!errorCode) return requestLevelCase(*this);
        const std::string code = lowered(*errorCode);
        // Not in the code-request table because its meaning depends on the flow: signIn gives
        // noAccount, registration gives signupDisabled.
        if (code == "otp_disabled") {
            return ZavonAuthError::of(call.flow == ZavonAuthFlow::signIn ? Kind::noAccount : Kind::signupDisabled);
        }
        auto found = sendCodeCasesByErrorCode().find(code);
        if (found != sendCodeCasesByErrorCode().end()) return ZavonAuthError::of(found->second);
        // Codes this call does not know still get the shared rules, for example
        // "over_email_send_rate_limit" gives rateLimited.
        return requestLevelCase(*this);
    }
    }
    return ZavonAuthError::server(status);
}

ZavonAuthError ZavonAuthFailure::map(int status, std::string_view body, ZavonAuthCall call) {
    // A body that does not parse, or that has no error code, yields nullopt, so only the status is
    // left to decide the case.
    return ZavonAuthFailure{status, ZavonAuthErrorPayload::errorCode(body)}.mapped(call);
}

Expected<nlohmann::json, DecodingError> readServiceAnswer(std::string_view body) {
    auto parsed = json::parse(json::withIntegersWithin64Bits(body));
    if (!parsed) return unexpected(DecodingError{parsed.error().message});
    return std::move(*parsed);
}

std::optional<std::string> ZavonAuthErrorPayload::errorCode(std::string_view body) {
    auto parsed = readServiceAnswer(body);
    // Only a top-level object counts. An array or a scalar body gives no code, even if it contains
    // "error_code".
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto member = parsed->find("error_code");
    if (member == parsed->end() || !member->is_string()) return std::nullopt;
    std::string_view code = trimmed(member->get_ref<const std::string&>());
    // A code that is empty or only white space counts as absent, so it cannot match a table entry.
    if (code.empty()) return std::nullopt;
    return std::string(code);
}

bool ZavonAuthEmailAddress::isPlausible(std::string_view address) {
    std::string_view text = trimmed(address);
    auto at = text.find('@');
    if (at == std::string_view::npos) return false;
    std::string_view local = text.substr(0, at);
    std::string_view domain = text.substr(at + 1);
    if (local.empty() || domain.empty()) return false;
    if (domain.find('@') != std::string_view::npos) return false;
    return domain.find('.') != std::string_view::npos;
}

} // namespace vesk
