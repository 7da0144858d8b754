// The Secret Service (gnome-keyring, KeePassXC and others) through libsecret, on platforms
// other than Apple's. Items use the generic schema with the attributes "service" and
// "account", so `secret-tool lookup service tarvonel-mcp account KEY:PROFILE` finds them.
//
// Nothing here may prompt: a locked collection is an error, not a reason to ask the user,
// because `serve` runs without anyone to answer a prompt.
#if !defined(__APPLE__)

#include "core/error.hpp"
#include "profile_store/secret_store.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <libsecret/secret.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarvonel {

namespace {

// A daemon that has stopped answering would otherwise hold every caller for D-Bus's own
// time-out of 25 s, and each caller queued behind the lock for as long again. One bound covers
// an operation from the moment it holds the lock to its last call, so a keyring that is slow
// but answers is not blamed for the callers ahead of it.
constexpr std::chrono::seconds kAnswerTime{5};
constexpr const char* kNoAnswer = "the Secret Service did not answer within 5 seconds";

// How long a caller may wait for the lock. A keyring that answers each of many queued callers
// just inside their own bound keeps the last of them waiting for the sum; that is no reason
// to fail it, but a caller must not wait for ever either. The window's few callers (its token
// read and a check or two) fit many times over; a keyring that stops answering is cut short
// long before this by the holder's own bound.
constexpr std::chrono::seconds kWaitLimit{30};
constexpr const char* kBusyTooLong = "the Secret Service was busy for 30 seconds";

// An item was found and its secret did not come.
constexpr const char* kNoSecret = "the Secret Service did not hand over the secret";

// libsecret's synchronous calls share one service connection and run its D-Bus traffic on
// the calling thread; the window's jobs and the UI thread would otherwise meet inside it.
// Held from the first call to the last release of an operation. When the holder runs out of
// time the keyring has stopped answering: whoever waited behind it fails at once with the
// same words, instead of spending a bound of its own on the same silent keyring.
class LibsecretLock {
  public:
    void lock() {
        std::unique_lock guard(mutex_);
        const std::uint64_t seen = timeouts_;
        const bool free =
            changed_.wait_for(guard, kWaitLimit, [&] { return !held_ || timeouts_ != seen; });
        if (timeouts_ != seen) {
            throw Error(kNoAnswer);
        }
        if (!free) {
            throw Error(kBusyTooLong);
        }
        held_ = true;
    }

