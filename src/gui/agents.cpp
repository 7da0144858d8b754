#include "gui/agents.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "gui/process.hpp"
#include "gui/texts.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <variant>
#include <vector>

namespace tarvonel {

namespace fs = std::filesystem;

namespace {

// Far above any real client configuration; a larger file is refused rather than read.
constexpr std::uint64_t kMaxConfigFileBytes = std::uint64_t{16} << 20;

const char* const kNoHome = "не удалось определить домашний каталог пользователя";

fs::path home() {
    if (auto dir = user_home_dir()) {
        return *dir;
    }
    throw Error(kNoHome);
}

// The platform difference of this file: where VS Code reads its per-user MCP file.
#if defined(__APPLE__)
fs::path vscode_user_dir() {
    return home() / "Library" / "Application Support" / "Code" / "User";
}
#else
fs::path vscode_user_dir() {
    if (auto config = user_config_dir()) {
        return *config / "Code" / "User";
    }
    throw Error(kNoHome);
}
#endif

// Paths in window texts and in JSON must be valid UTF-8, whatever bytes the file system has.
std::string shown(const fs::path& path) {
    return decode_utf8_lossy(path.string());
}

bool is_executable_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// What `command -v` printed, from a login shell whose start-up files may print banners of
// their own before it (or after it, on logout): the last line that names an executable file
// by its absolute path. A shell function or alias gives no such line, and no other run of the
// name would find it either.
std::string program_from_shell_output(std::string_view bytes) {
    const std::string text = decode_utf8_lossy(bytes);
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t start = text.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        const std::string line(trim_unicode(std::string_view(text).substr(from, end - from)));
        if (!line.empty() && line.front() == '/' && is_executable_file(line)) {
            return line;
        }
        if (start == std::string::npos) {
            break;
        }
        end = start;
    }
    return {};
}

// Printed by the login shell after the program's path, so that its PATH is read from the
// same run; no banner line starts so.
constexpr std::string_view kPathMarker = "tarvonel-login-path=";

// The login shell's PATH from its output: the last line that starts with the marker.
std::optional<std::string> path_from_shell_output(std::string_view bytes) {
    std::optional<std::string> path;
    std::size_t from = 0;
    while (from < bytes.size()) {
        std::size_t end = bytes.find('\n', from);
        if (end == std::string_view::npos) {
            end = bytes.size();
        }
        const std::string_view line = bytes.substr(from, end - from);
        if (line.substr(0, kPathMarker.size()) == kPathMarker) {
            path = std::string(line.substr(kPathMarker.size()));
        }
        from = end + 1;
    }
    if (path && path->empty()) {
        return std::nullopt; // an empty PATH would mean the current directory
    }
    return path;
}

struct CliLookup {
    const char* name;
    const char* version_failed; // it started and did not answer
    const char* shell_failed;
    const char* not_found;
};

// What a lookup gave, kept for as long as this process runs: a lookup can take a login
// shell's start and a `--version` that the user waits for, and the text for a missing client
// asks for a restart after installing it. A client whose program (or the login shell looking
// for it) ran out of time on any run is kept as that failure instead, so that a program that
// hangs costs one wait, not one at every start and profile switch; a click looks again. A
// program that can no longer be started is forgotten, and the next action looks again.
class FoundPrograms {
  public:
    using Kept = std::variant<CliProgram, std::exception_ptr>;

    std::optional<Kept> find(std::string_view name) {
        const std::lock_guard lock(mutex_);
        const auto it = programs_.find(name);
        return it == programs_.end() ? std::nullopt : std::optional<Kept>(it->second);
    }
    void keep(const std::string& name, Kept kept) {
        const std::lock_guard lock(mutex_);
        programs_.insert_or_assign(name, std::move(kept));
    }
    void forget(std::string_view name) {
        const std::lock_guard lock(mutex_);
        if (const auto it = programs_.find(name); it != programs_.end()) {
            programs_.erase(it);
        }
    }
    // Forgets a lookup that ended for time, and keeps a program found.
    void forget_failure(std::string_view name) {
        const std::lock_guard lock(mutex_);
        if (const auto it = programs_.find(name);
            it != programs_.end() && std::holds_alternative<std::exception_ptr>(it->second)) {
            programs_.erase(it);
        }
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        programs_.clear();
    }

