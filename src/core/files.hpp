// Whole-file reads and writes. Settings and configuration files are shared by a window and
// several server processes with no locking, so a write must never be seen half done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvonel {

// Creates `dir` with every missing ancestor. Anything else standing at that path (a plain file
// named like the directory) is a failure too: the error is the operating system's.
std::error_code create_directory_tree(const std::filesystem::path& dir);

// Reads the whole file, which must be a regular one (links followed) of at most `max_bytes`,
// as UTF-8 text. Never waits: a FIFO is refused, not opened for reading. Throws Error with the
// operating system's message, or "not a regular file", "file is larger than {N} MiB" (or
// "{N} bytes") or "stream did not contain valid UTF-8".
std::string read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Writes `content` to a new uniquely named file in the target's directory and renames it over
// the target, so readers see the old file or the new one, never a mix. The new file gets the
// mode a plain create gives (0666 less the umask). On failure the temporary file is removed
// and the target is untouched. Throws Error with the operating system's message.
void replace_file_atomically(const std::filesystem::path& target, std::string_view content);

// The same for a file another program owns: a symbolic link is followed to its final target,
// which is replaced while the link stays, and an existing target keeps its permission bits
// (such files often hold that program's secrets in a 0600 file). An existing target that a
// plain write could not open for writing (made read-only by the user) is refused with the
// operating system's error and left as it was; one with several hard links is rewritten in
// place, so that every link sees the new text, and so is one whose folder takes no new file
// (a missing file there fails with the operating system's error). A rewrite in place is for
// texts that trailing white space leaves the same (JSON): a failure, or a stop at any moment
// between its steps, leaves the old text or the whole new one, either followed at most by
// spaces, and a full disk fails before anything changes. Its old text is read first, to be
// put back, so a file there that cannot be read fails with the operating system's error.
void replace_file_in_place(const std::filesystem::path& target, std::string_view content);

} // namespace tarvonel
