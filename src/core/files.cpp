#include "core/files.hpp"

#include "core/error.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvonel {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_os_error(int error_number) {
    throw Error(os_error_text(error_number));
}

[[noreturn]] void throw_too_large(std::uint64_t max_bytes) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    throw Error("file is larger than " + (max_bytes % kMiB == 0 && max_bytes > 0
                                              ? std::to_string(max_bytes / kMiB) + " MiB"
                                              : std::to_string(max_bytes) + " bytes"));
}

struct Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

void write_all_to(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_os_error(errno);
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Writes all of `content` at `offset`, counting in `written` what reached the file even when a
// later part fails. Returns 0 or the system's error.
int write_all_at(int fd, std::string_view content, off_t offset, std::size_t& written) {
    written = 0;
    while (written < content.size()) {
        const ssize_t done = ::pwrite(fd, content.data() + written, content.size() - written,
                                      offset + static_cast<off_t>(written));
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        written += static_cast<std::size_t>(done);
    }
    return 0;
}

std::string read_all_at(int fd) {
    std::string content;
    char buffer[8192];
    while (true) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_os_error(errno);
        }
        if (got == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// After a failure that is what gets reported: the old bytes go back over the first `changed`
// ones and the old length returns, as far as the system still lets them.
void put_back(int fd, std::string_view old_text, std::size_t changed) {
    std::size_t written = 0;
    (void)write_all_at(fd, old_text.substr(0, changed), 0, written);
    (void)::ftruncate(fd, static_cast<off_t>(old_text.size()));
    (void)::fsync(fd);
}

// Rewrites the file through `fd` (opened for reading and writing) so that a failure, or a stop
// between any two steps, leaves the old text or the whole new one, each followed at most by
// spaces: the same JSON. Nothing but that white space is ever added to a text.
void write_in_place(int fd, std::string_view content) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw_os_error(errno);
    }
    const std::string old_text = read_all_at(fd);
    const std::size_t size = std::max(old_text.size(), content.size());
    std::size_t written = 0;
    if (content.size() > old_text.size()) {
        // The room is taken before the first old byte changes, so a full disk fails here with
        // the old text whole. Spaces after it rather than a preallocation: meanwhile the file
        // reads as the same JSON (posix_fallocate's room reads as NUL bytes), every file
        // system takes a plain write (not each one a preallocation that keeps the size), and
        // macOS has no posix_fallocate.
        const std::string room(size - old_text.size(), ' ');
        int error = write_all_at(fd, room, static_cast<off_t>(old_text.size()), written);
        if (error == 0 && ::fsync(fd) != 0) {
            error = errno;
        }
        if (error != 0) {
            // Should the cut fail too, the spaces stay after the old text: still its JSON.
            (void)::ftruncate(fd, static_cast<off_t>(old_text.size()));
            throw_os_error(error);
        }
    }
    // A shorter text is padded to the old length, so that until the cut the file is the whole
    // new text followed by spaces, never the new text followed by the old one's tail.
    std::string padded(content);
    padded.resize(size, ' ');
    int error = write_all_at(fd, padded, 0, written);
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (error != 0) {
        put_back(fd, old_text, std::min(written, old_text.size()));
        throw_os_error(error);
    }
    // A failed cut leaves the new text padded with spaces, which reads as the new JSON; the
    // failure is still reported.
    if (content.size() < old_text.size() &&
        (::ftruncate(fd, static_cast<off_t>(content.size())) != 0 || ::fsync(fd) != 0)) {
        throw_os_error(errno);
    }
}

// Closes the descriptor and removes the temporary file unless the write went through.
class TemporaryFile {
  public:
    explicit TemporaryFile(const fs::path& target, mode_t create_mode = 0666) {
        if (!create(target, create_mode)) {
            throw_os_error(errno);
        }
    }
    // Leaves the system's error in `error` instead of throwing it (0 when the file was made).
    TemporaryFile(const fs::path& target, mode_t create_mode, int& error) {
        error = create(target, create_mode) ? 0 : errno;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (made_ && !committed_) {
            ::unlink(path_.c_str());
        }
    }

    void set_mode(mode_t mode) {
        if (::fchmod(fd_, mode) != 0) {
            throw_os_error(errno);
        }
    }

    void write_all(std::string_view content) { write_all_to(fd_, content); }

