/*
 * Encodes bytes as standard Base64 with "=" padding and decodes Base64 strictly, so each byte
 * string has exactly one accepted text. Decoding refuses a length that is not a multiple of 4,
 * padding anywhere but the end of the last group, characters outside the alphabet, and nonzero
 * unused bits before the padding. base64_decode and base64_decode_checked share one decoder: the
 * first returns nothing on refusal, and the second throws Error with the decoder's reason.
 */
#include "core/base64.hpp"

#include "core/error.hpp"

#include <cstdint>
#include <utility>

namespace tarvonel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its 6-bit value 0 to 63. Any other character, including '=' and whitespace,
// gives -1.
int sextet(char ch) {
    if (ch >= 'A' && ch <= 'Z') {
        return ch - 'A';
    }
    if (ch >= 'a' && ch <= 'z') {
        return ch - 'a' + 26;
    }
    if (ch >= '0' && ch <= '9') {
        return ch - '0' + 52;
    }
    if (ch == '+') {
        return 62;
    }
    if (ch == '/') {
        return 63;
    }
    return -1;
}

} // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Output size is ceil(n / 3) * 4: 5 input bytes reserve 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes are packed high-first into 24 bits, then cut into four 6-bit alphabet
        // indexes.
        const std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16 |
                                    std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                    std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += kAlphabet[group >> 6 & 63];
        out += kAlphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // A leftover byte or two is padded with zero bits. For example, the single byte 0x4D gives
    // group 0x4D0000, indexes 19 and 16, and so "TQ==".
    if (rest > 0) {
        std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) {
            group |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

// The bytes, or nothing with `problem` saying why.
std::optional<std::string> decode(std::string_view text, std::string& problem) {
    // A length of 3, such as "abc", is refused before any character is looked at.
    if (text.size() % 4 != 0) {
        problem = "Base64 length " + std::to_string(text.size()) + " is not a multiple of 4";
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Only the last group may end in "=" or "==".
        std::size_t padding = 0;
        // A '=' outside the last group, or not at its end, reaches sextet as -1 and is reported as
        // misplaced padding. "A=AA" is refused at byte 1.
        if (last && text[i + 3] == '=') {
            padding = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            // Padded positions shift in zero bits, so the group always has 24 bits and the byte
            // extraction below stays the same.
            if (j >= 4 - padding) {
                group <<= 6;
                continue;
            }
            const int value = sextet(text[i + j]);
            if (value < 0) {
                problem = text[i + j] == '='
                              ? "misplaced Base64 padding at byte " + std::to_string(i + j)
                              : "invalid Base64 character at byte " + std::to_string(i + j);
                return std::nullopt;
            }
            group = group << 6 | std::uint32_t(value);
        }
        out += static_cast<char>(group >> 16 & 0xFF);
        if (padding < 2) {
            out += static_cast<char>(group >> 8 & 0xFF);
        }
        if (padding < 1) {
            out += static_cast<char>(group & 0xFF);
        }
        // With "==" only 8 of the 12 data bits are output, so the low 4 bits of the second
        // character must be zero. "TQ==" passes, but "TR==" (value 17) is refused.
        const std::uint32_t unused = padding == 2   ? group & 0xFFFF
                                     : padding == 1 ? group & 0xFF
                                                    : 0;
        if (unused != 0) {
            problem = "non-canonical Base64: unused bits before the padding are not zero";
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    // The reason is collected and dropped; callers get only an empty result.
    std::string ignored;
    return decode(text, ignored);
}

std::string base64_decode_checked(std::string_view text) {
    std::string problem;
    std::optional<std::string> bytes = decode(text, problem);
    if (!bytes) {
        throw Error(problem);
    }
    return std::move(*bytes);
}

} // namespace tarvonel
