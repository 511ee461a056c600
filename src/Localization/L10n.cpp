#include "Localization/L10n.h"

#include <atomic>
#include <charconv>
#include <mutex>

#include <fmt/format.h>

namespace vesk {

namespace {

std::mutex tableMutex;
std::shared_ptr<const StringTable> currentTable;

std::shared_ptr<const StringTable> table() {
    std::lock_guard lock(tableMutex);
    return currentTable;
}

std::string argumentText(const FormatArg& arg) {
    if (auto s = std::get_if<std::string>(&arg)) return *s;
    if (auto i = std::get_if<long long>(&arg)) return fmt::format("{}", *i);
    return fmt::format("{}", std::get<double>(arg));
}

} // namespace

void L10n::setStringTable(std::shared_ptr<const StringTable> t) {
    std::lock_guard lock(tableMutex);
    currentTable = std::move(t);
}

std::optional<std::string> L10n::checkedFormat(std::string_view format, const std::vector<FormatArg>& args) {
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t nextSequential = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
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
            if (j > i && j < format.size() && format[j] == '$') {
                unsigned position = 0;
                auto [p, ec] = std::from_chars(format.data() + i, format.data() + j, position);
                (void)p;
                if (ec != std::errc() || position == 0) return std::nullopt;
                index = position - 1;
                positional = true;
                i = j + 1;
            }
        }
        if (i >= format.size()) return std::nullopt;
        if (index >= args.size()) return std::nullopt;
        const FormatArg& arg = args[index];
        if (!positional) ++nextSequential;

        std::string_view rest = format.substr(i);
        if (rest.starts_with("@")) {
            out += argumentText(arg);
        } else if (rest.starts_with("lld") || rest.starts_with("ld") || rest.starts_with("d")) {
            auto v = std::get_if<long long>(&arg);
            if (!v) return std::nullopt;
            out += fmt::format("{}", *v);
            i += rest.starts_with("lld") ? 2 : rest.starts_with("ld") ? 1 : 0;
        } else if (rest.starts_with("f") || (rest.size() >= 3 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9' && rest[2] == 'f')) {
            double v;
            if (auto d = std::get_if<double>(&arg)) v = *d;
            else if (auto n = std::get_if<long long>(&arg)) v = static_cast<double>(*n);
            else return std::nullopt;
            int precision = rest[0] == 'f' ? 6 : rest[1] - '0';
            out += fmt::format("{:.{}f}", v, precision);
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

std::string L10n::trf(std::string_view key, const std::vector<FormatArg>& args, std::string_view) {
    if (auto t = table()) {
        if (auto found = t->lookup(key)) {
            if (auto formatted = checkedFormat(*found, args)) return *formatted;
        }
    }
    if (auto formatted = checkedFormat(key, args)) return *formatted;
    return std::string(key);
}

} // namespace vesk
