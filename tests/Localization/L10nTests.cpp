/*
 * Checks the format checker and the fallback from a translation to its English key. MapTable
 * answers lookups from a std::map. TableScope installs one as L10n's global string table and
 * removes it on destruction, so lookups after the scope go back to returning the key itself.
 */
#include <gtest/gtest.h>

#include <map>

#include "Localization/L10n.h"

using namespace vesk;

namespace {

class MapTable : public StringTable {
public:
    explicit MapTable(std::map<std::string, std::string> m) : m_(std::move(m)) {}
    std::optional<std::string> lookup(std::string_view key) const override {
        // The key is converted because find on a map with the default comparator needs a
        // std::string.
        auto it = m_.find(std::string(key));
        if (it == m_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, std::string> m_;
};

struct TableScope {
    explicit TableScope(std::map<std::string, std::string> m) {
        L10n::setStringTable(std::make_shared<MapTable>(std::move(m)));
    }
    ~TableScope() { L10n::setStringTable(nullptr); }
};

} // namespace

TEST(L10n, CheckedFormatTable) {
    struct Case {
        std::string format;
        std::vector<FormatArg> args;
        std::optional<std::string> expected;
    };
    // %@ accepts any kind and prints integers as is, while %lld needs an integer. An index beyond
    // the arguments, an unknown specifier such as %s, and a trailing % all reject the format.
    const std::vector<Case> cases = {
        {"plain", {}, "plain"},
        {"%@ of %lld", {std::string("3"), 7LL}, "3 of 7"},
        {"100%%", {}, "100%"},
        {"%2$@ before %1$@", {std::string("a"), std::string("b")}, "b before a"},
        {"%@", {42LL}, "42"},
        {"%.1f", {2.25}, "2.2"},
        {"%lld", {std::string("x")}, std::nullopt},    // wrong kind
        {"%@ %@", {std::string("one")}, std::nullopt}, // missing argument
        {"%3$@", {std::string("a")}, std::nullopt},
        {"%s", {std::string("a")}, std::nullopt}, // unknown specifier
        {"dangling %", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(L10n::checkedFormat(c.format, c.args), c.expected) << c.format;
}

TEST(L10n, FallsBackToTheEnglishKey) {
    // With no table installed, tr returns the key and trf formats the key itself.
    EXPECT_EQ(L10n::tr("Open Folder"), "Open Folder");
    EXPECT_EQ(L10n::trf("%lld photos", {12LL}), "12 photos");
    TableScope scope({{"Open Folder", "Ordner öffnen"}, {"%lld photos", "%@ Fotos %@"}});
    EXPECT_EQ(L10n::tr("Open Folder"), "Ordner öffnen");
    // The translation asks for two arguments: the English text is used instead.
    EXPECT_EQ(L10n::trf("%lld photos", {12LL}), "12 photos");
}
