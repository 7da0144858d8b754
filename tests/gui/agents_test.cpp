/*
 * Tests the agent-registration layer of the GUI. It registers a profile's MCP server with two
 * command-line clients (`codex`, `claude`) and with JSON-config clients, and reads back whether
 * each client is connected. For the command-line clients, AgentsTest writes shell-script fakes
 * into a temporary bin directory. Each fake records its arguments and working directory and keeps
 * registrations as files in a state directory. The fixture then decides whether the fakes are
 * reachable on PATH, only through the login shell's start-up file, or nowhere. Tests call
 * register_in_agent and read_agent_status and compare the messages, status texts and recorded
 * runs; the JSON tests check the edited files byte for byte.
 */
#include "core/error.hpp"
#include "core/json.hpp"
#include "fake_programs.hpp"
#include "gui/agents.hpp"
#include "gui/process.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvonel {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_file;
using testing::recorded_runs;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;
using testing::write_file;
using Runs = std::vector<std::string>;

// What a fake `codex` or `claude` does besides recording its arguments (and its working
// directory): shell lines for each of its sub-commands. Registration state lives in a
// directory, one file per server name, holding what `mcp get` prints for it: Codex's JSON or
// Claude Code's text. The fake `claude` keeps Claude Code's three scopes: user-wide entries
// there, entries kept for one project in a directory per project, and a project's shared
// entries in its own ".fake-project" (both hide the user-wide one there). The project is the
// git work tree around the working directory, else the working directory itself.
struct FakeCli {
    // The shell line run for `--version`. "exit 1" makes the check fail, so the lookup goes on to
    // the login shell, and "exec sleep 600" makes the check hang.
    std::string version = "echo '1.0.0'";
    // Spliced in front of the `mcp get` arm's own work. An `exit` here ends the fake before any
    // state is read, and the empty default adds nothing.
    std::string before_get;
    // Runs before `mcp add` parses its arguments. An early `exit` leaves no state file, so the
    // registration never takes effect.
    std::string before_add;
    // Runs before `mcp remove` checks and deletes the state file.
    std::string before_remove;
    // Body of the `mcp list` arm. When empty, install puts ":" in its place so the case arm stays
    // valid sh.
    std::string list;
    // Passed to write_script as the fake's interpreter. One test sets "/usr/bin/env fakenode" so
    // the fake only runs where the login shell's PATH is in effect.
    std::string interpreter = "/bin/sh";
};

// Each test gets its own temporary home, bin directory and empty directory. SetUp and TearDown
// clear the program lookups, so lookup counts never carry over from an earlier test.
class AgentsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fake that exits or closes its streams early would otherwise kill the test process with
        // SIGPIPE when the code writes to it. With the signal ignored, the write just fails with
        // an error.
        old_sigpipe_ = std::signal(SIGPIPE, SIG_IGN);
        // Starts the test with no program lookup left over from a previous test.
        forget_found_programs();
    }
    void TearDown() override {
        // Restores whatever SIGPIPE disposition the process had before SetUp.
        std::signal(SIGPIPE, old_sigpipe_);
        // Some tests shorten the run limit to 1 s or 500 ms, so it is put back to kRunTimeLimit
        // for the next test.
        set_run_time_limit_for_tests(kRunTimeLimit);
        // Leaves no found program behind for the next test.
        forget_found_programs();
    }

    // One file per server name in "<name>.state". The fake's `mcp get` prints this file as it
    // stands, so writing it plants a registration without running `mcp add`.
    fs::path state(const std::string& name, const std::string& server) const {
        return bin_.path() / (name + ".state") / server;
    }
    // Claude Code's entry of `server` kept for the folder `dir` alone.
    fs::path local_state(const fs::path& dir, const std::string& server) const {
        // The folder's path becomes one directory name, the same way the fake builds it with `tr /
        // _`. For example, "/tmp/u" gives "_tmp_u" and "/" gives "_".
        std::string key = dir.string();
        std::replace(key.begin(), key.end(), '/', '_');
        // Under "claude.local" in the bin directory. The fake searches this scope first, so an
        // entry here hides the user-wide one.
        return bin_.path() / "claude.local" / key / server;
    }
    static fs::path project_state(const fs::path& dir, const std::string& server) {
        // The fake searches this scope second, between the per-folder entry and the user-wide
        // state directory.
        return dir / ".fake-project" / server;
    }

    // Installs a fake client program in the fake bin directory, with nothing registered, and
    // forgets the programs found so far, as a restart of the window would.
    void install(const std::string& name, const FakeCli& fake = {}) {
        // The script is about to be replaced, so a path or answer found earlier must not be
        // reused.
        forget_found_programs();
        const fs::path state_dir = bin_.path() / (name + ".state");
        // Removing and recreating the state directory is what "nothing registered" means here. Any
        // planted entry from a previous case is gone.
        fs::remove_all(state_dir);
        fs::create_directories(state_dir);
        // Single-quoted with a trailing slash, so a quoted "$3" or "$server" can be appended
        // directly. For example, '/b/codex.state/'"$3" is one shell word.
        const std::string state = "'" + state_dir.string() + "/'";
        const bool codex = name == "codex";
        // The first line of the script records the arguments in the log that recorded_runs reads.
        // Every test's comparison of runs depends on it.
        std::string script = testing::record_arguments_line(log(name));
        // Appends one line per run, in the same order as the argument log. The scope test pairs
        // the two logs by index.
        script += "pwd >> '" + cwd_log(name).string() + "'\n";
        // The entries in effect here, the nearest scope first.
        // Like the real one, the fake `claude` takes the git work tree around its working
        // directory as the project, or the directory itself outside any.
        script += codex ? "places=" + state + "\n"
                        : "project=$(git rev-parse --show-toplevel 2>/dev/null || pwd)\n"
                          "places=\"" +
                              (bin_.path() / "claude.local").string() +
                              "/$(printf %s \"$project\" | tr / _)/ $project/.fake-project/ " +
                              state_dir.string() + "/\"\n";
        // The arm is chosen on the first two arguments joined by a blank. For "--version" alone,
        // $2 is empty, giving "--version ", which the '--version '* pattern matches.
        script += "case \"$1 $2\" in\n";
        script += "'--version '*) " + fake.version + " ;;\n";
        script += "'mcp get') " + fake.before_get + "\n";
        // The places are searched nearest scope first. For the codex fake, $places holds only the
        // state directory.
        script += "  for place in $places; do\n";
        // A scope without a file of that name is skipped, so a later scope can answer.
        script += "    [ -e \"$place$3\" ] || continue\n";
        // A last line without a newline is not printed, because sh's read fails on it. Planted
        // entries therefore end with "\n".
        script += "    while IFS= read -r line; do printf '%s\\n' \"$line\"; done < \"$place$3\"\n";
        // The first scope that has the name wins, and the ones after it are never read.
        script += "    exit 0\n";
        script += "  done\n";
        // Exits 1 with the message on standard error when no scope has the name. The code under
        // test reads this as "not registered".
        script += "  echo \"No MCP server named $3\" >&2; exit 1 ;;\n";
        script += "'mcp remove') " + fake.before_remove + "\n";
        if (codex) {
            // The codex remove fails with status 1 when nothing of that name is stored, and
            // deletes the file otherwise.
            script += "  [ -e " + state + "\"$3\" ] || exit 1; rm " + state + "\"$3\" ;;\n";
        } else {
            // Only "-s user" is ever asked for; the other scopes are the user's own.
            script += "  [ \"$4 $5\" = '-s user' ] || exit 2\n";
            // A user-scope remove of a name with no user-wide file fails with status 1, even when
            // a per-folder entry of that name exists.
            script += "  [ -e " + state +
                      "\"$3\" ] || { echo \"No MCP server named \\\"$3\\\" in "
                      "user scope\" >&2; exit 1; }\n";
            script += "  rm " + state + "\"$3\" ;;\n";
        }
        // Every argument is scanned, including "mcp", "add" and options such as "--scope user".
        script += "'mcp add') " + fake.before_add + "\n";
        // The server name is the last argument before "--", the command the first after it.
        script += "  server=; command=; seen=; list=; text=\n";
        script += "  for a in \"$@\"; do\n";
        script += "    if [ -n \"$seen\" ]; then\n";
        // The first argument after "--" becomes the command, and the rest are appended. For "x --
        // /e serve --profile w", command is /e, list is "serve","--profile","w" and text is "serve
        // --profile w".
        script += "      if [ -z \"$command\" ]; then command=$a; else "
                  "list=\"$list${list:+,}\\\"$a\\\"\"; "
                  "text=\"$text${text:+ }$a\"; fi\n";
        // Each argument before "--" overwrites `server`, so the last one, the server name, is what
        // remains.
        script += "    elif [ \"$a\" = -- ]; then seen=1; else server=$a; fi\n";
        script += "  done\n";
        if (codex) {
            // Writes the JSON form that `mcp get --json` later prints: name, enabled, and a stdio
            // transport with command and args.
            script +=
                "  printf '{\"name\":\"%s\",\"enabled\":true,\"transport\":{\"type\":\"stdio\","
                "\"command\":\"%s\",\"args\":[%s]}}\\n' \"$server\" \"$command\" \"$list\" > " +
                state + "\"$server\" ;;\n";
        } else {
            // Claude Code's add refuses a name it has at that scope.
            script += "  [ -e " + state +
                      "\"$server\" ] && { echo \"MCP server $server already "
                      "exists in user config\" >&2; exit 1; }\n";
            // The first line of the entry is the server name followed by a colon.
            script += "  printf '%s:\\n' \"$server\" > " + state + "\"$server\"\n";
            // The rest comes from claude_entry_text, which reads $command, $text and the $server
            // set in this arm.
            script += "  printf '%s\\n' \"$(claude_entry_text \"$command\" \"$text\")\" >> " +
                      state + "\"$server\" ;;\n";
        }
        // An empty list body becomes ":", which succeeds and prints nothing.
        script += "'mcp list') " + (fake.list.empty() ? std::string(":") : fake.list) + "\n  ;;\n";
        // Any other sub-command exits 2.
        script += "*) exit 2 ;;\nesac\n";
        if (!codex) {
            // The function is put in front of the whole script because sh must have it defined
            // before the case arm calls it. It prints the scope, type, command and args lines that
            // the claude fake's `mcp get` shows.
            script = "claude_entry_text() {\n  printf '  Scope: User config (available in all your "
                     "projects)\\n  Type: stdio\\n  Command: %s\\n  Args: %s\\n  "
                     "Environment:\\n\\nTo remove this server, run: claude mcp remove %s -s user' "
                     "\"$1\" \"$2\" \"$server\"\n}\n" +
                     script;
        }
        // Installs the script as an executable named after the client in the bin directory.
        testing::write_script(bin_.path() / name, script, fake.interpreter);
    }
    // The working-directory log, one `pwd` line per run.
    fs::path cwd_log(const std::string& name) const { return bin_.path() / (name + ".cwd"); }
    // The argument log, one line per run.
    fs::path log(const std::string& name) const { return bin_.path() / (name + ".log"); }

    // The fake programs on our own search path.
    void put_bin_on_path() {
        // The lookup cached under the old PATH must not stand.
        forget_found_programs();
        // emplace on an engaged optional destroys the earlier override first. The tests
        // nevertheless call path_.reset() before switching.
        path_.emplace("PATH", testing::path_with(bin_.path()));
    }

    // Our search path without them; the login shell's start-up file (sh's or zsh's) adds them
    // (and `extra` after them).
    void put_bin_on_login_path(const std::string& extra = "") {
        forget_found_programs();
        // An empty directory as PATH, so a lookup on PATH finds nothing.
        path_.emplace("PATH", empty_.path().string());
        // The fakes become reachable only through the start-up file written here.
        login_profile(extra);
    }
    void login_profile(const std::string& extra = "", const std::string& more_lines = "") {
        // Any extra lines come first, then bin_ and `extra` are put before the inherited PATH.
        // With extra "/h", this gives PATH='<bin>:/h':"$PATH".
        const std::string profile = more_lines + "PATH='" + bin_.path().string() +
                                    (extra.empty() ? "" : ":" + extra) +
                                    "':\"$PATH\"\nexport PATH\n";
        // Written both as .profile and as .zprofile, so a login sh or zsh started from this home
        // sees the same PATH.
        write_file(home_.path() / ".profile", profile);
        write_file(home_.path() / ".zprofile", profile);
    }

    // Neither our search path nor the login shell's has them.
    void hide_bin() {
        forget_found_programs();
        // No start-up file is written. The fixture's home is new for each test, so unless a test
        // writes one, the login shell adds nothing.
        path_.emplace("PATH", empty_.path().string());
    }

    // The path that registrations must name as their command. Tests compare entries against its
    // string.
    fs::path exe() const { return current_exe_path(); }

    TempHome home_;
    TempDir bin_;
    TempDir empty_;
    // Unsets ZDOTDIR for the test, so zsh reads its start-up file from HOME.
    ScopedEnv zdotdir_{"ZDOTDIR", std::nullopt};
    // Optional, so tests can end the current PATH override (reset) before making another.
    std::optional<ScopedEnv> path_;

  private:
    // Holds the SIGPIPE handler that was in effect before SetUp, for TearDown to put back.
    void (*old_sigpipe_)(int) = SIG_DFL;
};

