/*
 * Loads the built-in preset pack from Qt resources, caches it once per process, and builds the
 * user preset listing ordered by a locale-aware, case-insensitive collator. loadResources reads
 * the index and hands load a callback that reads each entry's document by name; presetsOrNone
 * turns a failed load into an empty list after logging it.
 */
#include "Editor/Presets/BuiltInPresets.h"

#include <memory>

#include <QCollator>
#include <QFile>
#include <QLocale>
#include <QString>

#include <spdlog/spdlog.h>

#include "Platform/Foundation/Error.h"

namespace vesk {

namespace {

std::optional<std::string> readResource(const QString& path) {
    QFile file(path);
    // A file that cannot be opened yields nullopt; the content is copied as raw bytes, with no
    // text decoding.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

} // namespace

namespace BuiltInPresetPack {

Expected<std::vector<Preset>, LoadError> loadResources(const std::string& prefix) {
    const QString base = QString::fromStdString(prefix) + "/";
    // Checking existence first separates a missing index from one that is present but cannot be
    // read.
    if (!QFile::exists(base + "INDEX.json")) return unexpected(LoadError{LoadError::Kind::missingIndex, {}});
    const auto index = readResource(base + "INDEX.json");
    if (!index) return unexpected(LoadError{LoadError::Kind::invalidIndex, {}});
    return load(*index, [&](const std::string& entry) -> std::optional<std::string> {
        const std::string name = resourceName(entry);
        // An entry whose resource name comes back empty gets nullopt without touching the
        // resources.
        if (name.empty()) return std::nullopt;
        return readResource(base + QString::fromStdString(name) + ".json");
    });
}

std::vector<Preset> presetsOrNone(Expected<std::vector<Preset>, LoadError> loaded) {
    if (loaded) return std::move(loaded).value();
    // The error description is escaped before it reaches the log.
    spdlog::error("presets: the built-in pack could not be loaded: {}", escapedText(loaded.error().description()));
    return {};
}

} // namespace BuiltInPresetPack

namespace PresetStore {

const std::vector<Preset>& cachedBuiltIns() {
    // Starting without built-in presets beats not starting: the user's own presets
    // and everything else still work.
    static const std::vector<Preset> presets =
        BuiltInPresetPack::presetsOrNone(BuiltInPresetPack::loadResources(":/presets"));
    return presets;
}

NameOrder collatedNameOrder() {
    // Shared so every copy of the returned comparator uses one collator, set up for the default
    // locale at the time of this call.
    auto collator = std::make_shared<QCollator>(QLocale());
    collator->setCaseSensitivity(Qt::CaseInsensitive);
    return [collator](const std::string& a, const std::string& b) {
        // Returns the collator's three-way result: negative, zero or positive.
        return collator->compare(QString::fromStdString(a), QString::fromStdString(b));
    };
}

std::vector<Preset> userPresets() { return userPresetListing().presets; }

UserPresetListing userPresetListing() { return listUserPresets(defaultDirectory(), collatedNameOrder()); }

} // namespace PresetStore

} // namespace vesk