  private:
    std::mutex mutex_;
    std::map<std::string, Kept, std::less<>> programs_;
};

FoundPrograms& found_programs() {
    static FoundPrograms found;
    return found;
}

// The one place a client becomes not answering: `failure` (a time-out) is what every later
// lookup of `name` throws until a click forgets it.
template <typename TimedOut>
[[noreturn]] void keep_no_answer(const std::string& name, const TimedOut& failure) {
    found_programs().keep(name, std::make_exception_ptr(failure));
    throw failure;
}

// Where the clients' programs run: a folder that is in no project and that no other user can
// write. Claude Code takes the git work tree around its working directory as the project, and
// many users keep their home (our data directory with it) in git for their dotfiles; an entry
// kept for that project, or its .mcp.json, would hide the user-wide entry there. The root
// folder belongs to no project of anyone's.
const fs::path& client_directory() {
    static const fs::path root("/");
    return root;
}

// The lookup itself. A `--version` that hangs means the program is there and does not answer:
// that is the lookup's end (RunTimedOut), not a reason to ask the login shell. The login shell
// runs in the root folder too, so that the user's start-up files never run in whatever project
// the window was started from.
CliProgram look_up_cli(const CliLookup& cli) {
    try {
        if (run_captured(cli.name, {"--version"}, std::nullopt, client_directory()).status == 0) {
            return {cli.name, std::nullopt};
        }
    } catch (const RunTimedOut& cause) {
        keep_no_answer(cli.name, RunTimedOut(cli.version_failed, cause));
    } catch (const Error&) {
        // Not on our search path: the login shell may know it.
    }
    std::error_code ignored;
    const std::string shell = fs::exists("/bin/zsh", ignored) ? "/bin/zsh" : "/bin/sh";
    const std::string script = std::string("command -v ") + cli.name + " && printf '\\n%s%s\\n' '" +
                               std::string(kPathMarker) + "' \"$PATH\"";
    ProcessOutput output;
    try {
        output = run_captured(shell, {"-lc", script}, std::nullopt, client_directory());
    } catch (const RunTimedOut& cause) {
        // Kept as a plain failure: the row names the client as not found, not as not answering.
        keep_no_answer(cli.name, Error(cli.shell_failed, cause));
    } catch (const Error& cause) {
        throw Error(cli.shell_failed, cause);
    }
    if (output.status == 0) {
        if (std::string program = program_from_shell_output(output.out); !program.empty()) {
            return {program, path_from_shell_output(output.out)};
        }
    }
    throw Error(cli.not_found);
}

CliProgram find_cli(const CliLookup& cli) {
    if (auto kept = found_programs().find(cli.name)) {
        if (const CliProgram* program = std::get_if<CliProgram>(&*kept)) {
            return *program;
        }
        std::rethrow_exception(std::get<std::exception_ptr>(*kept));
    }
    CliProgram program = look_up_cli(cli);
    found_programs().keep(cli.name, program);
    return program;
}

// Whether a client's entry names this executable: the same path, or the same file by
// another path (a link to it, say).
bool names_this_program(const std::string& command, const fs::path& executable) {
    if (command == executable.string()) {
        return true;
    }
    const fs::path given(command);
    std::error_code error;
    return given.is_absolute() && fs::equivalent(given, executable, error);
}

// Whether an entry {"command": ..., "args": [...]} starts this executable with exactly
// "serve --profile NAME".
bool starts_us(const Json& entry, const std::string& name, const fs::path& executable) {
    if (!entry.is_object()) {
        return false;
    }
    const auto command = entry.find("command");
    const auto args = entry.find("args");
    return command != entry.end() && command->is_string() &&
           names_this_program(command->get<std::string>(), executable) && args != entry.end() &&
           *args == Json::array({"serve", "--profile", name});
}

// Whether the user switched a client file's entry off (Cline's "disabled": true): it starts
// nothing until switched on again.
bool switched_off(const Json& entry) {
    const auto disabled = entry.find("disabled"); // end() for anything but an object
    return disabled != entry.end() && *disabled == true;
}

// What `mcp get NAME` says of the entry in effect where it ran.
struct CliEntry {
    bool user_wide = false; // the one `mcp remove -s user` removes, kept for every folder
    bool ours = false;      // user-wide, and starts this executable with the profile
};

// `codex mcp get NAME --json`: the entry as JSON; Codex keeps its servers in the user's own
// configuration only, and a disabled entry starts nothing.
CliEntry codex_entry(const std::string& out, const std::string& name, const fs::path& executable) {
    Json entry;
    try {
        entry = parse_json(decode_utf8_lossy(out));
    } catch (const Error&) {
        return {true, false};
    }
    if (!entry.is_object()) {
        return {true, false};
    }
    if (const auto enabled = entry.find("enabled");
        enabled != entry.end() && enabled->is_boolean() && !enabled->get<bool>()) {
        return {true, false};
    }
    const auto transport = entry.find("transport");
    return {true, transport != entry.end() && starts_us(*transport, name, executable)};
}

// The value of the first line of `text` that reads "LABEL: value", trimmed.
std::optional<std::string> labelled_value(const std::string& text, std::string_view label) {
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view line = trim_unicode(std::string_view(text).substr(from, end - from));
        if (line.substr(0, label.size()) == label) {
            return std::string(trim_unicode(line.substr(label.size())));
        }
        from = end + 1;
    }
    return std::nullopt;
}