// Checks the expected mapping. "default" maps to "tarvonel-mcp" whatever its case or surrounding
// blanks, and any other valid name to "tarvonel-" plus its lowercase form, so "-reverse" gives a
// double dash.
TEST_F(AgentsTest, ServerNames) {
    EXPECT_EQ(mcp_server_name("default"), "tarvonel-mcp");
    EXPECT_EQ(mcp_server_name(" DEFAULT "), "tarvonel-mcp");
    EXPECT_EQ(mcp_server_name("Work"), "tarvonel-work");
    EXPECT_EQ(mcp_server_name("-reverse"), "tarvonel--reverse");
    // A blank inside the name is refused with the profile-name rule as the whole error chain.
    EXPECT_EQ(chain_text(error_of([] { mcp_server_name("bad name"); })),
              "имя профиля: 1–40 символов, только латинские буквы, цифры, '-' и '_'");
    // "mcp" would take default's name and overwrite default's entry in every client.
    for (const char* clash : {"mcp", " MCP "}) {
        const std::string text = chain_text(error_of([&] { mcp_server_name(clash); }));
        EXPECT_NE(text.find("'mcp'"), std::string::npos) << text;
        EXPECT_NE(text.find("tarvonel-mcp"), std::string::npos) << text;
        EXPECT_NE(text.find("'default'"), std::string::npos) << text;
    }
}

