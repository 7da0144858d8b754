/*
 * Finds the running program's path: the macOS call when built there, the /proc/self/exe link
 * elsewhere, then realpath resolves links; any failure is rethrown under one fixed context
 * message.
 */
#include "core/executable_path.hpp"

#include "core/error.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#if defined(__APPLE__)
extern "C" int _NSGetExecutablePath(char* buffer, std::uint32_t* size);
#endif

namespace tarvonel {

namespace {

#if defined(__APPLE__)
std::string executable_path_text() {
    std::string buffer(1024, '\0');
    auto size = static_cast<std::uint32_t>(buffer.size());
    // A buffer too small is reported with the size it needs.
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        // A failed first call leaves in `size` the length the path needs, so the second call gets
        // a buffer of that size.
        buffer.assign(size, '\0');
        if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
            throw Error(os_error_text(ENAMETOOLONG));
        }
    }
    // c_str() ends the text at the first NUL, dropping the unused zeros of the buffer.
    return buffer.c_str();
}
#else
std::string executable_path_text() {
    return "/proc/self/exe";
}
#endif

} // namespace

std::filesystem::path current_exe_path() {
    try {
        const std::string reported = executable_path_text();
        // realpath with a null buffer allocates the result, which std::free releases through the
        // unique_ptr.
        const std::unique_ptr<char, decltype(&std::free)> resolved(
            ::realpath(reported.c_str(), nullptr), &std::free);
        if (!resolved) {
            throw Error(os_error_text(errno));
        }
        return resolved.get();
    } catch (const Error& cause) {
        throw Error("не удалось определить путь приложения", cause);
    }
}

} // namespace tarvonel
