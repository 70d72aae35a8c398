#include "core/secure_storage/secret_service_storage.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QObject>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

// Qt's "signals" keyword macro clashes with a struct field of the GLib headers.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include "core/log.h"

namespace tambrel {

namespace {

// What one blocking call produced, carried back to the UI thread as a value (never as an
// exception across the thread boundary).
struct Outcome {
    enum class Status { Ok, Unavailable, Locked, NoAnswer, Failed };
    Status status = Status::Ok;
    std::string message;
    std::optional<std::string> value;
    bool flag = false;
    std::vector<std::string> keys;
    std::optional<SecureAccess> access;
};

constexpr const char* kKeyAttribute = "key";
constexpr const char* kAccessAttribute = "access";
constexpr const char* kSyncAttribute = "synchronizable";

void wipe(std::string& text) {
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

struct AttributesDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, AttributesDeleter>;

Attributes makeAttributes(std::initializer_list<std::pair<const char*, std::string>> entries) {
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (const auto& [name, value] : entries) {
        g_hash_table_insert(table.get(), g_strdup(name), g_strdup(value.c_str()));
    }
    return table;
}

Attributes fullAttributes(const std::string& key, SecureAccess access) {
    return makeAttributes({{kKeyAttribute, key},
                           {kAccessAttribute, std::string(toText(access.accessClass))},
                           {kSyncAttribute, access.synchronizable ? "true" : "false"}});
}

struct ItemList {
    GList* items = nullptr;
    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

std::string attributeOf(SecretItem* item, const char* name) {
    GHashTable* attrs = secret_item_get_attributes(item);
    std::string out;
    if (attrs) {
        if (auto* v = static_cast<const char*>(g_hash_table_lookup(attrs, name))) out = v;
        g_hash_table_unref(attrs);
    }
    return out;
}

SecureAccess accessOfItem(SecretItem* item) {
    SecureAccess access;
    if (auto cls = secureAccessClassFromText(attributeOf(item, kAccessAttribute))) {
        access.accessClass = *cls;
    }
    access.synchronizable = attributeOf(item, kSyncAttribute) == "true";
    return access;
}

// The most recently modified of several items for one key. Two items for one key exist only
// when an earlier write stored the new item but could not delete the old one; the newer value
// is the one the user last wrote.
SecretItem* newestItem(GList* items) {
    SecretItem* best = nullptr;
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (!best || secret_item_get_modified(item) > secret_item_get_modified(best)) best = item;
    }
    return best;
}

// Transport failures, a missing or locked collection and time-outs mean the keyring is not
// reachable as a whole; anything else is a failure of this one call.
Outcome fromError(GError* error, GCancellable* cancellable, const char* action) {
    Outcome out;
    const std::string detail = error && error->message ? error->message : "unknown error";
    const bool cancelled = g_cancellable_is_cancelled(cancellable) ||
                           (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    const bool unreachable =
        cancelled || !error || error->domain == G_IO_ERROR ||
        (error->domain == G_DBUS_ERROR && error->code != G_DBUS_ERROR_FAILED) ||
        g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
        g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT);
    if (cancelled) {
        out.status = Outcome::Status::NoAnswer;
        out.message = std::string("no answer to \"") + action + "\" in time";
    } else if (unreachable) {
        out.status = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)
                         ? Outcome::Status::Locked
                         : Outcome::Status::Unavailable;
        out.message = std::string(action) + " failed: " + detail;
        // Forget the shared connection so the next call connects afresh, for example after the
        // user started or unlocked the keyring.
        secret_service_disconnect();
    } else {
        out.status = Outcome::Status::Failed;
        out.message = std::string("The system keyring could not ") + action + " (" + detail + ").";
    }
    if (error) g_error_free(error);
    return out;
}

Outcome lockedOutcome(const char* action) {
    Outcome out;
    out.status = Outcome::Status::Locked;
    out.message = std::string(action) + " failed: the keyring stayed locked";
    return out;
}

// The collection our items are written to, or null when there is none yet (the first write
// makes it). On failure `failure` is set.
SecretCollection* defaultCollection(SecretService* service, GCancellable* c, Outcome& failure,
                                    const char* action) {
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, &error);
    if (error) failure = fromError(error, c, action);
    return collection;
}

// Makes sure the default collection is unlocked, asking the keyring to unlock it (the keyring
// shows its own password prompt) when it is locked and the gate lets it ask. False with
// `failure` set when it stays locked or the keyring failed; true when it is open or there is no
// collection yet. A prompt that leaves the collection locked is remembered by the gate.
bool unlockDefault(SecretService* service, GCancellable* c, Outcome& failure, const char* action,
                   UnlockPromptGate& gate, UnlockAsk ask = UnlockAsk::OnItsOwn) {
    Outcome found;
    SecretCollection* collection = defaultCollection(service, c, found, action);
    if (found.status != Outcome::Status::Ok) {
        failure = std::move(found);
        return false;
    }
    if (!collection) return true;
    // A collection that reports itself open is taken at its word; a locked one is asked.
    if (!secret_collection_get_locked(collection)) {
        g_object_unref(collection);
        return true;
    }
    if (!gate.mayAsk(ask)) {
        // Asked once and refused: no prompt takes the keyboard again until the person asks.
        failure = lockedOutcome(action);
        g_object_unref(collection);
        return false;
    }
    GList* list = g_list_append(nullptr, collection);
    GError* error = nullptr;
    // Runs the keyring's prompt and waits for the person's answer (or the time-out). The count
    // says whether the collection is open now.
    const gint unlocked = secret_service_unlock_sync(service, list, c, nullptr, &error);
    g_list_free(list);
    if (error) {
        failure = fromError(error, c, action);
        // A prompt nobody answered in time counts as refused too: it must not come back on its
        // own either.
        if (failure.status == Outcome::Status::Locked ||
            failure.status == Outcome::Status::NoAnswer) {
            gate.noteRefused();
        }
        g_object_unref(collection);
        return false;
    }
    const bool open = unlocked > 0;
    if (!open) {
        failure = lockedOutcome(action);
        gate.noteRefused();
    }
    g_object_unref(collection);
    return open;
}

}  // namespace