// current_exe_path must give the resolved path of the running binary.
TEST_F(AgentsTest, ExecutablePathIsTheResolvedRunningProgram) {
    const fs::path path = current_exe_path();
    EXPECT_TRUE(path.is_absolute());
    // Must equal its own canonical form, so no "..", no "." and no link in any component.
    EXPECT_EQ(path, fs::canonical(path));
    // Must be the same file as the kernel's link to the running executable.
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

// The working directory of the test process for one scope.
class WorkingDirectory {
  public:
    // The old directory is saved before changing, so the destructor can go back even if the tests
    // fail.
    explicit WorkingDirectory(const fs::path& dir) : old_(fs::current_path()) {
        fs::current_path(dir);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    // Throws if the old directory has gone away in the meantime, as std::filesystem::current_path
    // does.
    ~WorkingDirectory() { fs::current_path(old_); }

  private:
    fs::path old_;
};

TEST_F(AgentsTest, FindingTheProgramsDirectlyAndThroughTheLoginShell) {
    // Whether the fake is on the test's own PATH, only on the PATH the login shell's start-up file
    // sets, or on neither.
    enum Where { kOnPath, kInLoginShell, kNowhere };
    struct Case {
        const char* title;
        std::string version; // what `--version` does
        Where where;
        std::string profile; // more lines of the login shell's start-up file
        // True only when a lookup on PATH should succeed and return the bare name with no PATH of
        // its own.
        bool found_by_name;
    };
    // The failing `--version` case must not be found by name even though the fake is on PATH. The
    // shell-function case must not count a function as a program.
    const std::vector<Case> cases = {
        {"answers --version on PATH", "exit 0", kOnPath, "", true},
        {"only in the login shell's PATH", "exit 0", kInLoginShell, "", false},
        {"login shell prints banners", "exit 0", kInLoginShell,
         "echo 'Welcome to the build box'\necho '/etc/motd: updated today'\necho\n", false},
        {"--version fails and the shell does not know it", "exit 1", kOnPath, "", false},
        {"nowhere", "exit 0", kNowhere, "", false},
        {"the login shell has only a function of that name", "exit 0", kNowhere,
         "codex() { :; }\nclaude() { :; }\n", false},
    };
    // Started from a project folder: the login shell's start-up files must not run there.
    TempDir project;
    // The test runs from a project folder. Each start-up file records `pwd`, and the final check
    // expects "/", so the login shell must have started somewhere else.
    const WorkingDirectory in_project(project.path());
    for (const auto& c : cases) {
        // A copy for each iteration, so the name can be concatenated and compared as a
        // std::string.
        for (const std::string name : {"codex", "claude"}) {
            SCOPED_TRACE(std::string(c.title) + " / " + name);
            // Each case starts with no cached lookup, otherwise the first case's result would
            // answer all the others.
            forget_found_programs();
            // A fresh home and bin for each pass, so one case's start-up file and fake never reach
            // the next.
            TempHome home;
            TempDir bin;
            const fs::path program = bin.path() / name;
            // A minimal fake that only reacts to --version, with the case's exit status or
            // behaviour.
            testing::write_script(program, "case \"$1\" in --version) " + c.version + " ;; esac\n");
            const fs::path shell_folders = home.path() / "shell-folders.log";
            // Every login-shell start appends its working directory to a log. Counting the lines
            // counts the shell starts.
            std::string profile = "pwd >> '" + shell_folders.string() + "'\n" + c.profile;
            if (c.where == kInLoginShell) {
                profile += "PATH='" + bin.path().string() + "':\"$PATH\"\nexport PATH\n";
            }
            write_file(home.path() / ".profile", profile);
            write_file(home.path() / ".zprofile", profile);
            // Only a kOnPath case puts the bin directory on PATH. The others get the empty
            // directory.
            ScopedEnv path("PATH", c.where == kOnPath ? testing::path_with(bin.path())
                                                      : empty_.path().string());
            // Both finders have the same signature, so one pointer covers both clients.
            auto find = name == "codex" ? find_codex_cli : find_claude_cli;
            if (c.found_by_name) {
                const CliProgram found = find();
                EXPECT_EQ(found.program, name);
                // When found by name, no PATH of its own is given, because the test's PATH already
                // reaches the program.
                EXPECT_EQ(found.path, std::nullopt); // ours serves
            } else if (c.where == kInLoginShell) {
                const CliProgram found = find();
                // Found through the login shell, the program is returned as the absolute path the
                // shell resolved.
                EXPECT_EQ(found.program, program.string());
                // The login shell's own PATH, taken from the same run.
                ASSERT_TRUE(found.path);
                // rfind with position 0 is a prefix test: the returned PATH must start with the
                // bin directory that the start-up file put first.
                EXPECT_EQ(found.path->rfind(bin.path().string() + ":", 0), 0u) << *found.path;
            } else {
                // Not found anywhere (or only as a shell function), the lookup throws a message
                // naming the command and asking for an install and a restart.
                EXPECT_EQ(chain_text(error_of(find)),
                          name == "codex" ? "команда codex не найдена; установите Codex CLI и "
                                            "перезапустите приложение"
                                          : "команда claude не найдена; установите Claude Code "
                                            "и перезапустите приложение");
            }
            // Exactly one login shell runs, in "/", whenever the direct lookup did not succeed,
            // including when the fake is on PATH but its `--version` fails. None runs when the
            // program is found by name.
            EXPECT_EQ(recorded_runs(shell_folders), c.found_by_name ? Runs{} : Runs{"/"});
        }
    }
}

// How the two command-line clients differ: the suffix of `mcp get`, the options of `mcp add`, and
// the words used in their messages.
struct CliCase {
    const char* id;
    std::string get_suffix;  // after "mcp get SERVER"
    std::string add_options; // between "mcp add" and the server name
    std::string display;
    std::string already;
};
// The codex entry is read with "--json". The claude entry is added with user scope and has no get
// suffix.
const std::vector<CliCase> kCliCases = {
    {"codex", " --json", "", "Codex", "' уже подключён как "},
    {"claude", "", " --transport stdio --scope user", "Claude", "' уже подключён к Claude как "},
};

TEST_F(AgentsTest, RegistersThroughTheProgramOnceAndThenReportsItConnected) {
    for (const auto& c : kCliCases) {
        for (const bool through_shell : {false, true}) {
            SCOPED_TRACE(std::string(c.id) + (through_shell ? " via login shell" : " on PATH"));
            // Reinstalling wipes any registration, so each pass starts unregistered.
            install(c.id);
            // install leaves the argument log in place, so the log from the previous pass is
            // removed here.
            fs::remove(log(c.id));
            path_.reset();
            // Either PATH reaches the fake, or only the login shell's start-up file does.
            through_shell ? put_bin_on_login_path() : put_bin_on_path();
            const std::string server = through_shell ? "tarvonel-work" : "tarvonel-mcp";
            // The login-shell pass uses " Work", expected to be trimmed and lowercased to "work"
            // and registered as tarvonel-work.
            const std::string profile = through_shell ? " Work" : "default";
            const std::string name = through_shell ? "work" : "default";

            EXPECT_EQ(register_in_agent(c.id, profile),
                      "Готово: профиль '" + name + "' подключён к " + c.display + " как " + server);
            Runs expected;
            // A `--version` run is expected only on PATH. Through the login shell, the shell's
            // answer replaces the version check.
            if (!through_shell) {
                expected.push_back("--version");
            }
            expected.push_back("mcp get " + server + c.get_suffix);
            // The add must start this executable with "serve --profile <name>" after "--".
            expected.push_back("mcp add" + c.add_options + " " + server + " -- " + exe().string() +
                               " serve --profile " + name);
            EXPECT_EQ(recorded_runs(log(c.id)), expected);

            // The second time the program says it knows the server: nothing is added, and the
            // program found the first time is not looked up again.
            fs::remove(log(c.id));
            // The second click runs only `mcp get`: no `--version`, because the earlier lookup is
            // kept, and no add, because the entry is already ours.
            EXPECT_EQ(register_in_agent(c.id, profile), "Профиль '" + name + c.already + server);
            EXPECT_EQ(recorded_runs(log(c.id)), Runs{"mcp get " + server + c.get_suffix});

            // After the clicks, the status row for this client must report the server as
            // connected.
            const AgentStatus status = read_agent_status(profile);
            const bool connected =
                c.id == std::string("codex") ? status.codex_connected : status.claude_connected;
            const std::string text =
                c.id == std::string("codex") ? status.codex_status : status.claude_status;
            EXPECT_TRUE(connected);
            EXPECT_EQ(text, "Подключён как " + server);
        }
    }
}

TEST_F(AgentsTest, FailingAddReportsTheProgramsStandardError) {
    struct Case {
        std::string before_add;
        std::string reason; // after "не удалось зарегистрировать MCP: "
    };
    // Each row gives what the fake's add does before its work, and the reason the error must end
    // with. Exit 143 is the shell's status for a death by SIGTERM, 128 plus 15.
    const std::vector<Case> cases = {
        {"printf '  конфигурация занята\\n\\n' >&2; exit 3", "конфигурация занята"},
        // Nothing said: the exit status stands in for it.
        {"exit 3", "код завершения 3"},
        {"printf ' \\n' >&2; exit 5", "код завершения 5"},
        {"kill -TERM $$", "код завершения 143"},
        // A flood of standard error is cut.
        {"head -c 5000 /dev/zero | tr '\\000' e >&2; exit 1", std::string(2000, 'e') + "…"},
        // Control characters never reach the window: a stream of zeros says nothing, and a
        // coloured, ringing refusal keeps only its words.
        {"head -c 3000000 /dev/zero >&2; exit 4", "код завершения 4"},
        {"printf '\\033[31mError:\\033[0m \\007занято\\r\\000\\177\\n' >&2; exit 1",
         "Error: занято"},
    };
    for (const auto& c : kCliCases) {
        for (const auto& row : cases) {
            SCOPED_TRACE(std::string(c.id) + ": " + row.before_add);
            FakeCli fake;
            fake.before_add = row.before_add;
            // The fake exits before writing its state file, so nothing gets registered.
            install(c.id, fake);
            path_.reset();
            put_bin_on_path();
            EXPECT_EQ(chain_text(error_of([&] { register_in_agent(c.id, "work"); })),
                      "не удалось зарегистрировать MCP: " + row.reason);
            // A failed add must leave the status row at "not yet connected".
            const AgentStatus status = read_agent_status("work");
            EXPECT_FALSE(c.id == std::string("codex") ? status.codex_connected
                                                      : status.claude_connected);
            EXPECT_EQ(c.id == std::string("codex") ? status.codex_status : status.claude_status,
                      "Пока не подключён");
        }
    }
}

// What `mcp get` prints for an entry of the server name, and whether it is this program's.
struct EntryCase {
    const char* title;
    std::string printed;
    bool ours;
};

TEST_F(AgentsTest, OnlyAnEntryThatStartsThisProgramWithTheProfileCountsAsRegistered) {
    const std::string exe_text = exe().string();
    // Another path to the same file counts as this executable.
    const fs::path link = bin_.path() / "tarvonel-link";
    fs::create_symlink(exe(), link);
    // `extra` goes before "transport", so a case can add, omit or negate the "enabled" member.
    const auto codex_entry = [](const std::string& command, const std::string& args,
                                const std::string& extra) {
        return "{\"name\":\"tarvonel-work\"," + extra +
               "\"transport\":{\"type\":\"stdio\",\"command\":\"" + command +
               "\",\"args\":" + args + ",\"env\":null},\"startup_timeout_sec\":null}";
    };
    const std::string our_args = R"(["serve","--profile","work"])";
    // Only an exact match counts: the same executable, exactly "serve --profile work", and not
    // disabled. A missing "enabled" member still counts, while non-JSON text and a missing
    // transport do not.
    const std::vector<EntryCase> codex_cases = {
        {"ours", codex_entry(exe_text, our_args, "\"enabled\":true,"), true},
        {"ours, no enabled member", codex_entry(exe_text, our_args, ""), true},
        {"ours through a link", codex_entry(link.string(), our_args, "\"enabled\":true,"), true},
        {"another executable", codex_entry("/usr/bin/other-mcp", our_args, "\"enabled\":true,"),
         false},
        {"another profile",
         codex_entry(exe_text, R"(["serve","--profile","ops"])", "\"enabled\":true,"), false},
        {"more arguments",
         codex_entry(exe_text, R"(["serve","--profile","work","-v"])", "\"enabled\":true,"), false},
        {"disabled", codex_entry(exe_text, our_args, "\"enabled\":false,"), false},
        {"not JSON", "tarvonel-work: " + exe_text + " serve --profile work", false},
        {"no transport", "{\"name\":\"tarvonel-work\",\"enabled\":true}", false},
    };
    // The claude fake's text form, with the scope, status, type, command, args and environment
    // lines.
    const auto claude_entry = [](const std::string& command, const std::string& args) {
        return "tarvonel-work:\n  Scope: User config (available in all your projects)\n  Status: "
               "✓ Connected\n  Type: stdio\n  Command: " +
               command + "\n  Args: " + args + "\n  Environment:\n";
    };
    // An entry without a Command line, here an http one, never counts.
    const std::vector<EntryCase> claude_cases = {
        {"ours", claude_entry(exe_text, "serve --profile work"), true},
        {"ours through a link", claude_entry(link.string(), "serve --profile work"), true},
        {"another executable", claude_entry("/usr/bin/other-mcp", "serve --profile work"), false},
        {"another profile", claude_entry(exe_text, "serve --profile ops"), false},
        {"no Command line", "tarvonel-work:\n  Type: http\n  URL: https://mcp.example\n", false},
    };
    for (const auto& c : kCliCases) {
        const bool codex = c.id == std::string("codex");
        for (const auto& entry : codex ? codex_cases : claude_cases) {
            SCOPED_TRACE(std::string(c.id) + ": " + entry.title);
            // A fresh install for each entry, so the state file planted below is the only
            // registration.
            install(c.id);
            path_.reset();
            put_bin_on_path();
            // The trailing newline matters: the fake's read loop drops a last line that lacks one.
            write_file(state(c.id, "tarvonel-work"), entry.printed + "\n");

            // read_agent_status runs the lookup and `mcp get`. The click below then needs no
            // `--version`.
            AgentStatus status = read_agent_status("work");
            EXPECT_EQ(codex ? status.codex_connected : status.claude_connected, entry.ours);
            EXPECT_EQ(codex ? status.codex_status : status.claude_status,
                      entry.ours ? "Подключён как tarvonel-work" : "Пока не подключён");

            // The status refresh found the program; the click does not look for it again.
            fs::remove(log(c.id));
            const std::string message = register_in_agent(c.id, "work");
            // The click always starts with `mcp get`. A foreign entry then leads to an add, and
            // for the claude fake a remove comes first.
            Runs expected = {"mcp get tarvonel-work" + c.get_suffix};
            if (entry.ours) {
                EXPECT_EQ(message, "Профиль 'work" + c.already + "tarvonel-work");
            } else {
                EXPECT_EQ(message,
                          "Готово: профиль 'work' подключён к " + c.display + " как tarvonel-work");
                if (!codex) {
                    // Claude Code's add refuses a name it has: the foreign entry goes first.
                    expected.push_back("mcp remove tarvonel-work -s user");
                }
                expected.push_back("mcp add" + c.add_options + " tarvonel-work -- " + exe_text +
                                   " serve --profile work");
            }
            // The recorded runs must match the expected sequence exactly, with no `--version`
            // among them.
            EXPECT_EQ(recorded_runs(log(c.id)), expected);
            status = read_agent_status("work");
            // After the click, whatever entry was there, the status reads connected.
            EXPECT_TRUE(codex ? status.codex_connected : status.claude_connected);
        }
    }
}

TEST_F(AgentsTest, ClaudeCodeCountsOnlyItsUserWideEntryAndTouchesNoOther) {
    const std::string exe_text = exe().string();
    // Builds a claude-style entry with an explicit scope line, used both for the user-wide state
    // file and for per-folder files.
    const auto entry = [](const std::string& scope, const std::string& command,
                          const std::string& args) {
        return "tarvonel-work:\n  Scope: " + scope + "\n  Type: stdio\n  Command: " + command +
               "\n  Args: " + args + "\n";
    };
    const std::string user = "User config (available in all your projects)";
    const std::string local = "Local config (private to you in this project)";
    const std::string project = "Project config (shared via .mcp.json)";
    const std::string ours = "serve --profile work";
    // The user's folder (where the window was started), the folder our runs happen in, and
    // the home folder kept in git (its work tree is the project of every folder inside it,
    // our data directory included).
    enum Place { kUserFolderLocal, kUserFolderProject, kOurFolderLocal, kHomeLocal, kHomeProject };
    struct Case {
        const char* title;
        std::optional<std::string> user_entry;
        std::vector<std::pair<Place, std::string>> others;
        bool connected;
        // The exact runs of the click, which never includes `--version` because the status refresh
        // has just found the program.
        Runs runs; // of the click, after the status refresh found the program
        // Connected after the click. This is false where a per-folder entry in "/" still hides the
        // new user-wide one.
        bool connected_after;
    };
    const std::string get = "mcp get tarvonel-work";
    const std::string remove = "mcp remove tarvonel-work -s user";
    const std::string add = "mcp add --transport stdio --scope user tarvonel-work -- " + exe_text +
                            " serve --profile work";
    // Cases with a per-folder entry in "/" expect a remove aimed at the user scope even when no
    // user-wide file exists, where the fake's remove fails. The click must still report success.
    const std::vector<Case> cases = {
        {"the user's folder keeps an entry of that name with other arguments",
         std::nullopt,
         {{kUserFolderLocal, entry(local, "/usr/bin/other-mcp", "serve --profile x")}},
         false,
         {get, add},
         true},
        {"our user-wide entry beside an old one of the user's folder",
         entry(user, exe_text, ours),
         {{kUserFolderLocal, entry(local, "/old/tarvonel-mcp", ours)}},
         true,
         {get},
         true},
        {"an entry of ours kept for the user's folder only",
         std::nullopt,
         {{kUserFolderLocal, entry(local, exe_text, ours)}},
         false,
         {get, add},
         true},
        {"a project's entry in the user's folder",
         std::nullopt,
         {{kUserFolderProject, entry(project, "/usr/bin/other-mcp", "serve")}},
         false,
         {get, add},
         true},
        {"another program's user-wide entry",
         entry(user, "/usr/bin/other-mcp", ours),
         {},
         false,
         {get, remove, add},
         true},
        // Only ever made by hand: a folder entry where our runs happen hides the user-wide one.
        {"a folder entry in our own folder over our user-wide one",
         entry(user, exe_text, ours),
         {{kOurFolderLocal, entry(local, "/usr/bin/other-mcp", ours)}},
         false,
         {get, remove, add},
         false},
        {"a folder entry in our own folder and no user-wide one",
         std::nullopt,
         {{kOurFolderLocal, entry(local, "/usr/bin/other-mcp", ours)}},
         false,
         {get, remove, add},
         false},
        // Only the user-wide entry is ours, however well another one starts us.
        {"an entry of ours kept for our own folder and no user-wide one",
         std::nullopt,
         {{kOurFolderLocal, entry(local, exe_text, ours)}},
         false,
         {get, remove, add},
         false},
        {"the home in git, with another program's entry kept for it",
         std::nullopt,
         {{kHomeLocal, entry(local, "/bin/echo", "x")}},
         false,
         {get, add},
         true},
        {"the home in git, with our user-wide entry and an old one of ours kept for it",
         entry(user, exe_text, ours),
         {{kHomeLocal, entry(local, "/old/tarvonel-mcp", ours)}},
         true,
         {get},
         true},
        {"the home in git, with a project entry at its root",
         std::nullopt,
         {{kHomeProject, entry(project, "/usr/bin/other-mcp", "serve")}},
         false,
         {get, add},
         true},
    };
    // The test process works in the user's folder. The runs must not take it as the fake's
    // project.
    TempDir user_folder;
    const WorkingDirectory in_user_folder(user_folder.path());
    // Every run of the fake is expected in "/". The fake's project there is "/" itself, so its
    // per-folder entries are keyed "_".
    const fs::path our_folder = "/";
    const fs::path home = fs::canonical(home_.path());
    // Our data directory is there inside the home, as after the window's first start.
    fs::create_directories(app_data_dir());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        install("claude");
        put_bin_on_path();
        // Clears every scope and any git repository, so each case sees only the entries it plants.
        fs::remove_all(bin_.path() / "claude.local");
        fs::remove_all(user_folder.path() / ".fake-project");
        fs::remove_all(home / ".fake-project");
        fs::remove_all(home / ".git");
        // The working-directory log is cleared too. This test reads it at the end of each case.
        fs::remove(cwd_log("claude"));
        if (c.user_entry) {
            write_file(state("claude", "tarvonel-work"), *c.user_entry);
        }
        // Every planted non-user-wide file and its text, to check afterwards that the click left
        // them untouched.
        std::vector<std::pair<fs::path, std::string>> kept;
        for (const auto& [place, text] : c.others) {
            fs::path file;
            switch (place) {
            case kUserFolderLocal:
                file = local_state(user_folder.path(), "tarvonel-work");
                break;
            case kUserFolderProject:
                file = project_state(user_folder.path(), "tarvonel-work");
                break;
            case kOurFolderLocal:
                file = local_state(our_folder, "tarvonel-work");
                break;
            case kHomeLocal:
                file = local_state(home, "tarvonel-work");
                break;
            case kHomeProject:
                file = project_state(home, "tarvonel-work");
                break;
            }
            if (place == kHomeLocal || place == kHomeProject) {
                // Only the home cases turn the home into a git work tree. Since runs happen in
                // "/", outside the home, the fake never takes the home as its project.
                ASSERT_EQ(std::system(("git init -q '" + home.string() + "'").c_str()), 0);
            }
            write_file(file, text);
            kept.emplace_back(file, text);
        }

        AgentStatus status = read_agent_status("work");
        EXPECT_EQ(status.claude_connected, c.connected);
        EXPECT_EQ(status.claude_status,
                  c.connected ? "Подключён как tarvonel-work" : "Пока не подключён");

        fs::remove(log("claude"));
        EXPECT_EQ(register_in_agent("claude", "work"),
                  c.connected ? "Профиль 'work' уже подключён к Claude как tarvonel-work"
                              : "Готово: профиль 'work' подключён к Claude как tarvonel-work");
        EXPECT_EQ(recorded_runs(log("claude")), c.runs);
        // The user-wide entry is ours now; the folders' entries are as the user left them.
        const std::string user_after = read_file(state("claude", "tarvonel-work"));
        EXPECT_NE(user_after.find("Command: " + exe_text + "\n"), std::string::npos) << user_after;
        EXPECT_NE(user_after.find("Args: serve --profile work\n"), std::string::npos);
        for (const auto& [file, text] : kept) {
            EXPECT_EQ(read_file(file), text) << file;
        }
        // Whether the fake's `mcp get`, searching nearest scope first from "/", now finds our
        // entry.
        EXPECT_EQ(read_agent_status("work").claude_connected, c.connected_after);
        // Every run happened in our own folder, never in the user's nor in the home's.
        fs::remove(log("claude"));
        fs::remove(cwd_log("claude"));
        // A fresh lookup, so the runs below start with `--version` and every run's folder is
        // recorded.
        forget_found_programs();
        read_agent_status("work");
        register_in_agent("claude", "work");
        const Runs runs = recorded_runs(log("claude"));
        const Runs dirs = recorded_runs(cwd_log("claude"));
        // One working-directory line per run, so the two logs pair up by index.
        ASSERT_EQ(runs.size(), dirs.size());
        EXPECT_EQ(runs.front(), "--version");
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(dirs[i], our_folder.string()) << runs[i];
        }
    }
}

