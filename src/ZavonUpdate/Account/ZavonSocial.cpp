/*
 * Builds and checks the addresses of a PKCE social sign-in, and reads the account records the
 * service returns. ZavonSocialPKCE::make draws a verifier and a state from the random source.
 * authorizeURL sends the SHA-256 challenge of the verifier and a callback address carrying the
 * state. code later splits the address the browser hands back with splitUrl and splitAuthority,
 * and accepts it only when its state matches. ZavonSocialUser::fromJson decodes a user record;
 * hasAcceptedTerms and verifiedEmail judge it, both relying on isDate, while the terms acceptance
 * becomes metadata timed by internetDateTimeUTC.
 */
#include "ZavonUpdate/Account/ZavonSocial.h"

#include <array>
#include <ctime>
#include <regex>

#include <fmt/format.h>

#include "ZavonUpdate/Account/ZavonAuthClient.h"

namespace vesk {

namespace {

// Draws 32 bytes and base64url-encodes them, so a verifier or state is text that a query can carry
// without escapes; a failed draw is reported as requestFailed.
Expected<std::string, ZavonSocialAuthError> randomValue(const crypto::RandomSource& random) {
    std::array<std::uint8_t, 32> bytes{};
    if (!random(bytes)) return unexpected(ZavonSocialAuthError::requestFailed);
    return crypto::base64UrlEncode(bytes);
}

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Percent-encodes everything but the unreserved characters: "+" and "&" in a value
// can then never be read as a blank or a separator.
std::string queryComponent(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (isUnreserved(c)) {
            out += c;
        } else {
            // Each byte becomes two upper-case hex digits, so a blank gives "%20", "&" gives
            // "%26", and a multi-byte UTF-8 character gives one escape per byte.
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

// Undoes percent escapes and leaves "+" as "+", not a blank; a "%" without two hex digits after it
// makes the whole text invalid, so "%41" gives "A" while "%4" and "%zz" give nothing.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // For "a%4" (size 3, i = 1) the sum 1 + 2 >= 3 holds, so an escape cut short at the end is
        // refused.
        if (i + 2 >= text.size()) return std::nullopt;
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int high = hex(text[i + 1]);
        int low = hex(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "%2F": high 2, low 15, so 2 * 16 + 15 = 47, which is "/".
        out += static_cast<char>(high * 16 + low);
        // Together with the loop's own increment this steps over all three characters of the
        // escape.
        i += 2;
    }
    return out;
}

// Each optional part is absent when its separator is missing, and present but empty when the
// separator stands with nothing after it: "x:?" has a query of "", while "x:" has none.
struct SplitUrl {
    std::string scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Splits an address into its parts as written, without resolving or normalising it.
std::optional<SplitUrl> splitUrl(std::string_view text) {
    // A control character, a blank or any byte outside printable ASCII rejects the whole address,
    // so no part can carry hidden whitespace or raw non-ASCII bytes.
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
    }
    SplitUrl parts;
    auto colon = text.find(':');
    // The scheme must not be empty: ":x" and text without any colon are refused.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    parts.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    // The fragment is cut first, so a "?" inside it never starts a query; the query is cut next,
    // so a "/" inside it is never taken for the path.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        parts.authority = std::string(rest.substr(0, slash));
        // With no "/" after the authority the path is empty, which isBareHttpsOrigin requires.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    parts.path = std::string(rest);
    return parts;
}

// Records only whether a user part or a port is written, plus the host as it stands, with the
// brackets of an IPv6 literal kept.
struct Authority {
    bool hasUser = false;
    bool hasPort = false;
    std::string host;
};

Authority splitAuthority(std::string_view authority) {
    Authority result;
    // The last "@" ends the user part, so "a@b@host" still yields host "host" with hasUser set.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        result.hasUser = true;
        authority = authority.substr(at + 1);
    }
    std::string_view hostPart = authority;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close != std::string_view::npos) {
            // A colon inside the brackets belongs to the address; only a ":" right after "]" marks
            // a port. Without any "]" the whole text stays the host.
            result.hasPort = close + 1 < authority.size() && authority[close + 1] == ':';
            hostPart = authority.substr(0, close + 1);
        }
    } else if (auto portColon = authority.find(':'); portColon != std::string_view::npos) {
        // Any colon counts as a port even with nothing after it, so "host:" has hasPort.
        result.hasPort = true;
        hostPart = authority.substr(0, portColon);
    }
    result.host = std::string(hostPart);
    return result;
}

