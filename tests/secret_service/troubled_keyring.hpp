// A real keyring in trouble, for the tests that run in the private session of
// scripts/with-secret-service.sh: one that stops answering (its daemon stopped with a signal),
// and one that answers slowly (every answer of the bus held back on its way to the caller).
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvonel::testing {

// The process that owns the Secret Service's bus name, as the bus itself reports it.
inline pid_t secret_service_pid() {
    FILE* pipe = ::popen("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                         "/org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID "
                         "string:org.freedesktop.secrets 2>&1",
                         "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run dbus-send";
        return -1;
    }
    std::string out;
    char buffer[512];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    const auto at = out.find("uint32 ");
    if (status != 0 || at == std::string::npos) {
        ADD_FAILURE() << "no owner of org.freedesktop.secrets: " << out;
        return -1;
    }
    return static_cast<pid_t>(std::stol(out.substr(at + 7)));
}

// Stops a process and lets it go on again when the test ends, however it ends.
class StoppedProcess {
  public:
    explicit StoppedProcess(pid_t pid) : pid_(pid) {
        stopped_ = pid_ > 0 && ::kill(pid_, SIGSTOP) == 0;
    }
    ~StoppedProcess() { resume(); }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;
    bool stopped() const { return stopped_; }
    void resume() {
        if (stopped_) {
            ::kill(pid_, SIGCONT);
            stopped_ = false;
        }
    }

  private:
    pid_t pid_;
    bool stopped_ = false;
};

// A session bus in front of the real one, for a keyring in trouble: a socket of its own that
// passes what a client sends on to the real bus of the session at once, and hands what the bus
// sends back to the client only after the delay, in order. The real dbus-daemon and
// gnome-keyring stay behind it; only the way back is slow, as a loaded machine makes a keyring.
// A client connects while the delay is still zero, so its handshake is not what gets measured.
// It can also stop the keyring at a chosen call, the moment the client sends it, or kill the
// client there.
class SlowBus {
  public:
    SlowBus() : upstream_(session_bus_socket()) {
        char dir[] = "/tmp/tarvonel-slow-bus-XXXXXX";
        if (::mkdtemp(dir) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        dir_ = dir;
        path_ = dir_ + "/bus";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = unix_address(path_, false);
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
        }
        acceptor_ = std::thread([this] { accept_clients(); });
    }
    ~SlowBus() {
        stop_ = true;
        acceptor_.join();
        for (std::thread& pump : pumps_) {
            pump.join();
        }
        ::close(listener_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    SlowBus(const SlowBus&) = delete;
    SlowBus& operator=(const SlowBus&) = delete;

    // The value for DBUS_SESSION_BUS_ADDRESS.
    std::string address() const { return "unix:path=" + path_; }
    void set_delay(std::chrono::milliseconds delay) { delay_ms_ = delay.count(); }

    // Stops the process `keyring` when a client's message naming `member` (a method, such as
    // "GetSecret") next passes, before the bus has it, so the call goes out and no answer
    // comes. The process goes on at resume_keyring(), or when the bus goes.
    void stop_keyring_at(const std::string& member, pid_t keyring) {
        at_call(member, 1, [this, keyring] {
            stopped_.emplace(keyring);
            return false;
        });
    }
    bool keyring_stopped() {
        const std::lock_guard lock(trigger_mutex_);
        return stopped_.has_value() && stopped_->stopped();
    }
    void resume_keyring() {
        const std::lock_guard lock(trigger_mutex_);
        stopped_.reset();
    }

    // Kills `process` with SIGKILL when the `nth` client message naming `member` (counted from
    // now) passes, before the bus has it. That message is dropped, so the call never happened,
    // as for a client ended the moment before it sent the call.
    void kill_at(const std::string& member, int nth, pid_t process) {
        at_call(member, nth, [this, process] {
            killed_ = ::kill(process, SIGKILL) == 0;
            return true;
        });
    }
    bool killed() {
        const std::lock_guard lock(trigger_mutex_);
        return killed_;
    }

  private:
    struct Socket {
        std::string name;
        bool abstract = false;
    };

    // Where the session's own bus listens, from its address (a path or an abstract name).
    static Socket session_bus_socket() {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        const std::string text = address != nullptr ? address : "";
        const std::string first = text.substr(0, text.find(';'));
        if (!first.starts_with("unix:")) {
            throw std::runtime_error("no unix session bus: " + text);
        }
        std::string rest = first.substr(5);
        while (!rest.empty()) {
            const std::string pair = rest.substr(0, rest.find(','));
            rest = pair.size() < rest.size() ? rest.substr(pair.size() + 1) : "";
            if (pair.starts_with("path=")) {
                return {pair.substr(5), false};
            }
            if (pair.starts_with("abstract=")) {
                return {pair.substr(9), true};
            }
        }
        throw std::runtime_error("no socket in the session bus address: " + text);
    }

    static sockaddr_un unix_address(const std::string& name, bool abstract) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        if (name.size() + offset >= sizeof address.sun_path) {
            throw std::runtime_error("socket name too long: " + name);
        }
        std::memcpy(address.sun_path + offset, name.data(), name.size());
        return address;
    }

    int connect_upstream() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = unix_address(upstream_.name, upstream_.abstract);
        const socklen_t length = upstream_.abstract
                                     ? static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                                              upstream_.name.size())
                                     : static_cast<socklen_t>(sizeof address);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            return -1;
        }
        return fd;
    }

    void accept_clients() {
        while (!stop_) {
            pollfd polled{listener_, POLLIN, 0};
            if (::poll(&polled, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            const int upstream = connect_upstream();
            if (upstream < 0) {
                ::close(client);
                continue;
            }
            pumps_.emplace_back([this, client, upstream] { pump(client, upstream); });
        }
    }

    static bool send_all(int fd, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t wrote =
                ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(wrote);
        }
        return true;
    }

    // One client's connection, until either side closes or the bus is stopped.
    void pump(int client, int upstream) {
        using Clock = std::chrono::steady_clock;
        std::deque<std::pair<Clock::time_point, std::string>> held;
        bool open = true;
        while (open && !stop_) {
            const Clock::time_point now = Clock::now();
            while (!held.empty() && held.front().first <= now) {
                open = open && send_all(client, held.front().second);
                held.pop_front();
            }
            int wait_ms = 50;
            if (!held.empty()) {
                const auto until =
                    std::chrono::duration_cast<std::chrono::milliseconds>(held.front().first - now);
                wait_ms = static_cast<int>(std::min<long long>(50, until.count() + 1));
            }
            pollfd polled[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            if (!open || ::poll(polled, 2, wait_ms) < 0) {
                continue;
            }
            char buffer[65536];
            if (polled[0].revents != 0) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got > 0) {
                    const std::string sent(buffer, static_cast<std::size_t>(got));
                    open = !act_if_named(sent) && send_all(upstream, sent);
                } else {
                    open = false;
                }
            }
            if (open && polled[1].revents != 0) {
                const ssize_t got = ::recv(upstream, buffer, sizeof buffer, 0);
                if (got > 0) {
                    // Later bytes never overtake earlier ones, whatever the delay is now.
                    Clock::time_point due =
                        Clock::now() + std::chrono::milliseconds(delay_ms_.load());
                    if (!held.empty() && held.back().first > due) {
                        due = held.back().first;
                    }
                    held.emplace_back(due, std::string(buffer, static_cast<std::size_t>(got)));
                } else {
                    open = false;
                }
            }
        }
        ::close(client);
        ::close(upstream);
    }

    // One call to act at: `action` runs, under the trigger's lock, when the `nth` client
    // message naming `member` (counted from now) passes, and says whether that message is
    // dropped.
    void at_call(const std::string& member, int nth, std::function<bool()> action) {
        const std::lock_guard lock(trigger_mutex_);
        trigger_ = member;
        calls_left_ = nth;
        action_ = std::move(action);
    }

    // A message's member name is a plain string in its header, so the bytes tell. Whether
    // `sent` is to be dropped.
    bool act_if_named(const std::string& sent) {
        const std::lock_guard lock(trigger_mutex_);
        if (trigger_.empty() || sent.find(trigger_) == std::string::npos || --calls_left_ > 0) {
            return false;
        }
        trigger_.clear();
        return action_();
    }

    Socket upstream_;
    std::string dir_;
    std::string path_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<long long> delay_ms_{0};
    std::thread acceptor_;
    std::vector<std::thread> pumps_; // touched by the acceptor only, until it has ended
    std::mutex trigger_mutex_;
    std::string trigger_;
    int calls_left_ = 0;
    std::function<bool()> action_;
    std::optional<StoppedProcess> stopped_; // the first member to go, so resumed first
    bool killed_ = false;
};

} // namespace tarvonel::testing