TEST_F(AgentsTest, EachProgramIsLookedUpOnceUntilItCanNoLongerBeStarted) {
    for (const auto& c : kCliCases) {
        for (const bool through_shell : {false, true}) {
            SCOPED_TRACE(std::string(c.id) + (through_shell ? " via login shell" : " on PATH"));
            // Both, so that the status refreshes find the other one once too.
            install("codex");
            install("claude");
            fs::remove(log(c.id));
            path_.reset();
            through_shell ? put_bin_on_login_path() : put_bin_on_path();
            // Each login shell's start says so (one for each program).
            const fs::path shells = bin_.path() / "login-shells.log";
            fs::remove(shells);
            if (through_shell) {
                // Each login-shell start appends one line to this log, which counts the lookups
                // made through the shell.
                login_profile("", "echo started >> '" + shells.string() + "'\n");
            }
            // The cast gives both branches the type that std::count returns, so the lambda has one
            // return type.
            const auto lookups = [&] {
                if (through_shell) {
                    return static_cast<std::ptrdiff_t>(recorded_runs(shells).size());
                }
                const Runs runs = recorded_runs(log(c.id));
                return std::count(runs.begin(), runs.end(), "--version");
            };
            const auto connected = [&](const char* profile) {
                const AgentStatus status = read_agent_status(profile);
                return c.id == std::string("codex") ? status.codex_connected
                                                    : status.claude_connected;
            };
            // The window's start, a click, a profile switch and another click.
            create_profiles_registered_in_codex();
            EXPECT_FALSE(connected("work"));
            register_in_agent(c.id, "work");
            EXPECT_TRUE(connected("work"));
            EXPECT_FALSE(connected("ops"));
            register_in_agent(c.id, "ops");
            EXPECT_TRUE(connected("ops"));
            // Through the shell, 2 starts: one for each program, both found once. On PATH, 1
            // `--version` of this client over the whole sequence.
            EXPECT_EQ(lookups(), through_shell ? 2 : 1);

            // Uninstalled: the next run cannot start, and the one after looks again.
            const fs::path program = bin_.path() / c.id;
            const std::string script = read_file(program);
            // With the program deleted, the cached path no longer starts a program.
            fs::remove(program);
            // The status check fails to start the program and must show it as not connected.
            EXPECT_FALSE(connected("work"));
            // The click then looks again, finds nothing, and reports the missing command.
            EXPECT_EQ(chain_text(error_of([&] { register_in_agent(c.id, "work"); })),
                      c.id == std::string("codex")
                          ? "команда codex не найдена; установите Codex CLI и перезапустите "
                            "приложение"
                          : "команда claude не найдена; установите Claude Code и перезапустите "
                            "приложение");
            // Puts the same script body back, without its first line.
            testing::write_script(program, script.substr(script.find('\n') + 1));
            EXPECT_TRUE(connected("work"));
            // The failed lookup in between ran its login shell too.
            EXPECT_EQ(lookups(), through_shell ? 4 : 2);
        }
    }
}

