#pragma once
// The preference store: typed values under string keys ("Vesk.cropOverlay",
// "vesk.settings.tab" ...), kept in one JSON file that is rewritten atomically on every
// change, or only in memory for tests.
//
// Values are bool, integer, double, string or data (bytes). Reading a key that is
// absent, or that holds a value of another type, answers the caller's default: a
// damaged or hand-edited file never breaks a reader. The one widening allowed is an
// integer read as a double.
//
// In the file every key maps to its plain JSON value, except data, which is written as
// {"data": "<base64>"} so it stays apart from strings. Keys are sorted, as in every
// document the program writes.
//
// Thread-safe. Observers run on the thread that made the change, after the store's
// lock is released, and only when a value really changed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"

namespace vesk {

// Bytes kept apart from text so that a string and a data value never compare equal.
struct PreferenceData {
    std::string bytes;
    friend bool operator==(const PreferenceData&, const PreferenceData&) = default;
};

using PreferenceValue = std::variant<bool, std::int64_t, double, std::string, PreferenceData>;

class Preferences {
public:
    using Observer = std::function<void(const std::string& key)>;
    using ObserverId = std::uint64_t;

    // Kept only in memory: for tests and for a process that must not write.
    static std::shared_ptr<Preferences> inMemory();

    // Backed by `file`: reads it now (a missing, unreadable or damaged file gives an
    // empty store, and the damaged file is only replaced by the next change) and
    // rewrites it atomically after every change.
    static std::shared_ptr<Preferences> atFile(std::filesystem::path file);

    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    std::optional<PreferenceValue> value(std::string_view key) const;
    bool contains(std::string_view key) const;

    bool boolValue(std::string_view key, bool fallback) const;
    std::int64_t intValue(std::string_view key, std::int64_t fallback) const;
    double doubleValue(std::string_view key, double fallback) const;
    std::string stringValue(std::string_view key, std::string_view fallback) const;
    std::optional<std::string> dataValue(std::string_view key) const;

    // Setting a non-finite double is refused (it cannot be written as JSON) and
    // answers jsonEncodeFailed without changing anything. A failed file write keeps the
    // new value in memory and answers the error, so the caller can say so.
    Expected<void, Error> set(std::string_view key, PreferenceValue value);
    Expected<void, Error> remove(std::string_view key);

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    // The file behind the store; empty for an in-memory store.
    const std::filesystem::path& file() const { return file_; }

    // Test seam: the next writes fail with this error until cleared.
    void injectWriteFailure(std::optional<Error> failure);

private:
    explicit Preferences(std::filesystem::path file);
    Expected<void, Error> change(std::string_view key, std::optional<PreferenceValue> value);
    Expected<void, Error> persist();
    void notify(const std::string& key);

    const std::filesystem::path file_;
    mutable std::mutex mutex_; // guards values_, version_ and injectedFailure_; never held during I/O
    std::map<std::string, PreferenceValue, std::less<>> values_;
    std::uint64_t version_ = 0;
    std::optional<Error> injectedFailure_;

    std::mutex writeMutex_; // orders file writes; readers never wait on it
    std::uint64_t writtenVersion_ = 0;

    std::mutex observersMutex_;
    std::map<ObserverId, std::shared_ptr<Observer>> observers_;
    ObserverId nextObserverId_ = 1;
};

// Encodes and decodes the file's text; decoding drops entries it cannot type.
Expected<std::string, Error> encodePreferences(const std::map<std::string, PreferenceValue, std::less<>>& values);
std::map<std::string, PreferenceValue, std::less<>> decodePreferences(std::string_view text);

} // namespace vesk
