// Helpers of the tests that run the built binary against the private keyring of
// scripts/with-secret-service.sh: secrets seeded and looked up with `secret-tool` (so nothing
// of the code under test is involved), settings files in the temp HOME, and a snapshot of
// every path below a directory.
#pragma once

#include "profile_store/secret_store.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvonel::testing {

// Only texts of our own go into the command line; quoting keeps the shell out of them.
inline std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

inline std::string secret_account(const std::string& key, const std::string& profile) {
    return key + ":" + profile;
}

inline void seed_secret(const std::string& key, const std::string& profile,
                        const std::string& value) {
    const std::string command = "secret-tool store --label=x service " +
                                std::string(kSecretService) + " account " +
                                shell_quoted(secret_account(key, profile));
    FILE* pipe = ::popen(command.c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    std::fwrite(value.data(), 1, value.size(), pipe);
    ASSERT_EQ(::pclose(pipe), 0) << command;
}

// The stored secret, or nothing when the keyring has no such item.
inline std::optional<std::string> lookup_secret(const std::string& key,
                                                const std::string& profile) {
    const std::string command = "secret-tool lookup service " + std::string(kSecretService) +
                                " account " + shell_quoted(secret_account(key, profile)) +
                                " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return std::nullopt;
    }
    std::string out;
    std::array<char, 4096> buffer;
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        out.append(buffer.data(), got);
    }
    return ::pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every path below `root` with, for files, their content.
inline std::set<std::string> tree_of(const std::filesystem::path& root) {
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string line = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_regular_file()) {
            line += " = " + read_text(entry.path());
        } else if (entry.is_directory()) {
            line += "/";
        }
        entries.insert(line);
    }
    return entries;
}

// Every endpoint of the program pointed at `url`, so that a request anywhere is seen.
inline std::vector<std::pair<std::string, std::string>> all_endpoints_at(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> variables;
    for (const char* name : {"OAUTH", "TRACKER", "WIKI", "DISK", "DIRECT", "DIRECT_SANDBOX",
                             "METRICA", "METRICA_COLLECT", "WEBMASTER"}) {
        variables.emplace_back(std::string("TARVONEL_MCP_") + name + "_URL", url);
    }
    return variables;
}

} // namespace tarvonel::testing