TEST_F(AgentsTest, ProgramFoundThroughTheLoginShellRunsWithItsPath) {
    // The usual npm install: a script that starts "#!/usr/bin/env node", with node only on
    // the login shell's PATH.
    TempDir helpers;
    testing::write_script(helpers.path() / "fakenode", "exec /bin/sh \"$@\"\n");
    FakeCli fake;
    fake.interpreter = "/usr/bin/env fakenode";
    for (const auto& c : kCliCases) {
        SCOPED_TRACE(c.id);
        install(c.id, fake);
        path_.reset();
        // The helpers directory reaches PATH only through the login shell. Registration succeeds
        // only if the fake runs with the PATH that shell reported.
        put_bin_on_login_path(helpers.path().string());
        EXPECT_EQ(register_in_agent(c.id, "work"),
                  "Готово: профиль 'work' подключён к " + c.display + " как tarvonel-work");
        const AgentStatus status = read_agent_status("work");
        EXPECT_TRUE(c.id == std::string("codex") ? status.codex_connected
                                                 : status.claude_connected);
    }
}

TEST_F(AgentsTest, ProgramThatDoesNotFinishFailsTheStepInTime) {
    // One second keeps each hanging case short. TearDown puts the normal limit back.
    set_run_time_limit_for_tests(std::chrono::seconds(1));
    const std::string late = "программа не завершилась за 1 с";
    struct Case {
        const char* title;
        FakeCli fake;
        std::string profile_lines; // at the start of the login shell's start-up file
        std::string codex_error;   // empty: the registration succeeds
        std::string claude_error;
    };
    // Returns a FakeCli with one string member, chosen by member pointer, set to the given text.
    const auto with = [](std::string FakeCli::*member, const std::string& text) {
        FakeCli fake;
        fake.*member = text;
        return fake;
    };
    const std::vector<Case> cases = {
        // Found, and no answer: the lookup ends there, the login shell is not asked.
        {"--version hangs", with(&FakeCli::version, "exec sleep 600"), "",
         "не удалось запустить codex --version: " + late,
         "не удалось запустить claude --version: " + late},
        // Found and started, but no answer: not a missing program.
        {"mcp get hangs", with(&FakeCli::before_get, "exec sleep 600"), "",
         "не удалось запустить codex mcp get: " + late,
         "не удалось запустить claude mcp get: " + late},
        {"mcp add hangs", with(&FakeCli::before_add, "sleep 600 & exec sleep 600"), "",
         "не удалось запустить codex mcp add: " + late,
         "не удалось запустить claude mcp add: " + late},
        {"the login shell hangs", with(&FakeCli::version, "exit 1"), "sleep 600\n",
         "не удалось найти Codex через shell: " + late,
         "не удалось найти Claude Code через shell: " + late},
    };
    for (const auto& c : cases) {
        for (const auto& client : kCliCases) {
            SCOPED_TRACE(std::string(c.title) + " / " + client.id);
            install(client.id, c.fake);
            path_.reset();
            put_bin_on_path();
            // `profile_lines` goes at the start of the start-up file. It is empty except in the
            // hanging-shell case.
            login_profile("", c.profile_lines);
            const bool codex = client.id == std::string("codex");
            const std::string& error = codex ? c.codex_error : c.claude_error;
            if (error.empty()) {
                EXPECT_EQ(register_in_agent(client.id, "work"),
                          "Готово: профиль 'work' подключён к " + client.display +
                              " как tarvonel-work");
            } else {
                EXPECT_EQ(chain_text(error_of([&] { register_in_agent(client.id, "work"); })),
                          error);
            }
            const AgentStatus status = read_agent_status("work");
            // A program that was found but does not answer is shown as not answering, not as
            // missing.
            if (c.title == std::string("mcp get hangs") ||
                c.title == std::string("--version hangs")) {
                EXPECT_EQ(codex ? status.codex_status : status.claude_status,
                          codex ? "Codex не отвечает" : "Claude Code не отвечает");
            }
            // A hanging login shell counts as not finding the program, and the status says so.
            if (c.title == std::string("the login shell hangs")) {
                EXPECT_EQ(codex ? status.codex_status : status.claude_status,
                          codex ? "Команда codex не найдена в PATH" : "Claude Code не найден");
            }
        }
    }
}

TEST_F(AgentsTest, ProgramThatHangsOnVersionCostsOneWaitUntilAClickLooksAgain) {
    // With a 500 ms limit, each `--version` wait costs half a second.
    set_run_time_limit_for_tests(std::chrono::milliseconds(500));
    const std::string late = "программа не завершилась за 500 мс";
    FakeCli hangs;
    hangs.version = "exec sleep 600";
    for (const auto& c : kCliCases) {
        SCOPED_TRACE(c.id);
        const bool codex = c.id == std::string("codex");
        install(c.id, hangs);
        fs::remove(log(c.id));
        path_.reset();
        put_bin_on_path();
        const auto probes = [&] {
            const Runs runs = recorded_runs(log(c.id));
            return std::count(runs.begin(), runs.end(), "--version");
        };
        const auto row = [&](const char* profile) {
            const AgentStatus status = read_agent_status(profile);
            return codex ? status.codex_status : status.claude_status;
        };
        const std::string no_answer = codex ? "Codex не отвечает" : "Claude Code не отвечает";
        const std::string failed =
            std::string("не удалось запустить ") + c.id + " --version: " + late;

        // The window's start and two profile switches wait for it once.
        create_profiles_registered_in_codex();
        EXPECT_EQ(row("default"), no_answer);
        EXPECT_EQ(row("work"), no_answer);
        EXPECT_EQ(row("ops"), no_answer);
        EXPECT_EQ(probes(), 1);

        // A click looks again, once, and says that the program did not answer.
        EXPECT_EQ(chain_text(error_of([&] { register_in_agent(c.id, "work"); })), failed);
        EXPECT_EQ(probes(), 2);
        // The status refresh after the click does not probe again, so the count stays at 2.
        EXPECT_EQ(row("work"), no_answer);
        EXPECT_EQ(probes(), 2);

        // Answering again, it is found by the next click and kept.
        const fs::path program = bin_.path() / c.id;
        std::string script = read_file(program);
        // 14 is the length of "exec sleep 600", so exactly that text is replaced by a working
        // version line.
        script.replace(script.find("exec sleep 600"), 14, "echo 1.0");
        testing::write_script(program, script.substr(script.find('\n') + 1));
        // Until a click looks again, the status keeps the "not answering" outcome, even though the
        // fake would answer now.
        EXPECT_EQ(row("work"), no_answer);
        EXPECT_EQ(register_in_agent(c.id, "work"),
                  "Готово: профиль 'work' подключён к " + c.display + " как tarvonel-work");
        EXPECT_EQ(row("work"), "Подключён как tarvonel-work");
        // Only the click probed again, bringing the total to 3 over the test.
        EXPECT_EQ(probes(), 3);
    }
}

