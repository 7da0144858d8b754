#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

namespace tarvonel {
namespace {

using testing::error_of;

namespace fs = std::filesystem;

constexpr std::uint64_t kLimit = 1024 * 1024;

std::string raw_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void put_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// An ASCII text of `size` bytes whose lines all start with `pattern`, so that texts made with
// different patterns differ on every line.
std::string patterned_text(char pattern, std::size_t size) {
    std::string text;
    for (std::size_t line = 0; text.size() < size; ++line) {
        text += std::string(1, pattern) + std::to_string(line) + " of a settings-like text\n";
    }
    text.resize(size);
    return text;
}

// Restores the process's umask when the test ends.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t old_;
};

TEST(ReplaceFileTest, WritesTheWholeContentAndLeavesNothingElse) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "settings.json";
    const std::string big = patterned_text('a', 1 << 20);
    replace_file_atomically(target, big);
    EXPECT_EQ(raw_bytes(target), big);

    // A shorter content replaces the longer one entirely.
    replace_file_atomically(target, "{}");
    EXPECT_EQ(raw_bytes(target), "{}");
    replace_file_atomically(target, "");
    EXPECT_EQ(raw_bytes(target), "");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(ReplaceFileTest, FailureRemovesItsTemporaryAndKeepsTheTarget) {
    testing::TempDir dir;
    // Renaming a file onto a directory fails even for root.
    const fs::path empty_dir = dir.path() / "empty";
    const fs::path full_dir = dir.path() / "full";
    fs::create_directory(empty_dir);
    fs::create_directory(full_dir);
    put_bytes(full_dir / "inside", "kept");
    for (const fs::path& target : {empty_dir, full_dir}) {
        try {
            replace_file_atomically(target, "new content");
            ADD_FAILURE() << "replaced a directory: " << target;
        } catch (const Error& error) {
            EXPECT_EQ(error.chain().size(), 1u);
            EXPECT_EQ(error.message(), std::strerror(EISDIR));
        }
        EXPECT_TRUE(fs::is_directory(target));
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"empty", "full"}));
    EXPECT_EQ(names_in(full_dir), std::set<std::string>{"inside"});
    EXPECT_EQ(raw_bytes(full_dir / "inside"), "kept");

    // A missing directory: nothing is created.
    try {
        replace_file_atomically(dir.path() / "missing" / "file", "x");
        ADD_FAILURE() << "wrote into a missing directory";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), std::strerror(ENOENT));
    }
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(ReplaceFileTest, NewFileGetsTheModeOfAPlainCreate) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "file";
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{027}}) {
        ScopedUmask umask_for_test(mask);
        // The old file's mode does not carry over: the new file is a fresh create.
        put_bytes(target, "old");
        fs::permissions(target, fs::perms::owner_read);
        replace_file_atomically(target, "new");
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
        EXPECT_EQ(raw_bytes(target), "new");
    }
}

TEST(ReplaceFileTest, ReadersSeeOneWholeVersionOnly) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "shared.json";
    const std::string first = patterned_text('a', 64 * 1024);
    const std::string second = patterned_text('b', 64 * 1024 + 17);
    replace_file_atomically(target, first);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> failed{0};
    std::atomic<int> reads{0};
    const auto reader = [&] {
        do {
            try {
                const std::string seen = read_text_file(target, kLimit);
                if (seen != first && seen != second) {
                    ++torn;
                }
            } catch (const Error&) {
                ++failed;
            }
            ++reads;
        } while (!done.load());
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back(reader);
    }
    for (int round = 0; round < 200; ++round) {
        replace_file_atomically(target, round % 2 == 0 ? second : first);
    }
    done = true;
    for (auto& thread : readers) {
        thread.join();
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GE(reads.load(), 3);
    EXPECT_EQ(raw_bytes(target), first);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"shared.json"});
}

struct ChildOutcome {
    int status = -1;   // 0 written, 1 refused, 128 + N stopped by signal N, anything else broken
    std::string error; // the refusal's whole chain
};

