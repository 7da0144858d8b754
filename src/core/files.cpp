#include "core/files.hpp"

#include "core/error.hpp"
#include "core/text.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace tarvonel {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_os_error(int error_number) {
    throw Error(os_error_text(error_number));
}

// Closes the descriptor and removes the temporary file unless the write went through.
class TemporaryFile {
  public:
    explicit TemporaryFile(const fs::path& target) {
        static std::atomic<unsigned long> counter{0};
        thread_local std::mt19937_64 random{std::random_device{}()};
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ =
                target.parent_path() /
                ("." + target.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" +
                 std::to_string(counter.fetch_add(1)) + "-" + std::to_string(random() % 1000000));
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0 || errno != EEXIST) {
                break;
            }
        }
        if (fd_ < 0) {
            throw_os_error(errno);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!committed_) {
            ::unlink(path_.c_str());
        }
    }

    void write_all(std::string_view content) {
        while (!content.empty()) {
            const ssize_t written = ::write(fd_, content.data(), content.size());
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw_os_error(errno);
            }
            content.remove_prefix(static_cast<std::size_t>(written));
        }
    }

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
    fs::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace

std::string read_text_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw_os_error(errno);
    }
    std::string content;
    char buffer[8192];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int saved = errno;
            ::close(fd);
            throw_os_error(saved);
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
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

} // namespace tarvonel
