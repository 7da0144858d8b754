// A profile's secrets (tokens, the client secret) live in the system's secret store, never in
// the settings files. One store is installed per process by its first user.
#pragma once

#include "core/error.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvonel {

// What a store throws when it answered that it has no such item: the secret is absent, and
// nothing failed. Callers tell it apart from a store that could not be read.
class SecretNotFound : public Error {
  public:
    using Error::Error;
};

// A store of secrets found by service and account. Implementations throw Error with their
// own message (never the secret) when an operation fails, and SecretNotFound for an absent
// item.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    virtual std::string read(const std::string& service, const std::string& account) = 0;
    virtual void write(const std::string& service, const std::string& account,
                       const std::string& secret) = 0;
};

// The platform's store: the Secret Service on Linux, the keychain on macOS.
std::unique_ptr<SecretStore> make_platform_secret_store();

// Installs `store` as the process-wide store unless one is installed already; returns whether
// it was installed. Tests use it to put their own store in place before the first use.
bool install_secret_store(std::unique_ptr<SecretStore> store);

inline constexpr const char* kSecretService = "tarvonel-mcp";
inline constexpr const char* kAccessTokenKey = "profile-oauth-access-token";
inline constexpr const char* kRefreshTokenKey = "profile-oauth-refresh-token";
inline constexpr const char* kClientSecretKey = "profile-oauth-client-secret";

// A handle of one item of the store; the item need not exist.
class SecretEntry {
  public:
    std::string read() const;
    void write(const std::string& secret) const;
    const std::string& account() const { return account_; }

  private:
    friend SecretEntry keychain_entry(const std::string& account);
    SecretEntry(SecretStore& store, std::string account)
        : store_(&store), account_(std::move(account)) {}

    SecretStore* store_;
    std::string account_;
};

std::string keychain_account(std::string_view key, std::string_view profile);
SecretEntry keychain_entry(const std::string& account);

std::string read_profile_secret(std::string_view profile, std::string_view key);
void store_profile_secret(std::string_view profile, std::string_view key, std::string_view value);

std::string read_oauth_client_secret(std::string_view profile);
std::string read_oauth_access_token(std::string_view profile);
// The profile's access token, or nothing when it has none to use: no item in the store, or a
// token obtained for another Client ID than the saved one. A store or a settings file that
// cannot be read throws.
std::optional<std::string> find_oauth_access_token(std::string_view profile);
bool has_oauth_client_secret(std::string_view profile);
bool has_oauth_access_token(std::string_view profile);

} // namespace tarvonel