// Runs `body` in a child process and reports how it ended: the status `body` returns (or 128
// plus the signal that stopped the child) and the text it left in its argument.
ChildOutcome run_in_child(const std::function<int(std::string& text)>& body) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return {-1, std::strerror(errno)};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        std::string text;
        const int status = body(text);
        (void)!::write(channel[1], text.data(), text.size());
        ::_exit(status);
    }
    ::close(channel[1]);
    ChildOutcome outcome;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno != EINTR) {
            break;
        }
        if (got > 0) {
            outcome.error.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(channel[0]);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return outcome;
}

// Runs `write` in a child process, as the unprivileged user 65534 when the tests run as root
// (root may write a file whatever its mode), and reports how it ended. `fault`, when given,
// first sets up in that child what is to go wrong and returns why it could not, or "".
ChildOutcome run_unprivileged(const std::function<void()>& write,
                              const std::function<std::string()>& fault = {}) {
    return run_in_child([&](std::string& text) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0)) {
            text = std::string("cannot become user 65534: ") + std::strerror(errno);
            return 2;
        }
        if (fault) {
            text = fault();
            if (!text.empty()) {
                return 2;
            }
        }
        try {
            write();
        } catch (const Error& error) {
            text = chain_text(error);
            return 1;
        }
        return 0;
    });
}

// Gives a path to the user who runs the child writes when the tests run as root.
void hand_over(const fs::path& path) {
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0) << path << ": " << std::strerror(errno);
    }
}

// Another program's file, rewritten as its owner would: what the user set on it (read-only,
// hard links, symbolic links, the mode) still holds afterwards, and a folder that takes no new
// files refuses only what a plain write would (creating the file), not writing the file.
TEST(ReplaceFileInPlaceTest, KeepsWhatTheUserSetOnTheFile) {
    testing::TempDir dir;
    // The child user needs to reach its own directory below ours.
    fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec,
                    fs::perm_options::add);
    const std::string old_text = "{\n  \"old\": \"a text longer than the new one\"\n}";
    const std::string new_text = "{\n  \"new\": 1\n}";
    const std::string denied = std::strerror(EACCES);
    enum class Shape { Plain, HardLinked, BehindSymlink, HardLinkedBehindSymlink, Missing };
    struct Case {
        const char* label;
        Shape shape;
        mode_t mode;
        std::string error;          // empty: written
        bool locked_folder = false; // the folder is root's (or read-only), so nothing is added
    };
    const Case cases[] = {
        {"read-only file", Shape::Plain, 0444, denied},
        {"read-only file behind a symbolic link", Shape::BehindSymlink, 0444, denied},
        {"read-only file with a second hard link", Shape::HardLinked, 0440, denied},
        {"writable file", Shape::Plain, 0640, ""},
        {"private file behind a symbolic link", Shape::BehindSymlink, 0600, ""},
        {"file with a second hard link", Shape::HardLinked, 0604, ""},
        {"hard-linked file behind a symbolic link", Shape::HardLinkedBehindSymlink, 0600, ""},
        // Rewriting in place reads the old text first, to put it back should a write fail.
        {"write-only file", Shape::Plain, 0200, ""},
        {"write-only file with a second hard link", Shape::HardLinked, 0200, denied},
        {"missing file", Shape::Missing, 0, ""},
        {"writable file in a locked folder", Shape::Plain, 0640, "", true},
        {"private file behind a symbolic link in a locked folder", Shape::BehindSymlink, 0600, "",
         true},
        {"file with a second hard link in a locked folder", Shape::HardLinked, 0604, "", true},
        {"read-only file in a locked folder", Shape::Plain, 0444, denied, true},
        {"missing file in a locked folder", Shape::Missing, 0, denied, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path home = dir.path() / std::to_string(round++);
        fs::create_directory(home);
        fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        if (!c.locked_folder) {
            hand_over(home);
        }
        const fs::path file = home / "mcp.json";
        const fs::path twin = home / "twin.json";
        const fs::path link = home / "link.json";
        const bool linked =
            c.shape == Shape::HardLinked || c.shape == Shape::HardLinkedBehindSymlink;
        const bool behind_symlink =
            c.shape == Shape::BehindSymlink || c.shape == Shape::HardLinkedBehindSymlink;
        if (c.shape != Shape::Missing) {
            put_bytes(file, old_text);
            hand_over(file);
            fs::permissions(file, static_cast<fs::perms>(c.mode));
            if (linked) {
                fs::create_hard_link(file, twin);
            }
        }
        if (behind_symlink) {
            fs::create_symlink("mcp.json", link);
            hand_over(link);
        }
        struct stat before {};
        ::stat(file.c_str(), &before);
        const std::set<std::string> names = names_in(home);
        const fs::path target = behind_symlink ? link : file;
        // Root's folder is already closed to the child user; an ordinary user closes its own.
        const bool close_folder = c.locked_folder && ::geteuid() != 0;
        if (close_folder) {
            fs::permissions(home, fs::perms::owner_write | fs::perms::group_write,
                            fs::perm_options::remove);
        }

        const ChildOutcome outcome =
            run_unprivileged([&] { replace_file_in_place(target, new_text); });

        if (close_folder) {
            fs::permissions(home, fs::perms::owner_write, fs::perm_options::add);
        }
        ASSERT_NE(outcome.status, 2) << outcome.error;
        EXPECT_EQ(outcome.error, c.error);
        if (c.shape == Shape::Missing && !c.error.empty()) {
            EXPECT_TRUE(names_in(home).empty());
            continue;
        }
        const std::string expected = c.error.empty() ? new_text : old_text;
        EXPECT_EQ(raw_bytes(file), expected);
        if (linked) {
            EXPECT_EQ(raw_bytes(twin), expected);
        }
        if (behind_symlink) {
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(raw_bytes(link), expected);
        }
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        if (c.shape == Shape::Missing) {
            EXPECT_EQ(names_in(home), std::set<std::string>{"mcp.json"});
            continue;
        }
        EXPECT_EQ(names_in(home), names); // no temporary file left beside it
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        if (linked) {
            // Still one file under both names.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_nlink, 2u);
        } else if (c.locked_folder) {
            // No new file can stand beside it, so the old one takes the new text.
            EXPECT_EQ(after.st_ino, before.st_ino);
        } else if (c.error.empty()) {
            // A single link is replaced whole, so readers never see half a file.
            EXPECT_NE(after.st_ino, before.st_ino);
        }
    }
}

