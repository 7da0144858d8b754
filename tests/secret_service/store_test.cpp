// The profile secrets against a real Secret Service: gnome-keyring in the private D-Bus session
// that scripts/with-secret-service.sh starts for this binary. Items are never deleted, so
// every test works on profile names of its own.
//
// Cases that need a process of their own (no reachable bus, a locked keyring, the very first
// use of the store) re-run this binary as a child limited to one `SecretServiceChild` test;
// those tests skip themselves unless TARVONEL_SECRET_TEST_CHILD names them.
#include "core/error.hpp"
#include "profile_store/profiles.hpp"
#include "profile_store/secret_store.hpp"
#include "profile_store/settings.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"
#include "troubled_keyring.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <latch>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tarvonel {
namespace {

using testing::error_of;
using testing::secret_service_pid;
using testing::SlowBus;
using testing::StoppedProcess;

using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

constexpr const char* kChildVariable = "TARVONEL_SECRET_TEST_CHILD";
constexpr const char* kNotFound = "токен не найден в системном хранилище";
constexpr const char* kNotStored = "не удалось сохранить токен в системном хранилище";
constexpr const char* kReauthorize =
    "OAuth-профиль требует повторной авторизации после смены client_id";

struct CommandResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs `argv` (looked up in PATH) with `input` on its standard input and collects both
// output streams until it exits.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input = "",
                          const EnvChanges& env = {}) {
    std::signal(SIGPIPE, SIG_IGN);
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : env) {
        if (value) {
            merged[name] = *value;
        } else {
            merged.erase(name);
        }
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : merged) {
        env_text.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : env_text) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = argv;
    std::vector<char*> args;
    for (auto& arg : argv_text) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);

    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(rc));
    }
    // The inputs here are a few bytes: they fit the pipe, so writing first cannot block.
    if (!input.empty()) {
        (void)!::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);

    CommandResult result;
    int fds[2] = {out[0], err[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd polled[2];
        nfds_t count = 0;
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (fds[i] >= 0) {
                which[count] = i;
                polled[count++] = {fds[i], POLLIN, 0};
            }
        }
        if (::poll(polled, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("poll failed");
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (polled[k].revents == 0) {
                continue;
            }
            const int i = which[k];
            char buffer[16384];
            const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return result;
}

std::string describe(const CommandResult& result) {
    return "status " + std::to_string(result.status) + "\n--- stdout:\n" + result.out +
           "\n--- stderr:\n" + result.err;
}

// An error with the given outermost text, a cause below it, and no trace of `secret`.
void expect_failure(const Error& error, const std::string& message, const std::string& secret) {
    EXPECT_EQ(error.message(), message) << chain_text(error);
    EXPECT_GE(error.chain().size(), 2u) << "no cause: " << chain_text(error);
    if (error.chain().size() >= 2) {
        EXPECT_FALSE(error.chain()[1].empty());
    }
    if (!secret.empty()) {
        EXPECT_EQ(chain_text(error).find(secret), std::string::npos) << chain_text(error);
        EXPECT_EQ(exit_report(error).find(secret), std::string::npos) << exit_report(error);
    }
}

std::string account_of(const std::string& key, const std::string& profile) {
    return key + ":" + profile;
}

CommandResult secret_tool_lookup(const std::string& account) {
    return run_command({"secret-tool", "lookup", "service", kSecretService, "account", account});
}

void secret_tool_store(const std::string& account, const std::string& value) {
    const CommandResult stored = run_command(
        {"secret-tool", "store", "--label=x", "service", kSecretService, "account", account},
        value);
    ASSERT_EQ(stored.status, 0) << describe(stored);
}

// How many items of the session's keyring carry our service and `account`.
int item_count(const std::string& account) {
    const CommandResult found = run_command(
        {"secret-tool", "search", "--all", "service", kSecretService, "account", account});
    std::istringstream lines(found.out);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += line.starts_with("[/") ? 1 : 0;
    }
    return count;
}

std::string self_path() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Re-runs this binary limited to the child test `name`, in the given environment.
CommandResult run_child(const std::string& name, EnvChanges env,
                        const std::vector<std::string>& wrapper = {}) {
    env[kChildVariable] = name;
    std::vector<std::string> argv = wrapper;
    argv.push_back(self_path());
    argv.push_back("--gtest_filter=SecretServiceChild." + name);
    return run_command(argv, "", env);
}

// A child passes only when its test ran: a child that skipped itself proves nothing.
void expect_child_passed(const std::string& name, const CommandResult& child) {
    EXPECT_EQ(child.status, 0) << describe(child);
    EXPECT_NE(child.out.find("[       OK ] SecretServiceChild." + name), std::string::npos)
        << describe(child);
}

bool child_mode(const char* name) {
    const char* mode = std::getenv(kChildVariable);
    return mode != nullptr && std::string(mode) == name;
}

// What each of `calls` failed with, all started at once on threads of their own.
std::vector<std::string> failures_at_once(const std::vector<std::function<void()>>& calls) {
    std::vector<std::string> failures(calls.size());
    std::latch start(static_cast<std::ptrdiff_t>(calls.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            failures[i] = chain_text(error_of(calls[i]));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return failures;
}

// Calls of the D-Bus interface of the Secret Service itself, by dbus-send (part of D-Bus, so
// nothing of the library under test is involved).
CommandResult secret_service_call(const std::string& object, const std::string& method,
                                  const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"dbus-send",     "--session",
                                     "--print-reply", "--dest=org.freedesktop.secrets",
                                     object,          method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_command(argv);
}

class SecretServiceTest : public ::testing::Test {
  protected:
    TempHome home_;
};

TEST_F(SecretServiceTest, StoresTrimmedValuesAndReadsThemBack) {
    struct Case {
        std::string profile; // as the caller writes it
        std::string stored;  // normalised
        std::string value;
        std::string expected;
    };
    const std::string long_value(4096, 'x');
    const std::vector<Case> cases = {
        {"roundtrip", "roundtrip", "tok-1", "tok-1"},
        {" RoundTrip-Padded ", "roundtrip-padded", " \t tok-2 \n", "tok-2"},
        {"roundtrip_inner", "roundtrip_inner", "a b\tc", "a b\tc"},
        // U+00A0 and U+3000 are Unicode blanks; the Cyrillic text in between is kept.
        {"roundtrip-utf8", "roundtrip-utf8", "\xC2\xA0секрет-ключ\xE3\x80\x80", "секрет-ключ"},
        {"roundtrip-long", "roundtrip-long", long_value, long_value},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        ASSERT_NO_THROW(store_profile_secret(c.profile, kRefreshTokenKey, c.value));
        EXPECT_EQ(read_profile_secret(c.stored, kRefreshTokenKey), c.expected);
        EXPECT_EQ(read_profile_secret(c.profile, kRefreshTokenKey), c.expected);
        // The trimmed text is what the keyring holds, not a read-side correction.
        const CommandResult looked_up = secret_tool_lookup(account_of(kRefreshTokenKey, c.stored));
        ASSERT_EQ(looked_up.status, 0) << describe(looked_up);
        EXPECT_EQ(looked_up.out, c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(home_.profile_dir(c.stored)));
    }
}

TEST_F(SecretServiceTest, OtherToolsFindOurItemsAndWeFindTheirs) {
    store_profile_secret("work", kAccessTokenKey, "  access-from-us  ");
    const CommandResult looked_up = secret_tool_lookup("profile-oauth-access-token:work");
    ASSERT_EQ(looked_up.status, 0) << describe(looked_up);
    EXPECT_EQ(looked_up.out, "access-from-us");

    secret_tool_store("profile-oauth-client-secret:work", "client-secret-from-secret-tool");
    EXPECT_EQ(read_oauth_client_secret("work"), "client-secret-from-secret-tool");
    EXPECT_EQ(read_oauth_client_secret(" WORK "), "client-secret-from-secret-tool");
    EXPECT_TRUE(has_oauth_client_secret("work"));

    // A value put there by another tool comes back exactly as it was written.
    secret_tool_store("profile-oauth-client-secret:padded", "  padded  ");
    EXPECT_EQ(read_oauth_client_secret("padded"), "  padded  ");
}

TEST_F(SecretServiceTest, StoringAgainReplacesTheItem) {
    const std::string ours = account_of(kAccessTokenKey, "replace");
    store_profile_secret("replace", kAccessTokenKey, "first");
    store_profile_secret("replace", kAccessTokenKey, "second");
    store_profile_secret("Replace", kAccessTokenKey, "third");
    EXPECT_EQ(item_count(ours), 1);
    EXPECT_EQ(read_profile_secret("replace", kAccessTokenKey), "third");

    // An item that another tool created is replaced too, not shadowed by a second one.
    const std::string theirs = account_of(kClientSecretKey, "replace-seeded");
    secret_tool_store(theirs, "seeded");
    store_profile_secret("replace-seeded", kClientSecretKey, "ours");
    EXPECT_EQ(item_count(theirs), 1);
    EXPECT_EQ(read_oauth_client_secret("replace-seeded"), "ours");
    EXPECT_EQ(secret_tool_lookup(theirs).out, "ours");

    // The keys of one profile are separate items.
    store_profile_secret("replace", kRefreshTokenKey, "refresh");
    EXPECT_EQ(read_profile_secret("replace", kAccessTokenKey), "third");
    EXPECT_EQ(read_profile_secret("replace", kRefreshTokenKey), "refresh");
}

TEST_F(SecretServiceTest, AbsentItemIsNotFound) {
    const Error absent = error_of([] { read_profile_secret("absent", kRefreshTokenKey); });
    expect_failure(absent, kNotFound, "");
    EXPECT_FALSE(has_oauth_client_secret("absent"));
    // The keyring answered that it has none: no token, rather than a failure.
    save_oauth_settings("absent", {"app", std::nullopt, "app"});
    EXPECT_EQ(find_oauth_access_token("absent"), std::nullopt);

    // The item of another profile or another key does not count.
    store_profile_secret("absent-neighbour", kClientSecretKey, "neighbour-secret");
    expect_failure(error_of([] { read_oauth_client_secret("absent"); }), kNotFound,
                   "neighbour-secret");
    expect_failure(error_of([] { read_profile_secret("absent-neighbour", kAccessTokenKey); }),
                   kNotFound, "neighbour-secret");
}

TEST_F(SecretServiceTest, AccessTokenNeedsTheClientThatObtainedIt) {
    const std::string profile = "client-rule";
    store_profile_secret(profile, kAccessTokenKey, "access-token-value");

    // Never signed in: no oauth-settings.json, yet the item exists.
    EXPECT_EQ(error_of([&] { read_oauth_access_token(profile); }).message(), kReauthorize);
    EXPECT_FALSE(has_oauth_access_token(profile));

    save_oauth_settings(profile, {"app-1", std::nullopt, "app-1"});
    EXPECT_EQ(read_oauth_access_token(profile), "access-token-value");
    EXPECT_TRUE(has_oauth_access_token(profile));

    save_oauth_settings(profile, {"app-2", std::nullopt, "app-1"});
    const Error changed = error_of([&] { read_oauth_access_token(profile); });
    EXPECT_EQ(changed.message(), kReauthorize);
    EXPECT_EQ(chain_text(changed).find("access-token-value"), std::string::npos);
    EXPECT_FALSE(has_oauth_access_token(profile));
    // The token stays where it was; only the check refuses it.
    EXPECT_EQ(read_profile_secret(profile, kAccessTokenKey), "access-token-value");

    // Authorised for this client but no token in the keyring.
    save_oauth_settings("client-rule-empty", {"app-1", std::nullopt, "app-1"});
    expect_failure(error_of([] { read_oauth_access_token("client-rule-empty"); }), kNotFound, "");
    EXPECT_FALSE(has_oauth_access_token("client-rule-empty"));
}

TEST_F(SecretServiceTest, ConcurrentReadersAndWritersFromSeveralThreads) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 8;
    const std::string shared = "concurrent-shared";
    store_profile_secret(shared, kAccessTokenKey, "shared-initial");
    std::set<std::string> shared_values = {"shared-initial"};
    for (int t = 0; t < kThreads; ++t) {
        for (int r = 0; r < kRounds; ++r) {
            shared_values.insert("shared-" + std::to_string(t) + "-" + std::to_string(r));
        }
    }

    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    std::latch start(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            const std::string own = "concurrent-" + std::to_string(t);
            try {
                for (int r = 0; r < kRounds; ++r) {
                    const std::string suffix = std::to_string(t) + "-" + std::to_string(r);
                    store_profile_secret(own, kRefreshTokenKey, "own-" + suffix);
                    if (read_profile_secret(own, kRefreshTokenKey) != "own-" + suffix) {
                        failures[t] = "own item lost its value in round " + std::to_string(r);
                        return;
                    }
                    store_profile_secret(shared, kAccessTokenKey, "shared-" + suffix);
                    const std::string seen = read_profile_secret(shared, kAccessTokenKey);
                    if (shared_values.count(seen) == 0) {
                        failures[t] = "shared item holds a value nobody wrote";
                        return;
                    }
                }
            } catch (const Error& error) {
                failures[t] = chain_text(error);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
    }
    EXPECT_EQ(item_count(account_of(kAccessTokenKey, shared)), 1);
    EXPECT_EQ(shared_values.count(read_profile_secret(shared, kAccessTokenKey)), 1u);
}

// --- Separate processes -----------------------------------------------------------------

TEST(SecretServiceProcess, NoReachableBusFailsWithoutWaiting) {
    TempDir runtime; // an XDG_RUNTIME_DIR with no bus socket in it
    TempDir home;
    const std::vector<std::pair<std::string, EnvChanges>> cases = {
        {"address of a socket that does not exist",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}},
        {"no address at all", {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}},
    };
    for (auto [label, env] : cases) {
        SCOPED_TRACE(label);
        env["XDG_RUNTIME_DIR"] = runtime.path().string();
        env["HOME"] = home.path().string();
        env["DISPLAY"] = std::nullopt;
        env["WAYLAND_DISPLAY"] = std::nullopt;
        expect_child_passed("NoBus", run_child("NoBus", env));
    }
}

TEST(SecretServiceChild, NoBus) {
    if (!child_mode("NoBus")) {
        GTEST_SKIP() << "runs as a child of SecretServiceProcess.NoReachableBusFailsWithoutWaiting";
    }
    TempHome home;
    const std::string secret = "secret-that-must-not-leak";
    expect_failure(error_of([] { read_profile_secret("nobus", kAccessTokenKey); }), kNotFound, "");
    expect_failure(error_of([&] { store_profile_secret("nobus", kAccessTokenKey, secret); }),
                   kNotStored, secret);
    // The profile directory comes before the keyring, so it exists although the store failed.
    EXPECT_TRUE(std::filesystem::is_directory(home.profile_dir("nobus")));
    save_oauth_settings("nobus", {"app", std::nullopt, "app"});
    expect_failure(error_of([] { read_oauth_access_token("nobus"); }), kNotFound, "");
    EXPECT_FALSE(has_oauth_access_token("nobus"));
    EXPECT_FALSE(has_oauth_client_secret("nobus"));
    // Still failing, not hanging, on later calls in the same process.
    expect_failure(error_of([&] { store_profile_secret("nobus", kClientSecretKey, secret); }),
                   kNotStored, secret);
}

TEST(SecretServiceProcess, LockedKeyringRefusesWithoutPrompting) {
    // A keyring of its own: once locked, it cannot be unlocked again without a prompt.
    expect_child_passed("Locked", run_child("Locked", {},
                                            {std::string(TARVONEL_SOURCE_DIR) +
                                             "/scripts/with-secret-service.sh"}));
}

TEST(SecretServiceChild, Locked) {
    if (!child_mode("Locked")) {
        GTEST_SKIP()
            << "runs as a child of SecretServiceProcess.LockedKeyringRefusesWithoutPrompting";
    }
    const char* bus_log = std::getenv("TARVONEL_TEST_BUS_LOG");
    ASSERT_NE(bus_log, nullptr) << "not run by with-secret-service.sh";
    TempHome home;
    store_profile_secret("locked", kAccessTokenKey, "stored-before-lock");
    store_profile_secret("locked", kClientSecretKey, "client-before-lock");

    const CommandResult alias = secret_service_call(
        "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias", {"string:default"});
    ASSERT_EQ(alias.status, 0) << describe(alias);
    const auto open_quote = alias.out.find('"');
    const auto close_quote = alias.out.find('"', open_quote + 1);
    ASSERT_NE(close_quote, std::string::npos) << alias.out;
    const std::string collection = alias.out.substr(open_quote + 1, close_quote - open_quote - 1);
    const CommandResult lock =
        secret_service_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                            {"array:objpath:" + collection});
    ASSERT_EQ(lock.status, 0) << describe(lock);
    const CommandResult locked =
        secret_service_call(collection, "org.freedesktop.DBus.Properties.Get",
                            {"string:org.freedesktop.Secret.Collection", "string:Locked"});
    ASSERT_NE(locked.out.find("boolean true"), std::string::npos) << describe(locked);

    expect_failure(error_of([] { read_profile_secret("locked", kAccessTokenKey); }), kNotFound,
                   "stored-before-lock");
    save_oauth_settings("locked", {"app", std::nullopt, "app"});
    EXPECT_FALSE(has_oauth_access_token("locked"));
    // A locked keyring holds the token still: a failure, not a profile without one.
    EXPECT_EQ(chain_text(error_of([] { find_oauth_access_token("locked"); })),
              std::string(kNotFound) + ": the secret store is locked");
    EXPECT_FALSE(has_oauth_client_secret("locked"));
    expect_failure(
        error_of([] { store_profile_secret("locked", kAccessTokenKey, "stored-after-lock"); }),
        kNotStored, "stored-after-lock");
    expect_failure(
        error_of([] { store_profile_secret("locked-new", kAccessTokenKey, "brand-new-secret"); }),
        kNotStored, "brand-new-secret");

    // Nothing asked the keyring to unlock: it would have started its password prompter.
    std::ifstream log(bus_log);
    const std::string log_text((std::istreambuf_iterator<char>(log)),
                               std::istreambuf_iterator<char>());
    EXPECT_EQ(log_text.find("Prompter"), std::string::npos) << log_text;
    // Still locked, and the old item is unchanged underneath.
    EXPECT_NE(secret_service_call(collection, "org.freedesktop.DBus.Properties.Get",
                                  {"string:org.freedesktop.Secret.Collection", "string:Locked"})
                  .out.find("boolean true"),
              std::string::npos);
}

TEST(SecretServiceProcess, StoppedDaemonFailsInSecondsAndRecovers) {
    // Each in a keyring of its own, since that one is stopped for a while: once after the
    // process has talked to it, once before the process's first connection.
    for (const char* first_use : {"before", "while-stopped"}) {
        SCOPED_TRACE(first_use);
        expect_child_passed(
            "Stopped",
            run_child("Stopped", {{"TARVONEL_TEST_FIRST_USE", first_use}},
                      {std::string(TARVONEL_SOURCE_DIR) + "/scripts/with-secret-service.sh"}));
    }
}

TEST(SecretServiceChild, Stopped) {
    if (!child_mode("Stopped")) {
        GTEST_SKIP()
            << "runs as a child of SecretServiceProcess.StoppedDaemonFailsInSecondsAndRecovers";
    }
    const std::string not_found = std::string(kNotFound) + ": the Secret Service did not answer "
                                                           "within 5 seconds";
    const std::string not_stored = std::string(kNotStored) + ": the Secret Service did not "
                                                             "answer within 5 seconds";
    const char* first_use = std::getenv("TARVONEL_TEST_FIRST_USE");
    const bool connected_before = first_use != nullptr && std::string(first_use) == "before";
    TempHome home;
    secret_tool_store(account_of(kAccessTokenKey, "stopped"), "stored-before-stop");
    if (connected_before) {
        EXPECT_EQ(read_profile_secret("stopped", kAccessTokenKey), "stored-before-stop");
    }
    const pid_t daemon = secret_service_pid();
    StoppedProcess stopped(daemon);
    ASSERT_TRUE(stopped.stopped()) << "cannot stop the keyring daemon " << daemon;

    // Each caller gives up within the 5 s the store promises (with room for a loaded machine),
    // never after D-Bus's own 25 s.
    constexpr auto kBound = std::chrono::seconds(12);
    const auto within_bound = [&](const std::function<void()>& call) {
        const auto started = std::chrono::steady_clock::now();
        call();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, kBound) << std::chrono::duration<double>(took).count() << " s";
    };
    within_bound([&] {
        EXPECT_EQ(chain_text(error_of([] { read_profile_secret("stopped", kAccessTokenKey); })),
                  not_found);
    });
    within_bound([&] {
        EXPECT_EQ(chain_text(error_of([] {
                      store_profile_secret("stopped", kAccessTokenKey, "stored-while-stopped");
                  })),
                  not_stored);
    });
    within_bound([] { EXPECT_FALSE(has_oauth_client_secret("stopped")); });
    save_oauth_settings("stopped", {"app", std::nullopt, "app"});
    within_bound([&] {
        // A keyring that does not answer is a failure, not a profile without a token.
        EXPECT_EQ(chain_text(error_of([] { find_oauth_access_token("stopped"); })), not_found);
    });

    // Three callers at once: the first gives up at its deadline, and the two queued behind it
    // with it, instead of each waiting out the one before and then a deadline of its own.
    std::vector<std::string> failures;
    within_bound([&] {
        failures = failures_at_once({
            [] { read_profile_secret("stopped", kAccessTokenKey); },
            [] { store_profile_secret("stopped-2", kClientSecretKey, "second"); },
            [] { read_profile_secret("stopped-2", kAccessTokenKey); },
        });
    });
    EXPECT_EQ(failures[0], not_found);
    EXPECT_EQ(failures[1], not_stored);
    EXPECT_EQ(failures[2], not_found);

    stopped.resume();
    EXPECT_EQ(read_profile_secret("stopped", kAccessTokenKey), "stored-before-stop");
    store_profile_secret("stopped", kAccessTokenKey, "stored-after-stop");
    EXPECT_EQ(read_profile_secret("stopped", kAccessTokenKey), "stored-after-stop");
    EXPECT_EQ(secret_tool_lookup(account_of(kAccessTokenKey, "stopped")).out, "stored-after-stop");
    EXPECT_EQ(item_count(account_of(kClientSecretKey, "stopped-2")), 0);
}

