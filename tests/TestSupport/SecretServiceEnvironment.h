#pragma once
// For tests on a real Secret Service, run through tests/TestSupport/with-secret-service
// (CTest does, one environment per entry). Such a test starts with
//
//   VESK_REQUIRE_SECRET_SERVICE("real");   // or "denied", "absent"
//
// which skips it when it is run by hand without the harness and fails it in another
// environment than the one it needs.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <string>

namespace vesk::test {

inline std::string secretServiceEnvironment() {
    const char* value = std::getenv("VESK_TEST_SECRET_SERVICE");
    return value != nullptr ? value : "";
}

#define VESK_REQUIRE_SECRET_SERVICE(expected)                                                                  \
    do {                                                                                                       \
        const std::string environment_ = ::vesk::test::secretServiceEnvironment();                           \
        if (environment_.empty()) GTEST_SKIP() << "needs tests/TestSupport/with-secret-service";             \
        ASSERT_EQ(environment_, expected) << "this test needs the keyring environment \"" << (expected) << '"'; \
    } while (0)

// Locks the keyring's default collection over the bus, as a screen lock would (the
// command-line tool's own lock crashes on some systems). Answers whether it worked.
inline bool lockDefaultSecretCollection() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    bool locked = false;
    GVariant* alias = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (alias != nullptr) {
        const gchar* path = nullptr;
        g_variant_get(alias, "(&o)", &path);
        GVariantBuilder paths;
        g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
        g_variant_builder_add(&paths, "o", path);
        GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                       "org.freedesktop.Secret.Service", "Lock", g_variant_new("(ao)", &paths),
                                                       G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (answer != nullptr) {
            GVariant* lockedPaths = g_variant_get_child_value(answer, 0);
            locked = g_variant_n_children(lockedPaths) == 1;
            g_variant_unref(lockedPaths);
            g_variant_unref(answer);
        }
        g_variant_unref(alias);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return locked;
}

} // namespace vesk::test