#if defined(__linux__)
// What a rewrite holds afterwards, in words a table row can expect: a text followed by spaces
// is still that JSON text, anything else is torn.
std::string state_of(const std::string& bytes, const std::string& old_text,
                     const std::string& new_text) {
    const auto padded = [&](const std::string& text) {
        return bytes.size() > text.size() && bytes.compare(0, text.size(), text) == 0 &&
               bytes.find_first_not_of(' ', text.size()) == std::string::npos;
    };
    if (bytes == old_text) {
        return "old";
    }
    if (bytes == new_text) {
        return "new";
    }
    if (padded(old_text)) {
        return "old + spaces";
    }
    if (padded(new_text)) {
        return "new + spaces";
    }
    return "torn (" + std::to_string(bytes.size()) + " bytes)";
}

// The text of a client file holding `count` servers, which call the given API version.
Json servers_file(int count, const std::string& version = "v1") {
    Json servers = Json::object();
    for (int i = 0; i < count; ++i) {
        const std::string name = "server-" + std::to_string(i);
        servers[name] =
            Json{{"args", Json::array({"-y", "@example/" + name + "-mcp"})},
                 {"command", "npx"},
                 {"env", {{"API_URL", "https://" + name + ".example.invalid/" + version}}}};
    }
    return Json{{"mcpServers", servers}};
}

#if defined(__x86_64__)
constexpr std::uint32_t kThisArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kThisArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kThisArch = 0; // not known here: no filter, and its rows are skipped
#endif

// Makes every later call of `calls` in this process end with `action`: a seccomp filter, so
// the real system call fails (or stops the process) at the real moment.
bool filter_system_calls(const std::vector<long>& calls, std::uint32_t action) {
    if (kThisArch == 0) {
        errno = ENOSYS;
        return false;
    }
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kThisArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const long call : calls) {
        program.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, action));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

