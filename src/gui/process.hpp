// Starting other programs (the MCP clients' command-line programs, the login shell, the
// system's page opener): argument vectors only, never a shell command line of ours. A child
// gets its three standard streams and no other descriptor of this process.
#pragma once

#include "core/error.hpp"

#include <chrono>
#include <filesystem>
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

// At most this much of each of a program's streams is kept, while it runs and after; the rest
// is read and dropped, so that the program never blocks on a full pipe.
inline constexpr std::size_t kMaxCapturedBytes = std::size_t{1} << 20;

// A captured run that was ended because it ran past the bound: the program started and did
// not answer, which its callers tell apart from a program that could not be started.
class RunTimedOut : public Error {
  public:
    using Error::Error;
};

// How long a captured run may take before the program is ended and the run fails.
inline constexpr std::chrono::seconds kRunTimeLimit{30};

// For tests only: lowers (or restores) the bound of every later captured run.
void set_run_time_limit_for_tests(std::chrono::milliseconds limit);

// Runs `program` (looked up through this process's PATH when it holds no "/") with
// `arguments`, standard input on /dev/null, and captures standard output and standard error
// (up to kMaxCapturedBytes each). `path`, when given, is the child's PATH; `directory`, when
// given, its working directory. The run ends when the program exits: what its output pipes
// already hold then is read, and a background process of its that keeps them open is not
// waited for. Throws Error with the operating system's message when the program cannot be
// started, and RunTimedOut "программа не завершилась за 30 с" when it runs past the bound (it
// and its process group are then killed).
ProcessOutput run_captured(const std::string& program, const std::vector<std::string>& arguments,
                           const std::optional<std::string>& path = std::nullopt,
                           const std::optional<std::filesystem::path>& directory = std::nullopt);

// Starts `program` with this process's standard streams and returns as soon as it runs,
// without waiting for it. A thread of its own waits for the exit and then calls `on_exit`
// (when given) with the status, on that thread. Throws Error with the operating system's
// message when the program cannot be started.
void start_detached(const std::string& program, const std::vector<std::string>& arguments,
                    std::function<void(int status)> on_exit);

} // namespace tarvonel