// `claude mcp get NAME`: the entry as text, its "Scope:", "Command:" and "Args:" lines. The
// scope reads "User config (available in all your projects)"; "Local config" and "Project
// config" are entries of one folder.
CliEntry claude_entry(const std::string& out, const std::string& name, const fs::path& executable) {
    const std::string text = decode_utf8_lossy(out);
    const auto scope = labelled_value(text, "Scope:");
    const auto command = labelled_value(text, "Command:");
    const auto args = labelled_value(text, "Args:");
    CliEntry entry;
    entry.user_wide = scope && scope->rfind("User", 0) == 0;
    entry.ours = entry.user_wide && command && args && names_this_program(*command, executable) &&
                 *args == "serve --profile " + name;
    return entry;
}

// Codex and Claude Code differ only in their words and a few arguments.
struct CliClient {
    const char* name;
    CliProgram (*find)();
    std::vector<std::string> get_options;
    std::vector<std::string> add_options;
    CliEntry (*read_entry)(const std::string& out, const std::string& name,
                           const fs::path& executable);
    // Claude Code's `mcp add` refuses a name it has at user scope; Codex's replaces the entry.
    const char* remove_failed; // nullptr: no removal needed
    const char* not_in_path;
    const char* get_failed; // the program started and did not answer
    const char* add_failed;
    const char* already_connected; // between the profile and the server name
    const char* display;
    const char* status_not_found;
    const char* status_no_answer;
};

const CliClient& codex_client() {
    static const CliClient client{"codex",
                                  find_codex_cli,
                                  {"--json"},
                                  {},
                                  codex_entry,
                                  nullptr,
                                  "команда codex не найдена в PATH",
                                  "не удалось запустить codex mcp get",
                                  "не удалось запустить codex mcp add",
                                  "' уже подключён как ",
                                  "Codex",
                                  texts::kCodexNotFound,
                                  texts::kCodexNoAnswer};
    return client;
}