bool can_filter_system_calls() {
    const ChildOutcome outcome = run_in_child([](std::string&) {
        return filter_system_calls({SYS_ftruncate}, SECCOMP_RET_ERRNO | EIO) &&
                       ::ftruncate(-1, 0) != 0 && errno == EIO
                   ? 0
                   : 1;
    });
    return outcome.status == 0;
}

// What goes wrong in the child that rewrites.
struct Fault {
    rlim_t size_limit = 0;     // writes stop short at this offset, then fail with EFBIG
    std::vector<long> calls{}; // these system calls fail with EIO, or stop the process
    bool stop = false;
};

std::string set_up(const Fault& fault) {
    // Past the limit a write stops short and the next one fails, as on a disk that fills up.
    const rlimit limit{fault.size_limit, fault.size_limit};
    if (fault.size_limit > 0 &&
        (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)) {
        return std::string("cannot limit the file size: ") + std::strerror(errno);
    }
    // A stopped child leaves no core file behind.
    if (fault.stop && ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        return std::string("cannot turn core files off: ") + std::strerror(errno);
    }
    if (!fault.calls.empty() &&
        !filter_system_calls(fault.calls,
                             fault.stop ? SECCOMP_RET_KILL_PROCESS : SECCOMP_RET_ERRNO | EIO)) {
        return std::string("cannot filter system calls: ") + std::strerror(errno);
    }
    return "";
}

// A file rewritten in place (several hard links, or a folder that takes no new file) that
// fails or is stopped at any step holds, in every link, the old text or the whole new one
// (followed by spaces at most: the same JSON), and the failure is the system's.
TEST(ReplaceFileInPlaceTest, AFailureLeavesTheOldTextOrTheWholeNewOne) {
    testing::TempDir dir;
    fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec,
                    fs::perm_options::add);
    // The user's file is compact; the rewrite adds a server and indents (longer), or holds
    // fewer servers, each changed from the first (shorter).
    const std::string old_text = to_compact_json(servers_file(60));
    const std::string longer_text = to_pretty_json(servers_file(61));
    const std::string shorter_text = to_compact_json(servers_file(40, "v2"));
    // A write that stops at 4 KiB leaves a tail of the old text to be seen.
    ASSERT_GT(shorter_text.size(), 4096u);
    ASSERT_GT(old_text.size(), shorter_text.size());
    const rlim_t full_past_old = old_text.size() + 100;
    ASSERT_GT(longer_text.size(), full_past_old + 100);
    const std::string too_large = std::strerror(EFBIG);
    const std::string io_error = std::strerror(EIO);
    const std::string stopped = "(stopped)";
    struct Case {
        const char* label;
        bool longer;
        Fault fault;
        std::string error; // empty: written
        const char* holds; // in every link
    };
    const Case cases[] = {
        {"disk full past the old text, longer", true, {full_past_old}, too_large, "old"},
        {"disk full past the old text, shorter", false, {full_past_old}, "", "new"},
        {"disk full inside the old text, longer", true, {4096}, too_large, "old"},
        {"disk full inside the old text, shorter", false, {4096}, too_large, "old"},
        {"disk full and the cut fails, longer",
         true,
         {full_past_old, {SYS_ftruncate}},
         too_large,
         "old + spaces"},
        {"the cut fails, shorter", false, {0, {SYS_ftruncate}}, io_error, "new + spaces"},
        {"the cut fails, longer", true, {0, {SYS_ftruncate}}, "", "new"},
        {"the flush fails, longer", true, {0, {SYS_fsync}}, io_error, "old"},
        {"the flush fails, shorter", false, {0, {SYS_fsync}}, io_error, "old"},
        {"stopped at the cut, shorter", false, {0, {SYS_ftruncate}, true}, stopped, "new + spaces"},
        {"stopped at the first flush, longer",
         true,
         {0, {SYS_fsync}, true},
         stopped,
         "old + spaces"},
        {"stopped at the first flush, shorter",
         false,
         {0, {SYS_fsync}, true},
         stopped,
         "new + spaces"},
    };
    const bool can_filter = can_filter_system_calls();
    int skipped = 0;
    int round = 0;
    for (const bool locked_folder : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) +
                         (locked_folder ? ", in a locked folder" : ", with a second hard link"));
            if (!c.fault.calls.empty() && !can_filter) {
                ++skipped;
                continue;
            }
            const fs::path home = dir.path() / std::to_string(round++);
            fs::create_directory(home);
            fs::permissions(home, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
            if (!locked_folder) {
                hand_over(home);
            }
            const fs::path file = home / "mcp.json";
            const fs::path twin = home / "twin.json";
            put_bytes(file, old_text);
            hand_over(file);
            if (!locked_folder) {
                fs::create_hard_link(file, twin);
            }
            const std::set<std::string> names = names_in(home);
            const std::string& new_text = c.longer ? longer_text : shorter_text;
            // Root's folder is already closed to the child user; an ordinary user closes its own.
            const bool close_folder = locked_folder && ::geteuid() != 0;
            if (close_folder) {
                fs::permissions(home, fs::perms::owner_write, fs::perm_options::remove);
            }

            const ChildOutcome outcome = run_unprivileged(
                [&] { replace_file_in_place(file, new_text); }, [&] { return set_up(c.fault); });

            if (close_folder) {
                fs::permissions(home, fs::perms::owner_write, fs::perm_options::add);
            }
            ASSERT_NE(outcome.status, 2) << outcome.error;
            EXPECT_EQ(outcome.status == 128 + SIGSYS ? stopped : outcome.error, c.error);
            EXPECT_EQ(state_of(raw_bytes(file), old_text, new_text), c.holds);
            if (!locked_folder) {
                EXPECT_EQ(state_of(raw_bytes(twin), old_text, new_text), c.holds);
            }
            EXPECT_EQ(names_in(home), names);
        }
    }
    if (skipped > 0) {
        GTEST_SKIP() << skipped << " rows need seccomp filters, which this machine refuses";
    }
}

