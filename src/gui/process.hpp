// Starting other programs (the MCP clients' command-line programs, the login shell, the
// system's page opener): argument vectors only, never a shell command line of ours.
#pragma once

#include <string>
#include <vector>

namespace tarvonel {

struct ProcessOutput {
    int status = -1; // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Runs `program` (looked up through PATH when it holds no "/") with `arguments`, standard
// input on /dev/null, and captures standard output and standard error whole. Throws Error
// with the operating system's message when the program cannot be started.
ProcessOutput run_captured(const std::string& program, const std::vector<std::string>& arguments);

// Runs `program` with the standard streams of this process and waits for its exit status.
// Throws Error with the operating system's message when it cannot be started.
int run_inherited(const std::string& program, const std::vector<std::string>& arguments);

} // namespace tarvonel