const CliClient& claude_client() {
    static const CliClient client{"claude",
                                  find_claude_cli,
                                  {},
                                  {"--transport", "stdio", "--scope", "user"},
                                  claude_entry,
                                  "не удалось запустить claude mcp remove",
                                  "команда claude не найдена в PATH",
                                  "не удалось запустить claude mcp get",
                                  "не удалось запустить claude mcp add",
                                  "' уже подключён к Claude как ",
                                  "Claude",
                                  texts::kClaudeNotFound,
                                  texts::kClaudeNoAnswer};
    return client;
}

std::vector<std::string> get_arguments(const CliClient& client, const std::string& server) {
    std::vector<std::string> arguments{"mcp", "get", server};
    arguments.insert(arguments.end(), client.get_options.begin(), client.get_options.end());
    return arguments;
}

// What `mcp get` answered of the entry (none for a failed get). Only an entry that starts us
// with the profile counts as registered.
CliEntry entry_of(const CliClient& client, const ProcessOutput& get, const std::string& name) {
    if (get.status != 0) {
        return {};
    }
    try {
        return client.read_entry(get.out, name, current_exe_path());
    } catch (const Error&) {
        return {};
    }
}

// A client program's failure in its own words, bounded and without control characters; its
// exit status when it said nothing else.
Error registration_failed(const ProcessOutput& output) {
    const std::string said(trim_unicode(shorten_outside_text(decode_utf8_lossy(output.err))));
    return Error("не удалось зарегистрировать MCP: " +
                 (said.empty() ? "код завершения " + std::to_string(output.status) : said));
}

// One run of the client's program, in the root folder. A program that started and ran out of
// time fails with `timed_out` over that, and the client counts as not answering until a click;
// one that could not start fails with `start_failed`, and is looked up again next time.
ProcessOutput run_client(const CliClient& client, const CliProgram& cli,
                         const std::vector<std::string>& arguments, const char* start_failed,
                         const char* timed_out) {
    try {
        return run_captured(cli.program, arguments, cli.path, client_directory());
    } catch (const RunTimedOut& cause) {
        keep_no_answer(client.name, RunTimedOut(timed_out, cause));
    } catch (const Error& cause) {
        found_programs().forget(client.name);
        throw Error(start_failed, cause);
    }
}

std::string register_with_cli(const CliClient& client, std::string_view profile) {
    const std::string name = normalize_profile_name(profile).text();
    const std::string server = mcp_server_name(name);
    // A click is the user asking again: a client that ran out of time gets one more try.
    found_programs().forget_failure(client.name);
    const CliProgram cli = client.find();

    // Captured: what the client prints is read here and must not reach our own output.
    const ProcessOutput get = run_client(client, cli, get_arguments(client, server),
                                         client.not_in_path, client.get_failed);
    const CliEntry entry = entry_of(client, get, name);
    if (entry.ours) {
        return "Профиль '" + name + client.already_connected + server;
    }

    const fs::path executable = current_exe_path();
    if (client.remove_failed != nullptr && get.status == 0) {
        // An entry of that name is in effect but does not start us. At user scope it goes and
        // ours replaces it. One kept for a single folder hides whether a user-wide one exists:
        // the removal is tried all the same, and its failure then only means there was none.
        const ProcessOutput removed =
            run_client(client, cli, {"mcp", "remove", server, "-s", "user"}, client.remove_failed,
                       client.remove_failed);
        if (removed.status != 0 && entry.user_wide) {
            throw registration_failed(removed);
        }
    }
    std::vector<std::string> arguments{"mcp", "add"};
    arguments.insert(arguments.end(), client.add_options.begin(), client.add_options.end());
    arguments.insert(arguments.end(),
                     {server, "--", executable.string(), "serve", "--profile", name});
    const ProcessOutput output =
        run_client(client, cli, arguments, client.add_failed, client.add_failed);
    if (output.status != 0) {
        throw registration_failed(output);
    }
    return "Готово: профиль '" + name + "' подключён к " + client.display + " как " + server;
}

