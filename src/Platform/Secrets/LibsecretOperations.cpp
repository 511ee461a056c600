#include "Platform/Secrets/LibsecretOperations.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include <libsecret/secret.h>

#include "Platform/Dispatch/SerialQueue.h"

namespace vesk::secrets {

namespace {

const SecretSchema* sessionSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = kSessionSchemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

GHashTable* sessionAttributes(const std::string& service) {
    return secret_attributes_build(sessionSchema(), "service", service.c_str(), "account", kSessionAccount, nullptr);
}

SecretStatus statusForError(const GError* error) {
    if (error == nullptr) return SecretStatus::failed;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
        return SecretStatus::timedOut;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED))
        return SecretStatus::denied;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_FILE_NOT_FOUND))
        return SecretStatus::noService;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return SecretStatus::locked;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) return SecretStatus::notFound;
    return SecretStatus::failed;
}

// The call the worker is running, for those who cancel it from another thread.
struct RunningCall {
    std::mutex mutex;
    GCancellable* cancellable = nullptr;
    bool mayPrompt = false; // an unlock, which may show the keyring's password prompt
};

// Whether a call may show the keyring's prompt, and so is given up when prompting stops.
enum class Prompt { never, may };

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    int size() const { return static_cast<int>(g_list_length(items)); }
    bool anyLocked() const {
        for (GList* l = items; l != nullptr; l = l->next)
            if (secret_item_get_locked(SECRET_ITEM(l->data))) return true;
        return false;
    }
};

} // namespace

struct LibsecretOperations::Worker {
    SerialQueue queue{"app.zavon.update.keychain"};
    // Owned by the worker thread: made, used and released only by its jobs.
    GDBusConnection* bus = nullptr;
    SecretService* service = nullptr;
    RunningCall running; // cancelled on shutdown
    std::atomic<bool> noPrompts{false}; // stopPrompting() was called

    ~Worker() {
        {
            std::lock_guard lock(running.mutex);
            if (running.cancellable != nullptr) g_cancellable_cancel(running.cancellable);
        }
        queue.async([this] {
            if (service != nullptr) g_object_unref(service);
            service = nullptr;
            if (bus != nullptr) g_object_unref(bus);
            bus = nullptr;
        });
        queue.shutdown(SerialQueue::Shutdown::drain);
    }

    // On the worker: the connection to the Secret Service, opened on first use and
    // again after a failure (the daemon may start later in the run).
    SecretService* connect(GCancellable* cancellable, SecretStatus& status) {
        if (service != nullptr) return service;
        GError* error = nullptr;
        // The session bus connection is one per process, and GLib keeps the outcome of
        // its opening for everyone who waits on it: opened under a cancellable that a
        // deadline then cancels, it would fail the calls of every other keyring user in
        // the process too. So it is opened without one (the caller's deadline still
        // bounds the wait) and held until the worker ends. The service's opening, which
        // a deadline may cancel, then always finds it open and never opens it again: let
        // go, the connection would close with its last user, and the next opening under
        // a cancellable would make a new one for everybody.
        if (bus == nullptr) {
            bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (bus == nullptr) {
                status = SecretStatus::noService;
                g_clear_error(&error);
                return nullptr;
            }
        }
        service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancellable, &error);
        if (service == nullptr) {
            status = statusForError(error);
            // Whatever kept us from the bus itself means there is no service to talk to.
            if (status == SecretStatus::failed || status == SecretStatus::notFound || status == SecretStatus::locked)
                status = SecretStatus::noService;
            g_clear_error(&error);
        }
        return service;
    }

    // Every item of the service, without unlocking anything and without reading secrets.
    SecretStatus search(SecretService* svc, const std::string& name, GCancellable* cancellable, ItemList& found) {
        GHashTable* attributes = sessionAttributes(name);
        GError* error = nullptr;
        found.items = secret_service_search_sync(svc, sessionSchema(), attributes, SECRET_SEARCH_ALL, cancellable, &error);
        g_hash_table_unref(attributes);
        if (error != nullptr) {
            SecretStatus status = statusForError(error);
            g_clear_error(&error);
            return status;
        }
        return SecretStatus::ok;
    }

    // The collection new items go to; nothing (and why in `status`) without one.
    SecretCollection* defaultCollection(SecretService* svc, GCancellable* cancellable, SecretStatus& status) {
        GError* error = nullptr;
        SecretCollection* collection = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT,
                                                                        SECRET_COLLECTION_NONE, cancellable, &error);
        if (collection != nullptr) return collection;
        status = error != nullptr ? statusForError(error) : SecretStatus::failed;
        g_clear_error(&error);
        return nullptr;
    }

    // Unlocks the objects, which may show the keyring's prompt: ok only when something
    // was unlocked; a dismissed prompt leaves them locked.
    SecretStatus unlock(SecretService* svc, GList* objects, GCancellable* cancellable) {
        GError* error = nullptr;
        GList* unlocked = nullptr;
        secret_service_unlock_sync(svc, objects, cancellable, &unlocked, &error);
        const int unlockedCount = static_cast<int>(g_list_length(unlocked));
        g_list_free_full(unlocked, g_object_unref);
        if (error != nullptr) {
            const SecretStatus status = statusForError(error);
            g_clear_error(&error);
            return status == SecretStatus::failed ? SecretStatus::locked : status;
        }
        return unlockedCount == 0 ? SecretStatus::locked : SecretStatus::ok;
    }

    // The unlock step of a store or a lookup, which may show the keyring's prompt: on the
    // worker, under the unlock deadline, connected first; `unlock` is what is unlocked
    // and how. Once prompting has stopped it answers locked without asking anyone.
    SecretStatus unlockMayPrompt(std::chrono::milliseconds deadline,
                                 std::function<SecretStatus(SecretService*, GCancellable*)> unlock);

    // The item's secret, without unlocking anything: a plain password lookup on a locked
    // collection whose unlock fails answers nothing, as if there were no item, so the
    // search shows the locked flag instead.
    SecretLookup read(const std::string& name, GCancellable* cancellable) {
        SecretLookup answer;
        SecretService* svc = connect(cancellable, answer.status);
        if (svc == nullptr) return answer;
        ItemList found;
        answer.status = search(svc, name, cancellable, found);
        if (answer.status != SecretStatus::ok) return answer;
        if (found.size() == 0) return SecretLookup{SecretStatus::notFound, {}};
        if (found.anyLocked()) return SecretLookup{SecretStatus::locked, {}};
        SecretItem* item = SECRET_ITEM(found.items->data);
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, cancellable, &error)) {
            SecretStatus status = statusForError(error);
            g_clear_error(&error);
            return SecretLookup{status, {}};
        }
        SecretValue* value = secret_item_get_secret(item);
        if (value == nullptr) return SecretLookup{SecretStatus::locked, {}};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        SecretLookup ok{SecretStatus::ok, std::string(bytes, length)};
        secret_value_unref(value);
        return ok;
    }
};

