#include "gui/process.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarvonel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kChunkBytes = 65536;

// What is read from a pipe once the child has exited: more than a pipe holds, so nothing the
// child wrote is lost, and a bound for a background process that keeps writing into it.
constexpr std::size_t kDrainBytes = std::size_t{1} << 20;

// How long the capture sleeps at most between looks at the child; short, so that a run ends
// soon after the program does even while something else holds its output open.
constexpr milliseconds kLongestPause{20};

std::atomic<std::int64_t> run_time_limit_ms{milliseconds(kRunTimeLimit).count()};

class Descriptor {
  public:
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

[[noreturn]] void throw_os_error(int error_number) {
    throw Error(os_error_text(error_number));
}

void check(int rc) {
    if (rc != 0) {
        throw_os_error(rc);
    }
}

// macOS has no pipe2, and with a separate fcntl another thread's spawn could inherit a pipe
// in between; creating the pipes and spawning under one lock closes that gap for every
// program started through here (on Linux the lock costs nothing worth a second code path).
std::mutex& spawn_mutex() {
    static std::mutex mutex;
    return mutex;
}

void make_pipe(Descriptor& read_end, Descriptor& write_end) {
    int fds[2];
#if defined(__APPLE__)
    if (::pipe(fds) != 0) {
        throw_os_error(errno);
    }
    for (int fd : fds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
#else
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw_os_error(errno);
    }
#endif
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    // Only our end: the child's must block as a pipe normally does.
    const int flags = ::fcntl(read_end.get(), F_GETFL);
    if (flags < 0 || ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        throw_os_error(errno);
    }
}

enum class Streams { kPiped, kInherited };

class SpawnSetup {
  public:
    // `own_group`: the child leads a process group of its own, so that ending it ends what it
    // started too.
    SpawnSetup(Streams streams, bool own_group) {
        check(posix_spawn_file_actions_init(&actions_));
        if (const int rc = posix_spawnattr_init(&attributes_); rc != 0) {
            posix_spawn_file_actions_destroy(&actions_);
            throw_os_error(rc);
        }
        // This process ignores SIGPIPE and an ignored signal stays ignored across exec; the
        // child gets the default action back (a `yes | head` inside it must end) and a clear
        // signal mask whatever thread starts it.
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes_, &signals);
        sigaddset(&signals, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes_, &signals);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (own_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&attributes_, 0);
        }
        // Our other descriptors (libcurl's sockets, the keyring's connection, files another
        // thread has open) are none of the child's business, close-on-exec or not.
#if defined(__APPLE__)
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
        if (streams == Streams::kInherited) {
            for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
                check(posix_spawn_file_actions_addinherit_np(&actions_, fd));
            }
        }
#else
        (void)streams;
        closing_from_ = true;
#endif
        posix_spawnattr_setflags(&attributes_, flags);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }

    posix_spawn_file_actions_t* actions() {
        return &actions_;
    }

    // Where the child starts; a directory that cannot be entered fails the start.
    void change_directory(const std::filesystem::path& directory) {
        check(posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str()));
    }

    pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
                const std::optional<std::string>& path) {
#if !defined(__APPLE__)
        // Last, after the standard streams are in place (on macOS they are file actions of
        // their own and CLOEXEC_DEFAULT keeps exactly those).
        if (closing_from_) {
            check(posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
            closing_from_ = false;
        }
#endif
        std::vector<std::string> texts;
        texts.reserve(arguments.size() + 1);
        texts.push_back(program);
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        argv.reserve(texts.size() + 1);
        for (auto& text : texts) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);

        std::vector<std::string> variables;
        std::vector<char*> envp;
        char** environment = environ;
        if (path) {
            for (char** entry = environ; *entry != nullptr; ++entry) {
                if (std::strncmp(*entry, "PATH=", 5) != 0) {
                    envp.push_back(*entry);
                }
            }
            variables.push_back("PATH=" + *path);
            envp.push_back(variables.back().data());
            envp.push_back(nullptr);
            environment = envp.data();
        }
        pid_t pid = -1;
        // Reports a missing program (ENOENT) or one that cannot be run as its return value.
        // A bare name is looked up through our own PATH, not the child's.
        check(::posix_spawnp(&pid, program.c_str(), &actions_, &attributes_, argv.data(),
                             environment));
        return pid;
    }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
#if !defined(__APPLE__)
    bool closing_from_ = false;
#endif
};

int exit_status(int raw) {
    if (WIFEXITED(raw)) {
        return WEXITSTATUS(raw);
    }
    if (WIFSIGNALED(raw)) {
        return 128 + WTERMSIG(raw);
    }
    return -1;
}

int wait_for(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) {
            throw_os_error(errno);
        }
    }
    return exit_status(raw);
}

// The exit status once the child has ended, nothing while it runs.
std::optional<int> exited(pid_t pid) {
    int raw = 0;
    for (;;) {
        const pid_t rc = ::waitpid(pid, &raw, WNOHANG);
        if (rc == pid) {
            return exit_status(raw);
        }
        if (rc == 0) {
            return std::nullopt;
        }
        if (errno != EINTR) {
            throw_os_error(errno);
        }
    }
}

