#pragma once
// The defects a string table of the package can have. A table is checked when the
// program is built (zavon-strings-check) and again when it is first used; each defect
// is one Failure with a description that names it.

#include <string>
#include <vector>

#include "ZavonUpdate/StringsCore/StringKeys.h"

namespace vesk::ZavonUpdateL10n {

struct Failure {
    enum class Kind {
        tableMissing,        // location: where the table was looked for
        catalogSyntax,       // offset (characters), expected
        duplicateKeys,       // keys
        keySetMismatch,      // keys (missing), extra
        emptyValues,         // keys
        invalidFormat,       // key, reason
        placeholderMismatch, // key, expectedSignature, actualSignature
        invocationMismatch,  // key
        tableUnreadable,
        tableMalformed,
    };

    Kind kind = Kind::tableUnreadable;
    std::string location;
    long long offset = 0;
    std::string expected;
    std::vector<std::string> keys;
    std::vector<std::string> extra;
    std::string key;
    std::string reason;
    FormatSignature expectedSignature;
    FormatSignature actualSignature;

    bool operator==(const Failure&) const = default;

    std::string description() const;

    static Failure tableMissing(std::string location);
    static Failure catalogSyntax(long long offset, std::string expected);
    static Failure duplicateKeys(std::vector<std::string> keys);
    static Failure keySetMismatch(std::vector<std::string> missing, std::vector<std::string> extra);
    static Failure emptyValues(std::vector<std::string> keys);
    static Failure invalidFormat(std::string key, std::string reason);
    static Failure placeholderMismatch(std::string key, FormatSignature expected, FormatSignature actual);
    static Failure invocationMismatch(std::string key);
    static Failure tableUnreadable();
    static Failure tableMalformed();
};

// `["a", "b"]`, each item quoted with backslashes before embedded quotes and backslashes.
std::string describeKeyList(const std::vector<std::string>& keys);
// `[1: "@"]`, the empty signature as `[:]`.
std::string describeSignature(const FormatSignature& signature);

} // namespace vesk::ZavonUpdateL10n