TEST_F(AgentsTest, ProgramThatHangsOnAnyStepCostsOneWaitUntilAClickLooksAgain) {
    set_run_time_limit_for_tests(std::chrono::milliseconds(500));
    const std::string late = "программа не завершилась за 500 мс";
    const std::string hang = "exec sleep 600";
    struct Case {
        const char* id;
        // Which FakeCli line hangs, chosen through a member pointer.
        std::string FakeCli::*step_line;
        std::string step;        // how the step's records start
        bool at_start;           // the window's start runs it
        std::string click_error; // empty: a click does not run it
    };
    // `mcp list` runs only at the window's start, and a click never runs it. `mcp get` runs at
    // start and on clicks, while add and remove run only on clicks.
    const std::vector<Case> cases = {
        {"codex", &FakeCli::list, "mcp list", true, ""},
        {"codex", &FakeCli::before_get, "mcp get", true,
         "не удалось запустить codex mcp get: " + late},
        {"claude", &FakeCli::before_get, "mcp get", true,
         "не удалось запустить claude mcp get: " + late},
        {"codex", &FakeCli::before_add, "mcp add", false,
         "не удалось запустить codex mcp add: " + late},
        {"claude", &FakeCli::before_add, "mcp add", false,
         "не удалось запустить claude mcp add: " + late},
        // Run only over another program's user-wide entry of the name.
        {"claude", &FakeCli::before_remove, "mcp remove", false,
         "не удалось запустить claude mcp remove: " + late},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.step);
        const bool codex = c.id == std::string("codex");
        FakeCli fake;
        fake.*c.step_line = hang;
        // The other client is installed plainly, so its rows never wait.
        install(codex ? "claude" : "codex");
        install(c.id, fake);
        fs::remove(log(c.id));
        path_.reset();
        put_bin_on_path();
        // Remove runs only over another program's user-wide entry, so one is planted for that
        // case.
        if (c.step == "mcp remove") {
            write_file(state(c.id, "tarvonel-work"),
                       "tarvonel-work:\n  Scope: User config (available in all your projects)\n"
                       "  Type: stdio\n  Command: /usr/bin/other-mcp\n  Args: serve --profile "
                       "work\n");
        }
        // Counts the recorded runs that start with the given words, for example every "mcp get
        // ..." run.
        const auto count = [&](const std::string& prefix) {
            const Runs runs = recorded_runs(log(c.id));
            return std::count_if(runs.begin(), runs.end(),
                                 [&](const std::string& run) { return run.rfind(prefix, 0) == 0; });
        };
        const auto row = [&](const char* profile) {
            const AgentStatus status = read_agent_status(profile);
            return codex ? status.codex_status : status.claude_status;
        };
        const std::string no_answer = codex ? "Codex не отвечает" : "Claude Code не отвечает";
        const std::string done = std::string("Готово: профиль 'work' подключён к ") +
                                 (codex ? "Codex" : "Claude") + " как tarvonel-work";
        const int waits_at_start = c.at_start ? 1 : 0;

        // The window's start and two profile switches wait for it once at most.
        create_profiles_registered_in_codex();
        // When the hanging step does not run at start, the rows are merely "not yet connected".
        const std::string first_rows = c.at_start ? no_answer : "Пока не подключён";
        EXPECT_EQ(row("default"), first_rows);
        EXPECT_EQ(row("work"), first_rows);
        EXPECT_EQ(row("ops"), first_rows);
        EXPECT_EQ(count(c.step), waits_at_start);
        // The window's start and the two switches run `--version` just once.
        EXPECT_EQ(count("--version"), 1);

        if (c.click_error.empty()) {
            // A click looks again and finds it answering.
            EXPECT_EQ(register_in_agent(c.id, "work"), done);
            EXPECT_EQ(row("work"), "Подключён как tarvonel-work");
            EXPECT_EQ(count(c.step), 1);
            EXPECT_EQ(count("--version"), 2);
            continue;
        }
        // Each click runs the step once more and names it; nothing else runs it in between.
        for (int click = 1; click <= 2; ++click) {
            SCOPED_TRACE(click);
            EXPECT_EQ(chain_text(error_of([&] { register_in_agent(c.id, "work"); })),
                      c.click_error);
            const std::size_t runs = recorded_runs(log(c.id)).size();
            EXPECT_EQ(row("work"), no_answer);
            EXPECT_EQ(row("ops"), no_answer);
            // The status refreshes in between run nothing, so the log size stays the same.
            EXPECT_EQ(recorded_runs(log(c.id)).size(), runs);
            EXPECT_EQ(count(c.step), waits_at_start + click);
            EXPECT_EQ(count("--version"), waits_at_start + click);
        }

        // Answering again, it is found by the next click and counts as answering.
        const fs::path program = bin_.path() / c.id;
        std::string script = read_file(program);
        // The hanging line becomes ":", so the step now returns at once.
        script.replace(script.find(hang), hang.size(), ":");
        testing::write_script(program, script.substr(script.find('\n') + 1));
        EXPECT_EQ(row("work"), no_answer);
        EXPECT_EQ(register_in_agent(c.id, "work"), done);
        EXPECT_EQ(row("work"), "Подключён как tarvonel-work");
        // Only the clicked profile is registered. "ops" stays not yet connected.
        EXPECT_EQ(row("ops"), "Пока не подключён");
        // The final click made one more `--version` run, after any at start and the two failed
        // clicks.
        EXPECT_EQ(count("--version"), waits_at_start + 3);
    }
}

TEST_F(AgentsTest, ProgramThatFloodsItsOutputOrHangsUpEarly) {
    // 8 MB on each stream for the version check, and an add that closes both streams first
    // and only then does its work.
    FakeCli fake;
    // 8388608 bytes (8 MiB) on standard output and then standard error, far more than a pipe
    // holds. The version check must still finish with success.
    fake.version = "head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2";
    // The add closes both of its streams and then writes its state file. Reaching end of output
    // must not be taken as the step being over; the exit status still counts.
    fake.before_add = "exec >&- 2>&-";
    install("codex", fake);
    put_bin_on_path();
    EXPECT_EQ(register_in_agent("codex", "work"),
              "Готово: профиль 'work' подключён к Codex как tarvonel-work");
    EXPECT_TRUE(read_agent_status("work").codex_connected);
}

TEST_F(AgentsTest, MissingProgramsEverywhere) {
    // Neither PATH nor any login shell reaches the fakes.
    hide_bin();
    const AgentStatus status = read_agent_status("work");
    EXPECT_FALSE(status.codex_connected);
    // The status texts for a missing program differ between the two clients.
    EXPECT_EQ(status.codex_status, "Команда codex не найдена в PATH");
    EXPECT_FALSE(status.claude_connected);
    EXPECT_EQ(status.claude_status, "Claude Code не найден");
    // A click on a missing program fails with an install-and-restart message.
    EXPECT_EQ(chain_text(error_of([] { register_in_agent("codex", "work"); })),
              "команда codex не найдена; установите Codex CLI и перезапустите приложение");
    EXPECT_EQ(chain_text(error_of([] { register_in_agent("claude", "work"); })),
              "команда claude не найдена; установите Claude Code и перезапустите приложение");
}

struct JsonCase {
    const char* id;
    const char* display;
    // The config file's path relative to HOME, and the top-level key under which servers are kept.
    fs::path relative; // below HOME
    const char* key;
};
const std::vector<JsonCase> kJsonCases = {
    {"cursor", "Cursor", ".cursor/mcp.json", "mcpServers"},
    {"vscode", "VS Code", ".config/Code/User/mcp.json", "servers"},
    {"windsurf", "Windsurf", ".codeium/windsurf/mcp_config.json", "mcpServers"},
    {"antigravity", "Antigravity", ".gemini/config/mcp_config.json", "mcpServers"},
    {"cline", "Cline CLI", ".cline/data/settings/cline_mcp_settings.json", "mcpServers"},
};

// Whether the JSON file holds an entry `server` under `key`, whatever it starts.
bool has_entry(const fs::path& file, const std::string& server,
               const std::string& key = "mcpServers") {
    // Throws if the file does not parse. Used only on files the code under test has just written.
    const Json root = parse_json(read_file(file));
    return root.contains(key) && root[key].contains(server);
}

// The file our entry for `name` makes on its own.
std::string fresh_file(const std::string& key, const std::string& server, const std::string& name,
                       const fs::path& exe) {
    // The exact bytes expected for a file created from nothing: two-space indent, "args" before
    // "command", and no final newline.
    return "{\n  \"" + key + "\": {\n    \"" + server +
           "\": {\n      \"args\": [\n        \"serve\",\n        \"--profile\",\n        \"" +
           name + "\"\n      ],\n      \"command\": \"" + exe.string() + "\"\n    }\n  }\n}";
}

TEST_F(AgentsTest, EachJsonClientGetsItsFileCreatedWithTheEntry) {
    // The JSON clients need no program, so hiding the fakes shows registration does not look for
    // one.
    hide_bin();
    for (const auto& c : kJsonCases) {
        SCOPED_TRACE(c.id);
        const fs::path file = home_.path() / c.relative;
        // "Work" becomes profile "work", and the parent directories of each file are created as
        // needed.
        EXPECT_EQ(register_in_agent(c.id, "Work"),
                  std::string("Готово: профиль 'work' подключён к ") + c.display +
                      " как tarvonel-work");
        EXPECT_EQ(read_file(file), fresh_file(c.key, "tarvonel-work", "work", exe()));
    }
    const AgentStatus status = read_agent_status("work");
    EXPECT_TRUE(status.cursor_connected && status.vscode_connected && status.windsurf_connected &&
                status.antigravity_connected && status.cline_connected);
    // Another profile's server name is not in any file, so nothing reads connected for it.
    const AgentStatus other = read_agent_status("default");
    EXPECT_FALSE(other.cursor_connected || other.vscode_connected || other.windsurf_connected ||
                 other.antigravity_connected || other.cline_connected);

    // Switched off by the user in each file: not connected, until a click replaces the entry.
    for (const auto& c : kJsonCases) {
        const fs::path file = home_.path() / c.relative;
        Json root = parse_json(read_file(file));
        // Sets "disabled": true on our entry in each file, a switch the user could make.
        root[c.key]["tarvonel-work"]["disabled"] = true;
        write_file(file, root.dump());
    }
    const AgentStatus disabled = read_agent_status("work");
    EXPECT_FALSE(disabled.cursor_connected || disabled.vscode_connected ||
                 disabled.windsurf_connected || disabled.antigravity_connected ||
                 disabled.cline_connected);
    for (const auto& c : kJsonCases) {
        // A click writes the entry again without the "disabled" member, giving back the exact
        // fresh text.
        register_in_agent(c.id, "work");
        EXPECT_EQ(read_file(home_.path() / c.relative),
                  fresh_file(c.key, "tarvonel-work", "work", exe()));
    }
}

TEST_F(AgentsTest, VsCodeFollowsXdgConfigHomeWhenItIsAbsolute) {
    TempDir config;
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
        // An absolute XDG_CONFIG_HOME replaces "~/.config" for the VS Code file.
        EXPECT_EQ(vscode_config_path(), config.path() / "Code/User/mcp.json");
    }
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");
    // A relative value is ignored, and the path falls back to the home.
    EXPECT_EQ(vscode_config_path(), home_.path() / ".config/Code/User/mcp.json");
}

