/*
 * Reads newline-delimited lines from a descriptor through the reader's buffer and writes lines
 * back in full, retrying system calls interrupted by a signal and throwing Error with the OS error
 * text on any other failure.
 */
#include "mcp/stdio_transport.hpp"

#include "core/error.hpp"
#include "core/text.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tarvonel {

// Refills the whole buffer from its start; returns false only at end of input, when read gives 0,
// which leaves begin_ and end_ both zero.
bool LineReader::fill() {
    while (true) {
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Error(os_error_text(errno));
        }
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
        return got > 0;
    }
}

std::optional<std::string> LineReader::next_line() {
    std::string line;
    // Tells an empty line from end of input: "\n" alone yields "", end of input before any byte
    // yields nothing, and a last line without "\n" is still returned.
    bool read_any = false;
    while (true) {
        if (begin_ == end_ && !fill()) {
            break;
        }
        read_any = true;
        const char* start = buffer_.data() + begin_;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        if (newline != nullptr) {
            const std::size_t length = static_cast<std::size_t>(newline - start);
            line.append(start, length);
            begin_ += length + 1;
            break;
        }
        line.append(start, end_ - begin_);
        begin_ = end_;
    }
    if (!read_any) {
        return std::nullopt;
    }
    if (!is_valid_utf8(line)) {
        throw Error("stream did not contain valid UTF-8");
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

void write_line(int fd, std::string_view line) {
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line);
    bytes += '\n';
    // Loops because one write may take only part of the bytes.
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Error(os_error_text(errno));
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace tarvonel