    void commit(const fs::path& target) {
        // Flushed before the rename, so a crash cannot leave an empty file under the real name.
        if (::fsync(fd_) != 0) {
            throw_os_error(errno);
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            throw_os_error(errno);
        }
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            throw_os_error(errno);
        }
        committed_ = true;
    }

  private:
    bool create(const fs::path& target, mode_t create_mode) {
        static std::atomic<unsigned long> counter{0};
        thread_local std::mt19937_64 random{std::random_device{}()};
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ =
                target.parent_path() /
                ("." + target.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" +
                 std::to_string(counter.fetch_add(1)) + "-" + std::to_string(random() % 1000000));
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
            if (fd_ >= 0 || errno != EEXIST) {
                break;
            }
        }
        made_ = fd_ >= 0;
        return made_;
    }

    fs::path path_;
    int fd_ = -1;
    bool made_ = false; // never remove a name that someone else's file holds
    bool committed_ = false;
};

} // namespace

std::error_code create_directory_tree(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    // create_directories reports success for an existing directory only.
    if (!error && !fs::is_directory(dir, error) && !error) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    return error;
}

std::string read_text_file(const fs::path& path, std::uint64_t max_bytes) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer for ever; what was opened is
    // checked on the descriptor itself, so nothing can be swapped in between.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.fd < 0) {
        throw_os_error(errno);
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) {
        throw_os_error(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        throw_os_error(EISDIR);
    }
    // A device such as /dev/zero never ends, and a FIFO or socket is no file to read.
    if (!S_ISREG(status.st_mode)) {
        throw Error("not a regular file");
    }
    if (static_cast<std::uint64_t>(status.st_size) > max_bytes) {
        throw_too_large(max_bytes);
    }
    // A regular file reads the same either way, but a file system may still honour the flag.
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw_os_error(errno);
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[8192];
    while (true) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_os_error(errno);
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
        // The file may grow while it is read.
        if (content.size() > max_bytes) {
            throw_too_large(max_bytes);
        }
    }
    if (!is_valid_utf8(content)) {
        throw Error("stream did not contain valid UTF-8");
    }
    return content;
}

void replace_file_atomically(const fs::path& target, std::string_view content) {
    TemporaryFile file(target);
    file.write_all(content);
    file.commit(target);
}

void replace_file_in_place(const fs::path& target, std::string_view content) {
    // Links are followed by hand so that a link whose target is missing gets that target
    // created; renaming over the link itself would turn it into a plain file.
    fs::path path = target;
    for (int hops = 0;; ++hops) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            break;
        }
        if (hops == 40) {
            throw_os_error(ELOOP);
        }
        std::error_code error;
        const fs::path next = fs::read_symlink(path, error);
        if (error) {
            throw Error(error.message());
        }
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0) {
        TemporaryFile file(path);
        file.write_all(content);
        file.commit(path);
        return;
    }
    // A file the user made read-only is refused as a plain write would refuse it; probing
    // with an open for writing (no truncation) asks the system instead of guessing from the
    // mode bits, which root, ACLs and read-only mounts all bend. A rewrite in place reads the
    // old text through the same descriptor to put it back on failure, so reading is asked
    // for too; a file that cannot be read is still replaced through a temporary file.
    constexpr int kProbeFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    Descriptor probe(::open(path.c_str(), O_RDWR | kProbeFlags));
    const int read_error = probe.fd < 0 ? errno : 0;
    if (probe.fd < 0) {
        probe.fd = ::open(path.c_str(), O_WRONLY | kProbeFlags);
    }
    if (probe.fd < 0) {
        throw_os_error(errno);
    }
    const auto rewrite_in_place = [&] {
        if (read_error != 0) {
            throw_os_error(read_error);
        }
        write_in_place(probe.fd, content);
    };
    if (::fstat(probe.fd, &existing) != 0) {
        throw_os_error(errno);
    }
    // Renaming over one of several hard links (a dotfiles checkout) would split it from the
    // others, so such a file is rewritten through the descriptor and keeps its links.
    if (S_ISREG(existing.st_mode) && existing.st_nlink > 1) {
        rewrite_in_place();
        return;
    }
    // Created private and opened up only to the old file's bits, never beyond them.
    int error = 0;
    TemporaryFile file(path, 0600, error);
    if (error != 0) {
        // A folder that takes no new files (root's, holding a file the user was given) still
        // lets the file itself be written, as the other program's own plain write would.
        if ((error == EACCES || error == EPERM) && S_ISREG(existing.st_mode)) {
            rewrite_in_place();
            return;
        }
        throw_os_error(error);
    }
    file.set_mode(existing.st_mode & 0777);
    file.write_all(content);
    file.commit(path);
}

} // namespace tarvonel
