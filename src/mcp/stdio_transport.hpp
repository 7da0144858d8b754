// Reading and writing newline-delimited messages on file descriptors. Knows nothing of
// JSON-RPC: the protocol lives in server.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvonel {

// Reads lines through one 8 KiB buffer; a line may be of any length.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd), buffer_(8192) {}

    // The next line without its "\n" and then one "\r"; nothing at end of input.
    // Throws Error on a read error or a line that is not valid UTF-8.
    std::optional<std::string> next_line();

  private:
    bool fill();

    int fd_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Writes the bytes and "\n" to the descriptor, all of it before returning (nothing is kept
// back in a buffer, so each message reaches the peer at once). Throws Error on failure.
void write_line(int fd, std::string_view line);

} // namespace tarvonel
