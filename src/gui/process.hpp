// Starting other programs (the MCP clients' command-line programs, the login shell, the
// system's page opener): argument vectors only, never a shell command line of ours. A child
// gets its three standard streams and no other descriptor of this process.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvonel {

struct ProcessOutput {
    int status = -1; // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// How long a captured run may take before the program is ended and the run fails.
inline constexpr std::chrono::seconds kRunTimeLimit{30};

// For tests only: lowers (or restores) the bound of every later captured run.
void set_run_time_limit_for_tests(std::chrono::milliseconds limit);

// Runs `program` (looked up through this process's PATH when it holds no "/") with
// `arguments`, standard input on /dev/null, and captures standard output and standard error.
// `path`, when given, is the child's PATH. The run ends when the program exits: what its
// output pipes already hold then is read, and a background process of its that keeps them
// open is not waited for. Throws Error with the operating system's message when the program
// cannot be started, and "программа не завершилась за 30 с" when it runs past the bound (it
// and its process group are then killed).
ProcessOutput run_captured(const std::string& program, const std::vector<std::string>& arguments,
                           const std::optional<std::string>& path = std::nullopt);

// Starts `program` with this process's standard streams and returns as soon as it runs,
// without waiting for it. A thread of its own waits for the exit and then calls `on_exit`
// (when given) with the status, on that thread. Throws Error with the operating system's
// message when the program cannot be started.
void start_detached(const std::string& program, const std::vector<std::string>& arguments,
                    std::function<void(int status)> on_exit);

} // namespace tarvonel
