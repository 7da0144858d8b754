// A secret store held in memory, for tests only: never linked into the shipped program.
#pragma once

#include "core/error.hpp"
#include "profile_store/secret_store.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace tarvonel::testing {

class MemorySecretStore final : public SecretStore {
  public:
    std::string read(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex_);
        if (fail_) {
            throw Error("the test store refuses access");
        }
        const auto it = items_.find({service, account});
        if (it == items_.end()) {
            throw SecretNotFound("no matching item in the secret store");
        }
        return it->second;
    }
    void write(const std::string& service, const std::string& account,
               const std::string& secret) override {
        std::lock_guard lock(mutex_);
        if (fail_) {
            throw Error("the test store refuses access");
        }
        items_[{service, account}] = secret;
    }

    void set_failing(bool fail) {
        std::lock_guard lock(mutex_);
        fail_ = fail;
    }
    std::map<std::pair<std::string, std::string>, std::string> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
        fail_ = false;
    }

  private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    bool fail_ = false;
};

// Installs one store for the whole test process and returns it.
MemorySecretStore& memory_secret_store();

} // namespace tarvonel::testing
