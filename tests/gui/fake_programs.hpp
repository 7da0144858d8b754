// Fake command-line programs for the desktop tests: small shell scripts in a directory that a
// test puts on PATH (or leaves off it), each able to record its arguments.
#pragma once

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

// An executable `/bin/sh` script with `body` after the interpreter line.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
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

} // namespace tarvonel::testing