namespace {

// Runs `call` on the worker and waits for it at most `deadline`; past it, cancels the
// call and answers `timedOutValue`. The state is shared so a late call finishes safely.
template <class R>
R runWithDeadline(SerialQueue& queue, RunningCall& running, Prompt prompt, std::chrono::milliseconds deadline,
                  R timedOutValue, std::function<R(GCancellable*)> call) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<R> result;
        GCancellable* cancellable = g_cancellable_new();
        ~State() { g_object_unref(cancellable); }
    };
    auto state = std::make_shared<State>();
    bool queued = queue.async([state, call = std::move(call), timedOutValue, &running, prompt] {
        {
            std::lock_guard lock(running.mutex);
            running.cancellable = state->cancellable;
            running.mayPrompt = prompt == Prompt::may;
        }
        R result = g_cancellable_is_cancelled(state->cancellable) ? timedOutValue : call(state->cancellable);
        {
            std::lock_guard lock(running.mutex);
            running.cancellable = nullptr;
            running.mayPrompt = false;
        }
        std::lock_guard lock(state->mutex);
        state->result = std::move(result);
        state->done.notify_all();
    });
    if (!queued) return timedOutValue;
    std::unique_lock lock(state->mutex);
    if (!state->done.wait_for(lock, deadline, [&] { return state->result.has_value(); })) {
        g_cancellable_cancel(state->cancellable);
        return timedOutValue;
    }
    return std::move(*state->result);
}

} // namespace

SecretStatus LibsecretOperations::Worker::unlockMayPrompt(
    std::chrono::milliseconds deadline, std::function<SecretStatus(SecretService*, GCancellable*)> unlock) {
    if (noPrompts) return SecretStatus::locked;
    return runWithDeadline<SecretStatus>(
        queue, running, Prompt::may, deadline, SecretStatus::timedOut, [this, unlock = std::move(unlock)](GCancellable* c) {
            if (noPrompts) return SecretStatus::locked;
            SecretStatus status = SecretStatus::failed;
            SecretService* svc = connect(c, status);
            if (svc == nullptr) return status;
            return unlock(svc, c);
        });
}

LibsecretOperations::LibsecretOperations(LibsecretDeadlines deadlines)
    : worker_(std::make_unique<Worker>()), deadlines_(deadlines) {}

LibsecretOperations::~LibsecretOperations() = default;

SecretStatus LibsecretOperations::store(const std::string& service, const std::string& secret) {
    Worker* w = worker_.get();
    // A locked keyring is unlocked first, on its own, under the time a person needs at
    // its prompt; the store itself never waits for anyone.
    const SecretStatus unlocked = unlockDefaultCollection();
    if (unlocked != SecretStatus::ok) return unlocked;
    return runWithDeadline<SecretStatus>(
        w->queue, w->running, Prompt::never, deadlines_.call, SecretStatus::timedOut, [w, service, secret](GCancellable* c) {
            SecretStatus status = SecretStatus::failed;
            SecretService* svc = w->connect(c, status);
            if (svc == nullptr) return status;
            GHashTable* attributes = sessionAttributes(service);
            SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
            GError* error = nullptr;
            // Replaces an item with the same attributes in place: nothing is deleted first.
            gboolean stored = secret_service_store_sync(svc, sessionSchema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                        kSessionItemLabel, value, c, &error);
            secret_value_unref(value);
            g_hash_table_unref(attributes);
            if (stored) return SecretStatus::ok;
            status = statusForError(error);
            g_clear_error(&error);
            return status;
        });
}

