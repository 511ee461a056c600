#pragma once
// Localised texts, looked up by their English text. Every user-visible text goes
// through here. Without a translation table (the default, and in tests) a lookup
// answers the English key itself.
//
// Format texts use the specifiers %@ (text or any argument), %lld / %ld / %d
// (integer), %f / %.Nf (number), %% and positional forms such as %1$@ or %2$lld.
// A translation whose specifiers do not match the arguments falls back to the
// English key, so a bad table entry can never crash or garble a message.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

using FormatArg = std::variant<std::string, long long, double>;

// The source of translations; installed once at start-up.
class StringTable {
public:
    virtual ~StringTable() = default;
    virtual std::optional<std::string> lookup(std::string_view key) const = 0;
};

class L10n {
public:
    // Replaces the table (nullptr: English only). Safe to call from any thread.
    static void setStringTable(std::shared_ptr<const StringTable> table);

    static std::string tr(std::string_view key, std::string_view comment = {});
    static std::string trf(std::string_view key, const std::vector<FormatArg>& args, std::string_view comment = {});

    // Formats `format` with `args`; nothing when a specifier is unknown, names a
    // missing argument or an argument of the wrong kind. Never uses the C locale.
    static std::optional<std::string> checkedFormat(std::string_view format, const std::vector<FormatArg>& args);
};

} // namespace vesk
