#include "Platform/Secrets/LibsecretOperations.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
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

using Clock = std::chrono::steady_clock;

// How one unlock ended, as the worker's loop sees it. Written only on the worker, by the
// callbacks of the unlock's own main context.
struct UnlockOutcome {
    bool answered = false;
    SecretStatus status = SecretStatus::failed; // with answered
    bool vanished = false;  // the keyring left the bus while its prompt was up
    bool cancelled = false; // the deadline passed, prompting stopped, or the worker is ending

    bool over() const { return answered || vanished || cancelled; }
};

void onUnlockAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    // Owns one reference to the outcome: nothing iterates the context of an unlock given
    // up, but should anything ever answer into it, the loop that waited may be long gone.
    std::unique_ptr<std::shared_ptr<UnlockOutcome>> outcome(static_cast<std::shared_ptr<UnlockOutcome>*>(data));
    GError* error = nullptr;
    GList* unlocked = nullptr;
    secret_service_unlock_finish(SECRET_SERVICE(source), result, &unlocked, &error);
    const int unlockedCount = static_cast<int>(g_list_length(unlocked));
    g_list_free_full(unlocked, g_object_unref);
    SecretStatus status = unlockedCount == 0 ? SecretStatus::locked : SecretStatus::ok;
    if (error != nullptr) {
        status = statusForError(error);
        if (status == SecretStatus::failed) status = SecretStatus::locked;
        g_clear_error(&error);
    }
    (*outcome)->status = status;
    (*outcome)->answered = true;
}

void onKeyringVanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<UnlockOutcome*>(data)->vanished = true;
}

