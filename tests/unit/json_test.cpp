/*
 * Unit tests for the JSON reader and writers: parse_json, parse_json_exact, parse_json_document,
 * to_compact_json and to_pretty_json. The builders make nested text of a chosen depth. parse_error
 * returns the message a refused input raises, and it fails the test when the input is accepted, so
 * most checks need only call it. The tests cover the nesting limit, the " at line L column C"
 * suffix of messages, and the fact that messages never echo the input. They also cover how numbers
 * are sorted into unsigned, signed and floating kinds, how escapes are decoded, what may follow
 * the value, where root members end, and the two written forms.
 */
#include "core/error.hpp"
#include "core/json.hpp"
#include "test_helpers.hpp"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <string_view>

namespace tarvonel {
namespace {

using namespace std::string_view_literals;
using testing::error_of;

// Gives depth opening brackets followed by as many closing ones, so the innermost array is empty;
// depth 3 gives "[[[]]]".
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Each level is a one-member object under key "k"; depth 2 gives {"k":{"k":1}}.
std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += "{\"k\":";
    }
    // The innermost "k" needs a value, otherwise the text would be malformed instead of merely
    // deep.
    text += "1";
    return text + std::string(depth, '}');
}

// Arrays and objects taking turns, starting with an array.
std::string nested_mixed(std::size_t depth) {
    // Even levels open an array and odd levels open an object.
    std::string open;
    std::string close;
    for (std::size_t i = 0; i < depth; ++i) {
        open += i % 2 == 0 ? "[" : "{\"k\":";
        close += i % 2 == 0 ? ']' : '}';
    }
    // The closers are collected in opening order and reversed so the innermost level closes first;
    // depth 2 gives [{"k":0}].
    return open + "0" + std::string(close.rbegin(), close.rend());
}

// The parser's message for `text`, which must be refused.
std::string parse_error(std::string_view text) {
    try {
        parse_json(text);
    } catch (const Error& error) {
        // A refusal must be a single error with no cause chained beneath it.
        EXPECT_EQ(error.chain().size(), 1u);
        return error.message();
    }
    // Reached only when parse_json returns normally; the empty result then also fails any check
    // the caller makes on the message, such as finding "128".
    ADD_FAILURE() << "accepted: " << ::testing::PrintToString(std::string(text));
    return {};
}

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test comes first so substr never gets a start beyond the text when the suffix is
    // longer.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// For each builder, text exactly at kMaxJsonDepth must parse, and one level more must be refused
// with a message naming 128.
TEST(JsonDepthTest, AcceptsTheLimitAndRefusesOneLevelMore) {
    using Builder = std::string (*)(std::size_t);
    // A plain function pointer type lets the three builders share one initializer list.
    for (const Builder build :
         {Builder{nested_arrays}, Builder{nested_objects}, Builder{nested_mixed}}) {
        const std::string at_limit = build(kMaxJsonDepth);
        // Only the first 12 characters label a failure, so a failure does not print hundreds of
        // brackets.
        EXPECT_NO_THROW(parse_json(at_limit)) << at_limit.substr(0, 12);
        const std::string message = parse_error(build(kMaxJsonDepth + 1));
        EXPECT_NE(message.find("128"), std::string::npos) << message;
    }
    // The offending bracket is the 129th character of the line.
    EXPECT_TRUE(ends_with(parse_error(nested_arrays(129)), " at line 1 column 129"));
}

// Inputs far past the limit, including 10000 unclosed brackets and an odd depth of 100001, must
// still produce the depth message and not an end-of-input error. The depth must therefore be
// checked while descending, before the rest of the input is read.
TEST(JsonDepthTest, VeryDeepInputIsRefusedWithoutExhaustingTheStack) {
    const std::string inputs[] = {
        std::string(10000, '['), nested_arrays(10000), nested_objects(10000),
        nested_mixed(10000),     nested_mixed(100001),
    };
    for (const auto& input : inputs) {
        const std::string message = parse_error(input);
        EXPECT_NE(message.find("128"), std::string::npos) << message;
    }
}