TEST(SecretServiceProcess, KeyringThatStopsWhileHandingOverTheSecretFails) {
    // In a keyring of its own, since that one is stopped for a while.
    expect_child_passed("HandOver", run_child("HandOver", {},
                                              {std::string(TARVONEL_SOURCE_DIR) +
                                               "/scripts/with-secret-service.sh"}));
}

TEST(SecretServiceChild, HandOver) {
    if (!child_mode("HandOver")) {
        GTEST_SKIP() << "runs as a child of "
                        "SecretServiceProcess.KeyringThatStopsWhileHandingOverTheSecretFails";
    }
    const std::string not_found = std::string(kNotFound) + ": the Secret Service did not answer "
                                                           "within 5 seconds";
    TempHome home;
    const std::string token(8192, 't');
    secret_tool_store(account_of(kAccessTokenKey, "handover"), token);
    save_oauth_settings("handover", {"app", std::nullopt, "app"});
    const pid_t daemon = secret_service_pid();
    ASSERT_GT(daemon, 0);
    // Alive for the whole process, as in the slow keyring's test.
    static SlowBus* const bus = new SlowBus;
    const ScopedEnv through_bus("DBUS_SESSION_BUS_ADDRESS", bus->address());
    ASSERT_EQ(find_oauth_access_token("handover"), token);

    // The keyring stops the moment the secret is asked for: the item was found, so this is the
    // keyring failing, not a profile without a token, and it fails within the store's bound,
    // the caller queued behind it with it.
    bus->stop_keyring_at("GetSecret", daemon);
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> failures = failures_at_once({
        [] { find_oauth_access_token("handover"); },
        [] { read_profile_secret("handover", kAccessTokenKey); },
    });
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(bus->keyring_stopped());
    EXPECT_EQ(failures[0], not_found);
    EXPECT_EQ(failures[1], not_found);
    EXPECT_LT(took, std::chrono::seconds(12)) << std::chrono::duration<double>(took).count();

    bus->resume_keyring();
    EXPECT_EQ(find_oauth_access_token("handover"), token);
}

