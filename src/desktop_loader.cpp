/*
 * Loads the desktop library from the running executable's directory, looks up its entry symbol and
 * returns what that function returns. A failed load or a missing symbol throws Error, and the
 * loader's reason is passed on when it gives one.
 */
#include "desktop_loader.hpp"

#include "core/error.hpp"
#include "core/executable_path.hpp"
#include "gui/desktop_entry.hpp"

#include <dlfcn.h>
#include <filesystem>
#include <string>

namespace tarvonel {

int run_desktop_library() {
    const std::filesystem::path library =
        current_exe_path().parent_path() / TARVONEL_DESKTOP_LIBRARY;
    // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded later.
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