    void unlock() {
        {
            const std::lock_guard guard(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    // The holder's operation ran out of time.
    void holder_timed_out() {
        {
            const std::lock_guard guard(mutex_);
            ++timeouts_;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::uint64_t timeouts_ = 0;
};

LibsecretLock g_libsecret_lock;

const SecretSchema kSchema = {"org.freedesktop.Secret.Generic",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {
                                  {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectRelease>;

struct GErrorRelease {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GHashTableRelease {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueRelease {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListRelease {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// One Secret Service operation: the lock, then a cancellable that a watchdog cancels at the
// deadline, counted from the moment the lock is held. libsecret's synchronous calls give up on
// a cancelled cancellable; the D-Bus call they were waiting for is dropped by GDBus together
// with its reply, so nothing of it outlives the call that made it.
class Operation {
  public:
    Operation()
        : held_(g_libsecret_lock), deadline_(std::chrono::steady_clock::now() + kAnswerTime) {
        cancellable_.reset(g_cancellable_new());
        // The watchdog keeps its own reference, so the cancellable outlives either side.
        watchdog_ = std::thread([this, cancellable = GObjectPtr<GCancellable>(
                                           G_CANCELLABLE(g_object_ref(cancellable_.get())))] {
            std::unique_lock wait(watchdog_mutex_);
            if (!watchdog_done_.wait_until(wait, deadline_, [this] { return finished_; })) {
                g_cancellable_cancel(cancellable.get());
                g_libsecret_lock.holder_timed_out();
            }
        });
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    ~Operation() {
        {
            const std::lock_guard wait(watchdog_mutex_);
            finished_ = true;
        }
        watchdog_done_.notify_one();
        watchdog_.join();
    }

    GCancellable* cancellable() const { return cancellable_.get(); }

    // A call that ran out of time fails with that, whatever libsecret made of it; `raw` may be
    // null when libsecret said nothing.
    [[noreturn]] void fail(GError* raw, const char* fallback) const {
        std::unique_ptr<GError, GErrorRelease> error(raw);
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            g_libsecret_lock.holder_timed_out();
            throw Error(kNoAnswer);
        }
        if (g_cancellable_is_cancelled(cancellable_.get()) ||
            std::chrono::steady_clock::now() >= deadline_) {
            throw Error(kNoAnswer);
        }
        throw Error(error && error->message ? error->message : fallback);
    }

    // Calls made through a proxy without a cancellable of their own still end in time.
    static void bound(gpointer proxy) {
        g_dbus_proxy_set_default_timeout(
            G_DBUS_PROXY(proxy), static_cast<gint>(std::chrono::milliseconds(kAnswerTime).count()));
    }

    GObjectPtr<SecretService> connect() const {
        GError* error = nullptr;
        SecretService* service =
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable(), &error);
        if (service == nullptr) {
            fail(error, "the Secret Service is not available");
        }
        bound(service);
        return GObjectPtr<SecretService>(service);
    }

  private:
    // Taken first and released last, around the watchdog's whole life.
    struct Held {
        explicit Held(LibsecretLock& lock) : lock_(lock) { lock_.lock(); }
        ~Held() { lock_.unlock(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        LibsecretLock& lock_;
    };

    Held held_;
    std::chrono::steady_clock::time_point deadline_;
    GObjectPtr<GCancellable> cancellable_;
    std::mutex watchdog_mutex_;
    std::condition_variable watchdog_done_;
    bool finished_ = false;
    std::thread watchdog_;
};

std::unique_ptr<GHashTable, GHashTableRelease> attributes(const std::string& service,
                                                          const std::string& account) {
    std::unique_ptr<GHashTable, GHashTableRelease> table(
        g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(account.c_str()));
    return table;
}

class SecretServiceStore final : public SecretStore {
  public:
    std::string read(const std::string& service_name, const std::string& account) override {
        const Operation operation;
        const auto service = operation.connect();
        const auto query = attributes(service_name, account);
        GError* error = nullptr;
        // No SECRET_SEARCH_UNLOCK: a locked item stays locked instead of raising a prompt. Nor
        // SECRET_SEARCH_LOAD_SECRETS: libsecret loads those without our cancellable and drops
        // that step's error, so a keyring that stops while handing over the secret would look
        // like one without the item. The secret is loaded below, under the operation's bound.
        std::unique_ptr<GList, ItemListRelease> items(
            secret_service_search_sync(service.get(), &kSchema, query.get(), SECRET_SEARCH_ALL,
                                       operation.cancellable(), &error));
        if (error != nullptr) {
            operation.fail(error, "the Secret Service search failed");
        }
        bool locked = false;
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            // The item is there: from here on a missing secret is the keyring's failure.
            Operation::bound(item);
            if (!secret_item_load_secret_sync(item, operation.cancellable(), &error)) {
                operation.fail(error, kNoSecret);
            }
            std::unique_ptr<SecretValue, SecretValueRelease> value(secret_item_get_secret(item));
            if (!value) {
                operation.fail(nullptr, kNoSecret);
            }
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            return std::string(bytes, length);
        }
        if (locked) {
            throw Error("the secret store is locked");
        }
        throw SecretNotFound("no matching item in the secret store");
    }

    void write(const std::string& service_name, const std::string& account,
               const std::string& secret) override {
        const Operation operation;
        const auto service = operation.connect();
        const auto item_attributes = attributes(service_name, account);
        std::unique_ptr<SecretValue, SecretValueRelease> value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        GError* error = nullptr;

        // An item made by another program (secret-tool, an older version of ours) may lack the
        // schema attribute that our new items carry, and the store's own replace would then add
        // a second item beside it that reads might not pick. So the secret of every matching
        // item we can reach is changed in place, and an item is created only when none exists.
        std::unique_ptr<GList, ItemListRelease> existing(
            secret_service_search_sync(service.get(), &kSchema, item_attributes.get(),
                                       SECRET_SEARCH_ALL, operation.cancellable(), &error));
        if (error != nullptr) {
            operation.fail(error, "the Secret Service search failed");
        }
        bool changed = false;
        for (GList* node = existing.get(); node != nullptr; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (secret_item_get_locked(item)) {
                continue; // reads skip it too; unlocking it would need a prompt
            }
            Operation::bound(item);
            if (!secret_item_set_secret_sync(item, value.get(), operation.cancellable(), &error)) {
                operation.fail(error, "the secret store refused the new secret");
            }
            changed = true;
        }
        if (changed) {
            return;
        }

        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
            operation.cancellable(), &error));
        if (error != nullptr) {
            operation.fail(error, "the default collection of the secret store is not available");
        }
        if (!collection) {
            throw Error("the secret store has no default collection");
        }
        if (secret_collection_get_locked(collection.get())) {
            throw Error("the secret store is locked");
        }
        Operation::bound(collection.get());
        const std::string label = service_name + " " + account;
        GObjectPtr<SecretItem> item(secret_item_create_sync(
            collection.get(), &kSchema, item_attributes.get(), label.c_str(), value.get(),
            SECRET_ITEM_CREATE_REPLACE, operation.cancellable(), &error));
        if (!item) {
            operation.fail(error, "the secret store refused the item");
        }
    }
};

} // namespace

std::unique_ptr<SecretStore> make_platform_secret_store() {
    return std::make_unique<SecretServiceStore>();
}

} // namespace tarvonel

#endif
