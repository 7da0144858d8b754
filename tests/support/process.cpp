/*
 * Starts the program under test as a child process with its standard streams on pipes, and
 * collects what it writes. A spawn helper builds the pipes, the file actions, argv and an
 * environment merged from this process's own variables and the caller's overrides, then hands the
 * parent's pipe ends back. run_program uses a single poll loop to feed the input and read both
 * outputs until both reach end of file, then reaps the child. Child keeps the pipes open so a test
 * can exchange lines with the program while a thread drains standard error, and wait() joins that
 * thread. A Child that was never waited is killed and reaped by its destructor.
 */
#include "process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's own environment, read by merged_environment as the base that options.env then
// edits.
extern char** environ;

namespace tarvonel::testing {

// Also the default argv[0] in spawn when options.program is empty.
std::string program_path() {
    return TARVONEL_MCP_BINARY;
}

namespace {

// Copies environ into a map sorted by name, applies options.env on top of it, and returns sorted
// "NAME=value" strings. Entries without '=' are dropped, and for a repeated name the later entry
// wins. For example, with HOME=/h inherited and env {HOME: nullopt, X: "1"}, the result is just
// ["X=1"].
std::vector<std::string> merged_environment(const ProcessOptions& options) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            // The split is at the first '=', so a value may itself contain '=': "A=b=c" gives A ->
            // "b=c".
            values[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            values[name] = *value;
        } else {
            values.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : values) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// Fills in, out and err with the parent's ends (stdin write end, stdout and stderr read ends) and
// returns the child's pid. The pipes are created with O_CLOEXEC so that no pipe end passes through
// exec except the copies made onto 0, 1 and 2.
int spawn(const std::vector<std::string>& arguments, const ProcessOptions& options, int& in,
          int& out, int& err) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Indexed by the standard descriptor number: 0 is the read end of the input pipe, and 1 and 2
    // are the write ends of the output pipes.
    const int child_ends[3] = {in_pipe[0], out_pipe[1], err_pipe[1]};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        const bool closed = std::find(options.closed_streams.begin(), options.closed_streams.end(),
                                      fd) != options.closed_streams.end();
        // A closed stream leaves its pipe without a peer in the child: the test's end then
        // sees end of file (reading) or a broken pipe (writing), like any finished child.
        if (closed) {
            posix_spawn_file_actions_addclose(&actions, fd);
        } else if (fd == STDIN_FILENO && options.stdin_path) {
            posix_spawn_file_actions_addopen(&actions, fd, options.stdin_path->c_str(), O_RDONLY,
                                             0);
        } else {
            // The copy that dup2 makes onto 0, 1 or 2 does not inherit FD_CLOEXEC, so it survives
            // the exec while the original pipe ends close.
            posix_spawn_file_actions_adddup2(&actions, child_ends[fd], fd);
        }
    }

    // posix_spawn (not posix_spawnp) does no PATH search, so argv[0] must be a usable path.
    std::vector<std::string> argv_text{options.program.value_or(program_path())};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) {
        // These pointers point into argv_text, which stays alive until posix_spawn has returned.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text = merged_environment(options);
    std::vector<char*> envp;
    for (auto& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    // We ignore SIGPIPE ourselves, and an ignored signal stays ignored across exec: the child
    // starts with the default action, as under a real client, so that its own set-up is tested.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // The mask is set to empty, so the child blocks no signals, whatever mask this thread has.
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not errno, which is why strerror(rc)
    // is used below.
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    // The child's pipe ends are closed in the parent right after the spawn. Without this, reads on
    // out and err would never see end of file, because this process would still hold a writer.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    }
    in = in_pipe[1];
    out = out_pipe[0];
    err = err_pipe[0];
    return pid;
}

// A normal exit gives its exit code. Any other status is treated as a signal, so a SIGKILL (9)
// gives 137.
int decode_status(int raw) {
    if (WIFEXITED(raw)) {
        return WEXITSTATUS(raw);
    }
    return 128 + WTERMSIG(raw);
}

} // namespace