TEST_F(AgentsTest, EditingKeepsOtherEntriesAndSortsEveryKey) {
    const fs::path file = home_.path() / ".cursor/mcp.json";
    // Unsorted keys, a foreign entry with non-ASCII text, and an old entry of ours with another
    // command.
    write_file(file, R"({"zeta": 1, "mcpServers": {"other": {"env": {"B": "2", "A": "ключ"},
        "command": "/usr/bin/other", "args": ["x"]}, "tarvonel-work": {"command": "/old/path"}},
        "alpha": [true, null, 1.5]})");
    EXPECT_EQ(register_in_agent("cursor", "work"),
              "Готово: профиль 'work' подключён к Cursor как tarvonel-work");
    // Only our entry changes. Other keys, arrays, null and floats are kept, and keys come out
    // sorted at every level.
    const Json expected = {
        {"alpha", Json::array({true, nullptr, 1.5})},
        {"mcpServers",
         {{"other",
           {{"args", {"x"}}, {"command", "/usr/bin/other"}, {"env", {{"A", "ключ"}, {"B", "2"}}}}},
          {"tarvonel-work",
           {{"args", {"serve", "--profile", "work"}}, {"command", exe().string()}}}}},
        {"zeta", 1},
    };
    // The expected text is Json's own two-space dump, with no final newline.
    EXPECT_EQ(read_file(file), expected.dump(2));
    // Registering again replaces the entry and succeeds again.
    EXPECT_EQ(register_in_agent("cursor", "work"),
              "Готово: профиль 'work' подключён к Cursor как tarvonel-work");
    // Writing the same entry again gives the same bytes.
    EXPECT_EQ(read_file(file), expected.dump(2));
}

TEST_F(AgentsTest, EditingKeepsTheFilesPermissionBits) {
    const fs::path file = home_.path() / ".cline/data/settings/cline_mcp_settings.json";
    for (const mode_t mode : {0600, 0640, 0664}) {
        // Each mode must survive the rewrite, including group-writable ones.
        SCOPED_TRACE(mode);
        write_file(file, R"({"mcpServers": {"other": {"env": {"API_KEY": "secret"}}}})");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        register_in_agent("cline", "work");
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_TRUE(has_entry(file, "other"));
    }
}

TEST_F(AgentsTest, EditingThroughASymbolicLinkKeepsTheLink) {
    const fs::path file = home_.path() / ".cursor/mcp.json";
    const fs::path target = home_.path() / "dotfiles/cursor.json";
    write_file(target, R"({"mcpServers": {"other": {}}})");
    fs::create_directories(file.parent_path());
    // A relative link pointing into another directory of the home.
    fs::create_symlink("../dotfiles/cursor.json", file);
    register_in_agent("cursor", "work");
    ASSERT_TRUE(fs::is_symlink(file));
    // The link itself stays, with the same relative text. Only the file it points to is edited.
    EXPECT_EQ(fs::read_symlink(file), "../dotfiles/cursor.json");
    EXPECT_TRUE(has_entry(target, "other"));
    // The target now carries our entry, checked directly on the target's path.
    EXPECT_TRUE(agent_config_has_server("work", target, "mcpServers"));

    // A link whose target does not exist yet gets that target created.
    fs::remove(target);
    register_in_agent("cursor", "work");
    ASSERT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(read_file(target), fresh_file("mcpServers", "tarvonel-work", "work", exe()));
}

// Lists a directory's names. Tests use it to check that no temporary or backup file is left beside
// the config.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST_F(AgentsTest, FileThatCannotBeEditedIsLeftByteForByte) {
    const fs::path file = home_.path() / ".codeium/windsurf/mcp_config.json";
    const std::string path = file.string();
    struct Case {
        std::string content;
        std::string error; // the outermost message
    };
    // Comments, trailing commas and an empty file are not JSON. A byte that is not UTF-8 is a read
    // failure. A wrong shape at the root or under the key is its own error.
    const std::vector<Case> cases = {
        {"// my servers\n{\"mcpServers\": {}}", "некорректный JSON в " + path},
        {"{\"mcpServers\": {\"a\": {},}}", "некорректный JSON в " + path},
        {"", "некорректный JSON в " + path},
        {"{\"mcpServers\": {\"a\": \"\xff\"}}", "не удалось прочитать конфигурацию " + path},
        {"[{\"mcpServers\": {}}]", "корень конфигурации MCP должен быть JSON-объектом"},
        {"{\"mcpServers\": [\"tarvonel-work\"]}", "поле mcpServers должно быть JSON-объектом"},
        {"{\"mcpServers\": null}", "поле mcpServers должно быть JSON-объектом"},
    };
    hide_bin();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write_file(file, c.content);
        // message() is only the outermost error, so the test ignores any causes chained below it.
        EXPECT_EQ(error_of([] { register_in_agent("windsurf", "work"); }).message(), c.error);
        EXPECT_EQ(read_file(file), c.content);
        // The refused edit must not leave another file in the directory.
        EXPECT_EQ(names_in(file.parent_path()), std::set<std::string>{"mcp_config.json"});
        // A file that cannot be read never counts as connected.
        EXPECT_FALSE(read_agent_status("work").windsurf_connected);
    }
}

TEST_F(AgentsTest, FailedWriteLosesNothing) {
    const fs::path file = home_.path() / ".cursor/mcp.json";
    const std::string content = R"({"mcpServers": {"other": {"command": "/usr/bin/other"}}})";
    write_file(file, content);
    // A file-size limit below the new text makes the write fail even for root.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // 16 bytes is below the length of the file's new text, so saving it cannot succeed.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Error error = error_of([] { register_in_agent("cursor", "work"); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(error.message(), "не удалось сохранить " + file.string());
    // The original text must still be whole, and no other file may be left in the directory.
    EXPECT_EQ(read_file(file), content);
    EXPECT_EQ(names_in(file.parent_path()), std::set<std::string>{"mcp.json"});
}

TEST_F(AgentsTest, ReadOnlyDirectoryLosesNothing) {
    // Root ignores permission bits, so the directory would not be read-only to it.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root";
    }
    const fs::path file = home_.path() / ".cursor/mcp.json";
    const std::string content = R"({"mcpServers": {"other": {}}})";
    write_file(file, content);
    // Only read and search, so nothing can be created in the directory. The registration must
    // still succeed by writing the existing file itself.
    fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    // The file itself may be written, as the client's own write would.
    register_in_agent("cursor", "work");
    EXPECT_TRUE(has_entry(file, "other"));
    EXPECT_TRUE(agent_config_has_server("work", file, "mcpServers"));
    // A file made read-only is still refused and kept.
    fs::permissions(file, fs::perms::owner_read);
    const std::string kept = read_file(file);
    const Error error = error_of([] { register_in_agent("cursor", "other"); });
    // Gives write permission back so the temporary home can be removed.
    fs::permissions(file.parent_path(), fs::perms::owner_all);
    EXPECT_EQ(chain_text(error),
              "не удалось сохранить " + file.string() + ": " + os_error_text(EACCES));
    EXPECT_EQ(read_file(file), kept);
}

TEST_F(AgentsTest, DirectoryThatCannotBeMade) {
    // A plain file where the client's directory should be, so that directory cannot be created.
    write_file(home_.path() / ".cursor", "a file where the directory should be");
    EXPECT_EQ(error_of([] { register_in_agent("cursor", "work"); }).message(),
              "не удалось создать " + (home_.path() / ".cursor").string());
}

TEST_F(AgentsTest, OnlyAJsonEntryThatStartsThisProgramWithTheProfileCountsAsConnected) {
    hide_bin();
    const fs::path cline = home_.path() / ".cline/data/settings/cline_mcp_settings.json";
    const std::string exe_text = exe().string();
    // Another path to the same file counts as this executable.
    const fs::path link = bin_.path() / "tarvonel-link";
    fs::create_symlink(exe(), link);
    const auto entry = [](const std::string& command, const std::string& args) {
        return R"({"mcpServers": {"tarvonel-work": {"command": ")" + command + R"(", "args": )" +
               args + "}}}";
    };
    const std::string ours = R"(["serve", "--profile", "work"])";
    struct Case {
        const char* title;
        std::string content;
        bool connected;
    };
    // The same rules as the command-line entries, plus JSON shapes. Extra members of our entry are
    // allowed, an explicit "disabled": false still counts, and any other shape or key does not.
    const std::vector<Case> cases = {
        {"ours", entry(exe_text, ours), true},
        {"ours through a link", entry(link.string(), ours), true},
        {"ours with more members",
         R"({"mcpServers": {"tarvonel-work": {"type": "stdio", "env": {}, "command": ")" +
             exe_text + R"(", "args": )" + ours + "}}}",
         true},
        // Switched off by the user (Cline's way): it starts nothing.
        {"ours, disabled",
         R"({"mcpServers": {"tarvonel-work": {"disabled": true, "command": ")" + exe_text +
             R"(", "args": )" + ours + "}}}",
         false},
        {"ours, not disabled",
         R"({"mcpServers": {"tarvonel-work": {"disabled": false, "command": ")" + exe_text +
             R"(", "args": )" + ours + "}}}",
         true},
        // The program's folder was moved after it registered.
        {"a moved program", entry("/Users/me/Downloads/Tarvonel/tarvonel-mcp", ours), false},
        {"another program", entry("/usr/bin/other-mcp", ours), false},
        {"the bare name", entry("tarvonel-mcp", ours), false},
        {"another profile", entry(exe_text, R"(["serve", "--profile", "ops"])"), false},
        {"more arguments", entry(exe_text, R"(["serve", "--profile", "work", "-v"])"), false},
        {"no arguments", R"({"mcpServers": {"tarvonel-work": {"command": ")" + exe_text + "\"}}}",
         false},
        {"null", R"({"mcpServers": {"tarvonel-work": null}})", false},
        {"a text", R"({"mcpServers": {"tarvonel-work": "anything"}})", false},
        {"an empty entry", R"({"mcpServers": {"tarvonel-work": {}}})", false},
        {"another server",
         R"({"mcpServers": {"tarvonel-ops": {"command": ")" + exe_text + R"(", "args": )" + ours +
             "}}}",
         false},
        {"another key", R"({"servers": {"tarvonel-work": {}}})", false},
        {"a list", R"({"mcpServers": ["tarvonel-work"]})", false},
        {"no object", R"(["tarvonel-work"])", false},
        {"not JSON", entry(exe_text, ours) + ",", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        write_file(cline, c.content);
        EXPECT_EQ(agent_config_has_server("work", cline, "mcpServers"), c.connected);
        EXPECT_EQ(read_agent_status("work").cline_connected, c.connected);
        // A click puts our entry in its place, whatever was there.
        if (c.title != std::string("not JSON") && c.title != std::string("a list") &&
            c.title != std::string("no object")) {
            register_in_agent("cline", "work");
            // Any entry of that name, including null or a text, is replaced, and the status then
            // reads connected.
            EXPECT_TRUE(read_agent_status("work").cline_connected);
        }
    }
    // A missing file is simply not connected, with no error.
    EXPECT_FALSE(agent_config_has_server("work", home_.path() / "missing.json", "mcpServers"));
}