// The same on a real full disk: a small file system of the child's own, filled up, mounted
// in its own mount namespace so that nothing stays mounted. It needs the right to mount.
TEST(ReplaceFileInPlaceTest, ARealFullDiskChangesNothing) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "mcp.json";
    const fs::path twin = dir.path() / "twin.json";
    // The longer text needs memory pages beyond those the old text holds.
    const std::string old_text = to_compact_json(servers_file(60));
    const std::string longer_text = to_pretty_json(servers_file(150));
    const std::string shorter_text = to_compact_json(servers_file(40, "v2"));
    ASSERT_GT(longer_text.size(), old_text.size() + static_cast<std::size_t>(::getpagesize()));
    const ChildOutcome outcome = run_in_child([&](std::string& report) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=512k") != 0) {
            report = std::strerror(errno);
            return 3;
        }
        put_bytes(file, old_text);
        fs::create_hard_link(file, twin);
        const int filler = ::open((dir.path() / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'x');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        if (errno != ENOSPC) {
            report = std::string("the disk did not fill up: ") + std::strerror(errno);
            return 2;
        }
        ::close(filler);
        for (const std::string* text : {&longer_text, &shorter_text}) {
            std::string error = "written";
            try {
                replace_file_in_place(file, *text);
            } catch (const Error& cause) {
                error = chain_text(cause);
            }
            report += (text == &longer_text ? "longer: " : "shorter: ") + error + "; " +
                      state_of(raw_bytes(file), old_text, *text) + ", " +
                      state_of(raw_bytes(twin), old_text, *text) + "\n";
        }
        return 0;
    });
    if (outcome.status == 3) {
        GTEST_SKIP() << "cannot mount a file system here: " << outcome.error;
    }
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.error, "longer: " + std::string(std::strerror(ENOSPC)) +
                                 "; old, old\nshorter: written; new, new\n");
}
#endif

