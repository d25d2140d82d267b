/*
 * Reads, stores, looks up and removes keychain items in the Secret Service through libsecret. Each
 * key is mapped to one of two schemas and a table of matching attributes. Each public operation
 * builds a Call that holds that table, a start lambda (the libsecret asynchronous call) and a
 * finish lambda (which writes the result into shared state). perform hands the Call to a keychain
 * Thread, created on first use, that runs its own GLib main loop. perform then waits for the Call,
 * or on the main thread runs the main queue until the Call is done, up to the time-out. On
 * time-out the call is cancelled and TimedOutError is reported; otherwise a GError left by the
 * finish step becomes the caller's Error.
 */
#include "Keychain/SecretServiceKeychainBackend.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <set>
#include <thread>

#include "Dispatch/MainQueue.h"
#include "Foundation/Error.h"
#include "Foundation/Log.h"

namespace {

const SecretSchema* internetSchema() {
    // Built once, on first use; the entry with a null name ends the attribute list, and the
    // trailing zeros fill libsecret's reserved fields.
    static const SecretSchema schema = {"org.orvik.InternetPassword",
                                        SECRET_SCHEMA_NONE,
                                        {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                         {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"description", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

const SecretSchema* genericSchema() {
    static const SecretSchema schema = {"org.orvik.GenericPassword",
                                        SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"description", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

const SecretSchema* schemaFor(const KeychainItemKey& key) {
    // Only InternetPassword keys use the server/port/protocol schema; every other item class falls
    // to the generic service schema.
    return key.itemClass == KeychainItemKey::ItemClass::InternetPassword ? internetSchema() : genericSchema();
}

// The attributes that find an item (the description is stored, not matched).
GHashTable* attributesFor(const KeychainItemKey& key, const std::string* description = nullptr) {
    // Keys and values are g_strdup copies that the table frees itself, so whoever holds the table
    // owns only its reference; Call's destructor drops it.
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    auto put = [table](const char* name, const std::string& value) {
        g_hash_table_insert(table, g_strdup(name), g_strdup(value.c_str()));
    };
    if (key.itemClass == KeychainItemKey::ItemClass::InternetPassword) {
        put("server", key.server);
        // The integer port is stored as decimal text, e.g. port 443 becomes "443", since libsecret
        // attribute tables hold string values.
        put("port", std::to_string(key.port));
        put("protocol", key.protocol);
    } else {
        put("service", key.service);
    }
    put("account", key.account);
    if (description) put("description", *description);
    return table;
}

// With a null error pointer nothing is reported. The GError's message is used as the detail when
// there is one, and no GError at all (a store that returned false without one) gives code -1 with
// `what` as both texts.
void report(const GError* gerror, Error* error, const char* what) {
    if (!error) return;
    std::string message = gerror && gerror->message ? gerror->message : what;
    *error = Error("Orvik.Keychain", gerror ? gerror->code : -1, what, message);
}

// Uses the fixed TimedOutError code rather than a GError's, so callers can tell a call that never
// answered from one the service refused.
void reportTimeOut(Error* error, const char* what) {
    if (!error) return;
    *error = Error("Orvik.Keychain", SecretServiceKeychainBackend::TimedOutError, what,
                   "The keychain did not answer in time; it may be waiting for a prompt to be answered.");
}

} // namespace

// One call to the Secret Service, shared by its caller, who waits for it or
// gives up, and the keychain thread, which starts it and hears its end.
class SecretServiceKeychainBackend::Call {
public:
    // Starts the libsecret call: schema, attributes, cancellable, callback, data.
    using Start =
        std::function<void(const SecretSchema*, GHashTable*, GCancellable*, GAsyncReadyCallback, gpointer)>;
    // Takes the call's result (into state of its own that outlives the caller).
    using Finish = std::function<void(GAsyncResult*, GError**)>;

    // The Call takes over `attributes` and unrefs it in the destructor, and makes a cancellable of
    // its own, so cancelling one call touches no other.
    Call(const KeychainItemKey& key, GHashTable* attributes, Start start, Finish finish)
        : schema_(schemaFor(key)), attributes_(attributes), cancellable_(g_cancellable_new()),
          start_(std::move(start)), finish_(std::move(finish)) {}
    ~Call() {
        g_hash_table_unref(attributes_);
        g_object_unref(cancellable_);
        if (error_) g_error_free(error_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The keychain thread's side.
    void start(GAsyncReadyCallback callback, gpointer data) {
        // Moving start_ into a local frees the lambda's captures (set's copy of the secret and its
        // label) as soon as the call has been issued, not when the Call dies.
        Start start = std::move(start_);
        start(schema_, attributes_, cancellable_, callback, data);
    }
    void complete(GAsyncResult* result) {
        Finish finish = std::move(finish_);
        // finish fills error_ before done_ is set under the mutex, so a caller that sees done
        // reads a settled error().
        finish(result, &error_);
        std::shared_ptr<MainQueue> wake;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            // wake_ is copied under the lock because wakeOnMain writes it from the caller's
            // thread; an empty block is enough to make runUntil check isDone again.
            wake = wake_;
        }
        finished_.notify_all();
        // A main thread waiting in runUntil looks again when a block arrives.
        if (wake) wake->async([] {});
    }
    // Every use in this file runs inside work posted to the keychain thread.
    void cancel() { g_cancellable_cancel(cancellable_); }

    // The caller's side.
    void wakeOnMain(std::shared_ptr<MainQueue> main) {
        std::lock_guard lock(mutex_);
        wake_ = std::move(main);
    }
    bool isDone() const {
        std::lock_guard lock(mutex_);
        return done_;
    }
    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and a complete that ran before the wait began;
        // false only when the time-out passed with done_ still unset.
        return finished_.wait_for(lock, timeout, [this] { return done_; });
    }
    // Once done.
    const GError* error() const { return error_; }

private:
    const SecretSchema* schema_;
    GHashTable* attributes_;
    GCancellable* cancellable_;
    Start start_;
    Finish finish_;
    GError* error_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::shared_ptr<MainQueue> wake_;
};

// The keychain thread: a GLib main loop of its own that starts the calls and
// hears them end. Only it touches the calls in flight.
class SecretServiceKeychainBackend::Thread {
public:
    // The context is pushed as the thread default inside the thread, so libsecret's asynchronous
    // calls started there deliver their callbacks to this loop.
    Thread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~Thread() {
        // Calls still out are cancelled and heard to end (libsecret answers a
        // cancel at once), so that none is left holding this loop; a bound
        // keeps a call that never ends from holding the process.
        post([this] {
            stopping_ = true;
            for (const auto& call : inFlight_)
                call->cancel();
            if (inFlight_.empty()) {
                g_main_loop_quit(loop_);
                return;
            }
            // The loop quits at whichever comes first: the last call in flight ending (in ended)
            // or this five-second timer firing.
            GSource* bound = g_timeout_source_new_seconds(5);
            g_source_set_callback(
                bound,
                [](gpointer loop) -> gboolean {
                    Log::warning("Keychain calls did not end when cancelled; left behind");
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_, nullptr);
            g_source_attach(bound, context_);
            g_source_unref(bound);
        });
        // join returns only after the loop has quit, so the unrefs below cannot race the thread.
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void start(const std::shared_ptr<Call>& call) {
        post([this, call] {
            // Inserted before starting so ended always finds it to erase. A call posted after
            // shutdown began is still started and then cancelled at once, so it too ends through
            // ended.
            inFlight_.insert(call);
            // Pending holds a strong reference, so the Call outlives a caller that timed out and
            // returned; ended takes ownership of it and deletes it once.
            call->start(&Thread::ended, new Pending{this, call});
            if (stopping_) call->cancel();
        });
    }
    void cancel(const std::shared_ptr<Call>& call) {
        post([call] { call->cancel(); });
    }

private:
    struct Pending {
        Thread* thread;
        std::shared_ptr<Call> call;
    };

    // Runs on the keychain thread when libsecret answers. During shutdown the last call to end
    // quits the loop, which lets the destructor's join return.
    static void ended(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        pending->call->complete(result);
        Thread& self = *pending->thread;
        self.inFlight_.erase(pending->call);
        if (self.stopping_ && self.inFlight_.empty()) g_main_loop_quit(self.loop_);
    }

    // Runs `work` on the keychain thread, in the order posted.
    void post(std::function<void()> work) {
        // The work is heap-allocated and freed by the destroy notify once the source has run or
        // been dropped.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, context_);
        g_source_unref(source);
    }

    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
    // The keychain thread's own.
    std::set<std::shared_ptr<Call>> inFlight_;
    bool stopping_ = false;
};

SecretServiceKeychainBackend::SecretServiceKeychainBackend(std::chrono::milliseconds timeout)
    : timeout_(timeout) {}

SecretServiceKeychainBackend::~SecretServiceKeychainBackend() = default;

SecretServiceKeychainBackend::Thread& SecretServiceKeychainBackend::thread() {
    // Concurrent first calls create the thread only once, and a backend that is never used starts
    // none.
    std::call_once(started_, [this] { thread_ = std::make_unique<Thread>(); });
    return *thread_;
}

// With the default 30000 ms, a caller on the main thread keeps running main queue blocks until
// isDone holds or 30 s pass; any other thread blocks on waitFor for as long.
bool SecretServiceKeychainBackend::perform(const std::shared_ptr<Call>& call) {
    const auto main = MainQueue::main();
    const bool onMain = main && main->isCurrent();
    // Set before the call starts, so complete always finds it and a quick answer still wakes
    // runUntil.
    if (onMain) call->wakeOnMain(main);
    thread().start(call);
    const bool answered =
        onMain ? main->runUntil([&call] { return call->isDone(); }, timeout_) : call->waitFor(timeout_);
    if (!answered) {
        Log::warning("The keychain did not answer within {} ms; the call is cancelled", timeout_.count());
        // The cancel is posted, not awaited; the Call lives on through Pending until libsecret
        // answers, and its finish then writes into state no caller reads.
        thread().cancel(call);
    }
    return answered;
}

std::optional<std::string> SecretServiceKeychainBackend::get(const KeychainItemKey& key, Error* error) {
    // Held by the finish lambda, so an answer arriving after a time-out writes into memory that is
    // still alive.
    auto secret = std::make_shared<std::optional<std::string>>();
    auto call = std::make_shared<Call>(
        key, attributesFor(key),
        [](const SecretSchema* schema, GHashTable* attributes, GCancellable* cancellable,
           GAsyncReadyCallback callback,
           gpointer data) { secret_password_lookupv(schema, attributes, cancellable, callback, data); },
        [secret](GAsyncResult* result, GError** gerror) {
            // A null value with no GError means no item matched: get then returns an empty
            // optional and leaves error untouched.
            if (gchar* value = secret_password_lookup_finish(result, gerror)) {
                *secret = std::string(value);
                secret_password_free(value);
            }
        });
    const char* what = "The keychain item could not be read.";
    if (!perform(call)) {
        reportTimeOut(error, what);
        return std::nullopt;
    }
    if (call->error()) {
        report(call->error(), error, what);
        return std::nullopt;
    }
    return *secret;
}

bool SecretServiceKeychainBackend::set(const KeychainItemKey& key, std::string_view secret,
                                       const std::string& label, const std::string& description,
                                       Error* error) {
    // Starts false, so a call whose finish never runs or fails reads as not stored.
    auto stored = std::make_shared<bool>(false);
    auto value = std::make_shared<std::string>(secret);
    auto call = std::make_shared<Call>(
        key, attributesFor(key, &description),
        [value, label](const SecretSchema* schema, GHashTable* attributes, GCancellable* cancellable,
                       GAsyncReadyCallback callback, gpointer data) {
            // libsecret keeps its own copy of the secret from here on.
            secret_password_storev(schema, attributes, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   value->c_str(), cancellable, callback, data);
            // Overwrites this copy of the secret on the keychain thread right after storev is
            // issued.
            std::fill(value->begin(), value->end(), '\0');
        },
        [stored](GAsyncResult* result, GError** gerror) {
            *stored = secret_password_store_finish(result, gerror);
        });
    // Drops the caller's reference, leaving the start lambda's capture as the only owner, so the
    // copy is freed when start_ is released after the call goes out.
    value.reset();
    const char* what = "The keychain item could not be stored.";
    if (!perform(call)) {
        reportTimeOut(error, what);
        return false;
    }
    // A false result without a GError still fails, reported through report with code -1.
    if (!*stored || call->error()) {
        report(call->error(), error, what);
        return false;
    }
    return true;
}

std::optional<KeychainItemAttributes> SecretServiceKeychainBackend::attributes(const KeychainItemKey& key,
                                                                               Error* error) {
    auto found = std::make_shared<std::optional<KeychainItemAttributes>>();
    auto call = std::make_shared<Call>(
        key, attributesFor(key),
        [](const SecretSchema* schema, GHashTable* attributes, GCancellable* cancellable,
           GAsyncReadyCallback callback, gpointer data) {
            secret_service_search(nullptr, schema, attributes, SECRET_SEARCH_NONE, cancellable, callback,
                                  data);
        },
        [found](GAsyncResult* result, GError** gerror) {
            // Only the head of the returned list is read; further matches are dropped.
            GList* items = secret_service_search_finish(nullptr, result, gerror);
            if (items) {
                auto* item = static_cast<SecretItem*>(items->data);
                KeychainItemAttributes attrs;
                if (gchar* label = secret_item_get_label(item)) {
                    attrs.label = label;
                    g_free(label);
                }
                if (GHashTable* stored = secret_item_get_attributes(item)) {
                    // The description comes from what the item stores, as written by set, since
                    // lookups leave it out of the key's attributes.
                    if (auto* d = static_cast<const char*>(g_hash_table_lookup(stored, "description")))
                        attrs.description = d;
                    g_hash_table_unref(stored);
                }
                // persistentRef is the item's D-Bus object path.
                if (const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)))
                    attrs.persistentRef = path;
                *found = attrs;
            }
            // Frees the list and every item reference whether or not one was used; a null list is
            // freed as an empty one.
            g_list_free_full(items, g_object_unref);
        });
    const char* what = "The keychain could not be searched.";
    if (!perform(call)) {
        reportTimeOut(error, what);
        return std::nullopt;
    }
    if (call->error()) {
        report(call->error(), error, what);
        return std::nullopt;
    }
    // No match and no error give an empty optional with error untouched.
    return *found;
}

bool SecretServiceKeychainBackend::remove(const KeychainItemKey& key, Error* error) {
    auto call = std::make_shared<Call>(
        key, attributesFor(key),
        [](const SecretSchema* schema, GHashTable* attributes, GCancellable* cancellable,
           GAsyncReadyCallback callback,
           gpointer data) { secret_password_clearv(schema, attributes, cancellable, callback, data); },
        [](GAsyncResult* result, GError** gerror) { secret_password_clear_finish(result, gerror); });
    const char* what = "The keychain item could not be removed.";
    if (!perform(call)) {
        reportTimeOut(error, what);
        return false;
    }
    if (call->error()) {
        report(call->error(), error, what);
        return false;
    }
    return true;
}
