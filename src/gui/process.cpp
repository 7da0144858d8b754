#include "gui/process.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvonel {

namespace {

// Beyond this much per stream the child's output is read and dropped: a program that floods
// its output must not exhaust our memory, and nothing we run says anything useful that long.
constexpr std::size_t kMaxCapturedBytes = std::size_t{64} << 20;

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
}

class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        // This process ignores SIGPIPE and an ignored signal stays ignored across exec; the
        // child gets the default action back (a `yes | head` inside it must end) and a clear
        // signal mask whatever thread starts it.
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes_, &signals);
        sigaddset(&signals, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes_, &signals);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }

    posix_spawn_file_actions_t* actions() { return &actions_; }

    pid_t spawn(const std::string& program, const std::vector<std::string>& arguments) {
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
        pid_t pid = -1;
        // Reports a missing program (ENOENT) or one that cannot be run as its return value.
        const int rc =
            ::posix_spawnp(&pid, program.c_str(), &actions_, &attributes_, argv.data(), environ);
        if (rc != 0) {
            throw_os_error(rc);
        }
        return pid;
    }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

int wait_for(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) {
            throw_os_error(errno);
        }
    }
    if (WIFEXITED(raw)) {
        return WEXITSTATUS(raw);
    }
    if (WIFSIGNALED(raw)) {
        return 128 + WTERMSIG(raw);
    }
    return -1;
}

} // namespace

ProcessOutput run_captured(const std::string& program, const std::vector<std::string>& arguments) {
    Descriptor out_read, out_write, err_read, err_write;
    pid_t pid = -1;
    {
        const std::lock_guard lock(spawn_mutex());
        make_pipe(out_read, out_write);
        make_pipe(err_read, err_write);
        SpawnSetup setup;
        posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(setup.actions(), out_write.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(setup.actions(), err_write.get(), STDERR_FILENO);
        pid = setup.spawn(program, arguments);
    }
    // Only the child may hold the write ends now, so end of file means it closed them.
    out_write.reset();
    err_write.reset();

    ProcessOutput result;
    Descriptor* sources[2] = {&out_read, &err_read};
    std::string* sinks[2] = {&result.out, &result.err};
    char buffer[65536];
    // Both pipes are drained together: a child blocked writing one of them while we wait on
    // the other would never finish.
    while (out_read.get() >= 0 || err_read.get() >= 0) {
        pollfd fds[2];
        int which[2];
        nfds_t count = 0;
        for (int i = 0; i < 2; ++i) {
            if (sources[i]->get() >= 0) {
                fds[count] = {sources[i]->get(), POLLIN, 0};
                which[count++] = i;
            }
        }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int saved = errno;
            out_read.reset();
            err_read.reset();
            wait_for(pid);
            throw_os_error(saved);
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (fds[k].revents == 0) {
                continue;
            }
            const int i = which[k];
            const ssize_t got = ::read(sources[i]->get(), buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got <= 0) {
                sources[i]->reset();
                continue;
            }
            std::string& sink = *sinks[i];
            const std::size_t room = kMaxCapturedBytes - sink.size();
            sink.append(buffer, std::min(room, static_cast<std::size_t>(got)));
        }
    }
    result.status = wait_for(pid);
    return result;
}

int run_inherited(const std::string& program, const std::vector<std::string>& arguments) {
    pid_t pid = -1;
    {
        const std::lock_guard lock(spawn_mutex());
        SpawnSetup setup;
        pid = setup.spawn(program, arguments);
    }
    return wait_for(pid);
}

} // namespace tarvonel