TEST(SecretServiceProcess, SlowKeyringAnswersEveryCallerInTurn) {
    expect_child_passed("Slow", run_child("Slow", {}));
}

TEST(SecretServiceChild, Slow) {
    if (!child_mode("Slow")) {
        GTEST_SKIP()
            << "runs as a child of SecretServiceProcess.SlowKeyringAnswersEveryCallerInTurn";
    }
    TempHome home;
    secret_tool_store(account_of(kAccessTokenKey, "slow"), "stored-for-slow");
    // Every answer of the bus 200 ms late, so that a read of the keyring (five round trips)
    // takes about a second: slow, but answering. The process connects through it before the
    // delay starts, as a window that has been open for a while has. It lives as long as the
    // process: GDBus ends a process whose session bus goes away.
    static SlowBus* const bus = new SlowBus;
    const ScopedEnv through_bus("DBUS_SESSION_BUS_ADDRESS", bus->address());
    ASSERT_EQ(read_profile_secret("slow", kAccessTokenKey), "stored-for-slow");
    bus->set_delay(std::chrono::milliseconds(200));

    // Six readers at once, as six checks would be: each waits its turn and then has its own
    // time for the keyring's answer.
    constexpr int kReaders = 6;
    std::vector<std::string> results(kReaders);
    std::vector<std::thread> readers;
    std::latch start(kReaders);
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            start.arrive_and_wait();
            try {
                results[r] = read_profile_secret("slow", kAccessTokenKey);
            } catch (const Error& error) {
                results[r] = chain_text(error);
            }
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    for (int r = 0; r < kReaders; ++r) {
        EXPECT_EQ(results[r], "stored-for-slow") << "reader " << r;
    }
}

TEST(SecretServiceProcess, FirstUseFromSeveralThreadsAtOnce) {
    expect_child_passed("FirstUse", run_child("FirstUse", {}));
}

TEST(SecretServiceChild, FirstUse) {
    if (!child_mode("FirstUse")) {
        GTEST_SKIP() << "runs as a child of SecretServiceProcess.FirstUseFromSeveralThreadsAtOnce";
    }
    // Nothing in this process has touched the store yet: every thread races to install it.
    TempHome home;
    constexpr int kThreads = 8;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    std::latch start(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string profile = "first-use-" + std::to_string(t);
            const std::string value = "first-use-value-" + std::to_string(t);
            start.arrive_and_wait();
            try {
                if (t % 2 == 0) {
                    has_oauth_client_secret(profile);
                }
                store_profile_secret(profile, kAccessTokenKey, value);
                if (read_profile_secret(profile, kAccessTokenKey) != value) {
                    failures[t] = "read back another value";
                }
            } catch (const Error& error) {
                failures[t] = chain_text(error);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
    }
}

} // namespace
} // namespace tarvonel
