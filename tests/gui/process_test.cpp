#include "core/error.hpp"
#include "fake_programs.hpp"
#include "gui/process.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace tarvonel {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::TempDir;

// The program ignores SIGPIPE; the runner must not pass that on to the children.
class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { old_ = std::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override { std::signal(SIGPIPE, old_); }

  private:
    void (*old_)(int) = SIG_DFL;
};

ProcessOutput run_sh(const std::string& script) {
    return run_captured("sh", {"-c", script});
}

TEST_F(ProcessTest, CapturesBothStreamsAndTheExitStatus) {
    struct Case {
        const char* script;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"printf 'to out\\n'; printf 'to err' >&2", 0, "to out\n", "to err"},
        {"printf x; exit 3", 3, "x", ""},
        {"printf 'said'; kill -TERM $$", 128 + SIGTERM, "said", ""},
        {"kill -KILL $$", 128 + SIGKILL, "", ""},
        // Bytes pass through as they are, invalid UTF-8 and NUL included.
        {"printf 'a\\000\\377b'", 0, std::string("a\0\377b", 4), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const ProcessOutput result = run_sh(c.script);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(ProcessTest, ChildFloodingOneStreamWhileTheOtherStaysOpenDoesNotHang) {
    // Each order blocks a reader that drains one pipe to its end before looking at the other.
    // Beyond the bound the output is read and dropped: the child still runs to its end.
    const std::string both[] = {
        "head -c 8388608 /dev/zero >&2; head -c 8388608 /dev/zero",
        "head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2",
        "yes 0123456789abcde | head -c 104857600 >&2; yes 0123456789abcde | head -c 104857600",
    };
    for (const auto& script : both) {
        SCOPED_TRACE(script);
        const ProcessOutput result = run_sh(script);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.size(), kMaxCapturedBytes);
        EXPECT_EQ(result.err.size(), kMaxCapturedBytes);
        // What is kept is the beginning.
        EXPECT_EQ(result.out.find_first_not_of(result.out.front() == '\0'
                                                   ? std::string(1, '\0')
                                                   : std::string("0123456789abcde\n")),
                  std::string::npos);
    }
}

TEST_F(ProcessTest, ChildRunsInTheGivenDirectory) {
    TempDir dir;
    EXPECT_EQ(run_captured("sh", {"-c", "pwd"}, std::nullopt, dir.path()).out,
              dir.path().string() + "\n");
    EXPECT_EQ(run_captured("sh", {"-c", "pwd"}).out, fs::current_path().string() + "\n");
    // A directory that cannot be entered is a start that failed.
    EXPECT_EQ(chain_text(error_of([&] {
                  run_captured("sh", {"-c", "pwd"}, std::nullopt, dir.path() / "missing");
              })),
              os_error_text(ENOENT));
}

TEST_F(ProcessTest, ChildGetsTheDefaultSigpipeAction) {
    // With SIGPIPE still ignored, `yes` would see a write error and exit with status 1.
    const ProcessOutput result = run_sh("(yes; echo \"yes ended with $?\" >&2) | head -n 1");
    EXPECT_EQ(result.out, "y\n");
    EXPECT_EQ(result.err, "yes ended with 141\n");
}

TEST_F(ProcessTest, StandardInputIsEmpty) {
    // Our own standard input is a pipe holding text; the child must not see it.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "ours", 4), 4);
    ::close(fds[1]);
    const int saved = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    const ProcessOutput result = run_sh("cat; echo end");
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(result.out, "end\n");
}

TEST_F(ProcessTest, ChildHoldsNoOtherEndOfItsOutputPipes) {
    if (!std::filesystem::exists("/proc/self/fd")) {
        GTEST_SKIP() << "no /proc here";
    }
    // A leaked copy of either pipe in the child (the read ends, or the write ends besides its
    // standard streams) would show as another descriptor on the same pipe.
    const ProcessOutput result = run_sh(
        "cd /proc/$$/fd && for f in *; do printf '%s %s\\n' \"$f\" \"$(readlink $f)\"; done");
    std::map<int, std::string> targets;
    std::istringstream lines(result.out);
    for (std::string fd, target; lines >> fd >> target;) {
        targets[std::stoi(fd)] = target;
    }
    ASSERT_EQ(targets[1].rfind("pipe:", 0), 0u) << result.out;
    ASSERT_EQ(targets[2].rfind("pipe:", 0), 0u) << result.out;
    EXPECT_NE(targets[1], targets[2]);
    for (const auto& [fd, target] : targets) {
        if (fd != 1 && fd != 2) {
            EXPECT_NE(target, targets[1]) << fd;
            EXPECT_NE(target, targets[2]) << fd;
        }
    }
}

TEST_F(ProcessTest, InterruptedWaitsAreResumed) {
    // Handlers installed without SA_RESTART: a timer interrupts poll, read and waitpid again
    // and again while the child runs, and the child's end interrupts them once more.
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction old_child {};
    struct sigaction old_alarm {};
    ASSERT_EQ(::sigaction(SIGCHLD, &action, &old_child), 0);
    ASSERT_EQ(::sigaction(SIGALRM, &action, &old_alarm), 0);
    itimerval every_millisecond{{0, 1000}, {0, 1000}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every_millisecond, nullptr), 0);
    const ProcessOutput result = run_sh("sleep 0.2; head -c 1000000 /dev/zero; echo; exit 4");
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old_alarm, nullptr);
    ::sigaction(SIGCHLD, &old_child, nullptr);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.out.size(), 1000001u);
}

