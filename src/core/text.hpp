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
// error) as the window or a message may carry it: without its control characters and a
// terminal's escape sequences, at most `max_chars` code points of the rest, and "…" after them
// when it was cut. Removed are every C0 control but tab and line feed, DEL and every C1
// control (U+0080..U+009F); and whole: a control sequence (ESC [ or U+009B, parameters, final
// byte), an OSC, DCS, PM, APC or SOS string (ESC ], P, ^, _, X or U+009D, U+0090, U+009E,
// U+009F, U+0098) up to and with its BEL or ST (ESC \ or U+009C) or to the end of the text,
// and any other ESC, intermediates 0x20..0x2F, final 0x30..0x7E. An ESC that starts no
// complete sequence goes alone, as does the U+009B of an incomplete control sequence. The text
// between a hyperlink's two strings stays. The input is valid UTF-8, kept as it is otherwise;
// the cut never splits a character.
inline constexpr std::size_t kOutsideTextLimit = 2000;
std::string shorten_outside_text(std::string_view text, std::size_t max_chars = kOutsideTextLimit);

// Turns A-Z into a-z; every other byte is kept.
std::string ascii_lowercase(std::string_view text);

// Plain decimal digits (no sign, no blanks) that fit 64 bits; nothing for anything else.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

} // namespace tarvonel
