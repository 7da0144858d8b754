/*
 * Keeps one process-wide SecretStore and builds profile secrets on top of it. The store is
 * installed either explicitly through install_secret_store or, on first use, from the platform
 * store. Items are found by the fixed service name and an account of "key:profile", with the
 * profile normalized. Read failures are rewrapped with a user-facing message, but SecretNotFound
 * stays distinct so callers can tell an absent secret from a store that failed. OAuth access
 * tokens are handed out only while the settings show they were obtained for the saved Client ID.
 */
#include "profile_store/secret_store.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "profile_store/profiles.hpp"
#include "profile_store/settings.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace tarvonel {

namespace {

// Written once, then only read: the flag spares readers the lock's writer path.
std::atomic<bool> g_installed{false};
// Taken exclusively to install a store and shared to read g_store.
std::shared_mutex g_store_lock;
std::unique_ptr<SecretStore> g_store;

// Only the first installation wins. On refusal `store` is left unmoved, so the caller still owns
// and destroys it.
bool install_locked(std::unique_ptr<SecretStore>& store) {
    std::unique_lock lock(g_store_lock);
    if (g_installed.load(std::memory_order_acquire)) {
        return false;
    }
    g_store = std::move(store);
    g_installed.store(true, std::memory_order_release);
    return true;
}

// Two threads may both build a platform store here; one installs it and the other's copy is
// dropped. The result is null if a null store was installed.
SecretStore* installed_store() {
    if (!g_installed.load(std::memory_order_acquire)) {
        std::unique_ptr<SecretStore> platform = make_platform_secret_store();
        install_locked(platform);
    }
    std::shared_lock lock(g_store_lock);
    return g_store.get();
}

} // namespace

bool install_secret_store(std::unique_ptr<SecretStore> store) {
    return install_locked(store);
}

std::string SecretEntry::read() const {
    return store_->read(kSecretService, account_);
}

void SecretEntry::write(const std::string& secret) const {
    store_->write(kSecretService, account_, secret);
}

// For example, key "profile-oauth-access-token" with profile " Work " gives
// "profile-oauth-access-token:work". An invalid profile throws.
std::string keychain_account(std::string_view key, std::string_view profile) {
    return std::string(key) + ":" + normalize_profile_name(profile).text();
}

SecretEntry keychain_entry(const std::string& account) {
    SecretStore* store = installed_store();
    if (store == nullptr) {
        throw Error("системное хранилище секретов недоступно", "no secret store is available");
    }
    return SecretEntry(*store, account);
}

std::string read_profile_secret(std::string_view profile, std::string_view key) {
    const SecretEntry entry = keychain_entry(keychain_account(key, profile));
    constexpr const char* kNotFound = "токен не найден в системном хранилище";
    // SecretNotFound derives from Error, so it must be caught first to keep its type.
    try {
        return entry.read();
    } catch (const SecretNotFound& cause) {
        throw SecretNotFound(kNotFound, cause);
    } catch (const Error& cause) {
        throw Error(kNotFound, cause);
    }
}

void store_profile_secret(std::string_view profile, std::string_view key, std::string_view value) {
    // An all-blank value is rejected before any directory or store is touched.
    const std::string_view trimmed = trim_unicode(value);
    if (trimmed.empty()) {
        throw Error("введите токен");
    }
    // Creating the directory also validates the name, and it makes list_profiles show the profile.
    ensure_profile_dir(profile);
    const SecretEntry entry = keychain_entry(keychain_account(key, profile));
    try {
        entry.write(std::string(trimmed));
    } catch (const Error& cause) {
        throw Error("не удалось сохранить токен в системном хранилище", cause);
    }
}

std::string read_oauth_client_secret(std::string_view profile) {
    return read_profile_secret(profile, kClientSecretKey);
}

namespace {

// A token is only good for the Client ID that obtained it.
bool authorized_for_saved_client(std::string_view profile) {
    const OAuthSettings settings = load_oauth_settings(profile);
    // Returns false when no authorized_client_id was saved, or when it differs, for example client
    // "a" against authorized "b".
    return settings.authorized_client_id && *settings.authorized_client_id == settings.client_id;
}

} // namespace

std::string read_oauth_access_token(std::string_view profile) {
    if (!authorized_for_saved_client(profile)) {
        throw Error("OAuth-профиль требует повторной авторизации после смены client_id");
    }
    return read_profile_secret(profile, kAccessTokenKey);
}

std::optional<std::string> find_oauth_access_token(std::string_view profile) {
    if (!authorized_for_saved_client(profile)) {
        return std::nullopt;
    }
    try {
        // Only absence becomes nothing; a store that fails still throws.
        return read_profile_secret(profile, kAccessTokenKey);
    } catch (const SecretNotFound&) {
        return std::nullopt;
    }
}

// Any Error counts as "no secret", including a store that is unavailable.
bool has_oauth_client_secret(std::string_view profile) {
    try {
        read_oauth_client_secret(profile);
        return true;
    } catch (const Error&) {
        return false;
    }
}

bool has_oauth_access_token(std::string_view profile) {
    try {
        read_oauth_access_token(profile);
        return true;
    } catch (const Error&) {
        return false;
    }
}

} // namespace tarvonel