TEST_F(AgentsTest, UnknownClient) {
    EXPECT_EQ(chain_text(error_of([] { register_in_agent("zed", "work"); })),
              "неизвестный MCP-агент: zed");
    // Client ids must be lowercase: "Cursor" is unknown.
    EXPECT_EQ(chain_text(error_of([] { register_in_agent("Cursor", "work"); })),
              "неизвестный MCP-агент: Cursor");
}

TEST_F(AgentsTest, ProfileMcpIsRegisteredNowhereAndShownAsNotConnected) {
    install("codex");
    install("claude");
    put_bin_on_path();
    // Default is registered everywhere under the name "mcp" would get.
    for (const char* id :
         {"codex", "claude", "cursor", "vscode", "windsurf", "antigravity", "cline"}) {
        // The default profile is registered in every client under tarvonel-mcp, the name that
        // "mcp" would otherwise clash with.
        register_in_agent(id, "default");
    }
    const std::string cursor_before = read_file(home_.path() / ".cursor/mcp.json");
    fs::remove(log("codex"));
    fs::remove(log("claude"));
    for (const char* id :
         {"codex", "claude", "cursor", "vscode", "windsurf", "antigravity", "cline"}) {
        SCOPED_TRACE(id);
        // Every client refuses "mcp" with exactly the name check's error.
        EXPECT_EQ(chain_text(error_of([&] { register_in_agent(id, "mcp"); })),
                  chain_text(error_of([] { mcp_server_name("mcp"); })));
    }
    // Neither fake ran, so the name is refused before any program is looked up.
    EXPECT_FALSE(fs::exists(log("codex")));
    EXPECT_FALSE(fs::exists(log("claude")));
    // The existing entry for default is left byte for byte.
    EXPECT_EQ(read_file(home_.path() / ".cursor/mcp.json"), cursor_before);

    const AgentStatus status = read_agent_status("mcp");
    EXPECT_FALSE(status.codex_connected || status.claude_connected || status.cursor_connected ||
                 status.vscode_connected || status.windsurf_connected ||
                 status.antigravity_connected || status.cline_connected);
    // The command-line status texts say the profile name is invalid, instead of "not yet
    // connected".
    EXPECT_EQ(status.codex_status, "Некорректное имя профиля");
    EXPECT_EQ(status.claude_status, "Некорректное имя профиля");
}

TEST_F(AgentsTest, CodexDiscoveryCreatesTheProfilesItStarts) {
    struct Case {
        const char* title;
        std::string list; // the fake's `mcp list` lines
        std::set<std::string> created;
    };
    // Only the entries of this program's form name profiles; their command may be a copy of
    // it that was moved since.
    const std::string servers = R"([
        {"name": "a", "transport": {"type": "stdio", "args": ["serve", "--profile", "Work"]}},
        {"name": "b", "transport": {"args": ["serve", "--profile"]}},
        {"name": "c"},
        {"name": "d", "transport": {"args": ["serve", "--profile", "bad name!"]}},
        {"name": "e", "transport": {"args": "serve --profile x"}},
        "not an entry",
        {"name": "aws-tools", "transport": {"command": "/usr/bin/aws-mcp",
                                            "args": ["--profile", "prod"]}},
        {"name": "f", "transport": {"args": ["--profile", "--profile", "-x", "--profile", "y"]}},
        {"name": "g", "transport": {"args": ["serve", "--profile", "more", "-v"]}},
        {"name": "h", "transport": {"args": ["run", "--profile", "other"]}},
        {"name": "i", "transport": {"args": ["serve", "--profile", 7]}},
        {"name": "moved", "transport": {"command": "/old/place/tarvonel-mcp",
                                        "args": ["serve", "--profile", "ops"]}}
    ])";
    // Output that parses as a list is used even with a failing exit status. Other text, a JSON
    // object or no output create nothing.
    const std::vector<Case> cases = {
        {"a list", "cat <<'EOF'\n" + servers + "\nEOF", {"work", "ops"}},
        {"a list with an error status",
         "cat <<'EOF'\n" + servers + "\nEOF\nexit 1",
         {"work", "ops"}},
        {"not JSON", "echo 'no servers configured'", {}},
        {"JSON that is no list", "echo '{\"servers\": []}'", {}},
        {"nothing", "exit 1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A new home for each case, so the profiles directory holds only what this case created.
        TempHome home;
        FakeCli fake;
        fake.list = c.list;
        install("codex", fake);
        path_.reset();
        put_bin_on_path();
        create_profiles_registered_in_codex();
        // Profile directories are listed by name, and each is expected to be a profile created
        // from the list.
        const fs::path profiles = home.app_dir() / "profiles";
        EXPECT_EQ(fs::exists(profiles) ? names_in(profiles) : std::set<std::string>{}, c.created);
    }
    // Without Codex nothing happens and nothing fails.
    TempHome home;
    path_.reset();
    hide_bin();
    create_profiles_registered_in_codex();
    // Without the program, not even the application directory is created.
    EXPECT_FALSE(fs::exists(home.app_dir()));
}

// A client file kept under two names (a dotfiles checkout) stays one file: both names see the
// new entry beside the entries that were there.
TEST_F(AgentsTest, EditingAHardLinkedFileKeepsBothNames) {
    const fs::path file = home_.path() / ".cursor/mcp.json";
    const fs::path twin = home_.path() / "dotfiles/cursor.json";
    write_file(twin, R"({"mcpServers": {"other": {"command": "/usr/bin/other"}}, "theme": 1})");
    fs::create_directories(file.parent_path());
    // Two names for one inode. The edit must write into that inode rather than replace one of the
    // names.
    fs::create_hard_link(twin, file);
    EXPECT_EQ(register_in_agent("cursor", "work"),
              "Готово: профиль 'work' подключён к Cursor как tarvonel-work");
    const Json expected = {
        {"mcpServers",
         {{"other", {{"command", "/usr/bin/other"}}},
          {"tarvonel-work",
           {{"args", {"serve", "--profile", "work"}}, {"command", exe().string()}}}}},
        {"theme", 1},
    };
    EXPECT_EQ(read_file(file), expected.dump(2));
    EXPECT_EQ(read_file(twin), expected.dump(2));
    EXPECT_TRUE(fs::equivalent(file, twin));
    // The link count stays 2, so neither name was turned into a separate new file.
    EXPECT_EQ(fs::hard_link_count(file), 2u);
    EXPECT_EQ(names_in(file.parent_path()), std::set<std::string>{"mcp.json"});
}

// Rewriting would round an integer that 64 bits cannot hold, changing another program's
// value, so such a file is refused and left as it was; the integers at the edges and
// floating-point numbers go through.
TEST_F(AgentsTest, FileWithAnIntegerBeyond64BitsIsLeftByteForByte) {
    const fs::path file = home_.path() / ".cursor/mcp.json";
    const std::string outer = "некорректный JSON в " + file.string() + ": ";
    struct Case {
        std::string content;
        std::string cause;
    };
    // One value above the unsigned 64-bit range, one below the signed range, and a 5000-digit
    // number whose message is cut to 40 digits and an ellipsis.
    const std::vector<Case> cases = {
        {R"({"mcpServers": {"other": {"v": 123456789012345678901234567890}}})",
         "число 123456789012345678901234567890 не помещается в 64 бита"},
        {R"({"mcpServers": {}, "limits": [0, -9223372036854775809]})",
         "число -9223372036854775809 не помещается в 64 бита"},
        {"{\"mcpServers\": {}, \"v\": " + std::string(5000, '7') + "}",
         "число " + std::string(40, '7') + "… не помещается в 64 бита"},
    };
    hide_bin();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 60));
        write_file(file, c.content);
        EXPECT_EQ(chain_text(error_of([] { register_in_agent("cursor", "work"); })),
                  outer + c.cause);
        // The refused file keeps its bytes, leaves no other file, and does not count as connected.
        EXPECT_EQ(read_file(file), c.content);
        EXPECT_EQ(names_in(file.parent_path()), std::set<std::string>{"mcp.json"});
        EXPECT_FALSE(read_agent_status("work").cursor_connected);
    }

    // The edges (unsigned maximum, signed minimum) and floating-point numbers, even one written
    // with a fraction, must go through.
    const std::string kept =
        R"({"mcpServers": {}, "max": 18446744073709551615, "min": -9223372036854775808,)"
        R"( "ratio": 0.1, "big": 1e300, "whole": 123456789012345678901234567890.0})";
    write_file(file, kept);
    register_in_agent("cursor", "work");
    Json expected = parse_json(kept);
    expected["mcpServers"]["tarvonel-work"] = {{"args", {"serve", "--profile", "work"}},
                                               {"command", exe().string()}};
    // Compared as parsed values, so number formatting in the rewrite does not matter here.
    EXPECT_EQ(parse_json(read_file(file)), expected);
    // The unsigned maximum stays an unsigned integer after the rewrite and is not turned into a
    // float.
    EXPECT_TRUE(parse_json(read_file(file))["max"].is_number_unsigned());
}

} // namespace
} // namespace tarvonel
