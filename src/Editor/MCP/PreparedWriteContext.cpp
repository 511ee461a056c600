/*
 * Turns a prepared write context into its JSON form and parses that form back strictly. value()
 * writes the photo with fileURLString and the revision as decimal text. decode() reverses these
 * with pathFromFileURL and parseRevision, and refuses at the first member that is missing, of the
 * wrong type or out of form. The unnamed helpers do byte-level URL escaping and prefix matching
 * without regard to case.
 */
#include "Editor/MCP/PreparedWriteContext.h"

#include <limits>

#include "Platform/Foundation/Uuid.h"

namespace vesk::editor_mcp {

namespace {

// The unreserved characters of URI syntax plus "/". Everything else, including "%" and space, is
// escaped, so a literal "%" in a name becomes "%25" and decodes back to "%".
bool unreservedOrSlash(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

// Accepts both cases on decoding, although fileURLString emits only upper-case digits. Returns -1
// for anything else, which callers treat as a bad escape.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

} // namespace

std::string fileURLString(const std::filesystem::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path.native()) {
        if (unreservedOrSlash(c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

std::optional<std::filesystem::path> pathFromFileURL(std::string_view url) {
    if (!startsWithNoCase(url, "file://")) return std::nullopt;
    std::string_view rest = url.substr(7);
    if (startsWithNoCase(rest, "localhost/")) rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return std::nullopt; // a host, or no absolute path
    // The encoder escapes "?" and "#", so a raw one can only start a query or fragment. The URL is
    // refused rather than having that part dropped.
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            bytes += rest[i];
            continue;
        }
        // Two characters must follow the "%". In "/a%4" (size 4) the "%" is at index 2, and 2 + 2
        // >= 4 refuses.
        if (i + 2 >= rest.size()) return std::nullopt;
        const int hi = hexDigit(rest[i + 1]), lo = hexDigit(rest[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "%E9" gives 14 * 16 + 9 = 233, appended as one raw byte.
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Only "%00" can produce a NUL here, since a raw NUL cannot be escaped away. Such a path is
    // refused.
    if (bytes.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(bytes);
}

// Parses the decimal text written by value() back into a revision.
std::optional<std::uint64_t> parseRevision(std::string_view text) {
    bool negative = false;
    // The sign is stripped before the emptiness check, so "+" or "-" alone refuses.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // This refuses before value * 10 + digit would wrap. With value 1844674407370955161, digit
        // 5 passes and reaches exactly 2^64 - 1, while digit 6 refuses because (max - 6) / 10 is
        // 1844674407370955160.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // "-0" and "-000" give 0; "-7" refuses.
    if (negative && value != 0) return std::nullopt;
    return value;
}

// The form decode() expects. The revision is written as text, and maskID only for a local target.
// maskWritesAllowed is written only when true, because decode() reads its absence as false.
json::Value PreparedWriteContext::value() const {
    json::Value v = json::Value::object();
    v["version"] = 1;
    v["tool"] = tool;
    v["photoURL"] = fileURLString(rawURL);
    v["photoRevision"] = std::to_string(photoRevision);
    v["target"] = target.maskID ? "local-adjustment" : "photo";
    if (target.maskID) v["maskID"] = *target.maskID;
    if (maskWritesAllowed) v["maskWritesAllowed"] = true;
    return v;
}

// Reads only the members named below. Any other member is not checked.
std::optional<PreparedWriteContext> PreparedWriteContext::decode(const std::optional<json::Value>& value) {
    if (!value || !value->is_object()) return std::nullopt;
    const json::Value& v = *value;
    auto member = [&](const char* key) -> const json::Value* {
        auto it = v.find(key);
        return it == v.end() ? nullptr : &*it;
    };
    const json::Value* version = member("version");
    // The member must be an integer equal to 1. A missing, fractional or other value refuses.
    if (!version || !version->is_number_integer() || version->get<std::int64_t>() != 1) return std::nullopt;
    const json::Value* tool = member("tool");
    if (!tool || !tool->is_string()) return std::nullopt;
    const json::Value* url = member("photoURL");
    if (!url || !url->is_string()) return std::nullopt;
    auto path = pathFromFileURL(url->get<std::string>());
    if (!path) return std::nullopt;
    const json::Value* revisionText = member("photoRevision");
    if (!revisionText || !revisionText->is_string()) return std::nullopt;
    auto revision = parseRevision(revisionText->get<std::string>());
    if (!revision) return std::nullopt;
    const json::Value* targetText = member("target");
    if (!targetText || !targetText->is_string()) return std::nullopt;
    const json::Value* maskID = member("maskID");
    Target target;
    // A whole-photo target must not carry a maskID at all, even a null one.
    if (*targetText == "photo") {
        if (maskID) return std::nullopt;
    } else if (*targetText == "local-adjustment") {
        if (!maskID || !maskID->is_string()) return std::nullopt;
        // The identifier is replaced by canonicalUuidString's form. The context refuses when that
        // function returns nothing.
        auto id = canonicalUuidString(maskID->get<std::string>());
        if (!id) return std::nullopt;
        target = Target::localAdjustment(*id);
    } else {
        return std::nullopt;
    }
    const json::Value* allowed = member("maskWritesAllowed");
    PreparedWriteContext context;
    context.tool = tool->get<std::string>();
    context.rawURL = std::move(*path);
    context.photoRevision = *revision;
    context.target = std::move(target);
    // An absent or non-boolean member means no consent rather than a refusal.
    context.maskWritesAllowed = allowed && allowed->is_boolean() && allowed->get<bool>();
    return context;
}

} // namespace vesk::editor_mcp
