#include "core/text.hpp"

#include <algorithm>
#include <cstdint>

namespace tarvonel {

namespace {

struct SequenceShape {
    std::size_t length; // 0: not a lead byte
    unsigned char low;  // bounds of the second byte; the rest are 0x80..0xBF
    unsigned char high;
};

SequenceShape shape_of(unsigned char lead) {
    if (lead < 0x80) {
        return {1, 0, 0};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (lead == 0xE0) {
        return {3, 0xA0, 0xBF}; // no overlong forms
    }
    if (lead == 0xED) {
        return {3, 0x80, 0x9F}; // no surrogates
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return {3, 0x80, 0xBF};
    }
    if (lead == 0xF0) {
        return {4, 0x90, 0xBF}; // no overlong forms
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    if (lead == 0xF4) {
        return {4, 0x80, 0x8F}; // nothing above U+10FFFF
    }
    return {0, 0, 0};
}

// How many bytes at `at` fit the shape their lead byte announces (at least 1).
std::size_t fitting_bytes(std::string_view s, std::size_t at, const SequenceShape& shape) {
    std::size_t k = 1;
    for (; k < shape.length && at + k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[at + k]);
        const unsigned char low = k == 1 ? shape.low : 0x80;
        const unsigned char high = k == 1 ? shape.high : 0xBF;
        if (b < low || b > high) {
            break;
        }
    }
    return k;
}

// Length of the valid UTF-8 sequence at `at`, or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t at) {
    const SequenceShape shape = shape_of(static_cast<unsigned char>(s[at]));
    if (shape.length == 0) {
        return 0;
    }
    return fitting_bytes(s, at, shape) == shape.length ? shape.length : 0;
}

// The bytes one U+FFFD replaces: the longest beginning of a sequence that could still have
// been valid, or a single byte.
std::size_t broken_prefix_length(std::string_view s, std::size_t at) {
    const SequenceShape shape = shape_of(static_cast<unsigned char>(s[at]));
    return shape.length == 0 ? 1 : fitting_bytes(s, at, shape);
}

char32_t decode_at(std::string_view s, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[at + i]));
    };
    switch (length) {
    case 1:
        return byte(0);
    case 2:
        return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
        return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
        return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
               (byte(3) & 0x3F);
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

unsigned char byte_at(std::string_view s, std::size_t at) {
    return at < s.size() ? static_cast<unsigned char>(s[at]) : 0;
}

bool in_range(unsigned char b, unsigned char low, unsigned char high) {
    return b >= low && b <= high;
}

// Past the BEL or ST (ESC \ or U+009C) that ends a control string whose text starts at `at`,
// or the end of the text when it has none. C2 never continues a UTF-8 sequence, so "C2 9C"
// is always U+009C itself and never the inside of another character.
std::size_t control_string_end(std::string_view s, std::size_t at) {
    for (; at < s.size(); ++at) {
        const unsigned char b = byte_at(s, at);
        if (b == 0x07) {
            return at + 1;
        }
        if ((b == 0x1B && byte_at(s, at + 1) == '\\') ||
            (b == 0xC2 && byte_at(s, at + 1) == 0x9C)) {
            return at + 2;
        }
    }
    return at;
}

// Where the bytes at `at` that a terminal would act on rather than show end; `at` itself when
// the byte there is shown.
std::size_t hidden_end(std::string_view s, std::size_t at) {
    const unsigned char b = byte_at(s, at);
    const bool c1 = b == 0xC2 && in_range(byte_at(s, at + 1), 0x80, 0x9F);
    if (b != 0x1B && !c1) {
        // NUL, BEL, CR and the rest would reach the window as they are.
        return (b < 0x20 && b != '\t' && b != '\n') || b == 0x7F ? at + 1 : at;
    }
    // The C1 control 0x80 + n is the 8-bit form of ESC followed by 0x40 + n, so both forms
    // name their sequence by the same letter; both introducers take two bytes.
    const auto letter =
        static_cast<unsigned char>(c1 ? byte_at(s, at + 1) - 0x40 : byte_at(s, at + 1));
    const std::size_t body = at + 2;
    if (letter == '[') {
        // A colour or cursor sequence: parameters and intermediates, then a final byte.
        std::size_t i = body;
        while (in_range(byte_at(s, i), 0x20, 0x3F)) {
            ++i;
        }
        if (in_range(byte_at(s, i), 0x40, 0x7E)) {
            return i + 1;
        }
        return c1 ? body : at + 1; // incomplete: only the introducer goes
    }
    if (letter == ']' || letter == 'P' || letter == '^' || letter == '_' || letter == 'X') {
        // OSC, DCS, PM, APC and SOS strings (a window title, a hyperlink's target) go whole.
        return control_string_end(s, body);
    }
    if (c1) {
        return body;
    }
    // Any other sequence: ESC, intermediates, one final byte (ESC ( B, ESC 7, ESC \ ...).
    std::size_t i = at + 1;
    while (in_range(byte_at(s, i), 0x20, 0x2F)) {
        ++i;
    }
    return in_range(byte_at(s, i), 0x30, 0x7E) ? i + 1 : at + 1;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // ASCII runs are the common case; skip them a byte at a time without decoding.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = utf8_sequence_length(bytes, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t length = utf8_sequence_length(bytes, i);
        if (length != 0) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            i += broken_prefix_length(bytes, i);
        }
    }
    return out;
}

std::string shorten_outside_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    out.reserve(std::min(text.size(), max_chars + 3));
    std::size_t chars = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t hidden = hidden_end(text, at);
        if (hidden != at) {
            at = hidden;
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[at]);
        // Every byte that does not continue a sequence starts a character.
        if ((byte & 0xC0) != 0x80 && chars++ == max_chars) {
            out += "\u2026";
            return out;
        }
        out += static_cast<char>(byte);
        ++at;
    }
    return out;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = utf8_sequence_length(text, begin);
        if (length == 0 || !is_white_space(decode_at(text, begin, length))) {
            break;
        }
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const std::size_t length = utf8_sequence_length(text, start);
        if (length != end - start || !is_white_space(decode_at(text, start, length))) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (number > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        number = number * 10 + digit;
    }
    return number;
}

} // namespace tarvonel
