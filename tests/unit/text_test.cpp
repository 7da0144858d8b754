#include "core/text.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace tarvonel {
namespace {

using namespace std::string_view_literals;
using namespace std::string_literals;

// U+FFFD as UTF-8.
const std::string R = "\xEF\xBF\xBD";

TEST(Utf8Test, ValidSequences) {
    const std::string_view cases[] = {
        ""sv,
        "plain ascii"sv,
        "\0inner nul\0"sv,
        "\x7F"sv,
        "\xC2\x80"sv,         // U+0080, smallest two-byte
        "\xC3\xA9"sv,         // é
        "\xDF\xBF"sv,         // U+07FF
        "\xE0\xA0\x80"sv,     // U+0800, smallest three-byte
        "\xED\x9F\xBF"sv,     // U+D7FF, just below the surrogates
        "\xEE\x80\x80"sv,     // U+E000, just above them
        "\xEF\xBF\xBF"sv,     // U+FFFF
        "\xF0\x90\x80\x80"sv, // U+10000, smallest four-byte
        "\xF4\x8F\xBF\xBF"sv, // U+10FFFF, the last code point
        "\xD0\xBF\xD1\x80\xD0\xBE\xD1\x84\xD0\xB8\xD0\xBB\xD1\x8C \xE2\x82\xAC \xF0\x9F\x98\x80"sv,
    };
    for (const auto text : cases) {
        EXPECT_TRUE(is_valid_utf8(text)) << ::testing::PrintToString(std::string(text));
    }
}

TEST(Utf8Test, InvalidSequences) {
    const std::string_view cases[] = {
        "\x80"sv, // continuation byte without a lead
        "\xBF"sv,
        "\xC0\x80"sv,                 // overlong NUL
        "\xC1\xBF"sv,                 // overlong U+007F
        "\xE0\x80\x80"sv,             // overlong three-byte
        "\xE0\x9F\xBF"sv,             // overlong U+07FF
        "\xF0\x80\x80\x80"sv,         // overlong four-byte
        "\xF0\x8F\xBF\xBF"sv,         // overlong U+FFFF
        "\xED\xA0\x80"sv,             // U+D800
        "\xED\xBF\xBF"sv,             // U+DFFF
        "\xED\xA0\x80\xED\xB0\x80"sv, // a surrogate pair written as two sequences
        "\xF4\x90\x80\x80"sv,         // U+110000
        "\xF5\x80\x80\x80"sv,
        "\xF8\x88\x80\x80\x80"sv,
        "\xFE"sv,
        "\xFF"sv,
        "\xC3"sv,         // cut after the lead byte
        "\xE2\x82"sv,     // three-byte cut after two
        "\xF0\x9F\x98"sv, // four-byte cut after three
        "abc\xC3"sv,      // cut at the very end of otherwise good text
        "\xC3\x41"sv,     // continuation replaced by ASCII
        "\xE2\x28\xA1"sv,
        "\xF0\x9F\x98\x41"sv,
        "good \xC3\xA9 then \xFF bad"sv,
    };
    for (const auto text : cases) {
        EXPECT_FALSE(is_valid_utf8(text)) << ::testing::PrintToString(std::string(text));
    }
}

TEST(Utf8Test, LossyDecodingReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string_view input;
        std::string expected;
    };
    const Case cases[] = {
        {"valid \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv,
         "valid \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b"sv,
         "a" + R + "b"},
        {"\x80\x80"sv, R + R},
        // C0, C1 and F5 and above can never start a sequence: one replacement per byte.
        {"\xC0\x80"sv, R + R},
        {"\xF5\x80"sv, R + R},
        // A lead byte whose second byte is out of its range stands alone.
        {"\xE0\x80\x80"sv, R + R + R},
        {"\xED\xA0\x80"sv, R + R + R},
        {"\xF4\x90\x80\x80"sv, R + R + R + R},
        // A character cut short is one replacement, whether at the end or before other text.
        {"\xC3"sv, R},
        {"\xE2\x82"sv, R},
        {"\xF0\x9F\x98"sv, R},
        {"end \xF0\x9F\x98"sv, "end " + R},
        {"\xF0\x9F\x98"
         "a"sv,
         R + "a"},
        {"\xE2\x82\xE2\x82\xAC"sv, R + "\xE2\x82\xAC"},
        // The example of the Unicode standard's best practice for U+FFFD.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"sv,
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    };
    for (const auto& c : cases) {
        const std::string decoded = decode_utf8_lossy(c.input);
        EXPECT_EQ(decoded, c.expected) << ::testing::PrintToString(std::string(c.input));
        EXPECT_TRUE(is_valid_utf8(decoded));
    }
}

