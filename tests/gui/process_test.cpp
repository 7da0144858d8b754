#include "core/error.hpp"
#include "gui/process.hpp"
#include "test_helpers.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarvonel {
namespace {

using testing::error_of;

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
    const std::size_t size = std::size_t{8} << 20;
    const std::string both[] = {
        "head -c 8388608 /dev/zero >&2; head -c 8388608 /dev/zero",
        "head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2",
    };
    for (const auto& script : both) {
        SCOPED_TRACE(script);
        const ProcessOutput result = run_sh(script);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.size(), size);
        EXPECT_EQ(result.err.size(), size);
        EXPECT_EQ(result.out.find_first_not_of('\0'), std::string::npos);
    }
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
    // A handler installed without SA_RESTART interrupts poll and waitpid when the child ends
    // while a grandchild still holds its output open.
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGCHLD, &action, &old), 0);
    const ProcessOutput result = run_sh("(sleep 0.3; echo late) & exit 4");
    ::sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.out, "late\n");
}

TEST_F(ProcessTest, MissingProgramIsAnErrorWithTheSystemsMessage) {
    const std::string expected = os_error_text(ENOENT);
    EXPECT_EQ(chain_text(error_of([] { run_captured("tarvonel-no-such-program", {}); })), expected);
    EXPECT_EQ(chain_text(error_of([] { run_inherited("tarvonel-no-such-program", {"x"}); })),
              expected);
    EXPECT_EQ(chain_text(error_of([] { run_captured("/nonexistent/dir/program", {}); })), expected);
}

TEST_F(ProcessTest, ArgumentsReachTheProgramAsTheyAre) {
    // No shell between us and the program: blanks, quotes and `$` stay literal.
    const std::vector<std::string> arguments = {
        "-c", "printf '[%s]' \"$@\"", "sh", "a b", "'$HOME'", "", "-x"};
    EXPECT_EQ(run_captured("sh", arguments).out, "[a b]['$HOME'][][-x]");
}

TEST_F(ProcessTest, InheritedRunReturnsTheExitStatus) {
    EXPECT_EQ(run_inherited("sh", {"-c", "exit 7"}), 7);
    EXPECT_EQ(run_inherited("sh", {"-c", "kill -TERM $$"}), 128 + SIGTERM);
    EXPECT_EQ(run_inherited("true", {}), 0);
}

} // namespace
} // namespace tarvonel