TEST(JsonErrorTest, MessagesEndWithTheLineAndColumnOfTheProblem) {
    struct Case {
        std::string_view input;
        std::string_view suffix;
    };
    const Case cases[] = {
        {"{\n  \"a\": 1,\n  \"b\": [1, 2,, 3]\n}", " at line 3 column 14"},
        {"[\n  1,\n  2\n  3\n]", " at line 4 column 3"},
        {"{}\n\n  x", " at line 3 column 3"},
        {"{\n  \"a\": ", " at line 2 column 7"},
        {"", " at line 1 column 0"},
        {"nul", " at line 1 column 3"},
        // Columns count characters, not bytes.
        {"{\"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\": 1x}", " at line 1 column 11"},
    };
    // On failure the input is printed escaped, so the line breaks in it stay visible.
    for (const auto& c : cases) {
        const std::string message = parse_error(c.input);
        EXPECT_TRUE(ends_with(message, c.suffix))
            << ::testing::PrintToString(std::string(c.input)) << " -> " << message;
    }
}

// The token-like text goes into string values, keys, a bare word, a number's neighbour and
// trailing content. Neither it nor the key name "token" may show up in any message.
TEST(JsonErrorTest, MessagesNeverQuoteTheInput) {
    const std::string_view secret = "y0_AgAAAAB3SeCrEtToKeN";
    const std::string templates[] = {
        "{\"token\": \"@\" x}",
        "{\"token\": \"@\\q\"}",
        "{\"token\": \"@\n\"}",
        "{\"token\": \"@\\ud800\"}",
        "{\"token\": \"@",
        "{\"@\" 1}",
        "[\"@\"] trailing",
        "@",
        "{\"token\": @}",
        "[1e999, \"@\"]",
        "[tru@]",
    };
    for (std::string input : templates) {
        // Each template holds exactly one '@', so replacing the first one places the text once.
        input.replace(input.find('@'), 1, secret);
        const std::string message = parse_error(input);
        EXPECT_EQ(message.find("SeCrEt"), std::string::npos) << message;
        EXPECT_EQ(message.find("token"), std::string::npos) << message;
    }
}

// A non-negative integer that fits 64 bits stays unsigned and a negative one stays signed,
// including the extreme values of each range.
TEST(JsonNumberTest, IntegersKeepTheirKind) {
    const Json zero = parse_json("0");
    EXPECT_TRUE(zero.is_number_unsigned());
    EXPECT_EQ(zero.get<std::uint64_t>(), 0u);

    const Json max_unsigned = parse_json("18446744073709551615");
    EXPECT_TRUE(max_unsigned.is_number_unsigned());
    EXPECT_EQ(max_unsigned.get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());

    const Json negative = parse_json("-42");
    EXPECT_TRUE(negative.is_number_integer());
    EXPECT_FALSE(negative.is_number_unsigned());
    EXPECT_EQ(negative.get<std::int64_t>(), -42);

    const Json min_signed = parse_json("-9223372036854775808");
    EXPECT_TRUE(min_signed.is_number_integer());
    EXPECT_EQ(min_signed.get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());

    // Negative zero written without a fraction is still a signed integer, not a float.
    EXPECT_TRUE(parse_json("-0").is_number_integer());
}