// An absent or null member gives nothing; a member of another type also gives nothing but sets
// wrongType, which is never cleared here, so one flag can gather several calls.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key, bool& wrongType) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) {
        wrongType = true;
        return std::nullopt;
    }
    return found->get<std::string>();
}

bool isUuidText(const std::string& text) {
    // Eight, four, four, four and twelve hex digits joined by hyphens, in either case; braces and
    // other forms do not match.
    static const std::regex form("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$");
    return std::regex_match(text, form);
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

} // namespace

// Every value other than apple maps to "google".
std::string_view rawValue(ZavonSocialProvider provider) { return provider == ZavonSocialProvider::apple ? "apple" : "google"; }

// The match is exact and case-sensitive: "Apple" gives nothing.
std::optional<ZavonSocialProvider> socialProviderFromRawValue(std::string_view text) {
    if (text == "apple") return ZavonSocialProvider::apple;
    if (text == "google") return ZavonSocialProvider::google;
    return std::nullopt;
}

// The verifier is drawn before the state, and a failed first draw returns before the second is
// tried.
Expected<ZavonSocialPKCE, ZavonSocialAuthError> ZavonSocialPKCE::make(const crypto::RandomSource& random) {
    auto verifier = randomValue(random);
    if (!verifier) return unexpected(verifier.error());
    auto state = randomValue(random);
    if (!state) return unexpected(state.error());
    return ZavonSocialPKCE(std::move(*verifier), std::move(*state));
}

// Hashes the verifier's text, not the bytes it was drawn from.
std::string ZavonSocialPKCE::challenge() const {
    auto digest = crypto::sha256(verifier_);
    return crypto::base64UrlEncode(digest);
}

bool isBareHttpsOrigin(std::string_view url) {
    auto parts = splitUrl(url);
    if (!parts || parts->scheme != "https" || !parts->authority) return false;
    Authority authority = splitAuthority(*parts->authority);
    if (authority.hasUser || authority.hasPort || authority.host.empty()) return false;
    return parts->path.empty() && !parts->query && !parts->fragment;
}

Expected<QUrl, ZavonAuthError> ZavonSocialPKCE::authorizeURL(const ZavonAuthServiceConfig& config,
                                                             ZavonSocialProvider provider) const {
    // The state is escaped inside the callback, and the whole callback again as redirect_to, so
    // the "?", "=" and "&" of the callback cannot split the authorize query.
    const std::string callback = std::string(callbackScheme) + "://oauth/callback?state=" + queryComponent(state_);
    // The callback is checked on its own before it is embedded, so a callback Qt refuses gives
    // badURL rather than a broken authorize address.
    if (!QUrl(QString::fromStdString(callback), QUrl::StrictMode).isValid()) {
        return unexpected(ZavonAuthError::of(ZavonAuthError::Kind::badURL));
    }
    // config.url is joined directly to a path, so only a bare origin keeps the result well formed;
    // a trailing "/" would give "//auth".
    if (!isBareHttpsOrigin(config.url)) return unexpected(ZavonAuthError::of(ZavonAuthError::Kind::badURL));
    const std::string address = config.url + "/auth/v1/authorize?provider=" + queryComponent(rawValue(provider)) +
                                "&redirect_to=" + queryComponent(callback) + "&code_challenge=" +
                                queryComponent(challenge()) + "&code_challenge_method=s256";
    QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid()) return unexpected(ZavonAuthError::of(ZavonAuthError::Kind::badURL));
    return url;
}

