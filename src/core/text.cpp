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

// Where the escape sequence starting at `at` (an ESC) ends: past a control sequence's final
// byte when ESC is followed by "[", else just past the ESC.
std::size_t csi_end(std::string_view s, std::size_t at) {
    if (at + 1 >= s.size() || s[at + 1] != '[') {
        return at + 1;
    }
    std::size_t i = at + 2;
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
           static_cast<unsigned char>(s[i]) <= 0x3F) {
        ++i; // parameter and intermediate bytes
    }
    if (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x40 &&
        static_cast<unsigned char>(s[i]) <= 0x7E) {
        return i + 1;
    }
    return at + 1; // not a complete sequence: only the ESC goes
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
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == 0x1B) {
            // A terminal's colour or cursor sequence (ESC [ parameters final) means nothing
            // here; it goes whole rather than leaving "[31m" behind.
            at = csi_end(text, at);
            continue;
        }
        if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) {
            ++at; // NUL, BEL, CR and the rest would reach the window as they are
            continue;
        }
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