void read_cli_status(const CliClient& client, std::string_view profile, bool& connected,
                     std::string& text) {
    connected = false;
    std::string name;
    std::string server;
    try {
        name = normalize_profile_name(profile).text();
        server = mcp_server_name(name);
    } catch (const Error&) {
        text = texts::kAgentBadProfile;
        return;
    }
    ProcessOutput get;
    try {
        const CliProgram cli = client.find();
        get = run_client(client, cli, get_arguments(client, server), client.not_in_path,
                         client.get_failed);
    } catch (const RunTimedOut&) {
        text = client.status_no_answer;
        return;
    } catch (const std::exception&) {
        text = client.status_not_found;
        return;
    }
    connected = entry_of(client, get, name).ours;
    text = connected ? texts::kAgentConnectedAs + server : texts::kAgentNotConnected;
}

struct JsonClient {
    std::string_view id;
    const char* display;
    fs::path (*path)();
    const char* key;
};

// In the order the window lists them.
const JsonClient kJsonClients[] = {
    {"cursor", "Cursor", cursor_config_path, "mcpServers"},
    {"vscode", "VS Code", vscode_config_path, "servers"},
    {"windsurf", "Windsurf", windsurf_config_path, "mcpServers"},
    {"antigravity", "Antigravity", antigravity_config_path, "mcpServers"},
    {"cline", "Cline CLI", cline_config_path, "mcpServers"},
};

} // namespace

std::string mcp_server_name(std::string_view profile) {
    const ProfileName name = normalize_profile_name(profile);
    if (name.text() == "default") {
        return "tarvonel-mcp";
    }
    if (name.text() == "mcp") {
        throw Error("профиль 'mcp' получил бы имя сервера tarvonel-mcp, которое уже принадлежит "
                    "профилю 'default'; выберите другое имя профиля");
    }
    return "tarvonel-" + name.text();
}

void forget_found_programs() {
    found_programs().clear();
}

CliProgram find_codex_cli() {
    return find_cli({"codex", "не удалось запустить codex --version",
                     "не удалось найти Codex через shell",
                     "команда codex не найдена; установите Codex CLI и перезапустите "
                     "приложение"});
}

CliProgram find_claude_cli() {
    return find_cli({"claude", "не удалось запустить claude --version",
                     "не удалось найти Claude Code через shell",
                     "команда claude не найдена; установите Claude Code и перезапустите "
                     "приложение"});
}

fs::path cursor_config_path() {
    return home() / ".cursor" / "mcp.json";
}

fs::path vscode_config_path() {
    return vscode_user_dir() / "mcp.json";
}

fs::path windsurf_config_path() {
    return home() / ".codeium" / "windsurf" / "mcp_config.json";
}

fs::path antigravity_config_path() {
    return home() / ".gemini" / "config" / "mcp_config.json";
}

fs::path cline_config_path() {
    return home() / ".cline" / "data" / "settings" / "cline_mcp_settings.json";
}

