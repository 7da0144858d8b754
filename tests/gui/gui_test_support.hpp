// Shared set-up of the desktop-logic tests, which run in the private keyring session of
// scripts/with-secret-service.sh: a temporary HOME, every endpoint pointed at local fakes, and
// signed-in profiles whose token is seeded with `secret-tool`. Keyring items outlive a test,
// so each test takes profile names of its own.
#pragma once

#include "../secret_service/signed_in_profile.hpp"
#include "gui/ui_thread.hpp"
#include "profile_store/secret_store.hpp"
#include "profile_store/settings.hpp"
#include "temp_dir.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvonel::testing {

inline const std::string kTestClientId = "app-7c1e";
inline const std::string kTestToken = "y0_ACCESS-TOKEN-5d2b";

// A profile name no earlier test of this process has used.
inline std::string fresh_profile(const std::string& tag) {
    static int counter = 0;
    return tag + "-" + std::to_string(++counter);
}

// Saves oauth-settings.json as a sign-in leaves it and seeds the access token.
inline void sign_in(const std::string& profile, const std::string& token = kTestToken) {
    save_oauth_settings(profile, OAuthSettings{kTestClientId, std::nullopt, kTestClientId});
    seed_secret(kAccessTokenKey, profile, token);
}

// Environment variables set for the lifetime of the object.
class ScopedEnvs {
  public:
    ScopedEnvs() = default;
    ScopedEnvs(const ScopedEnvs&) = delete;
    ScopedEnvs& operator=(const ScopedEnvs&) = delete;
    ~ScopedEnvs() {
        while (!envs_.empty()) {
            envs_.pop_back(); // newest first, so a name set twice gets its first value back
        }
    }

    void set(const std::string& name, const std::optional<std::string>& value) {
        envs_.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));
    }
    void set_all(const std::vector<std::pair<std::string, std::string>>& variables) {
        for (const auto& [name, value] : variables) {
            set(name, value);
        }
    }

  private:
    std::vector<std::unique_ptr<ScopedEnv>> envs_;
};

// What starting a job's thread fails with while `NoJobThreads` lives.
inline std::system_error no_thread_error() {
    return std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                             "thread");
}

// While it lives, no background job can get a thread, as in a process that has run out of
// them.
class NoJobThreads {
  public:
    NoJobThreads()
        : previous_(
              replace_job_thread_starter([](std::function<void()>) { throw no_thread_error(); })) {}
    NoJobThreads(const NoJobThreads&) = delete;
    NoJobThreads& operator=(const NoJobThreads&) = delete;
    ~NoJobThreads() { replace_job_thread_starter(std::move(previous_)); }

  private:
    JobThreadStarter previous_;
};

} // namespace tarvonel::testing
