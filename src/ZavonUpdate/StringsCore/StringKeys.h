#pragma once
// The closed set of texts of the update and account package. Callers name a text by
// its Key, never by a free string; each key knows the placeholders its text must hold,
// so a table can be checked in full before any text is handed out.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::ZavonUpdateL10n {

enum class Key {
    enterCode,
    signIn,
    registerTitle,
    codeSent,
    signInForUpdates,
    registerForUpdates,
    registerPrivacyNotice,
    registerEULAAccept,
    continueWithApple,
    continueWithGoogle,
    continueWithEmail,
    socialTermsTitle,
    socialTermsMessage,
    continueAction,
    accountAction,
    inProgress,
    email,
    code,
    requestAnotherCode,
    cancel,
    submitSignIn,
    submitRegister,
    sendCode,
    signInTab,
    registerTab,
    signOut,
    signInMenu,
    checkForUpdates,
    updateCheckRequiresSignIn,
    updateSessionExpired,
    invalidServerURL,
    signInFailed,
    socialSignInFailed,
    socialProviderUnavailable,
    eulaAcceptanceRequired,
    noAccount,
    signupDisabled,
    otpExpired,
    rateLimited,
    invalidEmail,
    emailExists,
};

inline constexpr std::size_t kKeyCount = 41;

// Every key in declaration order, which is also the order in which texts are checked.
inline constexpr std::array<Key, kKeyCount> allKeys = [] {
    std::array<Key, kKeyCount> keys{};
    for (std::size_t i = 0; i < kKeyCount; ++i) keys[i] = static_cast<Key>(i);
    return keys;
}();

// The key string of the table ("login.title.enter_code").
constexpr std::string_view keyString(Key key) {
    constexpr std::array<std::string_view, kKeyCount> strings = {
        "login.title.enter_code",
        "login.title.sign_in",
        "login.title.register",
        "login.message.code_sent",
        "login.message.sign_in_for_updates",
        "login.message.register_for_updates",
        "login.message.register_privacy_notice",
        "login.consent.register_eula_accept",
        "login.social.continue_apple",
        "login.social.continue_google",
        "login.social.continue_email",
        "login.social.terms_title",
        "login.social.terms_message",
        "common.action.continue",
        "login.accessibility.account_action",
        "common.accessibility.in_progress",
        "login.field.email",
        "login.field.code",
        "login.action.request_another_code",
        "common.action.cancel",
        "login.action.sign_in",
        "login.action.register",
        "login.action.send_code",
        "login.tab.sign_in",
        "login.tab.register",
        "account.action.sign_out",
        "account.action.sign_in",
        "update.action.check",
        "update.error.sign_in_required",
        "update.error.session_expired",
        "auth.error.invalid_server_url",
        "auth.error.sign_in_failed",
        "auth.error.social_sign_in_failed",
        "auth.error.social_provider_unavailable",
        "auth.error.eula_required",
        "auth.error.no_account",
        "auth.error.signup_disabled",
        "auth.error.otp_expired",
        "auth.error.rate_limited",
        "auth.error.invalid_email",
        "auth.error.email_exists",
    };
    return strings[static_cast<std::size_t>(key)];
}

// The key of a key string; nothing for an unknown string.
std::optional<Key> keyFromString(std::string_view text);

// True for the two keys whose text takes one text argument (argument 1, "%@").
constexpr bool takesTextArgument(Key key) { return key == Key::codeSent || key == Key::registerEULAAccept; }

// A format signature: argument position (from 1) to conversion type ("@", "d", "ld",
// "*" for a star width or precision).
using FormatSignature = std::map<int, std::string>;

// What the key's text must contain: {1: "@"} for the two keys with an argument, else
// nothing.
FormatSignature expectedFormatSignature(Key key);

// A key whose text has no placeholder: tr() takes only these. Made from a constant key
// at compile time, so tr() on a key with a placeholder does not compile.
struct PlainKey {
    consteval PlainKey(Key k) : key(k) {
        if (takesTextArgument(k)) throw "tr() is for keys without a placeholder; use trf()";
    }
    Key key;
};

// A key whose text takes one text argument: trf() takes only these.
struct TextArgumentKey {
    consteval TextArgumentKey(Key k) : key(k) {
        if (!takesTextArgument(k)) throw "trf() is for keys with one text placeholder; use tr()";
    }
    Key key;
};

} // namespace vesk::ZavonUpdateL10n