TEST(JsonNumberTest, FractionsExponentsAndHugeIntegersAreDoubles) {
    struct Case {
        std::string input;
        double expected;
    };
    // The last case reaches 1e10 because 10^400 times 10^-390 is 10^10, even though the mantissa
    // alone would overflow a double.
    const Case cases[] = {
        {"18446744073709551616", 18446744073709551616.0}, // one past uint64
        {"-9223372036854775809", -9223372036854775809.0}, // one past int64
        {"1.5", 1.5},
        {"-0.25", -0.25},
        {"1e3", 1000.0},
        {"1E+2", 100.0},
        {"2e-2", 0.02},
        {"0.5e1", 5.0},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"5e-324", 5e-324},
        // Too small for a double: read as zero, unlike a number too large.
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0.00001e-99999999999999999999", 0.0},
        // A long mantissa that the exponent brings back into range.
        {"1" + std::string(400, '0') + "e-390", 1e10},
    };
    // Every case must produce a float, even where the value would fit an integer kind.
    for (const auto& c : cases) {
        const Json value = parse_json(c.input);
        EXPECT_TRUE(value.is_number_float()) << c.input;
        EXPECT_EQ(value.get<double>(), c.expected) << c.input;
        // The sign bit is compared separately because -0.0 == 0.0 holds, and "-1e-400" must give
        // negative zero.
        EXPECT_EQ(std::signbit(value.get<double>()), std::signbit(c.expected)) << c.input;
    }
}

// Leading zeros, bare signs, dangling points and exponents, hex, the NaN and infinity words, and
// values that overflow a double are all refused.
TEST(JsonNumberTest, MalformedOrTooLargeNumbersAreRefused) {
    const std::string cases[] = {
        "01",
        "-01",
        "00",
        "0.1.2",
        "1.",
        ".5",
        "-",
        "+1",
        "1e",
        "1e+",
        "1.e5",
        "--1",
        "0x10",
        "NaN",
        "Infinity",
        "-Infinity",
        "1e400",
        "-1e400",
        "1" + std::string(400, '0'),
        "0.5e309",
    };
    for (const auto& input : cases) {
        // parse_error itself records a failure if the input is accepted, so the loop needs no
        // check of its own.
        parse_error(input);
    }
}

// A file of another program that is rewritten keeps every number as it was written: an
// integer that 64 bits cannot hold would come back rounded, so it is refused, wherever it is.
TEST(JsonNumberTest, ExactReadingRefusesIntegersBeyond64Bits) {
    const std::string long_digits(300, '9'); // still within a double
    struct Case {
        std::string input;
        std::string error; // empty: read as parse_json reads it
    };
    // An empty error means parse_json_exact must give the same result as parse_json.
    const Case cases[] = {
        {"9223372036854775807", ""},
        {"9223372036854775808", ""},
        {"18446744073709551615", ""},
        {"-9223372036854775808", ""},
        {"-0", ""},
        {"[0, -1, {\"a\": [18446744073709551615]}]", ""},
        // A fraction or an exponent is a floating-point number as written.
        {"18446744073709551616.0", ""},
        {"-9223372036854775809e0", ""},
        {"123456789012345678901234567890E-5", ""},
        {"1.5", ""},
        {"1e300", ""},
        {"1e-400", ""},
        {"18446744073709551616", "число 18446744073709551616 не помещается в 64 бита"},
        {"-9223372036854775809", "число -9223372036854775809 не помещается в 64 бита"},
        {"-18446744073709551615", "число -18446744073709551615 не помещается в 64 бита"},
        {"{\"v\": 123456789012345678901234567890}",
         "число 123456789012345678901234567890 не помещается в 64 бита"},
        {"[1, [2, {\"deep\": [-123456789012345678901234567890]}]]",
         "число -123456789012345678901234567890 не помещается в 64 бита"},
        {"{\"a\": 1.5, \"b\": 99999999999999999999}",
         "число 99999999999999999999 не помещается в 64 бита"},
        // A huge one is cut, so the message stays short.
        {long_digits, "число " + std::string(40, '9') + "… не помещается в 64 бита"},
        {"[-" + long_digits + "]", "число -" + std::string(40, '9') + "… не помещается в 64 бита"},
    };
    // The trace shows at most 60 characters, because the long cases are 300 digits or more.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 60));
        if (c.error.empty()) {
            const Json value = parse_json_exact(c.input);
            // The kind is compared as well as the value, so a float and an integer holding equal
            // numbers cannot pass for each other.
            EXPECT_EQ(value, parse_json(c.input));
            EXPECT_EQ(value.type(), parse_json(c.input).type());
            continue;
        }
        // The whole chain text is compared. For the 300-digit input, that text holds only the
        // first 40 digits followed by an ellipsis.
        try {
            parse_json_exact(c.input);
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_EQ(chain_text(error), c.error);
        }
        // Everything else reads it as a floating-point number, as before.
        EXPECT_NO_THROW(parse_json(c.input));
    }
    // Other faults are still reported as they are by parse_json.
    const std::string others[] = {"[1,]", "01", "1e400", nested_arrays(kMaxJsonDepth + 1)};
    for (const auto& input : others) {
        // parse_error also requires that parse_json's own refusal is a single-link error, so both
        // readers must match it word for word.
        EXPECT_EQ(chain_text(error_of([&] { parse_json_exact(input); })), parse_error(input));
    }
}

