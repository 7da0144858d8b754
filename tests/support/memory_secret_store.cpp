#include "memory_secret_store.hpp"

#include <cstdlib>

namespace tarvonel::testing {

MemorySecretStore& memory_secret_store() {
    static MemorySecretStore* store = [] {
        auto owned = std::make_unique<MemorySecretStore>();
        MemorySecretStore* raw = owned.get();
        if (!install_secret_store(std::move(owned))) {
            std::abort(); // another store was installed first: the test would touch it
        }
        return raw;
    }();
    return *store;
}

} // namespace tarvonel::testing
