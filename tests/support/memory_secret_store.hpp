// A secret store held in memory, for tests only: never linked into the shipped program.
#pragma once

#include "core/error.hpp"
#include "profile_store/secret_store.hpp"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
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
        if (fail_ || writes_left_ == std::size_t{0}) {
            throw Error("the test store refuses access");
        }
        if (writes_left_) {
            --*writes_left_;
        }
        items_[{service, account}] = secret;
    }

    void set_failing(bool fail) {
        std::lock_guard lock(mutex_);
        fail_ = fail;
    }
    // Takes the next `count` writes and refuses every one after them, as a store looks to a
    // process that was ended after those writes.
    void fail_writes_after(std::size_t count) {
        std::lock_guard lock(mutex_);
        writes_left_ = count;
    }
    std::map<std::pair<std::string, std::string>, std::string> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
        fail_ = false;
        writes_left_.reset();
    }

  private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    bool fail_ = false;
    std::optional<std::size_t> writes_left_;
};

// Installs one store for the whole test process and returns it.
MemorySecretStore& memory_secret_store();

} // namespace tarvonel::testing