// The result is ready only after both output pipes have closed and the child has been reaped.
ProcessResult run_program(const std::vector<std::string>& arguments, const std::string& input,
                          const ProcessOptions& options) {
    // Writing to a child that already exited must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    int in, out, err;
    const int pid = spawn(arguments, options, in, out, err);
    ProcessResult result;
    std::size_t written = 0;
    // An empty input closes stdin at once so the child sees end of file. Otherwise the pipe is
    // made non-blocking, so a full pipe returns EAGAIN instead of stalling the loop while the
    // child's output pipes fill.
    if (input.empty()) {
        ::close(in);
        in = -1;
    } else {
        ::fcntl(in, F_SETFL, O_NONBLOCK);
    }
    // The loop stops when both outputs reach end of file, not when the child exits. The timeout of
    // -1 means it waits as long as the child keeps either output open.
    while (out >= 0 || err >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out >= 0) {
            fds[n++] = {out, POLLIN, 0};
        }
        if (err >= 0) {
            fds[n++] = {err, POLLIN, 0};
        }
        if (in >= 0) {
            fds[n++] = {in, POLLOUT, 0};
        }
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == in) {
                const ssize_t w = ::write(in, input.data() + written, input.size() - written);
                if (w > 0) {
                    written += static_cast<std::size_t>(w);
                }
                // EAGAIN only means the pipe is full, so the loop polls again. Any other error,
                // such as EPIPE with SIGPIPE ignored, counts the whole input as sent.
                if (w < 0 && errno != EAGAIN) {
                    written = input.size(); // the child closed its input: stop feeding it
                }
                if (written == input.size()) {
                    ::close(in);
                    in = -1;
                }
                continue;
            }
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            // Zero is end of file, which includes a hang-up with no data left. That stream is then
            // closed and marked -1 so that it drops out of the next poll.
            if (got <= 0) {
                ::close(fds[i].fd);
                (fds[i].fd == out ? out : err) = -1;
                continue;
            }
            (fds[i].fd == out ? result.out : result.err)
                .append(buffer, static_cast<std::size_t>(got));
        }
    }
    if (in >= 0) {
        ::close(in);
    }
    // The child is reaped only after its outputs are drained, so it never blocks on a full pipe
    // while being waited for.
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    result.status = decode_status(raw);
    return result;
}

// SIGPIPE is ignored before the spawn, so a send to a child that has closed stdin throws instead
// of killing the test.
Child::Child(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    std::signal(SIGPIPE, SIG_IGN);
    pid_ = spawn(arguments, options, in_, out_, err_fd_);
    // Standard error is drained on a thread so a chatty child never blocks on it.
    err_thread_ = std::thread([this] {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(err_fd_, buffer, sizeof buffer)) > 0) {
            err_.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(err_fd_);
    });
}

// stdin and stdout are closed first, so a child that is waiting on them can finish. An un-waited
// child is then killed and reaped through wait(), which also joins the stderr thread; destroying a
// joinable std::thread would call std::terminate.
Child::~Child() {
    if (in_ >= 0) {
        ::close(in_);
    }
    if (out_ >= 0) {
        ::close(out_);
    }
    if (!status_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

// A blocking loop that repeats partial writes until every byte is in the pipe. An interrupted
// write is retried, and any other error throws.
void Child::send(const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t w = ::write(in_, bytes.data() + written, bytes.size() - written);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("write to the child failed");
        }
        written += static_cast<std::size_t>(w);
    }
}

// Bytes after the first newline stay in out_buffer_ for the next call: a buffer holding "a\nb"
// returns "a" and keeps "b". A final fragment that has no newline is never returned.
std::optional<std::string> Child::read_line() {
    while (true) {
        const auto newline = out_buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = out_buffer_.substr(0, newline);
            out_buffer_.erase(0, newline + 1);
            return line;
        }
        // An answer held back in a buffer then fails the test instead of hanging it.
        pollfd ready{out_, POLLIN, 0};
        // 60'000 milliseconds, which is the one-minute limit stated in the header.
        const int polled = ::poll(&ready, 1, 60'000);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the wait timed out, and a negative value is a real poll error; both end the
        // read without a line.
        if (polled <= 0) {
            return std::nullopt;
        }
        char buffer[65536];
        const ssize_t got = ::read(out_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        out_buffer_.append(buffer, static_cast<std::size_t>(got));
    }
}

// The child sees end of file on its standard input. Later sends throw, because in_ is -1.
void Child::close_stdin() {
    ::close(in_);
    in_ = -1;
}

// Closing stdout without waiting makes later writes by the child fail with a broken pipe.
void Child::close_stdout() {
    ::close(out_);
    out_ = -1;
}

// The status is cached, so repeated calls, including the destructor's, wait only once. The join
// follows waitpid because the thread stops only when every writer to the pipe is gone, after which
// err_ is complete.
int Child::wait() {
    if (!status_) {
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        status_ = decode_status(raw);
        err_thread_.join();
    }
    return *status_;
}

} // namespace tarvonel::testing
