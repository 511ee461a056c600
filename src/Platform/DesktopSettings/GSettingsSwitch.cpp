/*
 * Wraps one boolean GSettings key. open checks through the default schema source that the schema
 * exists and the key has boolean type, and only then creates a GSettings object. It connects a
 * "changed::key" handler whose data is the heap-allocated State. The constructor reads the value
 * once so change signals begin to arrive, and onChange replaces the callback held in State. The
 * destructor disconnects the handler before dropping the GSettings reference.
 */
#include "Platform/DesktopSettings/GSettingsSwitch.h"

#include <gio/gio.h>

namespace vesk {

// State sits behind a unique_ptr, so the address GLib holds as the handler's data stays fixed
// while the handler is connected.
struct GSettingsSwitch::State {
    GSettings* settings = nullptr;
    std::string key;
    gulong handler = 0;
    std::function<void(bool)> changed;

    static void keyChanged(GSettings* settings, const char* key, gpointer data) {
        auto* self = static_cast<State*>(data);
        // The new value is read back from GSettings by key, and a change is dropped while no
        // callback is set.
        if (self->changed) self->changed(g_settings_get_boolean(settings, key) != FALSE);
    }
};

std::unique_ptr<GSettingsSwitch> GSettingsSwitch::open(const std::string& schema, const std::string& key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return nullptr;
    // TRUE makes the lookup search parent schema sources as well.
    GSettingsSchema* found = g_settings_schema_source_lookup(source, schema.c_str(), TRUE);
    if (found == nullptr) return nullptr;
    bool boolean = false;
    if (g_settings_schema_has_key(found, key.c_str())) {
        GSettingsSchemaKey* schemaKey = g_settings_schema_get_key(found, key.c_str());
        boolean = g_variant_type_equal(g_settings_schema_key_get_value_type(schemaKey), G_VARIANT_TYPE_BOOLEAN);
        g_settings_schema_key_unref(schemaKey);
    }
    if (!boolean) {
        g_settings_schema_unref(found);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->settings = g_settings_new_full(found, nullptr, nullptr);
    g_settings_schema_unref(found);
    state->key = key;
    const std::string signal = "changed::" + key;
    state->handler = g_signal_connect(state->settings, signal.c_str(), G_CALLBACK(&State::keyChanged), state.get());
    return std::unique_ptr<GSettingsSwitch>(new GSettingsSwitch(std::move(state)));
}

GSettingsSwitch::GSettingsSwitch(std::unique_ptr<State> state) : state_(std::move(state)) {
    // GSettings announces a key's changes only once it has been read.
    (void)value();
}

GSettingsSwitch::~GSettingsSwitch() {
    // Disconnecting first means the handler cannot reach State once this object and its State are
    // gone.
    g_signal_handler_disconnect(state_->settings, state_->handler);
    g_object_unref(state_->settings);
}

bool GSettingsSwitch::value() const { return g_settings_get_boolean(state_->settings, state_->key.c_str()) != FALSE; }

void GSettingsSwitch::onChange(std::function<void(bool)> changed) { state_->changed = std::move(changed); }

} // namespace vesk
