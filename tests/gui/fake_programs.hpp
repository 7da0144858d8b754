// Fake command-line programs for the desktop tests: small shell scripts in a directory that a
// test puts on PATH (or leaves off it), each able to record its arguments.
#pragma once

#include "eventually.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarvonel::testing {

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// An executable script with `body` after the interpreter line (`/bin/sh` unless given).
inline void write_script(const std::filesystem::path& path, const std::string& body,
                         const std::string& interpreter = "/bin/sh") {
    write_file(path, "#!" + interpreter + "\n" + body);
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
}

// A shell line that appends one record to `log`: the arguments joined by single blanks.
inline std::string record_arguments_line(const std::filesystem::path& log) {
    return "printf '%s\\n' \"$*\" >> '" + log.string() + "'\n";
}

// The records of `log`, one per run.
inline std::vector<std::string> recorded_runs(const std::filesystem::path& log) {
    std::vector<std::string> runs;
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) {
        runs.push_back(line);
    }
    return runs;
}

// PATH with `dir` before the system's own directories (the scripts need sh, head and the like).
inline std::string path_with(const std::filesystem::path& dir) {
    return dir.string() + ":/usr/local/bin:/usr/bin:/bin";
}

// Whether the process `pid` has ended (gone, or a zombie nobody reaped yet).
inline bool process_ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return true;
    }
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Ends the processes whose ids the lines of `pid_file` hold (programs a test left running).
inline void kill_recorded(const std::filesystem::path& pid_file) {
    for (const std::string& line : recorded_runs(pid_file)) {
        if (!line.empty()) {
            ::kill(std::stoi(line), SIGKILL);
        }
    }
}

} // namespace tarvonel::testing
