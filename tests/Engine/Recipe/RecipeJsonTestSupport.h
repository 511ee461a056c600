#pragma once
// The JSON value of a test case's text, which is known to be well formed. One home for
// the recipe tests, whose files are compiled together in batches.

#include <string>

#include "Engine/Recipe/JsonReading.h"

namespace vesk::test {

inline Json parse(const char* text) { return *json::parse(text); }
inline Json parse(const std::string& text) { return *json::parse(text); }

} // namespace vesk::test