TEST(ReadTextFileTest, ReturnsValidUtf8AndRefusesTheRest) {
    testing::TempDir dir;
    const fs::path good = dir.path() / "good";
    put_bytes(good, "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xF0\x9F\x98\x80\n");
    EXPECT_EQ(read_text_file(good, kLimit),
              "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xF0\x9F\x98\x80\n");
    put_bytes(good, "");
    EXPECT_EQ(read_text_file(good, kLimit), "");

    const std::string bad_contents[] = {"\xFF", "ok \xC3", "\xED\xA0\x80", "\xC0\xAF"};
    for (const auto& bad : bad_contents) {
        put_bytes(dir.path() / "bad", bad);
        try {
            read_text_file(dir.path() / "bad", kLimit);
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(bad);
        } catch (const Error& error) {
            EXPECT_EQ(chain_text(error), "stream did not contain valid UTF-8");
        }
    }

    try {
        read_text_file(dir.path() / "missing", kLimit);
        ADD_FAILURE() << "read a missing file";
    } catch (const Error& error) {
        EXPECT_EQ(chain_text(error), std::strerror(ENOENT));
    }
    try {
        read_text_file(dir.path(), kLimit);
        ADD_FAILURE() << "read a directory";
    } catch (const Error& error) {
        EXPECT_EQ(chain_text(error), std::strerror(EISDIR));
    }
}

// Only a regular file is read, whatever a link points to; the rest fails at once, without
// waiting for a FIFO's writer or reading a device that never ends.
TEST(ReadTextFileTest, ReadsOnlyRegularFiles) {
    testing::TempDir dir;
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const fs::path socket_path = dir.path() / "socket";
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const fs::path regular = dir.path() / "regular";
    put_bytes(regular, "{}");
    const struct {
        const char* name;
        fs::path target; // the link's target, or the path itself when empty
        std::string error;
    } cases[] = {
        {"fifo", {}, "not a regular file"},
        {"link-to-fifo", fifo, "not a regular file"},
        {"link-to-dev-zero", "/dev/zero", "not a regular file"},
        {"link-to-dev-null", "/dev/null", "not a regular file"},
        {"socket", {}, std::strerror(ENXIO)},
        {"link-to-directory", dir.path(), std::strerror(EISDIR)},
        {"link-to-nothing", dir.path() / "missing", std::strerror(ENOENT)},
        {"link-to-regular", regular, ""},
    };
    for (const auto& c : cases) {
        const fs::path path = dir.path() / c.name;
        if (!c.target.empty()) {
            fs::create_symlink(c.target, path);
        }
        if (c.error.empty()) {
            EXPECT_EQ(read_text_file(path, kLimit), "{}") << c.name;
            continue;
        }
        try {
            read_text_file(path, kLimit);
            ADD_FAILURE() << "read " << c.name;
        } catch (const Error& error) {
            EXPECT_EQ(chain_text(error), c.error) << c.name;
        }
    }
    ::close(socket);
}

TEST(ReadTextFileTest, RefusesAFileOverTheLimit) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "big";
    put_bytes(path, std::string(kLimit, ' '));
    EXPECT_EQ(read_text_file(path, kLimit).size(), kLimit);
    put_bytes(path, std::string(kLimit + 1, ' '));
    const struct {
        std::uint64_t limit;
        std::string error;
    } cases[] = {
        {kLimit, "file is larger than 1 MiB"},
        {kLimit / 2, "file is larger than 524288 bytes"},
        {2 * kLimit - 1, ""},
        {2 * kLimit, ""},
        {0, "file is larger than 0 bytes"},
    };
    for (const auto& c : cases) {
        if (c.error.empty()) {
            EXPECT_EQ(read_text_file(path, c.limit).size(), kLimit + 1) << c.limit;
        } else {
            EXPECT_EQ(chain_text(error_of([&] { read_text_file(path, c.limit); })), c.error)
                << c.limit;
        }
    }
}

#if defined(__linux__)
// A file that says it is empty and still has content (as those of /proc do) is held to the
// limit while it is read.
TEST(ReadTextFileTest, TheLimitHoldsWhileReading) {
    struct stat info {};
    ASSERT_EQ(::stat("/proc/self/maps", &info), 0);
    ASSERT_TRUE(S_ISREG(info.st_mode));
    ASSERT_EQ(info.st_size, 0);
    EXPECT_EQ(chain_text(error_of([] { read_text_file("/proc/self/maps", 10); })),
              "file is larger than 10 bytes");
}
#endif

} // namespace
} // namespace tarvonel