SecretStatus LibsecretOperations::unlockDefaultCollection() {
    Worker* w = worker_.get();
    const SecretStatus locked = runWithDeadline<SecretStatus>(
        w->queue, w->running, Prompt::never, deadlines_.call, SecretStatus::timedOut, [w](GCancellable* c) {
            SecretStatus status = SecretStatus::failed;
            SecretService* svc = w->connect(c, status);
            if (svc == nullptr) return status;
            SecretCollection* collection = w->defaultCollection(svc, c, status);
            if (collection == nullptr) return status;
            const bool isLocked = secret_collection_get_locked(collection);
            g_object_unref(collection);
            return isLocked ? SecretStatus::locked : SecretStatus::ok;
        });
    if (locked != SecretStatus::locked) return locked;
    return w->unlockMayPrompt(deadlines_.unlock, [w](SecretService* svc, GCancellable* c) {
        SecretStatus status = SecretStatus::failed;
        SecretCollection* collection = w->defaultCollection(svc, c, status);
        if (collection == nullptr) return status;
        GList* objects = g_list_append(nullptr, collection);
        status = w->unlock(svc, objects, c);
        g_list_free_full(objects, g_object_unref);
        return status;
    });
}

SecretLookup LibsecretOperations::lookup(const std::string& service, bool mayUnlock) {
    Worker* w = worker_.get();
    auto read = [this, w, service] {
        return runWithDeadline<SecretLookup>(w->queue, w->running, Prompt::never, deadlines_.call,
                                             SecretLookup{SecretStatus::timedOut, {}},
                                             [w, service](GCancellable* c) { return w->read(service, c); });
    };
    SecretLookup first = read();
    if (first.status != SecretStatus::locked || !mayUnlock) return first;
    // The unlock may show a prompt: it alone gets the time a person needs there.
    const SecretStatus unlocked =
        w->unlockMayPrompt(deadlines_.unlock, [w, service](SecretService* svc, GCancellable* c) {
            ItemList found;
            const SecretStatus status = w->search(svc, service, c, found);
            if (status != SecretStatus::ok) return status;
            if (found.size() == 0) return SecretStatus::notFound;
            if (!found.anyLocked()) return SecretStatus::ok;
            return w->unlock(svc, found.items, c);
        });
    if (unlocked != SecretStatus::ok) return SecretLookup{unlocked, {}};
    return read();
}

void LibsecretOperations::stopPrompting() {
    Worker* w = worker_.get();
    w->noPrompts = true;
    // Only an unlock waits for a person. A store or a removal running now is what a
    // process on its way out still has to finish: it keeps its deadline.
    std::lock_guard lock(w->running.mutex);
    if (w->running.cancellable != nullptr && w->running.mayPrompt) g_cancellable_cancel(w->running.cancellable);
}

SecretStatus LibsecretOperations::remove(const std::string& service) {
    Worker* w = worker_.get();
    return runWithDeadline<SecretStatus>(
        w->queue, w->running, Prompt::never, deadlines_.call, SecretStatus::timedOut, [w, service](GCancellable* c) {
            SecretStatus status = SecretStatus::failed;
            SecretService* svc = w->connect(c, status);
            if (svc == nullptr) return status;
            ItemList found;
            status = w->search(svc, service, c, found);
            if (status != SecretStatus::ok) return status;
            if (found.size() == 0) return SecretStatus::notFound;
            // A locked item cannot be deleted; it is left for the next attempt, and the
            // caller's probe sees it.
            bool refused = false;
            SecretStatus failure = SecretStatus::ok;
            for (GList* l = found.items; l != nullptr; l = l->next) {
                SecretItem* item = SECRET_ITEM(l->data);
                if (secret_item_get_locked(item)) {
                    refused = true;
                    continue;
                }
                GError* error = nullptr;
                if (!secret_item_delete_sync(item, c, &error)) {
                    failure = statusForError(error);
                    g_clear_error(&error);
                }
            }
            if (failure != SecretStatus::ok) return failure;
            return refused ? SecretStatus::locked : SecretStatus::ok;
        });
}

SecretCount LibsecretOperations::count(const std::string& service) {
    Worker* w = worker_.get();
    return runWithDeadline<SecretCount>(
        w->queue, w->running, Prompt::never, deadlines_.call, SecretCount{SecretStatus::timedOut, 0, false},
        [w, service](GCancellable* c) {
            SecretCount answer;
            SecretService* svc = w->connect(c, answer.status);
            if (svc == nullptr) return answer;
            ItemList found;
            answer.status = w->search(svc, service, c, found);
            if (answer.status != SecretStatus::ok) return answer;
            answer.items = found.size();
            answer.anyLocked = found.anyLocked();
            return answer;
        });
}

} // namespace vesk::secrets
