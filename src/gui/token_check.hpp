// The profile's one token checked in all six services at once.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <thread>

namespace tarvonel {

struct TokenCheckReport {
    // Tracker, Metrica, Webmaster, Direct, Wiki, Disk.
    std::array<std::string, 6> statuses;
    std::string message;
};

// What the token check runs. The real parts are the six service checks and std::thread; tests
// put failures in their place that no real service or system produces on demand.
struct TokenCheckParts {
    using Check = std::function<std::string(const std::string& profile, const std::string& token)>;
    // Tracker, Metrica, Webmaster, Direct, Wiki, Disk.
    std::array<Check, 6> checks;
    // Starts `body` on a new thread; throws when it cannot (std::system_error).
    std::function<std::thread(std::function<void()> body)> start_thread;
};

TokenCheckParts token_check_parts();

// Runs the six checks on six threads at the same time with the profile's `token`, read once by
// the caller, and joins them all before it returns: the six never queue at the secret store.
// A failing service, an unexpected exception included, is an "Ошибка" row with its detail and
// never fails the whole check. A row whose thread cannot be started runs on the calling thread
// instead, after the others have started, so the report still comes and is complete.
TokenCheckReport check_all_services(const std::string& profile, const std::string& token);
TokenCheckReport check_all_services(const std::string& profile, const std::string& token,
                                    const TokenCheckParts& parts);

} // namespace tarvonel