// Runs `run` on a thread of its own and fails the test, instead of hanging it, when it has not
// returned within a minute; `unblock` then ends what holds it.
void returns_in_time(const std::function<void()>& run, const std::function<void()>& unblock) {
    auto finished = std::async(std::launch::async, run);
    if (finished.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "the run did not return";
        unblock();
    }
    finished.get();
}

TEST_F(ProcessTest, RunEndsWhenTheProgramEndsEvenIfItsBackgroundProcessHoldsTheOutput) {
    TempDir dir;
    const fs::path pids = dir.path() / "pids";
    const std::string script = "sleep 600 & echo $! > '" + pids.string() + "'; echo out; exit 0";
    ProcessOutput result;
    returns_in_time([&] { result = run_sh(script); }, [&] { testing::kill_recorded(pids); });
    testing::kill_recorded(pids);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "out\n");
}

// Lowers the bound of every run for one test.
class RunTimeLimit {
  public:
    explicit RunTimeLimit(std::chrono::milliseconds limit) { set_run_time_limit_for_tests(limit); }
    ~RunTimeLimit() { set_run_time_limit_for_tests(kRunTimeLimit); }
    RunTimeLimit(const RunTimeLimit&) = delete;
    RunTimeLimit& operator=(const RunTimeLimit&) = delete;
};

TEST_F(ProcessTest, ProgramThatRunsPastTheBoundIsEndedWithWhatItStarted) {
    struct Case {
        std::chrono::milliseconds limit;
        const char* text;
    };
    const Case cases[] = {
        {std::chrono::milliseconds(300), "программа не завершилась за 300 мс"},
        {std::chrono::seconds(1), "программа не завершилась за 1 с"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        const fs::path pids = dir.path() / "pids";
        // The shell, a background process of its, and one that keeps the output open.
        const std::string script = "echo $$ > '" + pids.string() + "'; sleep 600 & echo $! >> '" +
                                   pids.string() + "'; echo started; exec sleep 600";
        RunTimeLimit limit(c.limit);
        std::optional<Error> error;
        returns_in_time([&] { error = error_of([&] { run_sh(script); }); },
                        [&] { testing::kill_recorded(pids); });
        EXPECT_EQ(chain_text(*error), c.text);
        const auto started = testing::recorded_runs(pids);
        ASSERT_EQ(started.size(), 2u);
        for (const std::string& pid : started) {
            EXPECT_TRUE(testing::eventually([&] { return testing::process_ended(std::stoi(pid)); }))
                << pid;
        }
        testing::kill_recorded(pids);
    }
    // Callers tell a program that did not answer from one that could not start.
    {
        RunTimeLimit limit(std::chrono::milliseconds(300));
        EXPECT_THROW(run_sh("exec sleep 600"), RunTimedOut);
        try {
            run_captured("tarvonel-no-such-program", {});
            ADD_FAILURE() << "a missing program started";
        } catch (const RunTimedOut&) {
            ADD_FAILURE() << "a missing program is not one that ran out of time";
        } catch (const Error&) {
        }
    }
    // A --version probe and the like answer well within the bound as before.
    EXPECT_EQ(run_sh("echo quick").out, "quick\n");
}

// The descriptors `ls -l /proc/self/fd` lists other than 0, 1 and 2, and the directory it
// reads, as "fd -> target" lines.
std::vector<std::string> other_descriptors(const std::string& listing) {
    std::vector<std::string> others;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) {
            continue;
        }
        const std::size_t blank = line.rfind(' ', arrow - 1);
        const std::string fd = line.substr(blank + 1, arrow - blank - 1);
        const std::string target = line.substr(arrow + 4);
        const bool own_directory = target.rfind("/proc/", 0) == 0 && target.size() > 9 &&
                                   target.compare(target.size() - 3, 3, "/fd") == 0;
        if (fd != "0" && fd != "1" && fd != "2" && !own_directory) {
            others.push_back(fd + " -> " + target);
        }
    }
    return others;
}

