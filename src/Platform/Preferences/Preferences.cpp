/*
 * Keeps the preferences in a map guarded by one mutex and mirrors them into a JSON file. Each
 * change edits the map and bumps a version number under that mutex, then calls persist().
 * persist() snapshots the map under the lock and writes it outside the lock, with writes ordered
 * by a second mutex; the version last written lets it skip a write that a later one already
 * covered. Observers are copied out under their own mutex and called with no lock held. Decoding
 * drops any entry it cannot type instead of failing.
 */
#include "Platform/Preferences/Preferences.h"

#include <cmath>
#include <vector>

#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Json.h"

namespace vesk {

namespace {

// Larger than any preference file the program writes; a bigger file is not ours.
constexpr std::uint64_t kMaxPreferencesFileBytes = 4u << 20;

// The JSON kind picks the alternative. Null, arrays and any other object yield nothing, so
// decodePreferences drops the entry.
std::optional<PreferenceValue> decodeValue(const json::Value& v) {
    if (v.is_boolean()) return PreferenceValue{v.get<bool>()};
    if (v.is_number_integer()) {
        // Unsigned integers above INT64_MAX, such as 9223372036854775808, do not fit std::int64_t
        // and are dropped rather than wrapped.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return PreferenceValue{v.get<std::int64_t>()};
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Refused for the same reason set() refuses it: such a value could not be written back.
        if (!std::isfinite(d)) return std::nullopt;
        return PreferenceValue{d};
    }
    if (v.is_string()) return PreferenceValue{v.get<std::string>()};
    // Data is an object with exactly one key, "data", holding base64. {"data": "...", "x": 1} has
    // size 2 and is dropped, as is a string that does not decode.
    if (v.is_object() && v.size() == 1) {
        auto data = v.find("data");
        if (data != v.end() && data->is_string()) {
            auto bytes = base64Decode(data->get_ref<const std::string&>());
            if (bytes) return PreferenceValue{PreferenceData{std::move(*bytes)}};
        }
    }
    return std::nullopt;
}

// Data becomes the one-key object decodeValue expects. Every other alternative goes into
// json::Value as it is, keeping its JSON kind.
json::Value encodeValue(const PreferenceValue& value) {
    return std::visit(
        [](const auto& v) -> json::Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, PreferenceData>) {
                return json::Value{{"data", base64Encode(v.bytes)}};
            } else {
                return json::Value(v);
            }
        },
        value);
}

} // namespace

Expected<std::string, Error> encodePreferences(const std::map<std::string, PreferenceValue, std::less<>>& values) {
    json::Value root = json::Value::object();
    // The map iterates in ascending key order.
    for (const auto& [key, value] : values) root[key] = encodeValue(value);
    return json::encode(root, json::Style::pretty);
}

// Never fails. Text that is not JSON, or a root that is not an object, gives an empty map. Each
// entry decodeValue rejects is skipped and the rest are kept.
std::map<std::string, PreferenceValue, std::less<>> decodePreferences(std::string_view text) {
    std::map<std::string, PreferenceValue, std::less<>> values;
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return values;
    for (const auto& [key, v] : parsed->items()) {
        if (auto value = decodeValue(v)) values.emplace(key, std::move(*value));
    }
    return values;
}

// The empty path marks the in-memory store; persist() returns at once for it.
std::shared_ptr<Preferences> Preferences::inMemory() { return std::shared_ptr<Preferences>(new Preferences({})); }

// The store is built first so the read uses its file_. A file over 4 MiB (4u << 20 bytes), or one
// readRegularFileCapped cannot return, leaves the map empty. Its version stays 0, so nothing is
// written until a change.
std::shared_ptr<Preferences> Preferences::atFile(std::filesystem::path file) {
    auto store = std::shared_ptr<Preferences>(new Preferences(std::move(file)));
    if (auto text = files::readRegularFileCapped(store->file_, kMaxPreferencesFileBytes)) {
        store->values_ = decodePreferences(*text);
    }
    return store;
}

Preferences::Preferences(std::filesystem::path file) : file_(std::move(file)) {}

// Returns a copy taken under the lock, so no later change can alter what the caller holds.
std::optional<PreferenceValue> Preferences::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool Preferences::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return values_.find(key) != values_.end();
}

// Each typed getter goes through value(), taking the lock once, and returns the fallback for a
// missing key or one of another type.
bool Preferences::boolValue(std::string_view key, bool fallback) const {
    auto v = value(key);
    if (v && std::holds_alternative<bool>(*v)) return std::get<bool>(*v);
    return fallback;
}

std::int64_t Preferences::intValue(std::string_view key, std::int64_t fallback) const {
    auto v = value(key);
    if (v && std::holds_alternative<std::int64_t>(*v)) return std::get<std::int64_t>(*v);
    return fallback;
}