struct SecretServiceStorage::Impl {
    explicit Impl(int64_t timeout) : timeoutMs(timeout) {
        // One worker keeps the calls in issue order; it never expires, so the thread that
        // created libsecret's shared connection keeps using it.
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(-1);
        schema = secret_schema_new(kSchemaName, SECRET_SCHEMA_NONE, kKeyAttribute,
                                   SECRET_SCHEMA_ATTRIBUTE_STRING, kAccessAttribute,
                                   SECRET_SCHEMA_ATTRIBUTE_STRING, kSyncAttribute,
                                   SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    }
    ~Impl() {
        pool.waitForDone();
        secret_schema_unref(schema);
    }

    using Call = std::function<Outcome(SecretService*, GCancellable*)>;

    // Runs `call` on the worker with a connected service and a cancellable that fires on
    // time-out or shutdown. The coroutine keeps `self` alive; the worker only uses the schema,
    // which lives until the pool has drained.
    static QCoro::Task<Outcome> run(std::shared_ptr<Impl> self, Call call, const char* action) {
        GCancellable* cancellable = g_cancellable_new();
        self->pending.insert(cancellable);
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout,
                         [cancellable] { g_cancellable_cancel(cancellable); });
        timer->start(static_cast<int>(std::min<int64_t>(self->timeoutMs, INT32_MAX)));

        // Named locals rather than temporaries inside the co_await: g++ 12 destroys some
        // temporaries of a co_await expression twice.
        auto work = [call = std::move(call), cancellable, action]() -> Outcome {
            GError* error = nullptr;
            // The encrypted session is opened by libsecret with the first call that carries a
            // secret (a read of a value, a store): its key exchange costs milliseconds of CPU,
            // which a start that only looks items up or finds none never pays.
            SecretService* service =
                secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
            if (!service) return fromError(error, cancellable, action);
            Outcome result = call(service, cancellable);
            g_object_unref(service);
            return result;
        };
        QFuture<Outcome> future = QtConcurrent::run(&self->pool, std::move(work));
        Outcome out = co_await future;

        timer.reset();
        self->pending.erase(cancellable);
        g_object_unref(cancellable);
        co_return out;
    }

    void cancelAll() {
        for (GCancellable* c : pending) g_cancellable_cancel(c);
    }

    QThreadPool pool;
    SecretSchema* schema = nullptr;
    // Read and set by the worker; set by unlock() on the UI thread.
    UnlockPromptGate gate;
    int64_t timeoutMs;
    std::set<GCancellable*> pending;  // touched on the UI thread only
};

namespace {

void throwIfFailed(Outcome& out) {
    switch (out.status) {
        case Outcome::Status::Ok:
            return;
        case Outcome::Status::Unavailable:
            logError("secure_storage", out.message);
            throw SecureStorageUnavailableError(out.message);
        case Outcome::Status::Locked:
            logError("secure_storage", out.message);
            throw KeyringLockedError(out.message);
        case Outcome::Status::NoAnswer:
            logError("secure_storage", out.message);
            throw KeyringNoAnswerError(out.message);
        case Outcome::Status::Failed:
            logError("secure_storage", out.message);
            throw SecureStorageError(out.message);
    }
}

// Every item of our schema whose attributes match `attrs`.
bool search(SecretService* service, const SecretSchema* schema, GHashTable* attrs,
            SecretSearchFlags flags, GCancellable* c, ItemList& list, Outcome& failure,
            const char* action) {
    GError* error = nullptr;
    list.items = secret_service_search_sync(
        service, schema, attrs, static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), c,
        &error);
    if (error) {
        failure = fromError(error, c, action);
        return false;
    }
    return true;
}

