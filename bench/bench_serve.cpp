// Start-up and round-trip figures of `tarvonel-mcp serve`, measured from outside the process
// over real pipes, as an MCP client sees them:
//   - process start to the `initialize` answer, over many starts;
//   - `ping` round trips through one process, one line written and its answer read at a time;
//   - the child's peak resident set size, from the kernel's accounting at its exit.
//
// Usage: bench_serve [--starts N] [--pings N] [PATH-TO-tarvonel-mcp]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench_serve","version":"1"}}})"
    "\n";
const std::string kInitializeAnswerStart = R"({"id":1,"jsonrpc":"2.0","result":{)";

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
}

// The environment of every child: ours, with HOME in a fresh empty directory and no
// XDG_CONFIG_HOME, so that `serve` finds no profile, sends no request and the figures do not
// depend on what this machine's user has configured.
class ChildEnvironment {
  public:
    ChildEnvironment() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "bench-serve-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            fail("mkdtemp");
        }
        home_ = pattern;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.rfind("HOME=", 0) != 0 && text.rfind("XDG_CONFIG_HOME=", 0) != 0) {
                text_.push_back(text);
            }
        }
        text_.push_back("HOME=" + home_.string());
        for (auto& entry : text_) {
            pointers_.push_back(entry.data());
        }
        pointers_.push_back(nullptr);
    }
    ~ChildEnvironment() {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    char** envp() { return pointers_.data(); }

  private:
    std::filesystem::path home_;
    std::vector<std::string> text_;
    std::vector<char*> pointers_;
};

class Server {
  public:
    Server(const std::string& binary, ChildEnvironment& environment) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            fail("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // We ignore SIGPIPE; the child starts with the default, as under a real client.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        std::string program = binary;
        std::string command = "serve";
        char* argv[] = {program.data(), command.data(), nullptr};
        const int rc =
            posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, environment.envp());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) {
            ::close(in[1]);
            ::close(out[0]);
            errno = rc;
            fail("cannot start " + binary);
        }
        in_ = in[1];
        out_ = out[0];
    }
    ~Server() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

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

double peak_rss_mib(const rusage& usage) {
#if defined(__APPLE__)
    return static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0); // bytes
#else
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB
#endif
}

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

template <typename T> T at_fraction(std::vector<T> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void expect_prefix(const std::string& line, const std::string& prefix, const char* what) {
    if (line.rfind(prefix, 0) != 0) {
        errno = 0;
        fail(std::string("unexpected answer to ") + what + ": " + line.substr(0, 200));
    }
}

void cold_starts(const std::string& binary, ChildEnvironment& environment, int starts) {
    {
        // Uncounted: brings the binary and its libraries into the page cache.
        Server warm_up(binary, environment);
        warm_up.send(kInitialize);
        expect_prefix(warm_up.read_line(), kInitializeAnswerStart, "initialize");
        warm_up.finish();
    }
    std::vector<double> times;
    std::vector<double> rss;
    for (int i = 0; i < starts; ++i) {
        const auto begin = Clock::now();
        Server server(binary, environment);
        server.send(kInitialize);
        const std::string answer = server.read_line();
        const auto end = Clock::now();
        expect_prefix(answer, kInitializeAnswerStart, "initialize");
        times.push_back(milliseconds(end - begin));
        rss.push_back(peak_rss_mib(server.finish()));
    }
    std::printf("start to initialize answer, %d starts: min %.2f ms, median %.2f ms, max %.2f ms\n",
                starts, at_fraction(times, 0.0), at_fraction(times, 0.5), at_fraction(times, 1.0));
    std::printf("peak RSS after one initialize: median %.1f MiB, max %.1f MiB\n",
                at_fraction(rss, 0.5), at_fraction(rss, 1.0));
}

void ping_round_trips(const std::string& binary, ChildEnvironment& environment, int pings) {
    Server server(binary, environment);
    server.send(kInitialize);
    expect_prefix(server.read_line(), kInitializeAnswerStart, "initialize");
    std::vector<double> each;
    each.reserve(static_cast<std::size_t>(pings));
    const auto begin = Clock::now();
    for (int id = 2; id < pings + 2; ++id) {
        const std::string number = std::to_string(id);
        const auto sent = Clock::now();
        server.send(R"({"jsonrpc":"2.0","id":)" + number +
                    R"(,"method":"ping"})"
                    "\n");
        const std::string answer = server.read_line();
        each.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        if (answer != R"({"id":)" + number + R"(,"jsonrpc":"2.0","result":{}})") {
            errno = 0;
            fail("unexpected answer to ping: " + answer.substr(0, 200));
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const rusage usage = server.finish();
    std::printf("ping round trips, %d one at a time through one process: %.0f per second "
                "(median %.1f us, p99 %.1f us, max %.1f us)\n",
                pings, pings / seconds, at_fraction(each, 0.5), at_fraction(each, 0.99),
                at_fraction(each, 1.0));
    std::printf("peak RSS after %d pings: %.1f MiB\n", pings, peak_rss_mib(usage));
}

void one_large_line(const std::string& binary, ChildEnvironment& environment) {
    const std::size_t size = 5 * 1024 * 1024;
    const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"s":")" +
                             std::string(size, 'x') + "\"}}\n";
    Server server(binary, environment);
    const auto begin = Clock::now();
    server.send(line);
    const std::string answer = server.read_line();
    const auto end = Clock::now();
    expect_prefix(answer, R"({"id":1,"jsonrpc":"2.0","result":{}})", "the large ping");
    const rusage usage = server.finish();
    std::printf("one 5 MiB ping line: %.2f ms to its answer, peak RSS %.1f MiB\n",
                milliseconds(end - begin), peak_rss_mib(usage));
}

int positive(const char* text, const char* option) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 10'000'000) {
        errno = 0;
        fail(std::string(option) + " needs a positive whole number");
    }
    return static_cast<int>(value);
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string binary = TARVONEL_MCP_BINARY;
    int starts = 50;
    int pings = 10'000;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if ((argument == "--starts" || argument == "--pings") && i + 1 < argc) {
                const char* value = argv[++i];
                (argument == "--starts" ? starts : pings) = positive(value, argument.c_str());
            } else if (argument == "-h" || argument == "--help") {
                std::printf("Usage: bench_serve [--starts N] [--pings N] [PATH-TO-tarvonel-mcp]\n");
                return 0;
            } else if (!argument.empty() && argument[0] != '-') {
                binary = argument;
            } else {
                errno = 0;
                fail("unknown argument '" + argument + "'");
            }
        }
        std::printf("tarvonel-mcp serve: %s\n", binary.c_str());
        ChildEnvironment environment;
        cold_starts(binary, environment, starts);
        ping_round_trips(binary, environment, pings);
        one_large_line(binary, environment);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_serve: %s\n", error.what());
        return 1;
    }
    return 0;
}