TEST_F(ProcessTest, ChildGetsOnlyItsStandardStreams) {
    if (!fs::exists("/proc/self/fd")) {
        GTEST_SKIP() << "no /proc here";
    }
    // Like libcurl's sockets and socket pairs: open in this process, not close-on-exec.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    for (const int fd : {pair[0], pair[1], listener}) {
        ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }

    const ProcessOutput captured = run_captured("ls", {"-l", "/proc/self/fd"});
    EXPECT_EQ(captured.status, 0) << captured.err;
    EXPECT_NE(captured.out.find(" 1 -> pipe:"), std::string::npos) << captured.out;
    EXPECT_EQ(other_descriptors(captured.out), std::vector<std::string>{}) << captured.out;

    TempDir dir;
    const fs::path listing = dir.path() / "listing";
    std::promise<int> ended;
    start_detached("sh", {"-c", "exec ls -l /proc/self/fd > '" + listing.string() + "'"},
                   [&ended](int status) { ended.set_value(status); });
    auto status = ended.get_future();
    ASSERT_EQ(status.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(status.get(), 0);
    const std::string detached = testing::read_file(listing);
    EXPECT_NE(detached.find(" 0 -> "), std::string::npos) << detached;
    EXPECT_NE(detached.find(" 2 -> "), std::string::npos) << detached;
    EXPECT_EQ(other_descriptors(detached), std::vector<std::string>{}) << detached;

    ::close(pair[0]);
    ::close(pair[1]);
    ::close(listener);
}

TEST_F(ProcessTest, ChildGetsTheGivenPathAndKeepsTheRestOfTheEnvironment) {
    testing::ScopedEnv marker("TARVONEL_PROCESS_TEST", "kept");
    const std::vector<std::string> print = {"-c",
                                            "printf '%s|%s' \"$PATH\" \"$TARVONEL_PROCESS_TEST\""};
    EXPECT_EQ(run_captured("sh", print, std::string("/login/bin:/usr/bin:/bin")).out,
              "/login/bin:/usr/bin:/bin|kept");
    EXPECT_EQ(run_captured("sh", print).out, std::string(std::getenv("PATH")) + "|kept");
}

TEST_F(ProcessTest, MissingProgramIsAnErrorWithTheSystemsMessage) {
    const std::string expected = os_error_text(ENOENT);
    EXPECT_EQ(chain_text(error_of([] { run_captured("tarvonel-no-such-program", {}); })), expected);
    EXPECT_EQ(
        chain_text(error_of([] { start_detached("tarvonel-no-such-program", {"x"}, [](int) {}); })),
        expected);
    EXPECT_EQ(chain_text(error_of([] { run_captured("/nonexistent/dir/program", {}); })), expected);
}

TEST_F(ProcessTest, ArgumentsReachTheProgramAsTheyAre) {
    // No shell between us and the program: blanks, quotes and `$` stay literal.
    const std::vector<std::string> arguments = {
        "-c", "printf '[%s]' \"$@\"", "sh", "a b", "'$HOME'", "", "-x"};
    EXPECT_EQ(run_captured("sh", arguments).out, "[a b]['$HOME'][][-x]");
}

TEST_F(ProcessTest, DetachedRunReportsTheExitStatusWhenTheProgramEnds) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const std::vector<Case> cases = {
        {{"-c", "exit 7"}, 7},
        {{"-c", "kill -TERM $$"}, 128 + SIGTERM},
        {{"-c", ":"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        std::promise<int> ended;
        start_detached("sh", c.arguments, [&ended](int status) { ended.set_value(status); });
        auto status = ended.get_future();
        ASSERT_EQ(status.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        EXPECT_EQ(status.get(), c.status);
    }

    // It returns while the program still runs; the status comes when it is ended.
    TempDir dir;
    const fs::path pids = dir.path() / "pids";
    std::promise<int> ended;
    start_detached("sh", {"-c", "echo $$ > '" + pids.string() + "'; exec sleep 600"},
                   [&ended](int status) { ended.set_value(status); });
    ASSERT_TRUE(testing::eventually([&] { return testing::recorded_runs(pids).size() == 1; }));
    auto status = ended.get_future();
    EXPECT_EQ(status.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    testing::kill_recorded(pids);
    ASSERT_EQ(status.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(status.get(), 128 + SIGKILL);
}

} // namespace
} // namespace tarvonel
