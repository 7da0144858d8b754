// What the benchmarks share: a child `tarvonel-mcp` driven over real pipes, its environment,
// and small statistics helpers.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// ChildEnvironment copies the parent's variables from this table, so it must be declared here.
extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

// The system error text is added only when errno is nonzero, so callers reporting a failure that
// isn't a system error set errno to 0 first; otherwise a leftover errno from some earlier call
// would be appended.
[[noreturn]] inline void fail(const std::string& what) {
    throw std::runtime_error(what + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
}

// The environment of every child: ours, with HOME in a fresh empty directory and no
// XDG_CONFIG_HOME, so that `serve` sees only the profile a benchmark writes there and the
// figures do not depend on what this machine's user has configured.
class ChildEnvironment {
  public:
    // Names in `extra` are skipped from the inherited variables and added after HOME. For example,
    // with {TARVONEL_MCP_DISK_URL: url}, the child sees only that url even if this process has its
    // own value.
    explicit ChildEnvironment(const std::map<std::string, std::string>& extra = {}) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "bench-serve-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so `pattern` becomes the real directory path; on
        // failure fail() adds errno's text.
        if (::mkdtemp(pattern.data()) == nullptr) {
            fail("mkdtemp");
        }
        home_ = pattern;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            if (name != "HOME" && name != "XDG_CONFIG_HOME" && extra.count(name) == 0) {
                text_.push_back(text);
            }
        }
        text_.push_back("HOME=" + home_.string());
        for (const auto& [name, value] : extra) {
            text_.push_back(name + "=" + value);
        }
        // The pointers are taken only after `text_` is complete, because a push_back may
        // reallocate and move the strings, which would leave earlier data() pointers dangling.
        for (auto& entry : text_) {
            pointers_.push_back(entry.data());
        }
        pointers_.push_back(nullptr);
    }
    // Uses the error_code overload so that removing the home never throws from a destructor.
    ~ChildEnvironment() {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    // A copy would remove the same directory twice, and its `pointers_` would point into the other
    // object's strings.
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    char** envp() { return pointers_.data(); }
    const std::filesystem::path& home() const { return home_; }

  private:
    std::filesystem::path home_;
    std::vector<std::string> text_;
    std::vector<char*> pointers_;
};

// Owns one spawned child: `in_` writes to the child's standard input and `out_` reads its standard
// output.
class Server {
  public:
    // With `quiet`, the child's standard error goes to /dev/null (for `help` and its usage line).
    Server(const std::string& binary, ChildEnvironment& environment,
           std::vector<std::string> arguments = {"serve"}, bool quiet = false) {
        int in[2];
        int out[2];
        // O_CLOEXEC keeps these ends out of later children. Otherwise closing `in_` would not give
        // this child end of input while another child still held the write end; dup2 clears the
        // flag on the child's own 0 and 1.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            fail("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (quiet) {
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
        // We ignore SIGPIPE; the child starts with the default, as under a real client.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGPIPE);
        // An ignored signal stays ignored across exec, so SIGPIPE must be reset to its default
        // explicitly.
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        // argv needs non-const char*, so the binary name is copied, and `arguments` is taken by
        // value to make its strings writable.
        std::string program = binary;
        std::vector<char*> argv{program.data()};
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(),
                                   environment.envp());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(in[0]);
        ::close(out[1]);
        // The parent has already closed the child's pipe ends, so both paths release them.
        if (rc != 0) {
            ::close(in[1]);
            ::close(out[0]);
            // posix_spawn returns its error code instead of setting errno, so it is copied to
            // errno for fail() to report.
            errno = rc;
            fail("cannot start " + binary);
        }
        in_ = in[1];
        out_ = out[0];
    }
    // Reached with a live child only when finish() was not called. The killed child then fails
    // finish()'s status check, and that exception is swallowed.
    ~Server() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            try {
                finish();
            } catch (const std::exception&) {
                // Killed on purpose: its status says nothing.
            }
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Loops over partial writes and retries EINTR. Because bench_serve ignores SIGPIPE, writing to
    // a child that has exited fails with EPIPE and throws instead of killing this process.
    void send(const std::string& bytes) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t w = ::write(in_, bytes.data() + written, bytes.size() - written);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w < 0) {
                fail("write to serve");
            }
            written += static_cast<std::size_t>(w);
        }
    }

    // Returns one line without its newline and keeps any later bytes for the next call. `scanned_`
    // records how far the buffer was already searched, so a 5 MiB line arriving in 64 KiB chunks
    // is not rescanned from the start on every read.
    std::string read_line() {
        while (true) {
            const auto newline = buffer_.find('\n', scanned_);
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                scanned_ = 0;
                return line;
            }
            scanned_ = buffer_.size();
            char chunk[65536];
            const ssize_t got = ::read(out_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                errno = 0;
                fail("serve ended before answering");
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Ends the input, waits for the exit and returns the kernel's accounting of the child.
    rusage finish() {
        // Closing `in_` gives `serve` end of input, which ends it. Closing `out_` means a child
        // still writing gets a broken pipe instead of blocking on a full pipe.
        if (in_ >= 0) {
            ::close(in_);
            in_ = -1;
        }
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
        rusage usage{};
        int raw = 0;
        while (::wait4(pid_, &raw, 0, &usage) < 0) {
            if (errno != EINTR) {
                fail("wait4");
            }
        }
        // Cleared before the status check, so that if fail() throws, the destructor does not kill
        // or wait for this pid again.
        pid_ = -1;
        if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) {
            errno = 0;
            fail("serve did not end with status 0");
        }
        return usage;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::size_t scanned_ = 0;
};

// ru_maxrss is in bytes on macOS and in KiB on Linux; on Linux, 102400 KiB gives 100.0 MiB.
inline double peak_rss_mib(const rusage& usage) {
#if defined(__APPLE__)
    return static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0); // bytes
#else
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB
#endif
}

inline double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts a copy and takes the floor of fraction·(n−1). With 5 values, 0.5 gives index 2 (the
// median), 0.99 gives 3.96, so index 3, and 1.0 gives index 4 (the maximum). `values` must not be
// empty.
template <typename T> T at_fraction(std::vector<T> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Seeds the profile's access token the way a user could, through secret-tool.
inline void store_token(const std::string& profile) {
    // secret-tool store reads the secret from standard input, so the token is written through the
    // pipe, and pclose reports its exit status.
    const std::string command =
        "secret-tool store --label=bench service tarvonel-mcp account profile-oauth-access-token:" +
        profile;
    FILE* pipe = ::popen(command.c_str(), "w");
    if (pipe == nullptr || std::fputs("bench-token", pipe) < 0 || ::pclose(pipe) != 0) {
        errno = 0;
        fail("secret-tool store failed (run this inside scripts/with-secret-service.sh)");
    }
}

// atoi yields 0 for text that isn't a number, so "abc" and "0" are both rejected, while "12x" is
// read as 12.
inline int positive(const char* text) {
    const int value = std::atoi(text);
    if (value <= 0) {
        errno = 0;
        fail(std::string("not a positive number: ") + text);
    }
    return value;
}

} // namespace bench