TEST(JsonStringTest, EscapesAreDecoded) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("a\u0041b")", "aAb"},
        {R"("\u00e9\u00C9")", "\xC3\xA9\xC3\x89"},
        {R"("\u20AC")", "\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
        {R"("\u0000")", "\0"sv},
        {"\"\x7F raw \xD0\xB6\"", "\x7F raw \xD0\xB6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_json(c.input).get<std::string>(), c.expected) << c.input;
    }
}

TEST(JsonStringTest, LoneSurrogatesBadEscapesAndControlCharactersAreRefused) {
    // Refused: surrogates without a partner, a high surrogate followed by anything but a low one,
    // a reversed pair, unknown or short escapes, raw control characters from NUL to 0x1F inside a
    // string, and unterminated strings. Byte 0x7F is accepted in the previous test.
    const std::string_view cases[] = {
        R"("\ud83d")",
        R"("\ude00")",
        R"("\ud83d\u0041")",
        R"("\ud83dx")",
        R"("\ud83d\n")",
        R"("\ud83d\ud83d")",
        R"("\ude00\ud83d")",
        R"("\x")",
        R"("\u12")",
        R"("\u12G4")",
        R"("\U0041")",
        R"("\')",
        "\"\x01\""sv,
        "\"a\tb\""sv,
        "\"a\nb\""sv,
        "\"\x1F\""sv,
        "\"\0\""sv,
        "\"unterminated",
        "\"ends in a backslash\\",
    };
    // A copy of each view is enough here, since parse_error takes a string_view by value.
    for (const auto input : cases) {
        parse_error(input);
    }
}

TEST(JsonStructureTest, OnlyWhiteSpaceMayFollowTheValue) {
    // Space, tab, CR and LF may surround the value; form feed and the non-ASCII byte pair in the
    // list below are refused.
    EXPECT_EQ(parse_json(" \t\r\n[1] \n\t\r "), Json::array({1}));
    EXPECT_EQ(parse_json("true"), Json(true));
    EXPECT_EQ(parse_json("null"), Json(nullptr));
    // The "\xC2\xA0" "1" case is split into two literals. Written as one, '1' is a hex digit and
    // would be swallowed into the \xA0 escape.
    const std::string_view refused[] = {
        "1 2",
        "{} x",
        "[]]",
        "nullx",
        "\"a\"\"b\"",
        "1,",
        "{}{}",
        "\f1",
        "1\f",
        "\xC2\xA0"
        "1",
        "tru",
        "True",
        "nulL",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{1:2}",
        "[",
        "{",
        "   ",
        "{\"a\":}",
        "[1 2]",
        "{\"a\":1 \"b\":2}",
    };
    for (const auto input : refused) {
        parse_error(input);
    }
}

