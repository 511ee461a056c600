/*
 * Points GLib at an in-memory settings backend and the tests' schema folder before main, then sets
 * or resets single keys by opening a fresh GSettings on the named schema for each call and
 * releasing it afterwards.
 */
#include "TestSupport/GSettingsValues.h"

#include <cstdlib>
#include <stdexcept>

#include <gio/gio.h>

namespace vesk::test {

namespace {

// Before main, so before anything in the program asks GSettings for anything: GLib
// reads both once per process.
[[maybe_unused]] const bool kGSettingsInMemory = [] {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GSETTINGS_SCHEMA_DIR", VESK_TEST_GSETTINGS_SCHEMAS, 1);
    return true;
}();

GSettings* openTestSchema(const std::string& schema) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // A missing schema source or schema throws, naming the schema.
    GSettingsSchema* found = source ? g_settings_schema_source_lookup(source, schema.c_str(), TRUE) : nullptr;
    if (found == nullptr) throw std::runtime_error("no GSettings schema " + schema + " for the tests");
    // The settings object keeps its own reference to the schema, so this one is dropped at once.
    GSettings* settings = g_settings_new_full(found, nullptr, nullptr);
    g_settings_schema_unref(found);
    return settings;
}

} // namespace

void setGSettingsBoolean(const std::string& schema, const std::string& key, bool value) {
    GSettings* settings = openTestSchema(schema);
    g_settings_set_boolean(settings, key.c_str(), value ? TRUE : FALSE);
    g_object_unref(settings);
}

void resetGSettingsKey(const std::string& schema, const std::string& key) {
    GSettings* settings = openTestSchema(schema);
    g_settings_reset(settings, key.c_str());
    g_object_unref(settings);
}

} // namespace vesk::test
