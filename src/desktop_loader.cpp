#include "desktop_loader.hpp"

#include "core/error.hpp"
#include "gui/desktop_entry.hpp"

#include <dlfcn.h>
#include <filesystem>
#include <string>

#if defined(__APPLE__)
#include <cstdint>
#include <vector>
extern "C" int _NSGetExecutablePath(char* buffer, std::uint32_t* size);
#endif

namespace tarvonel {

namespace {

std::filesystem::path executable_path() {
#if defined(__APPLE__)
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        throw Error("не удалось определить путь приложения");
    }
    std::error_code error;
    auto path = std::filesystem::canonical(buffer.data(), error);
    return error ? std::filesystem::path(buffer.data()) : path;
#else
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw Error("не удалось определить путь приложения", error.message());
    }
    return path;
#endif
}

} // namespace

int run_desktop_library() {
    const std::filesystem::path library =
        executable_path().parent_path() / TARVONEL_DESKTOP_LIBRARY;
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        throw Error("cannot load the desktop library " + library.string(),
                    reason != nullptr ? reason : "unknown error");
    }
    auto* entry = reinterpret_cast<TarvonelRunGui>(::dlsym(handle, TARVONEL_DESKTOP_ENTRY));
    if (entry == nullptr) {
        throw Error("the desktop library " + library.string() + " has no entry point " +
                    TARVONEL_DESKTOP_ENTRY);
    }
    // The library stays loaded: the process ends with the window.
    return entry();
}

} // namespace tarvonel
