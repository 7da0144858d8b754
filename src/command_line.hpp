// The command line: `tarvonel-mcp [gui|serve|doctor] [--profile <name>]`, dispatch to the
// chosen command, and the exit report.
#pragma once

#include "profile_store/profiles.hpp"

#include <string>
#include <vector>

namespace tarvonel {

struct CommandLine {
    std::string command;
    ProfileName profile;
};

// Arguments after the program path. Throws Error for a bad or incomplete --profile.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// Parses the arguments and runs the command. Throws Error when the command fails.
void async_main(const std::vector<std::string>& arguments);

// Runs `async_main`, writes the exit report of a failure to standard error and returns the
// exit status.
int start_runtime(const std::vector<std::string>& arguments);

} // namespace tarvonel