Expected<std::string, ZavonSocialAuthError> ZavonSocialPKCE::code(std::string_view callback) const {
    // Every rejection gives the same invalidCallback, which does not tell which check failed.
    const auto invalid = unexpected(ZavonSocialAuthError::invalidCallback);
    auto parts = splitUrl(callback);
    if (!parts) return invalid;
    if (parts->scheme != callbackScheme) return invalid;
    if (!parts->authority) return invalid;
    Authority authority = splitAuthority(*parts->authority);
    if (authority.host != "oauth") return invalid;
    if (parts->path != "/callback") return invalid;
    if (authority.hasUser || authority.hasPort || parts->fragment) return invalid;
    if (!parts->query) return invalid;
    struct Item {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<Item> items;
    std::string_view query = *parts->query;
    // An empty query gives no items and so fails the count below; "a&b" gives two items, neither
    // with a value.
    if (!query.empty()) {
        while (true) {
            auto amp = query.find('&');
            std::string_view piece = query.substr(0, amp);
            auto equals = piece.find('=');
            // Names and values are decoded separately after splitting, so an escaped "=" or "&"
            // stays inside its value.
            auto name = percentDecoded(piece.substr(0, equals));
            if (!name) return invalid;
            Item item{*name, std::nullopt};
            // An item without "=" has no value, unlike "state=", whose value is the empty text.
            if (equals != std::string_view::npos) {
                auto value = percentDecoded(piece.substr(equals + 1));
                if (!value) return invalid;
                item.value = *value;
            }
            items.push_back(std::move(item));
            if (amp == std::string_view::npos) break;
            query = query.substr(amp + 1);
        }
    }
    // With exactly two items and one "state", the other has to be "code": "state=x&state=x" fails
    // the count, and "state=x&other=y" leaves codeItem null.
    if (items.size() != 2) return invalid;
    int stateCount = 0;
    const Item* stateItem = nullptr;
    const Item* codeItem = nullptr;
    for (const Item& item : items) {
        if (item.name == "state") {
            ++stateCount;
            stateItem = &item;
        } else if (item.name == "code") {
            codeItem = &item;
        }
    }
    if (stateCount != 1) return invalid;
    // A "state" without "=" is refused, as is one whose value differs.
    if (!stateItem->value || *stateItem->value != state_) return invalid;
    if (!codeItem || !codeItem->value || codeItem->value->empty()) return invalid;
    return *codeItem->value;
}

// Floors to milliseconds, then to seconds, so the fraction always lies in 0..999, even before the
// epoch: 1.2345 s gives ".234", and -0.5 s gives seconds -1 with fraction 500. gmtime_r works in
// UTC.
std::string internetDateTimeUTC(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    auto milliseconds = floor<std::chrono::milliseconds>(moment);
    auto seconds = floor<std::chrono::seconds>(milliseconds);
    std::time_t t = system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    // tm_year counts from 1900 and tm_mon from 0, hence the added 1900 and 1.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, (milliseconds - seconds).count());
}

// The version is stored with the time; hasAcceptedTerms accepts the acceptance only while
// currentVersion stays the same.
std::map<std::string, std::string> ZavonEULAAcceptance::metadata() const {
    return {{"eula_accepted_version", std::string(currentVersion)}, {"eula_accepted_at", internetDateTimeUTC(acceptedAt)}};
}

// An error from readServiceAnswer passes through unchanged.
Expected<ZavonSocialUser, DecodingError> ZavonSocialUser::decode(std::string_view body) {
    auto parsed = readServiceAnswer(body);
    if (!parsed) return unexpected(parsed.error());
    return fromJson(*parsed);
}

// A fault of shape (not an object, a bad id, identities or metadata of the wrong kind) ends
// decoding at once; a string member of the wrong type is only noted and reported after everything
// else has been read.
Expected<ZavonSocialUser, DecodingError> ZavonSocialUser::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return unexpected(DecodingError{"the user record is not an object"});
    ZavonSocialUser user;
    auto id = value.find("id");
    if (id == value.end() || !id->is_string() || !isUuidText(id->get<std::string>())) {
        return unexpected(DecodingError{"the user record has no valid \"id\""});
    }
    user.id = id->get<std::string>();
    bool wrongType = false;
    user.email = optionalString(value, "email", wrongType);
    user.email_confirmed_at = optionalString(value, "email_confirmed_at", wrongType);
    // Absent or null identities leave the field empty, which verifiedEmail treats as no matching
    // identity; "[]" gives an empty list.
    if (auto identities = value.find("identities"); identities != value.end() && !identities->is_null()) {
        if (!identities->is_array()) return unexpected(DecodingError{"\"identities\" is not a list"});
        std::vector<Identity> list;
        for (const auto& element : *identities) {
            if (!element.is_object()) return unexpected(DecodingError{"an identity is not an object"});
            auto provider = element.find("provider");
            if (provider == element.end() || !provider->is_string()) {
                return unexpected(DecodingError{"an identity has no \"provider\""});
            }
            // Only each identity's provider is kept; its other members are ignored.
            list.push_back({provider->get<std::string>()});
        }
        user.identities = std::move(list);
    }
    if (auto metadata = value.find("user_metadata"); metadata != value.end() && !metadata->is_null()) {
        if (!metadata->is_object()) return unexpected(DecodingError{"\"user_metadata\" is not an object"});
        Metadata m;
        m.eula_accepted_version = optionalString(*metadata, "eula_accepted_version", wrongType);
        m.eula_accepted_at = optionalString(*metadata, "eula_accepted_at", wrongType);
        user.user_metadata = std::move(m);
    }
    if (wrongType) return unexpected(DecodingError{"a member of the user record has the wrong type"});
    return user;
}

