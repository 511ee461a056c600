/*
 * Builds and describes the defects of a string table. Each factory sets the kind and only the
 * fields that kind uses, so the defaulted operator== compares like with like. description() turns
 * a defect into one log line, rendering key lists and format signatures with quoted, escaped
 * items.
 */
#include "ZavonUpdate/StringsCore/StringTableFailure.h"

#include <fmt/format.h>

namespace vesk::ZavonUpdateL10n {

namespace {

std::string quotedText(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Escaping keeps the item's end unambiguous: a"b becomes "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace

std::string describeKeyList(const std::vector<std::string>& keys) {
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The separator goes before every item but the first; an empty list renders as [].
        if (i > 0) out += ", ";
        out += quotedText(keys[i]);
    }
    return out + "]";
}

std::string describeSignature(const FormatSignature& signature) {
    // "[:]" keeps an empty signature distinct from an empty key list's "[]".
    if (signature.empty()) return "[:]";
    std::string out = "[";
    bool first = true;
    // std::map iterates by ascending position: {2:"d", 1:"@"} renders as [1: "@", 2: "d"].
    for (const auto& [position, type] : signature) {
        if (!first) out += ", ";
        first = false;
        out += fmt::format("{}: {}", position, quotedText(type));
    }
    return out + "]";
}

std::string Failure::description() const {
    switch (kind) {
    case Kind::tableMissing:
        return "Localizable.strings missing in " + location;
    case Kind::catalogSyntax:
        return fmt::format("Localizable.strings syntax error at character {}; expected {}", offset, expected);
    case Kind::duplicateKeys:
        return "duplicate localization keys: " + describeKeyList(keys);
    case Kind::keySetMismatch:
        // keys holds the missing keys here, as keySetMismatch stores them.
        return "localization key mismatch; missing=" + describeKeyList(keys) + "; extra=" + describeKeyList(extra);
    case Kind::emptyValues:
        return "empty localization values: " + describeKeyList(keys);
    case Kind::invalidFormat:
        return "invalid format for " + key + ": " + reason;
    case Kind::placeholderMismatch:
        return "placeholder mismatch for " + key + "; expected=" + describeSignature(expectedSignature) +
               "; actual=" + describeSignature(actualSignature);
    case Kind::invocationMismatch:
        return "localization helper invocation mismatch for " + key;
    case Kind::tableUnreadable:
        return "Localizable.strings unreadable";
    case Kind::tableMalformed:
        return "Localizable.strings is not a string table";
    }
    // Reached only for a kind outside the listed enumerators, which gets the unreadable text.
    return "Localizable.strings unreadable";
}

Failure Failure::tableMissing(std::string location) {
    Failure f;
    f.kind = Kind::tableMissing;
    f.location = std::move(location);
    return f;
}

Failure Failure::catalogSyntax(long long offset, std::string expected) {
    Failure f;
    f.kind = Kind::catalogSyntax;
    f.offset = offset;
    f.expected = std::move(expected);
    return f;
}

Failure Failure::duplicateKeys(std::vector<std::string> keys) {
    Failure f;
    f.kind = Kind::duplicateKeys;
    f.keys = std::move(keys);
    return f;
}

Failure Failure::keySetMismatch(std::vector<std::string> missing, std::vector<std::string> extra) {
    Failure f;
    f.kind = Kind::keySetMismatch;
    // The missing keys go into keys, the field emptyValues and duplicateKeys also use.
    f.keys = std::move(missing);
    f.extra = std::move(extra);
    return f;
}

Failure Failure::emptyValues(std::vector<std::string> keys) {
    Failure f;
    f.kind = Kind::emptyValues;
    f.keys = std::move(keys);
    return f;
}

Failure Failure::invalidFormat(std::string key, std::string reason) {
    Failure f;
    f.kind = Kind::invalidFormat;
    f.key = std::move(key);
    f.reason = std::move(reason);
    return f;
}

Failure Failure::placeholderMismatch(std::string key, FormatSignature expected, FormatSignature actual) {
    Failure f;
    f.kind = Kind::placeholderMismatch;
    f.key = std::move(key);
    f.expectedSignature = std::move(expected);
    f.actualSignature = std::move(actual);
    return f;
}

Failure Failure::invocationMismatch(std::string key) {
    Failure f;
    f.kind = Kind::invocationMismatch;
    f.key = std::move(key);
    return f;
}

// A default Failure already has kind tableUnreadable and every other field empty.
Failure Failure::tableUnreadable() { return Failure{}; }

Failure Failure::tableMalformed() {
    Failure f;
    f.kind = Kind::tableMalformed;
    return f;
}

} // namespace vesk::ZavonUpdateL10n
