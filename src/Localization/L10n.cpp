/*
 * Looks up translated strings and formats them with printf-like placeholders, using a process-wide
 * current table, a lazily read current locale and a resource bundle that can be overridden. Each
 * of these three pieces of shared state has its own mutex. Lookups for an explicit locale read
 * that language's Localizable.json from the bundle on every call, while lookups without one use
 * the table installed by setStringTable. Formatting falls back from the translation to the key,
 * and finally to the raw key, when placeholders and arguments disagree. Number style only decides
 * the decimal separator, chosen from the locale's language and region.
 */
#include "Localization/L10n.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Json.h"

#ifndef VESK_BUILD_RESOURCE_DIR
#define VESK_BUILD_RESOURCE_DIR ""
#endif

namespace vesk {

namespace {

std::mutex tableMutex;
std::shared_ptr<const StringTable> currentTable;

// Returns a copy of the pointer under the lock, so a caller keeps using its table even if another
// thread installs a new one.
std::shared_ptr<const StringTable> table() {
    std::lock_guard lock(tableMutex);
    return currentTable;
}

std::mutex localeMutex;
std::optional<std::string> currentLocaleID;

std::mutex bundleMutex;
bool bundleOverridden = false;
// Distinct from the flag: an override of no folder means no bundle, not the default one.
std::optional<std::filesystem::path> bundleOverride;

// Tables are small; a language table larger than this is not ours.
constexpr std::uint64_t kMaxTableBytes = 8 * 1024 * 1024;

std::string withSeparator(std::string number, NumberStyle style) {
    // Only text produced by number formatting passes through here, so the only dots replaced are
    // decimal points.
    if (style.decimalSeparator != '.') std::replace(number.begin(), number.end(), '.', style.decimalSeparator);
    return number;
}

std::string argumentText(const FormatArg& arg, NumberStyle style) {
    if (auto s = std::get_if<std::string>(&arg)) return *s;
    if (auto i = std::get_if<long long>(&arg)) return fmt::format("{}", *i);
    // Unformatted doubles get the locale's decimal separator; integers never contain a dot and are
    // left alone.
    return withSeparator(fmt::format("{}", std::get<double>(arg)), style);
}

class MapTable final : public StringTable {
public:
    // The transparent comparator lets lookup take a string_view without building a std::string
    // key.
    explicit MapTable(std::map<std::string, std::string, std::less<>> entries) : entries_(std::move(entries)) {}
    std::optional<std::string> lookup(std::string_view key) const override {
        auto it = entries_.find(key);
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    std::set<std::string> keys() const {
        std::set<std::string> out;
        for (const auto& [k, v] : entries_) out.insert(k);
        return out;
    }

private:
    std::map<std::string, std::string, std::less<>> entries_;
};

// The language folder of `localeID` in `bundle`, when the identifier is well formed.
std::optional<std::filesystem::path> languageFolder(const std::filesystem::path& bundle, std::string_view localeID) {
    if (!L10n::isValidLocaleID(localeID)) return std::nullopt;
    // Validating the identifier first keeps path separators and dots out of the folder name.
    auto folder = bundle / (std::string(localeID) + ".lproj");
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

// The table file of one language folder, as a map of texts; nothing on any failure.
std::shared_ptr<const MapTable> readTable(const std::filesystem::path& bundle, std::string_view localeID) {
    auto folder = languageFolder(bundle, localeID);
    if (!folder) return nullptr;
    auto bytes = files::readRegularFileCapped(*folder / "Localizable.json", kMaxTableBytes);
    if (!bytes) return nullptr;
    auto parsed = json::parse(*bytes);
    if (!parsed || !parsed->is_object()) return nullptr;
    std::map<std::string, std::string, std::less<>> entries;
    for (const auto& [key, value] : parsed->items()) {
        // One non-string value rejects the whole table, so a partly valid file is never
        // half-loaded.
        if (!value.is_string()) return nullptr;
        entries.emplace(key, value.get<std::string>());
    }
    return std::make_shared<const MapTable>(std::move(entries));
}

std::string executableFolder() {
    std::error_code ec;
    // On Linux this link names the running executable; on failure the empty result makes the first
    // resource candidate an empty path, which is skipped.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
}

} // namespace

void L10n::setStringTable(std::shared_ptr<const StringTable> t) {
    std::lock_guard lock(tableMutex);
    currentTable = std::move(t);
}

std::optional<std::string> L10n::checkedFormat(std::string_view format, const std::vector<FormatArg>& args,
                                               NumberStyle style) {
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t nextSequential = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        // A lone trailing percent sign makes the whole format invalid.
        if (++i >= format.size()) return std::nullopt;
        if (format[i] == '%') {
            out.push_back('%');
            continue;
        }
        // Optional position "N$".
        std::size_t index = nextSequential;
        bool positional = false;
        {
            std::size_t j = i;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
            // Digits count as a position only when a dollar sign follows; otherwise they are left
            // in place, and a width such as "%5d" then fails below.
            if (j > i && j < format.size() && format[j] == '$') {
                unsigned position = 0;
                auto [p, ec] = std::from_chars(format.data() + i, format.data() + j, position);
                (void)p;
                // Positions are 1-based, so "%0$@" is rejected, as is a number too large for
                // unsigned.
                if (ec != std::errc() || position == 0) return std::nullopt;
                index = position - 1;
                positional = true;
                i = j + 1;
            }
        }
        if (i >= format.size()) return std::nullopt;
        // An argument is required for every placeholder: "%@ %@" with one argument fails.
        if (index >= args.size()) return std::nullopt;
        const FormatArg& arg = args[index];
        // Positional placeholders do not advance the sequential counter: in "%2$@ %@" the plain
        // placeholder takes the first argument.
        if (!positional) ++nextSequential;

        std::string_view rest = format.substr(i);
        if (rest.starts_with("@")) {
            out += argumentText(arg, style);
        } else if (rest.starts_with("lld") || rest.starts_with("ld") || rest.starts_with("d")) {
            auto v = std::get_if<long long>(&arg);
            if (!v) return std::nullopt;
            out += fmt::format("{}", *v);
            // Steps over the extra length characters; the loop's own increment then moves past the
            // final conversion letter.
            i += rest.starts_with("lld") ? 2 : rest.starts_with("ld") ? 1 : 0;
        } else if (rest.starts_with("f") ||
                   (rest.size() >= 3 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9' && rest[2] == 'f')) {
            // An integer argument is accepted for a floating conversion and widened to double.
            double v;
            if (auto d = std::get_if<double>(&arg))
                v = *d;
            else if (auto n = std::get_if<long long>(&arg))
                v = static_cast<double>(*n);
            else
                return std::nullopt;
            // Only a single precision digit is supported: "%.2f" gives 2, a bare "%f" gives 6.
            int precision = rest[0] == 'f' ? 6 : rest[1] - '0';
            out += withSeparator(fmt::format("{:.{}f}", v, precision), style);
            // Skips the dot and the digit so that the loop increment lands after the letter f.
            i += rest[0] == 'f' ? 0 : 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::string L10n::tr(std::string_view key, std::string_view) {
    if (auto t = table()) {
        if (auto found = t->lookup(key)) return *found;
    }
    return std::string(key);
}

namespace {

std::string formatted(std::optional<std::string> translated, std::string_view key, const std::vector<FormatArg>& args,
                      NumberStyle style) {
    if (translated) {
        // A translation whose placeholders do not fit the arguments falls back to formatting the
        // key itself.
        if (auto out = L10n::checkedFormat(*translated, args, style)) return *out;
    }
    if (auto out = L10n::checkedFormat(key, args, style)) return *out;
    // Last resort: the key unformatted, so a call always returns some text.
    return std::string(key);
}

std::optional<std::string> defaultLookup(std::string_view key) {
    if (auto t = table()) return t->lookup(key);
    return std::nullopt;
}

} // namespace

std::string L10n::trf(std::string_view key, const std::vector<FormatArg>& args, std::string_view) {
    // Formats with the current table and the current locale's number style.
    return formatted(defaultLookup(key), key, args, numberStyle(currentLocale()));
}

std::string L10n::tr(std::string_view key, LocaleID locale, std::string_view comment) {
    if (auto bundle = resourceBundle()) {
        // A language that exists but lacks the key answers the key itself.
        if (auto t = readTable(*bundle, locale.id)) return t->lookup(key).value_or(std::string(key));
    }
    return tr(key, comment);
}

std::string L10n::trf(std::string_view key, LocaleID locale, const std::vector<FormatArg>& args, std::string_view) {
    std::optional<std::string> translated;
    bool languageFound = false;
    if (auto bundle = resourceBundle()) {
        if (auto t = readTable(*bundle, locale.id)) {
            // Once the language's table loads, a key it lacks formats the key itself rather than
            // using the current table.
            languageFound = true;
            translated = t->lookup(key);
        }
    }
    if (!languageFound) translated = defaultLookup(key);
    // An identifier of the wrong form formats like the current locale.
    const auto style = isValidLocaleID(locale.id) ? numberStyle(locale.id) : numberStyle(currentLocale());
    return formatted(std::move(translated), key, args, style);
}

std::optional<std::set<std::string>> L10n::localizationKeys(std::string_view localeID) {
    auto bundle = resourceBundle();
    if (!bundle) return std::nullopt;
    auto t = readTable(*bundle, localeID);
    if (!t) return std::nullopt;
    return t->keys();
}

void L10n::setCurrentLocale(std::string localeID) {
    std::lock_guard lock(localeMutex);
    currentLocaleID = std::move(localeID);
}

std::string L10n::currentLocale() {
    std::lock_guard lock(localeMutex);
    // Read from the environment once, under the lock, and kept until setCurrentLocale replaces it.
    if (!currentLocaleID) currentLocaleID = currentLocaleFromEnvironment();
    return *currentLocaleID;
}

std::string L10n::currentLocaleFromEnvironment() {
    auto clean = [](std::string value) -> std::optional<std::string> {
        // LANGUAGE may hold a colon-separated list; only the first entry is used.
        if (auto colon = value.find(':'); colon != std::string::npos) value.resize(colon);
        // Strips codeset and modifier: "de_DE.UTF-8" becomes "de_DE" and "sr@latin" becomes "sr".
        if (auto cut = value.find_first_of(".@"); cut != std::string::npos) value.resize(cut);
        if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
        if (!isValidLocaleID(value)) return std::nullopt;
        return value;
    };
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        if (auto id = clean(value)) return *id;
        // A set LC_ALL / LC_MESSAGES of C decides for the whole process.
        if (std::string_view(name) != "LANGUAGE") return "en";
    }
    return "en";
}

std::optional<std::filesystem::path> L10n::resourceBundle() {
    {
        std::lock_guard lock(bundleMutex);
        // An override, even of no folder, wins over the process's resolved bundle.
        if (bundleOverridden) return bundleOverride;
    }
    return processResources().folder;
}

void L10n::setResourceBundle(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(bundleMutex);
    bundleOverridden = true;
    bundleOverride = std::move(folder);
}

ResourceResolution L10n::resolveResourceBundle(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& c : candidates) {
        std::error_code ec;
        // The first existing directory wins; empty paths, such as an undefined build folder, are
        // skipped.
        if (!c.empty() && std::filesystem::is_directory(c, ec)) return {c, {}};
    }
    auto name = [&](std::size_t i) { return i < candidates.size() ? candidates[i].string() : std::string(); };
    // The message names the first two candidates, with empty text for any that are absent.
    return {std::nullopt, "could not load resource bundle: from " + name(0) + " or " + name(1)};
}

std::vector<std::filesystem::path> L10n::resourceCandidates() {
    std::vector<std::filesystem::path> out;
    const auto exeFolder = executableFolder();
    // The share folder beside the executable's folder, normalised so ".." is resolved.
    out.push_back(exeFolder.empty() ? std::filesystem::path()
                                    : (std::filesystem::path(exeFolder) / ".." / "share" / "vesk").lexically_normal());
    out.emplace_back(VESK_BUILD_RESOURCE_DIR);
    return out;
}

const ResourceResolution& L10n::processResources() {
    // Resolved once per process with thread-safe static initialisation; later changes on disk are
    // not noticed.
    static const ResourceResolution resolved = resolveResourceBundle(resourceCandidates());
    return resolved;
}

std::vector<std::string> L10n::availableLocalizations(const std::filesystem::path& bundle) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(bundle, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        // The length test guarantees a non-empty identifier before the suffix is cut off.
        if (name.size() <= 6 || !name.ends_with(".lproj")) continue;
        const auto id = name.substr(0, name.size() - 6);
        std::error_code dirEc;
        if (isValidLocaleID(id) && it->is_directory(dirEc)) out.push_back(id);
    }
    // Sorted so the result does not depend on directory order.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> L10n::preferredLocalizations(const std::filesystem::path& bundle, std::string_view preferred) {
    const auto available = availableLocalizations(bundle);
    auto has = [&](std::string_view id) {
        return std::find(available.begin(), available.end(), id) != available.end();
    };
    std::vector<std::string> out;
    auto add = [&](std::string id) {
        if (has(id) && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
    };
    if (isValidLocaleID(preferred)) {
        std::string id(preferred);
        add(id);
        // "pt-BR" and "pt_BR" name the same folder.
        std::string swapped = id;
        // Swaps each hyphen and underscore: "pt-BR" gives "pt_BR".
        for (auto& c : swapped) c = c == '-' ? '_' : c == '_' ? '-' : c;
        add(swapped);
        // The bare language; for an identifier without a separator it equals the identifier and is
        // skipped as a duplicate.
        add(id.substr(0, id.find_first_of("_-")));
    }
    // English comes last when available, so "pt-BR" yields "pt-BR", "pt_BR", "pt" and then "en",
    // each only if its folder exists.
    add("en");
    return out;
}

std::shared_ptr<const StringTable> L10n::loadTable(const std::filesystem::path& bundle, std::string_view localeID) {
    return readTable(bundle, localeID);
}

std::shared_ptr<const StringTable> L10n::loadPreferredTable(const std::filesystem::path& bundle,
                                                            std::string_view preferred) {
    for (const auto& id : preferredLocalizations(bundle, preferred)) {
        // A listed language whose table fails to load is passed over for the next one.
        if (auto t = readTable(bundle, id)) return t;
    }
    return nullptr;
}

bool L10n::isValidLocaleID(std::string_view id) {
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto alnum = [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); };
    std::size_t i = 0;
    while (i < id.size() && alpha(id[i])) ++i;
    // The language part is 2 or 3 letters: "en" and "fil" pass, "e" fails.
    if (i < 2 || i > 3) return false;
    while (i < id.size()) {
        if (id[i] != '_' && id[i] != '-') return false;
        std::size_t j = ++i;
        while (j < id.size() && alnum(id[j])) ++j;
        // Each later part is 2 to 8 letters or digits after one separator, so "en_" and "en__US"
        // fail while "zh-Hant-TW" passes.
        if (j - i < 2 || j - i > 8) return false;
        i = j;
    }
    return true;
}

NumberStyle L10n::numberStyle(std::string_view localeID) {
    // Languages that write a decimal comma, and the regions of them that do not.
    static const std::set<std::string, std::less<>> commaLanguages = {
        "az", "be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et", "eu", "fi", "fo", "fr",
        "gl", "hr", "hu", "hy", "id", "is", "it", "ka", "kk", "ky", "lt", "lv", "mk", "nb", "nl",
        "nn", "no", "pl", "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk", "uz", "vi"};
    static const std::set<std::string, std::less<>> pointRegions = {"CH", "LI", "MX", "US", "PR", "GT",
                                                                    "DO", "HN", "NI", "PA", "SV"};
    // An invalid identifier gets the default style, as does any language not in the comma list.
    if (!isValidLocaleID(localeID)) return {};
    const auto cut = localeID.find_first_of("_-");
    std::string language(localeID.substr(0, cut));
    // Lowercased first, so "DE_de" is treated as German.
    for (auto& c : language) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!commaLanguages.contains(language)) return {};
    if (cut != std::string_view::npos) {
        // The region is the first later part of two letters or three digits.
        std::string_view rest = localeID.substr(cut + 1);
        while (!rest.empty()) {
            const auto next = rest.find_first_of("_-");
            std::string part(rest.substr(0, next));
            for (auto& c : part) c = char(std::toupper(static_cast<unsigned char>(c)));
            // Only a two-character part is looked up, and the first one found decides: "es-MX"
            // gets the default style, while "es-419" skips the three-character part and keeps the
            // comma.
            if (part.size() == 2) {
                if (pointRegions.contains(part)) return {};
                break;
            }
            if (next == std::string_view::npos) break;
            rest = rest.substr(next + 1);
        }
    }
    // For example "de", "fr_FR" and "pt-BR" all get a decimal comma.
    return {','};
}

} // namespace vesk
