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
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// Unlocks the default collection again with the harness's password ("test"), through
// the keyring daemon's own call for it: the Secret Service's Unlock needs a prompter,
// which the harness has none of. Answers whether the collection is unlocked afterwards.
inline bool unlockDefaultSecretCollection() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    constexpr const char* name = "org.freedesktop.secrets";
    bool unlocked = false;
    GVariant* alias = g_dbus_connection_call_sync(
        bus, name, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
        g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // The password travels in a plain session of this connection.
    GVariant* opened =
        alias == nullptr
            ? nullptr
            : g_dbus_connection_call_sync(bus, name, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                          "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")),
                                          G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (opened != nullptr) {
        const gchar* collection = nullptr;
        g_variant_get(alias, "(&o)", &collection);
        GVariant* output = nullptr;
        const gchar* session = nullptr;
        g_variant_get(opened, "(v&o)", &output, &session);
        static constexpr char password[] = "test";
        GVariant* parameters = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
        GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password - 1, 1);
        GVariant* answer = g_dbus_connection_call_sync(
            bus, name, "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
            "UnlockWithMasterPassword",
            g_variant_new("(o(o@ay@ays))", collection, session, parameters, value, "text/plain"), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (answer != nullptr) g_variant_unref(answer);
        g_clear_error(&error);
        GVariant* closed = g_dbus_connection_call_sync(bus, name, session, "org.freedesktop.Secret.Session", "Close",
                                                       nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (closed != nullptr) g_variant_unref(closed);
        g_clear_error(&error);
        GVariant* locked =
            g_dbus_connection_call_sync(bus, name, collection, "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (locked != nullptr) {
            GVariant* flag = nullptr;
            g_variant_get(locked, "(v)", &flag);
            unlocked = g_variant_is_of_type(flag, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(flag);
            g_variant_unref(flag);
            g_variant_unref(locked);
        }
        g_variant_unref(output);
        g_variant_unref(opened);
    }
    if (alias != nullptr) g_variant_unref(alias);
    g_clear_error(&error);
    g_object_unref(bus);
    return unlocked;
}

// Counts what a bus filter saw, on GDBus's thread, for a test that waits for it.
class SeenOnTheBus {
public:
    void saw() {
        std::lock_guard lock(mutex_);
        ++count_;
        seen_.notify_all();
    }
    // Whether `count` were seen within `bound`.
    bool waitFor(int count, std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return seen_.wait_for(lock, bound, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable seen_;
    int count_ = 0;
};

// A connection of its own to the test's session bus, leaving the process's shared one
// alone; nothing when the bus cannot be reached.
inline GDBusConnection* privateSessionBusConnection() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* connection = nullptr;
    if (address != nullptr) {
        connection = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    g_clear_error(&error);
    return connection;
}

// The process that owns org.freedesktop.secrets on the test's bus, asked over
// `connection`; 0 when nobody owns it.
inline pid_t secretServiceDaemon(GDBusConnection* connection) {
    GError* error = nullptr;
    GVariant* owner = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_clear_error(&error);
    if (owner == nullptr) return 0;
    guint32 pid = 0;
    g_variant_get(owner, "(u)", &pid);
    g_variant_unref(owner);
    return static_cast<pid_t>(pid);
}

inline pid_t secretServiceDaemon() {
    GDBusConnection* connection = privateSessionBusConnection();
    if (connection == nullptr) return 0;
    const pid_t pid = secretServiceDaemon(connection);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return pid;
}

// The desktop's system prompter as the keyring sees it, with nobody in front of it: it
// owns org.gnome.keyring.SystemPrompter on the test's bus and answers the keyring's
// BeginPrompting, and nothing else, so a prompt the keyring shows stays up, unanswered,
// as one left on screen by a person who does not type the password. waitForPrompts()
// answers once that many prompts have begun.
class StandInPrompter {
public:
    StandInPrompter() {
        connection_ = privateSessionBusConnection();
        if (connection_ == nullptr) return;
        g_dbus_connection_add_filter(connection_, &StandInPrompter::sawMessage, this, nullptr);
        GError* error = nullptr;
        // 4: do not queue behind another owner.
        GVariant* answer = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error);
        g_clear_error(&error);
        if (answer != nullptr) {
            guint32 reply = 0;
            g_variant_get(answer, "(u)", &reply);
            owning_ = reply == 1; // the primary owner
            g_variant_unref(answer);
        }
    }
    ~StandInPrompter() {
        if (connection_ != nullptr) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }
    StandInPrompter(const StandInPrompter&) = delete;
    StandInPrompter& operator=(const StandInPrompter&) = delete;

    bool owning() const { return owning_; }

    bool waitForPrompts(int count, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        return begun_.waitFor(count, bound);
    }

private:
    // On GDBus's thread, before anything else sees the message.
    static GDBusMessage* sawMessage(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
        const char* interface = g_dbus_message_get_interface(message);
        if (interface == nullptr || std::strcmp(interface, "org.gnome.keyring.internal.Prompter") != 0) return message;
        const char* member = g_dbus_message_get_member(message);
        if (member != nullptr && std::strcmp(member, "BeginPrompting") == 0) {
            GDBusMessage* reply = g_dbus_message_new_method_reply(message);
            g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
            g_object_unref(reply);
            static_cast<StandInPrompter*>(data)->begun_.saw();
        }
        // Nothing else is ever answered.
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection* connection_ = nullptr;
    bool owning_ = false;
    SeenOnTheBus begun_;
};

// The keyring daemon of the test's bus, stopped (SIGSTOP) while this lives or until
// release(): calls sent to it wait, unanswered, so a test can act while one is in
// flight. It watches the bus meanwhile (as a monitor, over a connection of its own,
// leaving the process's shared session bus alone): waitForCall() answers once a Secret
// Service call has been sent to the daemon since then, false when none came within
// `bound`. holding() is false when the daemon could not be found or stopped.
class KeyringOnHold {
public:
    KeyringOnHold() {
        watch_ = privateSessionBusConnection();
        if (watch_ == nullptr) return;
        const pid_t pid = secretServiceDaemon(watch_);
        if (pid == 0) return;
        GError* error = nullptr;
        g_dbus_connection_add_filter(watch_, &KeyringOnHold::sawMessage, this, nullptr);
        GVariantBuilder rules;
        g_variant_builder_init(&rules, G_VARIANT_TYPE("as"));
        GVariant* monitoring = g_dbus_connection_call_sync(
            watch_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
            g_variant_new("(asu)", &rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (monitoring == nullptr) {
            g_clear_error(&error);
            return;
        }
        g_variant_unref(monitoring);
        if (::kill(pid, SIGSTOP) == 0) daemon_ = pid;
    }
    ~KeyringOnHold() {
        release();
        if (watch_ != nullptr) {
            g_dbus_connection_close_sync(watch_, nullptr, nullptr);
            g_object_unref(watch_);
        }
    }
    KeyringOnHold(const KeyringOnHold&) = delete;
    KeyringOnHold& operator=(const KeyringOnHold&) = delete;

    bool holding() const { return daemon_ > 0; }

    bool waitForCall(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        return calls_.waitFor(1, bound);
    }

    void release() {
        if (daemon_ > 0) ::kill(daemon_, SIGCONT);
        daemon_ = 0;
    }

private:
    // On GDBus's thread. Everything the bus copies to the monitor is dropped here, so
    // that nothing answers it; only the bus's own answers to this connection go on.
    static GDBusMessage* sawMessage(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
        if (!incoming) return message;
        const char* destination = g_dbus_message_get_destination(message);
        const char* self = g_dbus_connection_get_unique_name(connection);
        if (destination != nullptr && self != nullptr && std::strcmp(destination, self) == 0) return message;
        const char* interface = g_dbus_message_get_interface(message);
        if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL && interface != nullptr &&
            g_str_has_prefix(interface, "org.freedesktop.Secret.")) {
            static_cast<KeyringOnHold*>(data)->calls_.saw();
        }
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection* watch_ = nullptr;
    pid_t daemon_ = 0;
    SeenOnTheBus calls_;
};

} // namespace vesk::test