// parse_json_document also records, for each member of a root object, the position where its value
// ends, plus the position where the whole document ends.
TEST(JsonDocumentTest, RecordsWhereEachRootMemberEnds) {
    const JsonDocument document =
        parse_json_document("{\n  \"a\": 1,\n  \"b\": [1, 2],\n  \"c\": {\"inner\": true}\n}");
    EXPECT_EQ(document.value["b"], Json::array({1, 2}));
    // Only root members are recorded, so the nested "inner" adds nothing.
    ASSERT_EQ(document.member_ends.size(), 3u); // "inner" belongs to a nested object
    const auto expect_at = [&](const std::string& key, std::size_t line, std::size_t column) {
        const TextPosition position = document.member_ends.at(key);
        EXPECT_EQ(position.line, line) << key;
        EXPECT_EQ(position.column, column) << key;
    };
    expect_at("a", 2, 8);
    expect_at("b", 3, 13);
    expect_at("c", 4, 22);
    EXPECT_EQ(document.end.line, 5u);
    EXPECT_EQ(document.end.column, 1u);
    EXPECT_EQ(position_suffix(document.end), " at line 5 column 1");

    // A root array has no members, even when it contains an object.
    EXPECT_TRUE(parse_json_document("[{\"a\": 1}]").member_ends.empty());
}

// Positions are counted once, as the parser goes: 200,000 members on as many lines parse at
// once (counting each again from the start would take many minutes), and each is placed
// exactly, in characters rather than bytes.
TEST(JsonDocumentTest, ManyMembersArePlacedInOnePass) {
    const std::size_t count = 200000;
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        // "k7": "пё" is 10 characters for a one-digit number.
        text +=
            "\n\"k" + std::to_string(i) + "\": \"\xD0\xBF\xD1\x91\"" + (i + 1 < count ? "," : "");
    }
    text += "\n}";
    const JsonDocument document = parse_json_document(text);
    ASSERT_EQ(document.member_ends.size(), count);
    // The samples cover one-digit, two-digit and five-digit keys and the last member, which has no
    // comma after it.
    for (const std::size_t i : {std::size_t{0}, std::size_t{9}, std::size_t{12345}, count - 1}) {
        const TextPosition position = document.member_ends.at("k" + std::to_string(i));
        EXPECT_EQ(position.line, i + 2) << i;
        // The column names the value's closing quote: for "k7" that is 9 + 1 = 10, with each
        // two-byte letter counted as one character.
        EXPECT_EQ(position.column, 9 + std::to_string(i).size()) << i;
    }
    EXPECT_EQ(document.end.line, count + 2);
    EXPECT_EQ(document.end.column, 1u);
}

TEST(JsonWriteTest, CompactAndPrettyForms) {
    const Json value = parse_json(R"({"b": {"y": 1, "x": []}, "a": "\u00e9", "c": [true, null]})");
    // Keys come out sorted at every level, and the escaped letter is written as raw UTF-8 rather
    // than re-escaped.
    EXPECT_EQ(to_compact_json(value),
              "{\"a\":\"\xC3\xA9\",\"b\":{\"x\":[],\"y\":1},\"c\":[true,null]}");
    // The pretty form indents two spaces per level and puts ": " after keys, while an empty array
    // stays "[]" on one line.
    EXPECT_EQ(to_pretty_json(value), "{\n"
                                     "  \"a\": \"\xC3\xA9\",\n"
                                     "  \"b\": {\n"
                                     "    \"x\": [],\n"
                                     "    \"y\": 1\n"
                                     "  },\n"
                                     "  \"c\": [\n"
                                     "    true,\n"
                                     "    null\n"
                                     "  ]\n"
                                     "}");
    // Both forms must parse back to the same value.
    EXPECT_EQ(parse_json(to_compact_json(value)), value);
    EXPECT_EQ(parse_json(to_pretty_json(value)), value);
}

TEST(JsonWriteTest, InvalidUtf8IsReplacedNotThrown) {
    // The value holds a lone 0xFF byte, which is not valid UTF-8.
    const Json value = Json::object({{"k", "a\xFF"}});
    // The bad byte becomes the three-byte sequence shown; neither writer throws.
    EXPECT_EQ(to_compact_json(value), "{\"k\":\"a\xEF\xBF\xBD\"}");
    EXPECT_EQ(to_pretty_json(value), "{\n  \"k\": \"a\xEF\xBF\xBD\"\n}");
}

} // namespace
} // namespace tarvonel