double Preferences::doubleValue(std::string_view key, double fallback) const {
    auto v = value(key);
    if (v && std::holds_alternative<double>(*v)) return std::get<double>(*v);
    // An integer 3 reads as 3.0. No other widening applies, so a double never comes back from
    // intValue.
    if (v && std::holds_alternative<std::int64_t>(*v)) return static_cast<double>(std::get<std::int64_t>(*v));
    return fallback;
}

std::string Preferences::stringValue(std::string_view key, std::string_view fallback) const {
    auto v = value(key);
    if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
    return std::string(fallback);
}

std::optional<std::string> Preferences::dataValue(std::string_view key) const {
    auto v = value(key);
    // A string under the key gives nothing here, since PreferenceData is a separate alternative.
    if (v && std::holds_alternative<PreferenceData>(*v)) return std::get<PreferenceData>(*v).bytes;
    return std::nullopt;
}

Expected<void, Error> Preferences::set(std::string_view key, PreferenceValue value) {
    // Checked before change(), so the map, version and observers are untouched; set(k, NAN) fails
    // with jsonEncodeFailed.
    if (const double* d = std::get_if<double>(&value); d && !std::isfinite(*d)) {
        return unexpected(makeError(ErrorCode::jsonEncodeFailed, "A preference cannot hold a non-finite number."));
    }
    return change(key, std::move(value));
}

Expected<void, Error> Preferences::remove(std::string_view key) { return change(key, std::nullopt); }

Expected<void, Error> Preferences::change(std::string_view key, std::optional<PreferenceValue> value) {
    bool unchanged = false;
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        // For a value, unchanged means the key already holds an equal one of the same alternative,
        // so int 1 and double 1.0 differ. For removal, it means the key is absent.
        unchanged = value ? it != values_.end() && it->second == *value : it == values_.end();
        if (!unchanged) {
            if (!value) {
                // `it` is valid here: removing an absent key counts as unchanged.
                values_.erase(it);
            } else if (it != values_.end()) {
                it->second = std::move(*value);
            } else {
                values_.emplace(std::string(key), std::move(*value));
            }
            // Bumped once per real change; persist() compares it with writtenVersion_.
            ++version_;
        }
    }
    // Unchanged too, a file still behind memory (an earlier write failed) is written now:
    // the caller asked for this value to be kept. With nothing pending nothing is written.
    auto written = persist();
    // Runs after the write and outside every lock, so an observer sees the new value even when the
    // write failed.
    if (!unchanged) notify(std::string(key));
    return written;
}

Expected<void, Error> Preferences::persist() {
    if (file_.empty()) return {};
    // Held for the whole write, so two writes never interleave and writtenVersion_ only moves
    // under it.
    std::lock_guard writeLock(writeMutex_);
    std::map<std::string, PreferenceValue, std::less<>> snapshot;
    std::uint64_t version = 0;
    std::optional<Error> injected;
    {
        std::lock_guard lock(mutex_);
        // A later change already wrote everything this one made.
        if (version_ <= writtenVersion_) return {};
        // Copied so encoding and I/O run without mutex_, and readers never wait on the disk.
        snapshot = values_;
        version = version_;
        injected = injectedFailure_;
    }
    // Returns before writing and leaves writtenVersion_ behind, so the next change, or a set() of
    // an unchanged value, writes again.
    if (injected) return unexpected(*injected);
    auto text = encodePreferences(snapshot);
    if (!text) return unexpected(text.error());
    // Parent folders are made on every write, before writing the file.
    if (auto made = files::createDirectories(file_.parent_path()); !made) return unexpected(made.error());
    // Written with mode 0600: read and write for the owner only.
    if (auto wrote = files::writeFileAtomically(file_, *text, 0600); !wrote) return unexpected(wrote.error());
    // Moves only after a successful write, so a failed write stays pending.
    writtenVersion_ = version;
    return {};
}

void Preferences::notify(const std::string& key) {
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(observersMutex_);
        // The shared_ptrs are copied so the calls run with no lock held. An observer may then add
        // or remove observers, or change preferences, without deadlock; one removed during a
        // notification may still be called that once.
        for (const auto& [id, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) (*observer)(key);
}

Preferences::ObserverId Preferences::addObserver(Observer observer) {
    std::lock_guard lock(observersMutex_);
    // Ids start at 1 and only increase, so none is reused within a store.
    const ObserverId id = nextObserverId_++;
    observers_.emplace(id, std::make_shared<Observer>(std::move(observer)));
    return id;
}

void Preferences::removeObserver(ObserverId id) {
    std::lock_guard lock(observersMutex_);
    // Removing an unknown id does nothing.
    observers_.erase(id);
}

void Preferences::injectWriteFailure(std::optional<Error> failure) {
    // Taken because persist() reads injectedFailure_ under mutex_; passing nullopt clears it.
    std::lock_guard lock(mutex_);
    injectedFailure_ = std::move(failure);
}

} // namespace vesk