std::string write_agent_json_config(std::string_view profile, std::string_view display,
                                    const fs::path& path, std::string_view key) {
    const std::string name = normalize_profile_name(profile).text();
    const std::string server = mcp_server_name(name);
    const fs::path executable = current_exe_path();

    Json root = Json::object();
    struct stat status {};
    // Only a file that is certainly absent starts empty; any other failure to look at it is
    // the reader's to report, so that a file we cannot see is never replaced.
    if (::stat(path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
        std::string text;
        try {
            text = read_text_file(path, kMaxConfigFileBytes);
        } catch (const Error& cause) {
            throw Error("не удалось прочитать конфигурацию " + shown(path), cause);
        }
        try {
            root = parse_json_exact(text);
        } catch (const Error& cause) {
            throw Error("некорректный JSON в " + shown(path), cause);
        }
        if (!root.is_object()) {
            throw Error("корень конфигурации MCP должен быть JSON-объектом");
        }
    }

    const std::string key_text(key);
    auto member = root.find(key_text);
    if (member == root.end()) {
        member = root.emplace(key_text, Json::object()).first;
    } else if (!member->is_object()) {
        throw Error("поле " + key_text + " должно быть JSON-объектом");
    }
    (*member)[server] = Json{{"args", Json::array({"serve", "--profile", name})},
                             {"command", decode_utf8_lossy(executable.string())}};

    const fs::path parent = path.parent_path();
    if (parent.empty()) {
        throw Error("некорректный путь конфигурации MCP");
    }
    if (const std::error_code error = create_directory_tree(parent)) {
        throw Error("не удалось создать " + shown(parent), error.message());
    }
    try {
        replace_file_in_place(path, to_pretty_json(root));
    } catch (const Error& cause) {
        throw Error("не удалось сохранить " + shown(path), cause);
    }
    return "Готово: профиль '" + name + "' подключён к " + std::string(display) + " как " + server;
}

bool agent_config_has_server(std::string_view profile, const fs::path& path, std::string_view key) {
    try {
        const std::string name = normalize_profile_name(profile).text();
        const std::string server = mcp_server_name(name);
        const Json root = parse_json(read_text_file(path, kMaxConfigFileBytes));
        if (!root.is_object()) {
            return false;
        }
        const auto member = root.find(std::string(key));
        if (member == root.end() || !member->is_object()) {
            return false;
        }
        const auto entry = member->find(server);
        return entry != member->end() && !switched_off(*entry) &&
               starts_us(*entry, name, current_exe_path());
    } catch (const Error&) {
        return false;
    }
}

std::string register_in_agent(std::string_view agent_id, std::string_view profile) {
    if (agent_id == "codex") {
        return register_with_cli(codex_client(), profile);
    }
    if (agent_id == "claude") {
        return register_with_cli(claude_client(), profile);
    }
    for (const auto& client : kJsonClients) {
        if (agent_id == client.id) {
            // The name's errors come before the path's.
            mcp_server_name(profile);
            return write_agent_json_config(profile, client.display, client.path(), client.key);
        }
    }
    throw Error("неизвестный MCP-агент: " + std::string(agent_id));
}

AgentStatus read_agent_status(std::string_view profile) {
    AgentStatus result;
    read_cli_status(codex_client(), profile, result.codex_connected, result.codex_status);
    read_cli_status(claude_client(), profile, result.claude_connected, result.claude_status);

    bool* const flags[] = {&result.cursor_connected, &result.vscode_connected,
                           &result.windsurf_connected, &result.antigravity_connected,
                           &result.cline_connected};
    for (std::size_t i = 0; i < std::size(kJsonClients); ++i) {
        try {
            *flags[i] =
                agent_config_has_server(profile, kJsonClients[i].path(), kJsonClients[i].key);
        } catch (const std::exception&) {
            *flags[i] = false;
        }
    }
    return result;
}

void create_profiles_registered_in_codex() {
    try {
        const CliClient& client = codex_client();
        const ProcessOutput output =
            run_client(client, client.find(), {"mcp", "list", "--json"}, client.not_in_path,
                       "не удалось запустить codex mcp list");
        // The exit status is not looked at: what counts is a server list on standard output.
        const Json servers = parse_json(decode_utf8_lossy(output.out));
        if (!servers.is_array()) {
            return;
        }
        for (const auto& server : servers) {
            if (!server.is_object()) {
                continue;
            }
            const auto transport = server.find("transport");
            if (transport == server.end() || !transport->is_object()) {
                continue;
            }
            // Only an entry of the form this program registers names a profile of ours;
            // another server's "--profile" is its own business. The command may be a moved
            // copy of this program, so it is not looked at.
            const auto args = transport->find("args");
            if (args == transport->end() || !args->is_array() || args->size() != 3 ||
                (*args)[0] != "serve" || (*args)[1] != "--profile" || !(*args)[2].is_string()) {
                continue;
            }
            try {
                ensure_profile_dir((*args)[2].get_ref<const std::string&>());
            } catch (const Error&) {
                // Not a profile name of ours, or its directory cannot be made.
            }
        }
    } catch (const std::exception&) {
        // No Codex, no list, or no JSON: nothing to discover.
    }
}

} // namespace tarvonel