// Ends the child and whatever it started in its group, and reaps it.
void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL); // in case it left its group
    try {
        wait_for(pid);
    } catch (const Error&) {
        // Someone else reaped it; it is gone either way.
    }
}

std::string not_finished_text(milliseconds limit) {
    const auto count = limit.count();
    if (count % 1000 == 0) {
        return "программа не завершилась за " + std::to_string(count / 1000) + " с";
    }
    return "программа не завершилась за " + std::to_string(count) + " мс";
}

struct Capture {
    Descriptor* source;
    std::string* sink;
};

// Reads what `capture` offers now, up to `budget` bytes; closes it at end of file.
// Returns whether anything came.
bool read_available(Capture& capture, std::size_t budget) {
    char buffer[kChunkBytes];
    bool got_any = false;
    while (capture.source->get() >= 0 && budget > 0) {
        const ssize_t got = ::read(capture.source->get(), buffer, std::min(sizeof buffer, budget));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (got <= 0) {
            capture.source->reset();
            break;
        }
        got_any = true;
        const auto size = static_cast<std::size_t>(got);
        budget -= size;
        std::string& sink = *capture.sink;
        sink.append(buffer, std::min(kMaxCapturedBytes - sink.size(), size));
    }
    return got_any;
}

} // namespace

void set_run_time_limit_for_tests(milliseconds limit) {
    run_time_limit_ms.store(limit.count());
}

ProcessOutput run_captured(const std::string& program, const std::vector<std::string>& arguments,
                           const std::optional<std::string>& path,
                           const std::optional<std::filesystem::path>& directory) {
    const milliseconds limit(run_time_limit_ms.load());
    Descriptor out_read, out_write, err_read, err_write;
    pid_t pid = -1;
    {
        const std::lock_guard lock(spawn_mutex());
        make_pipe(out_read, out_write);
        make_pipe(err_read, err_write);
        SpawnSetup setup(Streams::kPiped, true);
        check(posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY,
                                               0));
        check(posix_spawn_file_actions_adddup2(setup.actions(), out_write.get(), STDOUT_FILENO));
        check(posix_spawn_file_actions_adddup2(setup.actions(), err_write.get(), STDERR_FILENO));
        if (directory) {
            setup.change_directory(*directory);
        }
        pid = setup.spawn(program, arguments, path);
    }
    const auto deadline = Clock::now() + limit;
    // Only the child (and what it starts) may hold the write ends now.
    out_write.reset();
    err_write.reset();

    ProcessOutput result;
    Capture captures[2] = {{&out_read, &result.out}, {&err_read, &result.err}};
    milliseconds pause{1};
    for (;;) {
        // Fails only when the child is not ours to wait for (SIGCHLD ignored reaps it itself).
        const std::optional<int> status = exited(pid);
        if (status) {
            // The program has ended: what it wrote is in the pipes, and a background process
            // of its that still holds them is not ours to wait for.
            for (auto& capture : captures) {
                read_available(capture, kDrainBytes);
                capture.source->reset();
            }
            result.status = *status;
            return result;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            kill_and_reap(pid);
            throw RunTimedOut(not_finished_text(limit));
        }
        // Both pipes are drained together: a child blocked writing one of them while we wait
        // on the other would never finish.
        pollfd fds[2];
        nfds_t count = 0;
        for (const auto& capture : captures) {
            if (capture.source->get() >= 0) {
                fds[count++] = {capture.source->get(), POLLIN, 0};
            }
        }
        const auto left = std::chrono::ceil<milliseconds>(deadline - now);
        const int timeout = static_cast<int>(std::min(pause, left).count());
        if (::poll(fds, count, timeout) < 0 && errno != EINTR) {
            const int saved = errno;
            kill_and_reap(pid);
            throw_os_error(saved);
        }
        bool got_any = false;
        for (auto& capture : captures) {
            // Non-blocking: a pipe with nothing in it answers at once.
            got_any = read_available(capture, kChunkBytes) || got_any;
        }
        pause = got_any ? milliseconds{1} : std::min(pause * 2, kLongestPause);
    }
}

void start_detached(const std::string& program, const std::vector<std::string>& arguments,
                    std::function<void(int status)> on_exit) {
    pid_t pid = -1;
    {
        const std::lock_guard lock(spawn_mutex());
        SpawnSetup setup(Streams::kInherited, false);
        pid = setup.spawn(program, arguments, std::nullopt);
    }
    try {
        std::thread([pid, on_exit = std::move(on_exit)] {
            int status = -1;
            try {
                status = wait_for(pid);
            } catch (const Error&) {
                // Reaped elsewhere: no status to report.
                return;
            }
            if (on_exit) {
                try {
                    on_exit(status);
                } catch (...) {
                    // Nothing may unwind out of this thread.
                }
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to wait with: the program runs all the same, and its end goes unheard.
    }
}

} // namespace tarvonel