TEST(TrimTest, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"  a b  ", "a b"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\xC2\xA0x\xC2\xA0", "x"},         // U+00A0 no-break space
        {"\xE3\x80\x80x\xE3\x80\x80", "x"}, // U+3000 ideographic space
        {"\xC2\xA0", ""},
        {"\xC2\x85\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81"
         "\x9Fx",
         "x"}, // U+0085 U+1680 U+2000 U+200A U+2028 U+2029 U+202F U+205F
        // Not White_Space: zero width space, the byte-order mark, the Mongolian vowel separator.
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"x\xE1\xA0\x8E", "x\xE1\xA0\x8E"},
        // Inner white space stays; multi-byte characters next to the trimmed ends stay whole.
        {" a\xC2\xA0\xE3\x80\x80 b ", "a\xC2\xA0\xE3\x80\x80 b"},
        {"\xC2\xA0\xD0\xB6\xC2\xA0", "\xD0\xB6"},
        {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode(c.input), c.expected)
            << ::testing::PrintToString(std::string(c.input));
    }
}

TEST(ShortenTest, CutsAtACharacterBoundaryAndMarksTheCut) {
    struct Case {
        std::string input;
        std::size_t max_chars;
        std::string expected;
    };
    const Case cases[] = {
        {"", 3, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc\u2026"},
        // Counted in characters, not bytes: Cyrillic takes two bytes, an emoji four.
        {"\u0436\u0436\u0436", 3, "\u0436\u0436\u0436"},
        {"\u0436\u0436\u0436\u0436", 2, "\u0436\u0436\u2026"},
        {"a\U0001F600b", 2, "a\U0001F600\u2026"},
        {std::string(5000, 'x'), kOutsideTextLimit, std::string(kOutsideTextLimit, 'x') + "\u2026"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shorten_outside_text(c.input, c.max_chars), c.expected) << c.input.substr(0, 20);
    }
}

TEST(ShortenTest, ControlCharactersOfAnotherProgramStayOut) {
    struct Case {
        std::string input;
        std::size_t max_chars;
        std::string expected;
    };
    const Case cases[] = {
        {"a\0b\0"s, 10, "ab"},
        {std::string(1 << 20, '\0'), kOutsideTextLimit, ""},
        // Tab and line feed are text; a carriage return, BEL, backspace and DEL are not.
        {"one\ttwo\r\nthree\a\b\x7F", 20, "one\ttwo\nthree"},
        {"\x01\x1F\x0B\x0C end", 10, " end"},
        // A terminal's sequences go whole; a lone ESC goes alone.
        {"\x1B[31merror\x1B[0m: \x1B[1;2Hdone", 20, "error: done"},
        {"\x1B(B \x1B", 10, " "},
        {"\x1B[12", 10, "[12"},
        // ESC, intermediates, one final byte: charset, cursor, keypad and reset sequences.
        {"\x1B"
         "7a\x1B"
         "8b\x1B=c\x1B>d\x1B)0e\x1B#8f\x1B%Gg\x1B"
         "ch",
         20, "abcdefgh"},
        {"a\x1B\\b", 10, "ab"}, // ST alone
        // Not followed by a whole sequence: the ESC goes, what follows is text.
        {"\x1B \u0436\x1B\x1B]0;t\ax\x1B\u00E9\x1B\x1B"
         "7\x1B(",
         10, " \u0436x\u00E9("},
        // OSC, DCS, PM, APC and SOS strings go up to and with their BEL or ST; a hyperlink's
        // text stays.
        {"see \x1B]8;;http://127.0.0.1/\x1B\\link\x1B]8;;\x1B\\ now", kOutsideTextLimit,
         "see link now"},
        {"\x1B]8;;http://127.0.0.1/\x1B\\link\x1B]8;;\a", kOutsideTextLimit, "link"},
        {"\x1B]8;;http://127.0.0.1/\alink\x1B]8;;\a.", kOutsideTextLimit, "link."},
        {"\x1B]0;title\adone", 10, "done"},
        {"\x1BPq#0;2\x1B\\a\x1B^pm\x1B\\b\x1B_apc\a\u0441\x1BXsos\x1B\\d", 10, "ab\u0441d"},
        // Only BEL and ST end a string; another ESC inside is part of it.
        {"\x1B]0;a\x1B[31mb\x1B(B\a c", 10, " c"},
        // With no end the string runs to the end of the text.
        {"ok\x1B]8;;http://127.0.0.1/ and the rest", kOutsideTextLimit, "ok"},
        {"ok\x1BP", 10, "ok"},
        {"ok\u009D0;title\x1B", 10, "ok"},
        // The 8-bit forms: U+009B for ESC [, U+009D U+0090 U+009E U+009F U+0098 for the strings,
        // U+009C for ST.
        {"\u009B31merror\u009B0m: \u009B1;2Hdone", 20, "error: done"},
        {"\u009B12", 10, "12"},
        {"\u009D8;;http://127.0.0.1/\u009Clink\u009D8;;\x1B\\", kOutsideTextLimit, "link"},
        {"\u0090q\u009Ca\u009Epm\ab\u009Fapc\x1B\\c\u0098sos\u009Cd", 10, "abcd"},
        // Every other C1 control goes too.
        {"a\u0080b\u0084c\u0085d\u008De\u0099f\u009Ag\u009Ch", 20, "abcdefgh"},
        {"\u0085\u00A0x", 5, "\u00A0x"},
        // Continuation bytes 80..9F inside other characters are not C1 controls (D1 80, D1 90,
        // D1 9B, D1 9C, D1 9D, E2 9C 93, F0 9F 98 80), nor do they end a string.
        {"\u0440\u0450\u045B\u045C\u045D\u0085\u2713\U0001F600\u2026", 20,
         "\u0440\u0450\u045B\u045C\u045D\u2713\U0001F600\u2026"},
        {"\x1B]0;\u2713 \u045C \U0001F600\a\u0436!", 10, "\u0436!"},
        // Only what is shown counts towards the cut; other characters stay as they are.
        {"\0\0\0abcd"s, 3, "abc\u2026"},
        {"\u0436\x1B[0m\u0436\U0001F600", 3, "\u0436\u0436\U0001F600"},
        {"ab\u0085c\x1B]8;;http://127.0.0.1/\x1B\\", 3, "abc"},
        {"abc\x1B]8;;http://127.0.0.1/\ade", 4, "abcd\u2026"},
        {"\u009B0m\x1B"
         "7abc\u0085",
         3, "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shorten_outside_text(c.input, c.max_chars), c.expected)
            << ::testing::PrintToString(c.input.substr(0, 20));
    }
}

TEST(LowercaseTest, OnlyAsciiCapitalsChange) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"", ""},
        {"ABCXYZ", "abcxyz"},
        {"Work-1_B", "work-1_b"},
        {"@[`{", "@[`{"},                                         // the neighbours of A-Z and a-z
        {"\xC3\x80\xD0\x96\xC4\xB0", "\xC3\x80\xD0\x96\xC4\xB0"}, // À Ж İ are left alone
        {"a\0B"sv, "a\0b"sv},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_lowercase(c.input), c.expected);
    }
}

} // namespace
} // namespace tarvonel