// Checks the form by regex, then the ranges: month 1..12, a day within its month with February 29
// only in leap years, hour at most 23, minute at most 59, and second at most 60 to allow a leap
// second. "2025-02-29T00:00:00Z" fails; "2024-02-29T00:00:00Z" passes.
bool ZavonSocialUser::isDate(const std::optional<std::string>& text) {
    if (!text) return false;
    static const std::regex form(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(\\.[0-9]+)?(Z|[+-]([0-9]{2}):([0-9]{2}))$");
    std::smatch m;
    if (!std::regex_match(*text, m, form)) return false;
    // The groups hold digits only, so stoi cannot fail on them.
    auto n = [&](int group) { return std::stoi(m[group].str()); };
    int year = n(1), month = n(2), day = n(3);
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    int inMonth = days[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
    if (day > inMonth || n(4) > 23 || n(5) > 59 || n(6) > 60) return false;
    // Group 9 exists only for a numeric offset; with "Z" it is unmatched and is not read.
    if (m[9].matched && (n(9) > 23 || n(10) > 59)) return false;
    return true;
}

// All three must hold: metadata is present, its version equals currentVersion, and its accepted-at
// text passes isDate.
bool ZavonSocialUser::hasAcceptedTerms() const {
    return user_metadata && user_metadata->eula_accepted_version &&
           *user_metadata->eula_accepted_version == ZavonEULAAcceptance::currentVersion &&
           isDate(user_metadata->eula_accepted_at);
}

// The address counts only when it is plausible, its confirmation date passes isDate, and some
// identity names the same provider; every failure gives invalidSession.
Expected<std::string, ZavonSocialAuthError> ZavonSocialUser::verifiedEmail(ZavonSocialProvider provider) const {
    const auto invalid = unexpected(ZavonSocialAuthError::invalidSession);
    if (!email) return invalid;
    if (!ZavonAuthEmailAddress::isPlausible(*email)) return invalid;
    if (!isDate(email_confirmed_at)) return invalid;
    if (!identities) return invalid;
    for (const Identity& identity : *identities) {
        if (identity.provider == rawValue(provider)) return *email;
    }
    return invalid;
}

} // namespace vesk
