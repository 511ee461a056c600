#pragma once
// The desktop's settings (GSettings) in tests. A program that links this reads them from
// an in-memory store over the tests' own schemas (set up before main), so nothing reads
// or writes the real desktop's settings and every key starts at its default.
// Main thread, like the editor's own reads.

#include <string>

namespace vesk::test {

// Sets a boolean key; whoever follows the key hears of it at once.
void setGSettingsBoolean(const std::string& schema, const std::string& key, bool value);
// Back to the schema's default.
void resetGSettingsKey(const std::string& schema, const std::string& key);

} // namespace vesk::test
