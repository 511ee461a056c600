#pragma once
// Installs the program's own translation table of one language (the resource folder's
// "<language>.lproj") for the lifetime of the object, so a test sees the texts a user
// of that language sees; English (no table) again afterwards.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Localization/L10n.h"

namespace vesk::test {

class ShippedStringTable {
public:
    explicit ShippedStringTable(const std::string& language) {
        if (language == "en") return; // English is the keys themselves
        // The folder found beside the program, whatever folder another test set meanwhile.
        const auto& bundle = L10n::processResources().folder;
        auto table = bundle ? L10n::loadTable(*bundle, language) : nullptr;
        if (!table) throw std::runtime_error("no shipped table for " + language);
        L10n::setStringTable(std::move(table));
    }
    ~ShippedStringTable() { L10n::setStringTable(nullptr); }
    ShippedStringTable(const ShippedStringTable&) = delete;
    ShippedStringTable& operator=(const ShippedStringTable&) = delete;
};

} // namespace vesk::test
