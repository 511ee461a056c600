/*
 * Converts the recent-folders list to and from its JSON file text. It also supplies the internet
 * date-time form and the UTF-8 test that decides when a path's exact bytes are stored beside its
 * text. encode builds one object per entry, then rewrites every slash as an escape; decode parses
 * the array and keeps only the entries decodeEntry accepts. Dates are written as UTC whole seconds
 * and read with "Z" or an offset, and they are computed in seconds before becoming a SystemTime,
 * so years the clock cannot hold do not overflow.
 */
#include "Editor/Library/RecentFoldersFile.h"

#include <array>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk::recentfolders {

namespace {

// Digits are checked first, so from_chars never meets a sign or a short run; for example, "09" at
// 5 with two digits gives 9, and a text too short fails.
bool readNumber(std::string_view text, std::size_t at, std::size_t digits, int& out) {
    if (at + digits > text.size()) return false;
    for (std::size_t k = 0; k < digits; ++k) {
        if (text[at + k] < '0' || text[at + k] > '9') return false;
    }
    std::from_chars(text.data() + at, text.data() + at + digits, out);
    return true;
}

std::optional<RecentFolderEntry> decodeEntry(const json::Value& object) {
    if (!object.is_object()) return std::nullopt;
    auto id = object.find("id");
    auto path = object.find("lastKnownPath");
    auto opened = object.find("lastOpened");
    if (id == object.end() || !id->is_string()) return std::nullopt;
    if (path == object.end() || !path->is_string()) return std::nullopt;
    if (opened == object.end() || !opened->is_string()) return std::nullopt;
    RecentFolderEntry entry;
    // The id is stored in the form canonicalUuidString returns; any text it rejects drops the
    // whole entry.
    auto uuid = canonicalUuidString(id->get_ref<const std::string&>());
    if (!uuid) return std::nullopt;
    entry.id = *uuid;
    // The text path is the fallback; it is replaced by the exact bytes when "lastKnownPathBytes"
    // is present and not null, and a null value counts as absent.
    entry.lastKnownPath = path->get<std::string>();
    if (auto exact = object.find("lastKnownPathBytes"); exact != object.end() && !exact->is_null()) {
        if (!exact->is_string()) return std::nullopt;
        auto bytes = base64Decode(exact->get_ref<const std::string&>());
        if (!bytes) return std::nullopt;
        entry.lastKnownPath = std::move(*bytes);
    }
    auto time = parseInternetDateTime(opened->get_ref<const std::string&>());
    if (!time) return std::nullopt;
    entry.lastOpened = *time;
    // A null bookmark reads as no bookmark, while a non-string or undecodable one drops the entry.
    if (auto bookmark = object.find("bookmarkData"); bookmark != object.end() && !bookmark->is_null()) {
        if (!bookmark->is_string()) return std::nullopt;
        auto bytes = base64Decode(bookmark->get_ref<const std::string&>());
        if (!bytes) return std::nullopt;
        entry.bookmarkData = std::move(*bytes);
    }
    return entry;
}

} // namespace

bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = 0;
        std::uint32_t cp = 0, lowest = 0;
        // The lead byte gives the sequence length and its payload bits: 110xxxxx starts 2 bytes,
        // 1110xxxx 3, 11110xxx 4; a stray continuation byte or 11111xxx fails.
        if ((b0 & 0xE0) == 0xC0)
            n = 2, cp = b0 & 0x1F, lowest = 0x80;
        else if ((b0 & 0xF0) == 0xE0)
            n = 3, cp = b0 & 0x0F, lowest = 0x800;
        else if ((b0 & 0xF8) == 0xF0)
            n = 4, cp = b0 & 0x07, lowest = 0x10000;
        else
            return false;
        if (i + n > bytes.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // The `lowest` bound rejects overlong forms: C0 80 decodes to 0, which is below 0x80;
        // surrogates and values past 0x10FFFF fail too.
        if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

std::string formatInternetDateTime(SystemTime time) {
    using namespace std::chrono;
    // Flooring moves a time with a fraction to the earlier second, also before 1970, so the part
    // after the day floor always lies in 0 to 86399 seconds.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss<std::chrono::seconds> clock(seconds - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

std::optional<SystemTime> parseInternetDateTime(std::string_view text) {
    using namespace std::chrono;
    // 2025-03-14T09:26:53Z or 2025-03-14T09:26:53+01:00
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // Twenty characters is the 19-character date-time plus at least the one-letter "Z".
    if (text.size() < 20) return std::nullopt;
    if (!readNumber(text, 0, 4, y) || text[4] != '-' || !readNumber(text, 5, 2, mo) || text[7] != '-' ||
        !readNumber(text, 8, 2, d) || text[10] != 'T' || !readNumber(text, 11, 2, h) || text[13] != ':' ||
        !readNumber(text, 14, 2, mi) || text[16] != ':' || !readNumber(text, 17, 2, s)) {
        return std::nullopt;
    }
    int offsetMinutes = 0;
    const std::string_view zone = text.substr(19);
    if (zone == "Z") {
        offsetMinutes = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh = 0, om = 0;
        if (!readNumber(zone, 1, 2, oh) || !readNumber(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        // Example: "09:26:53+01:00" gives +60 minutes, which is subtracted below, giving 08:26:53
        // UTC; "-01:00" gives -60 and adds an hour.
        offsetMinutes = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // date.ok() rejects days such as February 30; hour 24 and second 60 are rejected too.
    if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    // In whole seconds first: four-digit years always fit there, but not every one of
    // them fits the clock's nanoseconds (about 1678 to 2262). A date outside that range
    // is still a date; it reads as the earliest time there is, so it sorts as the oldest.
    const sys_seconds utc = sys_days(date) + hours(h) + minutes(mi) + seconds(s) - minutes(offsetMinutes);
    // Compared in seconds: converting to the clock's nanoseconds is what overflows.
    const auto first = ceil<std::chrono::seconds>(SystemTime::min().time_since_epoch());
    const auto last = floor<std::chrono::seconds>(SystemTime::max().time_since_epoch());
    if (utc.time_since_epoch() < first || utc.time_since_epoch() > last) return earliestInternetDateTime();
    return SystemTime(utc.time_since_epoch());
}

SystemTime earliestInternetDateTime() {
    // The first whole second the clock can hold: it formats and reads back as itself.
    return SystemTime(std::chrono::ceil<std::chrono::seconds>(SystemTime::min().time_since_epoch()));
}

Expected<std::string, Error> encode(const std::vector<RecentFolderEntry>& entries) {
    json::Value array = json::Value::array();
    for (const auto& entry : entries) {
        json::Value object = json::Value::object();
        // Without a bookmark the key is left out, so a reader sees it as absent.
        if (entry.bookmarkData) object["bookmarkData"] = base64Encode(*entry.bookmarkData);
        object["id"] = entry.id;
        object["lastKnownPath"] = entry.lastKnownPath;
        // JSON text cannot hold bytes that are not UTF-8; the exact bytes go beside it.
        if (!isValidUtf8(entry.lastKnownPath)) object["lastKnownPathBytes"] = base64Encode(entry.lastKnownPath);
        object["lastOpened"] = formatInternetDateTime(entry.lastOpened);
        array.push_back(std::move(object));
    }
    auto text = json::encode(array, json::Style::pretty);
    // A failure of the JSON wrapper is passed on unchanged.
    if (!text) return text;
    // Slashes are written escaped ("\/"), as the files have always been written. A
    // slash never occurs outside a string in JSON, and the wrapper never writes one
    // inside an escape sequence, so replacing every one is exact.
    std::string escaped;
    escaped.reserve(text->size() + 16);
    for (char c : *text) {
        if (c == '/')
            escaped += "\\/";
        else
            escaped += c;
    }
    return escaped;
}

std::optional<std::vector<RecentFolderEntry>> decode(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<RecentFolderEntry> entries;
    for (const auto& element : *parsed) {
        // Rejected entries are skipped silently; an array of only bad entries gives an empty list,
        // not nothing.
        if (auto entry = decodeEntry(element)) entries.push_back(std::move(*entry));
    }
    return entries;
}

} // namespace vesk::recentfolders
