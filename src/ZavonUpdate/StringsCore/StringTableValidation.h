#pragma once
// Reading and checking a string table ("Localizable.strings", the strings format of
// old-style property lists: "key" = "value"; with white space and /* */ or // comments
// between the tokens). Two readings of the same text must agree: a scanner that knows
// exactly the syntax we allow and says where a file goes wrong and which keys repeat,
// and a reader that decodes the quoted strings. Then the key set, empty texts and every
// text's printf placeholders are checked against the keys.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Expected.h"
#include "ZavonUpdate/StringsCore/StringKeys.h"
#include "ZavonUpdate/StringsCore/StringTableFailure.h"

namespace vesk::ZavonUpdateL10n {

using StringTable = std::map<std::string, std::string>;

// The keys of a table's text in file order (offsets of syntax errors count characters:
// a CR LF pair or a letter with a combining accent is one).
Expected<std::vector<std::string>, Failure> scanCatalogKeys(std::string_view text);
// The same, failing with duplicateKeys (sorted, each once) when a key repeats.
Expected<std::vector<std::string>, Failure> scanUniqueCatalogKeys(std::string_view text);

// The property-list reading of a strings text: the decoded map, or nothing when the
// text is not a strings document.
std::optional<StringTable> readStringsDocument(std::string_view text);

// Key set, empty texts, placeholders; the first defect found.
Expected<StringTable, Failure> validateTable(const StringTable& table);

// The errors of the placeholder parser; offsets count UTF-16 code units.
struct FormatSignatureError {
    enum class Kind { malformedPercent, numericFieldOutOfRange, conflictingTypes, mixedPositionalAndSequentialArguments };
    Kind kind = Kind::malformedPercent;
    long long offset = 0;
    std::string fieldKind; // "field width", "precision", "argument position"
    int position = 0;
    std::string first;
    std::string second;

    bool operator==(const FormatSignatureError&) const = default;
    std::string description() const;
};

Expected<FormatSignature, FormatSignatureError> printfSignature(std::string_view text, bool rejectUnmatchedPercents);

// The whole load of one table's bytes: UTF-8, scan, read, agreement, checks.
Expected<StringTable, Failure> loadAndValidateTable(std::string_view bytes);
// The same for a file; a missing file fails with tableMissing naming its folder, one
// that cannot be read with tableUnreadable.
Expected<StringTable, Failure> loadAndValidateFile(const std::filesystem::path& file);

} // namespace vesk::ZavonUpdateL10n