gboolean onUnlockCancelled(GCancellable*, gpointer data) {
    static_cast<UnlockOutcome*>(data)->cancelled = true;
    return G_SOURCE_REMOVE;
}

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

    // Cancels the running call, lets go of the connection on the worker and ends it. False
    // when the worker has not come back within `bound`: it is then inside the keyring
    // library for good, and this worker, with all its jobs may still touch, must be left
    // to the end of the process rather than destroyed.
    bool finishWithin(std::chrono::milliseconds bound) {
        {
            std::lock_guard lock(running.mutex);
            if (running.cancellable != nullptr) g_cancellable_cancel(running.cancellable);
        }
        auto released = std::make_shared<std::promise<void>>();
        std::future<void> done = released->get_future();
        const bool queued = queue.async([this, released] {
            disconnect();
            if (bus != nullptr) g_object_unref(bus);
            bus = nullptr;
            released->set_value();
        });
        if (queued && done.wait_for(bound) != std::future_status::ready) return false;
        queue.shutdown(SerialQueue::Shutdown::drain);
        return true;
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
    //
    // The unlock runs asynchronously on a main context of its own, which this loop alone
    // iterates, until its answer comes, the keyring leaves the bus (noService) or the
    // cancellable is cancelled (timedOut): the caller cancels it at the unlock deadline,
    // and so do stopPrompting() and the worker's end. Giving up never dismisses
    // the prompt: a dismissal while the prompt is up brings the keyring daemon down, and
    // with it every application's keyring, while a prompt left up waits for the person
    // and costs nobody anything. The call given up keeps the context, the service and
    // the outcome it writes to, and may still answer into them; the next call opens a
    // new connection to the service. The keyring library cannot be relied on to finish a
    // prompt whose daemon went away, so the daemon is watched here.
    SecretStatus unlock(SecretService* svc, GList* objects, GCancellable* cancellable, Clock::time_point until) {
        // No time for a prompt: none is shown, however soon the caller would have cancelled.
        if (Clock::now() >= until) return SecretStatus::timedOut;
        gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(svc));
        if (owner == nullptr) {
            disconnect();
            return SecretStatus::noService;
        }
        auto outcome = std::make_shared<UnlockOutcome>();
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        // Everything below answers on `context`, the unlock's calls and signals too.
        const guint watch = g_bus_watch_name_on_connection(bus, owner, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                           onKeyringVanished, outcome.get(), nullptr);
        g_free(owner);
        GSource* cancelled = g_cancellable_source_new(cancellable);
        g_source_set_callback(cancelled, G_SOURCE_FUNC(onUnlockCancelled), outcome.get(), nullptr);
        g_source_attach(cancelled, context);
        // No cancellable: the library answers a cancelled prompt with a dismissal.
        secret_service_unlock(svc, objects, nullptr, onUnlockAnswered, new std::shared_ptr<UnlockOutcome>(outcome));
        while (!outcome->over()) g_main_context_iteration(context, TRUE);
        g_source_destroy(cancelled);
        g_source_unref(cancelled);
        g_bus_unwatch_name(watch);
        // An answered unlock leaves the library's own clean-up queued on the context.
        if (outcome->answered)
            while (g_main_context_iteration(context, FALSE)) {
            }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        if (outcome->answered) return outcome->status;
        disconnect();
        return outcome->vanished ? SecretStatus::noService : SecretStatus::timedOut;
    }

    // The next call opens the service anew (the daemon may have gone, or be another one).
    void disconnect() {
        if (service != nullptr) g_object_unref(service);
        service = nullptr;
    }

    // The unlock step of a store or a lookup, which may show the keyring's prompt: on the
    // worker, under the unlock deadline, connected first; `unlock` is what is unlocked
    // and how, given the moment the deadline passes. Once prompting has stopped it
    // answers locked without asking anyone.
    SecretStatus unlockMayPrompt(std::chrono::milliseconds deadline,
                                 std::function<SecretStatus(SecretService*, GCancellable*, Clock::time_point)> unlock);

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
    std::chrono::milliseconds deadline,
    std::function<SecretStatus(SecretService*, GCancellable*, Clock::time_point)> unlock) {
    if (noPrompts) return SecretStatus::locked;
    // The worker knows the caller's deadline too: once it has passed, no prompt is shown.
    const Clock::time_point until = Clock::now() + deadline;
    return runWithDeadline<SecretStatus>(queue, running, Prompt::may, deadline, SecretStatus::timedOut,
                                         [this, until, unlock = std::move(unlock)](GCancellable* c) {
                                             if (noPrompts) return SecretStatus::locked;
                                             SecretStatus status = SecretStatus::failed;
                                             SecretService* svc = connect(c, status);
                                             if (svc != nullptr) status = unlock(svc, c, until);
                                             // Cut short because prompting stopped: the keyring
                                             // stayed locked.
                                             return status == SecretStatus::timedOut && noPrompts ? SecretStatus::locked
                                                                                                  : status;
                                         });
}

LibsecretOperations::LibsecretOperations(LibsecretDeadlines deadlines)
    : worker_(std::make_unique<Worker>()), deadlines_(deadlines) {}

LibsecretOperations::~LibsecretOperations() {
    // Every call of the worker ends at its deadline, or at once once cancelled; one still
    // running after this long will not come back, and is not waited for.
    constexpr std::chrono::seconds bound{2};
    if (!worker_->finishWithin(bound)) static_cast<void>(worker_.release());
}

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
    return w->unlockMayPrompt(deadlines_.unlock, [w](SecretService* svc, GCancellable* c, Clock::time_point until) {
        SecretStatus status = SecretStatus::failed;
        SecretCollection* collection = w->defaultCollection(svc, c, status);
        if (collection == nullptr) return status;
        GList* objects = g_list_append(nullptr, collection);
        status = w->unlock(svc, objects, c, until);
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
        w->unlockMayPrompt(deadlines_.unlock, [w, service](SecretService* svc, GCancellable* c, Clock::time_point until) {
            ItemList found;
            const SecretStatus status = w->search(svc, service, c, found);
            if (status != SecretStatus::ok) return status;
            if (found.size() == 0) return SecretStatus::notFound;
            if (!found.anyLocked()) return SecretStatus::ok;
            return w->unlock(svc, found.items, c, until);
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
