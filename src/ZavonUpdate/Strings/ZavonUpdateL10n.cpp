/*
 * Chooses the localization for a locale, reads its table from the Qt resources, checks it and
 * answers texts by key. StringLookup tries the chosen localization, then "en", keeps the first
 * table that passes and logs each that fails; with none, every text is its key string. trf fills
 * the single text argument using the current locale's number style.
 */
#include "ZavonUpdate/Strings/ZavonUpdateL10n.h"

#include <algorithm>

#include <QFile>

#include "Localization/L10n.h"
#include "Platform/Log/Log.h"

namespace vesk::ZavonUpdateL10n {

namespace {

const log::Logger& l10nLog() { return log::named("app.zavon.update.l10n"); }

bool isSupported(std::string_view name) {
    return std::find(supportedLocalizations.begin(), supportedLocalizations.end(), name) != supportedLocalizations.end();
}

} // namespace

std::string localization(std::string_view localeID) {
    if (isSupported(localeID)) return std::string(localeID);
    // The language is everything before the first '_' or '-': "de_AT" gives "de"; "fr-CA" gives
    // "fr", unsupported, so "en". Without a separator the whole identifier is taken.
    std::string_view language = localeID.substr(0, localeID.find_first_of("_-"));
    if (isSupported(language)) return std::string(language);
    return std::string(fallbackLocalization);
}

const TableSource& compiledInTables() {
    // Unlisted names are refused before any resource path is built from them.
    static const TableSource source = [](std::string_view name) -> std::optional<std::string> {
        if (!isSupported(name)) return std::nullopt;
        QFile file(QStringLiteral(":/zavonupdate/%1.lproj/Localizable.strings").arg(QString::fromUtf8(name.data(), name.size())));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return file.readAll().toStdString();
    };
    return source;
}

StringLookup::StringLookup(const TableSource& source, std::string_view localeID) {
    std::vector<std::string> candidates{ZavonUpdateL10n::localization(localeID)};
    // "en" is tried only once, even when it is also the chosen localization.
    if (candidates.front() != fallbackLocalization) candidates.emplace_back(fallbackLocalization);
    for (const std::string& name : candidates) {
        auto bytes = source(name);
        // A table with no bytes becomes a tableMissing failure, so it is logged like any other
        // failed table.
        auto table = bytes ? loadAndValidateTable(*bytes)
                           : Expected<StringTable, Failure>(unexpected(Failure::tableMissing(":/zavonupdate/" + name + ".lproj")));
        if (table) {
            localization_ = name;
            table_ = std::move(*table);
            return;
        }
        // One line per failed candidate; the loop then tries the next one.
        l10nLog().critical("localization-table-invalid localization=" + name + " failure=" + table.error().description());
    }
}

std::string StringLookup::text(Key key) const {
    auto found = table_.find(std::string(keyString(key)));
    if (found != table_.end()) return found->second;
    // A checked table holds every key, so this is reached only when no table passed and table_ is
    // empty.
    return std::string(keyString(key));
}

std::string StringLookup::tr(PlainKey key) const { return text(key.key); }

std::string StringLookup::trf(TextArgumentKey key, std::string_view argument) const {
    const std::string format = text(key.key);
    // Read on each call, so the number style follows the locale at the time of formatting.
    const std::string locale = L10n::currentLocale();
    if (auto out = L10n::checkedFormat(format, {std::string(argument)}, L10n::numberStyle(locale))) return *out;
    // The checks admit forms the formatter does not write (a width on "%@"): say so and
    // show the text without its argument rather than nothing.
    l10nLog().critical("localization-format-unsupported key=" + std::string(keyString(key.key)));
    return format;
}

const StringLookup& shared() {
    // Built once, on the first call from any thread; a function-local static's initialization runs
    // once even with concurrent callers.
    static const StringLookup lookup(compiledInTables(), L10n::currentLocale());
    return lookup;
}

} // namespace vesk::ZavonUpdateL10n
