// Small text helpers shared by every subsystem: UTF-8 checks and decoding, trimming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvonel {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Removes Unicode white space (the White_Space property) at both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// A text that came from another program or a service (an error body, a program's standard
// error) as the window or a message may carry it: without its control characters (every C0
// one but tab and line feed, DEL, and a terminal's ESC [ … sequences whole), at most
// `max_chars` code points of the rest, and "…" after them when it was cut. The input is valid
// UTF-8; the cut never splits a character.
inline constexpr std::size_t kOutsideTextLimit = 2000;
std::string shorten_outside_text(std::string_view text, std::size_t max_chars = kOutsideTextLimit);

// Turns A-Z into a-z; every other byte is kept.
std::string ascii_lowercase(std::string_view text);

// Plain decimal digits (no sign, no blanks) that fit 64 bits; nothing for anything else.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

} // namespace tarvonel