// As search(), but an empty answer from a locked keyring is not taken for "nothing stored": the
// keyring is asked to unlock and searched again, and when it stays locked the search fails.
bool searchUnlocked(SecretService* service, const SecretSchema* schema, GHashTable* attrs,
                    SecretSearchFlags flags, GCancellable* c, ItemList& list, Outcome& failure,
                    const char* action, UnlockPromptGate& gate) {
    if (!search(service, schema, attrs, flags, c, list, failure, action)) return false;
    if (list.items) return true;
    if (!unlockDefault(service, c, failure, action, gate)) return false;
    return search(service, schema, attrs, flags, c, list, failure, action);
}

}  // namespace

SecretServiceStorage::SecretServiceStorage(int64_t timeoutMs)
    : m_impl(std::make_shared<Impl>(timeoutMs)) {}

SecretServiceStorage::~SecretServiceStorage() {
    m_impl->cancelAll();
    m_impl->pool.waitForDone();
}

QCoro::Task<std::optional<std::string>> SecretServiceStorage::read(std::string key) {
    const SecretSchema* schema = m_impl->schema;
    UnlockPromptGate* gate = &m_impl->gate;
    Impl::Call call = [schema, key, gate](SecretService* service, GCancellable* c) -> Outcome {
        Outcome o;
        ItemList list;
        Attributes attrs = makeAttributes({{kKeyAttribute, key}});
        // Not SECRET_SEARCH_UNLOCK: that prompts on every read of a locked item, whatever the
        // person answered before. The collection is unlocked through the gate instead.
        const auto flags = SECRET_SEARCH_LOAD_SECRETS;
        if (!searchUnlocked(service, schema, attrs.get(), flags, c, list, o, "read a secret",
                            *gate)) {
            return o;
        }
        SecretItem* item = newestItem(list.items);
        if (!item) return o;
        if (secret_item_get_locked(item)) {
            if (!unlockDefault(service, c, o, "read a secret", *gate)) return o;
            ItemList again;
            if (!search(service, schema, attrs.get(), flags, c, again, o, "read a secret")) {
                return o;
            }
            std::swap(list.items, again.items);
            item = newestItem(list.items);
            if (!item) return o;
        }
        SecretValue* value = secret_item_get_secret(item);
        if (!value) {
            // The item is there but stayed locked: the user did not unlock the keyring.
            return lockedOutcome("read a secret");
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        o.value.emplace(bytes, length);
        secret_value_unref(value);
        return o;
    };
    auto task = Impl::run(m_impl, std::move(call), "read a secret");
    Outcome out = co_await std::move(task);
    throwIfFailed(out);
    co_return std::move(out.value);
}

QCoro::Task<void> SecretServiceStorage::write(std::string key, std::string value,
                                              SecureAccess access) {
    const SecretSchema* schema = m_impl->schema;
    UnlockPromptGate* gate = &m_impl->gate;
    Impl::Call call = [schema, key, value = std::move(value), access, gate](
                          SecretService* service, GCancellable* c) mutable -> Outcome {
        Outcome o;
        // Storing into a locked collection would bring up the prompt on its own each time.
        if (!unlockDefault(service, c, o, "store a secret", *gate)) {
            wipe(value);
            return o;
        }
        ItemList earlier;
        Attributes byKey = makeAttributes({{kKeyAttribute, key}});
        if (!search(service, schema, byKey.get(), SECRET_SEARCH_NONE, c, earlier, o,
                    "store a secret")) {
            wipe(value);
            return o;
        }
        // Store first, then drop the items of this key written with other options: a failed
        // store leaves the old value in place, and a failed clean-up leaves two items of which
        // reads take the newer.
        Attributes attrs = fullAttributes(key, access);
        SecretValue* secret =
            secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
        wipe(value);
        const std::string label = "Tambrel: " + key;
        GError* error = nullptr;
        const gboolean stored =
            secret_service_store_sync(service, schema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                      label.c_str(), secret, c, &error);
        secret_value_unref(secret);
        if (!stored) return fromError(error, c, "store a secret");
        for (GList* l = earlier.items; l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (accessOfItem(item) == access) continue;  // replaced in place by the store
            if (!secret_item_delete_sync(item, c, &error)) {
                return fromError(error, c, "replace a secret");
            }
        }
        return o;
    };
    auto task = Impl::run(m_impl, std::move(call), "store a secret");
    Outcome out = co_await std::move(task);
    throwIfFailed(out);
}

QCoro::Task<void> SecretServiceStorage::remove(std::string key) {
    const SecretSchema* schema = m_impl->schema;
    UnlockPromptGate* gate = &m_impl->gate;
    Impl::Call call = [schema, key, gate](SecretService* service, GCancellable* c) -> Outcome {
        Outcome o;
        if (!unlockDefault(service, c, o, "delete a secret", *gate)) return o;
        Attributes attrs = makeAttributes({{kKeyAttribute, key}});
        GError* error = nullptr;
        // False without an error means nothing matched, which is not a failure.
        secret_service_clear_sync(service, schema, attrs.get(), c, &error);
        if (error) return fromError(error, c, "delete a secret");
        return Outcome{};
    };
    auto task = Impl::run(m_impl, std::move(call), "delete a secret");
    Outcome out = co_await std::move(task);
    throwIfFailed(out);
}

QCoro::Task<bool> SecretServiceStorage::contains(std::string key) {
    const SecretSchema* schema = m_impl->schema;
    UnlockPromptGate* gate = &m_impl->gate;
    Impl::Call call = [schema, key, gate](SecretService* service, GCancellable* c) -> Outcome {
        Outcome o;
        ItemList list;
        Attributes attrs = makeAttributes({{kKeyAttribute, key}});
        if (!searchUnlocked(service, schema, attrs.get(), SECRET_SEARCH_NONE, c, list, o,
                            "look up a secret", *gate)) {
            return o;
        }
        o.flag = list.items != nullptr;
        return o;
    };
    auto task = Impl::run(m_impl, std::move(call), "look up a secret");
    Outcome out = co_await std::move(task);
    throwIfFailed(out);
    co_return out.flag;
}

QCoro::Task<std::vector<std::string>> SecretServiceStorage::keysWithPrefix(std::string prefix) {
    const SecretSchema* schema = m_impl->schema;
    UnlockPromptGate* gate = &m_impl->gate;
    Impl::Call call = [schema, prefix, gate](SecretService* service, GCancellable* c) -> Outcome {
        Outcome o;
        ItemList list;
        Attributes none = makeAttributes({});
        // A listing of a locked keyring may leave out what it holds: it is unlocked first.
        if (!unlockDefault(service, c, o, "list secrets", *gate)) return o;
        if (!search(service, schema, none.get(), SECRET_SEARCH_NONE, c, list, o, "list secrets")) {
            return o;
        }
        std::set<std::string> keys;
        for (GList* l = list.items; l; l = l->next) {
            std::string key = attributeOf(static_cast<SecretItem*>(l->data), kKeyAttribute);
            if (!key.empty() && key.starts_with(prefix)) keys.insert(std::move(key));
        }
        o.keys.assign(keys.begin(), keys.end());
        return o;
    };
    auto task = Impl::run(m_impl, std::move(call), "list secrets");
    Outcome out = co_await std::move(task);
    throwIfFailed(out);
    co_return std::move(out.keys);
}

QCoro::Task<std::optional<SecureAccess>> SecretServiceStorage::accessOf(std::string key) {
    const SecretSchema* schema = m_impl->schema;
    UnlockPromptGate* gate = &m_impl->gate;
    Impl::Call call = [schema, key, gate](SecretService* service, GCancellable* c) -> Outcome {
        Outcome o;
        ItemList list;
        Attributes attrs = makeAttributes({{kKeyAttribute, key}});
        if (!searchUnlocked(service, schema, attrs.get(), SECRET_SEARCH_NONE, c, list, o,
                            "look up a secret", *gate)) {
            return o;
        }
        if (SecretItem* item = newestItem(list.items)) o.access = accessOfItem(item);
        return o;
    };
    auto task = Impl::run(m_impl, std::move(call), "look up a secret");
    Outcome out = co_await std::move(task);
    throwIfFailed(out);
    co_return out.access;
}

QCoro::Task<void> SecretServiceStorage::unlock(UnlockAsk ask) {
    UnlockPromptGate* gate = &m_impl->gate;
    if (ask == UnlockAsk::ByPerson) gate->noteAskedByPerson();
    Impl::Call call = [gate, ask](SecretService* service, GCancellable* c) -> Outcome {
        Outcome o;
        (void)unlockDefault(service, c, o, "unlock the keyring", *gate, ask);
        return o;
    };
    auto task = Impl::run(m_impl, std::move(call), "unlock the keyring");
    Outcome out = co_await std::move(task);
    throwIfFailed(out);
}

}  // namespace tambrel
