// Registering a profile's server with the seven MCP clients and reading back where it is
// registered: Codex and Claude Code through their programs, five clients through their JSON
// configuration files.
#pragma once

#include "core/executable_path.hpp"
#include "profile_store/profiles.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvonel {

// "tarvonel-mcp" for "default", "tarvonel-{name}" otherwise. Throws the profile-name error,
// and refuses "mcp", whose server name would be default's.
std::string mcp_server_name(std::string_view profile);

// The running executable's path, links resolved.
std::filesystem::path current_exe_path();

// A client's command-line program as found, and the search path every run of it gets.
struct CliProgram {
    std::string program; // the bare name, or an absolute path
    // The login shell's PATH when the program was found through it: the usual npm install is
    // a script starting "#!/usr/bin/env node", and node is on that PATH, not on ours.
    std::optional<std::string> path;
};

// The bare name when `NAME --version` succeeds; else the absolute path that the login shell's
// `command -v NAME` prints (the last such line, so that a profile printing a banner does not
// get in the way), with that shell's PATH. Throws the not-found errors, and RunTimedOut
// ("не удалось запустить NAME --version" over the time-out) when `--version` does not finish.
// The login shell runs in the root folder, as every run of the clients does. A program found
// is kept for the rest of the process and not looked up again until a run of it cannot start.
// A client whose lookup or any later run ended for time is kept as not answering (that
// RunTimedOut, or the login shell's time-out, thrown again) until a registration looks again.
CliProgram find_codex_cli();
CliProgram find_claude_cli();

// Drops the programs found so far, so that the next use looks them up again.
void forget_found_programs();

// The registration itself, without any window write: a success message or an Error.
std::string register_in_agent(std::string_view agent_id, std::string_view profile);

// The five clients' configuration files. Throw when there is no home directory.
std::filesystem::path cursor_config_path();
std::filesystem::path vscode_config_path();
std::filesystem::path windsurf_config_path();
std::filesystem::path antigravity_config_path();
std::filesystem::path cline_config_path();

// Puts the profile's server entry under `key` of the JSON file at `path`, keeping everything
// else in it; `display` names the client in the success message. A file that does not parse
// is left as it is.
std::string write_agent_json_config(std::string_view profile, std::string_view display,
                                    const std::filesystem::path& path, std::string_view key);

// Whether the file at `path` has, in its object `key`, the profile's server entry starting
// this executable (the same path, or the same file by another) with exactly
// "serve --profile NAME"; false for any file that cannot be read or is not such JSON, and for
// an entry of the name that starts something else (a moved program's old path, say).
bool agent_config_has_server(std::string_view profile, const std::filesystem::path& path,
                             std::string_view key);

// Where the profile is registered, as the window shows it. A client counts as connected only
// when its entry of the server name starts this executable with "serve --profile NAME" (and,
// for Codex, is not disabled; for Claude Code, is its user-wide entry; for a JSON file, is
// not switched off with "disabled": true). The programs run in the root folder, no project of
// anyone's.
struct AgentStatus {
    bool codex_connected = false;
    std::string codex_status;
    bool claude_connected = false;
    std::string claude_status;
    bool cursor_connected = false;
    bool vscode_connected = false;
    bool windsurf_connected = false;
    bool antigravity_connected = false;
    bool cline_connected = false;
};
// Never fails: every error becomes a false flag and, for Codex and Claude Code, a fixed text;
// a client kept as not answering is not run again.
AgentStatus read_agent_status(std::string_view profile);

// Window start: asks Codex once for its servers and creates the directory of every profile
// that an entry of this program's form names (arguments exactly "serve --profile NAME", by
// whatever command); another server's "--profile" is not ours. Every failure is ignored, and
// a list that runs out of time leaves Codex not answering, as any other run of it does.
void create_profiles_registered_in_codex();

} // namespace tarvonel
