// The shared argument readers and validators of the tool bodies. Arguments are parsed from
// JSON text, so numbers arrive as the protocol's parser stores them.
#include "core/error.hpp"
#include "core/json.hpp"
#include "mcp/arguments.hpp"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarvonel {
namespace {

// Parsing from text stores numbers the way the protocol's parser does, which matters for the
// unsigned checks.
Json args(const std::string& text) {
    return parse_json(text);
}

// The message of the Error `action` throws; nothing when it throws none.
std::optional<std::string> failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        // Validators are expected to throw a single-link Error, and the message is returned even
        // when that expectation fails. Exceptions of other types are not caught and reach gtest.
        EXPECT_EQ(error.chain().size(), 1U) << "validator errors carry no cause";
        return error.message();
    }
    return std::nullopt;
}

// Returns count copies of piece, or "" when count is 0.
std::string repeated(const std::string& piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// Builds count distinct strings "K-0", "K-1" and so on, for testing the element limits.
Json text_array(std::size_t count) {
    Json array = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        array.push_back("K-" + std::to_string(i));
    }
    return array;
}

// The lenient readers never throw. A wrong type reads as missing, while find_argument still tells
// a present null apart from an absent key.
TEST(LenientReadingTest, WrongTypesReadAsMissing) {
    const Json a = args(R"({"text": "x", "number": 5, "object": {"a": 1}, "array": [1],
                            "null": null})");
    EXPECT_EQ(text_argument(a, "text"), "x");
    EXPECT_EQ(text_argument(a, "number"), std::nullopt);
    EXPECT_EQ(text_argument(a, "null"), std::nullopt);
    EXPECT_EQ(text_argument(a, "absent"), std::nullopt);
    ASSERT_NE(object_argument(a, "object"), nullptr);
    EXPECT_EQ(*object_argument(a, "object"), args(R"({"a": 1})"));
    EXPECT_EQ(object_argument(a, "array"), nullptr);
    EXPECT_EQ(object_argument(a, "null"), nullptr);
    ASSERT_NE(array_argument(a, "array"), nullptr);
    EXPECT_EQ(array_argument(a, "object"), nullptr);
    ASSERT_NE(find_argument(a, "null"), nullptr);
    EXPECT_TRUE(find_argument(a, "null")->is_null());
    EXPECT_EQ(find_argument(a, "absent"), nullptr);

    // Arguments that are not an object have no members at all.
    for (const char* other : {"null", "[\"text\"]", "\"text\"", "5", "true"}) {
        EXPECT_EQ(find_argument(args(other), "text"), nullptr) << other;
        EXPECT_EQ(text_argument(args(other), "text"), std::nullopt) << other;
    }
}

// Only non-negative integers stored as integers count. Since 2^64 does not fit, the parser stores
// it as a fraction and it is refused; "5.0" and "5e0" are refused even though their value is
// whole.
TEST(LenientReadingTest, UnsignedIntegersAreNonNegativeJsonIntegersOnly) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"5", 5},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt}, // beyond 64 bits: read as a fraction
        {"-1", std::nullopt},
        {"-9223372036854775808", std::nullopt},
        {"5.0", std::nullopt},
        {"5e0", std::nullopt},
        {"1.5", std::nullopt},
        {"\"5\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[5]", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(as_unsigned(args(c.value)), c.expected) << c.value;
        // unsigned_argument wraps the same value in {"n": ...} and must agree with as_unsigned on
        // every case.
        EXPECT_EQ(unsigned_argument(args(std::string(R"({"n": )") + c.value + "}"), "n"),
                  c.expected)
            << c.value;
    }
    // Values built in code are stored signed; they count the same.
    EXPECT_EQ(as_unsigned(Json(7)), 7U);
    EXPECT_EQ(as_unsigned(Json(-7)), std::nullopt);
    EXPECT_EQ(unsigned_argument(args(R"({"n": 1})"), "absent"), std::nullopt);
}

// flag_only_true is true only for JSON true, and flag_unless_false is false only for JSON false.
// Strings, numbers, null, arrays, an absent key and non-object arguments all fall to the default
// side.
TEST(LenientReadingTest, FlagsCountOnlyTheirUnmistakableValue) {
    struct Case {
        const char* arguments;
        bool only_true;    // a protecting or widening flag
        bool unless_false; // a narrowing flag
    };
    const Case cases[] = {
        {R"({"flag": true})", true, true},
        {R"({"flag": false})", false, false},
        {R"({"flag": "true"})", false, true},
        {R"({"flag": "false"})", false, true},
        {R"({"flag": 1})", false, true},
        {R"({"flag": 0})", false, true},
        {R"({"flag": null})", false, true},
        {R"({"flag": [false]})", false, true},
        {R"({})", false, true},
        {R"([false])", false, true},
        {R"(null)", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flag_only_true(args(c.arguments), "flag"), c.only_true) << c.arguments;
        EXPECT_EQ(flag_unless_false(args(c.arguments), "flag"), c.unless_false) << c.arguments;
    }
}

TEST(LenientReadingTest, BlankMeansUnicodeWhiteSpaceOnly) {
    // Empty text and text made only of Unicode white space, including no-break and ideographic
    // spaces, count as blank.
    for (const char* blank : {"", " ", "\t\r\n", "\u00a0", "\u2003 \u3000"}) {
        EXPECT_TRUE(is_blank(blank)) << blank;
    }
    for (const char* text : {"a", " a ", "\u200b", "-"}) {
        EXPECT_FALSE(is_blank(text)) << text;
    }
}

// Counts code points rather than bytes or graphemes: "Задача" is 12 bytes but 6 scalars, and e
// plus a combining accent counts as 2.
TEST(LenientReadingTest, CountsUnicodeScalarValues) {
    EXPECT_EQ(unicode_scalar_count(""), 0U);
    EXPECT_EQ(unicode_scalar_count("abc"), 3U);
    EXPECT_EQ(unicode_scalar_count("é"), 1U);
    EXPECT_EQ(unicode_scalar_count("Задача"), 6U);
    EXPECT_EQ(unicode_scalar_count("日本"), 2U);
    EXPECT_EQ(unicode_scalar_count("😀"), 1U);
    EXPECT_EQ(unicode_scalar_count("e\u0301"), 2U); // a combining accent is a scalar of its own
}

TEST(RequireArgumentTest, TextOrRequired) {
    // The text comes back untouched: empty text is accepted and spaces are not trimmed.
    EXPECT_EQ(require_argument(args(R"({"key": "ABC-1"})"), "key"), "ABC-1");
    EXPECT_EQ(require_argument(args(R"({"key": ""})"), "key"), "");
    EXPECT_EQ(require_argument(args(R"({"key": "  ABC-1 "})"), "key"), "  ABC-1 ");
    // Any non-string value, a null, a key in other case, or arguments that are not an object all
    // yield the same "key is required".
    for (const char* arguments : {R"({})", R"({"key": null})", R"({"key": 5})", R"({"key": true})",
                                  R"({"key": ["ABC-1"]})", R"({"key": {"id": "ABC-1"}})",
                                  R"({"Key": "ABC-1"})", R"(null)", R"(["key"])", R"("key")"}) {
        EXPECT_EQ(failure([&] { require_argument(args(arguments), "key"); }), "key is required")
            << arguments;
    }
}

TEST(StringArgumentTest, AbsentOrText) {
    // An absent key, or arguments that are not an object, read as nullopt; a present value of any
    // other type, null included, throws.
    EXPECT_EQ(string_argument(args(R"({})"), "date1"), std::nullopt);
    EXPECT_EQ(string_argument(args(R"(null)"), "date1"), std::nullopt);
    EXPECT_EQ(string_argument(args(R"({"date1": " "})"), "date1"), " ");
    for (const char* arguments :
         {R"({"date1": null})", R"({"date1": 20240101})", R"({"date1": false})",
          R"({"date1": ["x"]})", R"({"date1": {}})"}) {
        EXPECT_EQ(failure([&] { string_argument(args(arguments), "date1"); }),
                  "date1 должен быть строкой")
            << arguments;
    }
}

// The value is appended untrimmed, in call order, when it is text that is not blank. A blank or
// absent value appends nothing.
TEST(OptionalQueryStringTest, AppendsOnlyTextThatIsNotBlank) {
    QueryPairs query = {{"ids", "1"}};
    optional_query_string(args(R"({"date1": " 2024-01-01 "})"), query, "date1");
    optional_query_string(args(R"({"date2": "   "})"), query, "date2");
    optional_query_string(args(R"({"date2": "\u3000"})"), query, "date2");
    optional_query_string(args(R"({})"), query, "filters");
    optional_query_string(args(R"({"sort": "-ym:s:visits"})"), query, "sort");
    EXPECT_EQ(query,
              (QueryPairs{{"ids", "1"}, {"date1", " 2024-01-01 "}, {"sort", "-ym:s:visits"}}));

    // A present value that is not text throws before anything is appended, leaving the pairs
    // empty.
    for (const char* arguments : {R"({"sort": null})", R"({"sort": 1})", R"({"sort": ["a"]})"}) {
        QueryPairs untouched;
        EXPECT_EQ(failure([&] { optional_query_string(args(arguments), untouched, "sort"); }),
                  "sort должен быть строкой")
            << arguments;
        EXPECT_TRUE(untouched.empty());
    }
}

// Accepts 1 through UINT64_MAX. 0, negatives, fractions, strings, null, 2^64, a differently
// spelled key and non-object arguments all share one message.
TEST(PositiveCounterIdTest, PositiveIntegersWithin64Bits) {
    EXPECT_EQ(positive_counter_id(args(R"({"counter_id": 1})")), 1U);
    EXPECT_EQ(positive_counter_id(args(R"({"counter_id": 18446744073709551615})")),
              std::numeric_limits<std::uint64_t>::max());
    // A value built in code, and so stored signed, is accepted just like a parsed one.
    EXPECT_EQ(positive_counter_id(Json{{"counter_id", 44147844}}), 44147844U);
    for (const char* arguments :
         {R"({})", R"({"counter_id": 0})", R"({"counter_id": -1})", R"({"counter_id": 5.0})",
          R"({"counter_id": 1.5})", R"({"counter_id": "5"})", R"({"counter_id": null})",
          R"({"counter_id": 18446744073709551616})", R"({"counterId": 5})", R"([5])"}) {
        EXPECT_EQ(failure([&] { positive_counter_id(args(arguments)); }),
                  "counter_id должен быть положительным целым числом")
            << arguments;
    }
}

TEST(StringArrayArgumentTest, TextsComeBackUnchangedInOrder) {
    // Takes the array value itself rather than an arguments object. Order, duplicates, spaces and
    // empty strings are kept.
    EXPECT_EQ(string_array_argument(args(R"(["B-2", " a ", "B-2", ""])"), "keys", 100),
              (std::vector<std::string>{"B-2", " a ", "B-2", ""}));
    // The maximum is inclusive: 100 elements pass when max is 100.
    EXPECT_EQ(string_array_argument(text_array(100), "keys", 100).size(), 100U);
    EXPECT_EQ(string_array_argument(args(R"(["a", "b", "c"])"), "expand", 3).size(), 3U);
}

TEST(StringArrayArgumentTest, ShapeThenCountThenElements) {
    struct Case {
        Json value;
        std::size_t max;
        const char* message;
    };
    // The shape is checked first, then a count from 1 to max, then each element. [1, 2, 3, 4] with
    // max 3 therefore reports the count, not the numbers.
    const Case cases[] = {
        {args(R"("a")"), 3, "expand должен быть массивом строк"},
        {args(R"(null)"), 3, "expand должен быть массивом строк"},
        {args(R"({"0": "a"})"), 3, "expand должен быть массивом строк"},
        {args(R"([])"), 3, "expand должен содержать от 1 до 3 элементов"},
        {args(R"(["a", "b", "c", "d"])"), 3, "expand должен содержать от 1 до 3 элементов"},
        // The count is checked before the elements.
        {args(R"([1, 2, 3, 4])"), 3, "expand должен содержать от 1 до 3 элементов"},
        {text_array(101), 100, "expand должен содержать от 1 до 100 элементов"},
        {args(R"([1])"), 3, "каждый элемент expand должен быть строкой"},
        {args(R"(["a", null])"), 3, "каждый элемент expand должен быть строкой"},
        {args(R"(["a", ["b"], 3])"), 3, "каждый элемент expand должен быть строкой"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { string_array_argument(c.value, "expand", c.max); }), c.message)
            << c.value.dump();
    }
}

TEST(RequiredStringArrayTest, MissingIsNotAnArray) {
    // A missing key or non-object arguments report "must be an array"; the count and element
    // checks then follow string_array_argument.
    EXPECT_EQ(required_string_array(args(R"({"keys": ["A-1"]})"), "keys", 100),
              std::vector<std::string>{"A-1"});
    for (const char* arguments :
         {R"({})", R"(null)", R"(["A-1"])", R"({"keys": null})", R"({"keys": "A-1"})"}) {
        EXPECT_EQ(failure([&] { required_string_array(args(arguments), "keys", 100); }),
                  "keys должен быть массивом строк")
            << arguments;
    }
    EXPECT_EQ(failure([&] { required_string_array(args(R"({"keys": []})"), "keys", 100); }),
              "keys должен содержать от 1 до 100 элементов");
    EXPECT_EQ(failure([&] { required_string_array(args(R"({"keys": [7]})"), "keys", 100); }),
              "каждый элемент keys должен быть строкой");
}

TEST(CheckStringElementTest, TextOrFailure) {
    // Returns the text of a string element; any other type throws the per-element message.
    EXPECT_EQ(check_string_element(Json("x"), "field_names"), "x");
    EXPECT_EQ(failure([] { check_string_element(Json(1), "field_names"); }),
              "каждый элемент field_names должен быть строкой");
}

TEST(CheckIdentifierArgumentTest, AsciiWordCharactersOnly) {
    // Accepts 1 to 100 characters from ASCII letters, digits and '_'. Empty text, a hyphen, a
    // space, a dot, non-ASCII letters, a newline and 101 characters are refused.
    for (const std::string& accepted :
         {std::string("CAMPAIGN_PERFORMANCE_REPORT"), std::string("LAST_30_DAYS"), std::string("a"),
          std::string("_"), repeated("A", 100)}) {
        EXPECT_EQ(failure([&] { check_identifier_argument(accepted, "report_type"); }),
                  std::nullopt)
            << accepted;
    }
    for (const std::string& refused :
         {std::string(""), std::string("LAST-30"), std::string("A B"), std::string("a.b"),
          std::string("Отчёт"), std::string("é"), std::string("a\n"), repeated("A", 101)}) {
        EXPECT_EQ(failure([&] { check_identifier_argument(refused, "report_type"); }),
                  "report_type содержит недопустимые символы")
            << refused;
    }
}

TEST(CheckTrackerFieldKeyTest, AsciiWordCharactersAndHyphen) {
    // Like identifiers, but a hyphen is also allowed, so "-" alone passes while ".." and "a/b"
    // fail.
    for (const std::string& accepted : {std::string("my-field_1"), std::string("summary"),
                                        std::string("-"), repeated("k", 100)}) {
        EXPECT_EQ(failure([&] { check_tracker_field_key(accepted); }), std::nullopt) << accepted;
    }
    for (const std::string& refused :
         {std::string(""), std::string("a.b"), std::string("a/b"), std::string(".."),
          std::string("a b"), std::string("ключ"), std::string("a,b"), repeated("k", 101)}) {
        EXPECT_EQ(failure([&] { check_tracker_field_key(refused); }),
                  "fields contains an invalid Tracker field key")
            << refused;
    }
}

TEST(ParseCreateIssueArgumentsTest, RulesInOrder) {
    struct Case {
        Json issue;
        const char* message;
    };
    // The checks run in order: the issue must be an object, queue must be a string, summary must
    // be a string, neither may be blank, and summary may hold at most 255 scalars.
    const Case cases[] = {
        {args(R"(null)"), "issue must be an object"},
        {args(R"([{"queue": "Q", "summary": "s"}])"), "issue must be an object"},
        {args(R"("Q")"), "issue must be an object"},
        // queue before summary, whatever else is wrong
        {args(R"({})"), "queue is required"},
        {args(R"({"summary": 5})"), "queue is required"},
        {args(R"({"queue": 5, "summary": "s"})"), "queue is required"},
        {args(R"({"queue": null, "summary": "s"})"), "queue is required"},
        {args(R"({"queue": "Q"})"), "summary is required"},
        {args(R"({"queue": "Q", "summary": ["s"]})"), "summary is required"},
        {args(R"({"queue": " ", "summary": ""})"), "queue and summary cannot be empty"},
        {args(R"({"queue": "   ", "summary": "s"})"), "queue and summary cannot be empty"},
        {args(R"({"queue": "Q", "summary": "\t\n\u3000"})"), "queue and summary cannot be empty"},
        {Json{{"queue", "Q"}, {"summary", repeated("a", 256)}},
         "summary is longer than 255 characters"},
        {Json{{"queue", "Q"}, {"summary", repeated("ж", 256)}},
         "summary is longer than 255 characters"},
        // counted untrimmed
        {Json{{"queue", "Q"}, {"summary", " " + repeated("a", 254) + " "}},
         "summary is longer than 255 characters"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { parse_create_issue_arguments(c.issue); }), c.message)
            << c.issue.dump();
    }
}

TEST(ParseCreateIssueArgumentsTest, SummaryOf255ScalarsPassesWhateverItsBytes) {
    // 255 scalars pass however many bytes each takes; 255 four-byte characters come to 1020 bytes.
    for (const std::string& piece :
         {std::string("a"), std::string("ж"), std::string("日"), std::string("😀")}) {
        const Json issue{{"queue", "Q"}, {"summary", repeated(piece, 255)}};
        EXPECT_EQ(failure([&] { parse_create_issue_arguments(issue); }), std::nullopt) << piece;
    }
}

TEST(ParseCreateIssueArgumentsTest, AddsMarkupTypeAndKeepsEverythingElse) {
    // The result is the input with markupType "md" added. Every other member, untrimmed queue and
    // summary and null values included, stays as it was.
    EXPECT_EQ(parse_create_issue_arguments(args(
                  R"({"queue": " Q ", "summary": " s ", "tags": ["a"], "project": {"primary": 3},
                      "customField": null})")),
              args(R"({"queue": " Q ", "summary": " s ", "tags": ["a"], "project": {"primary": 3},
                       "customField": null, "markupType": "md"})"));
    // A markupType of any value is the caller's choice.
    for (const char* markup : {R"("wiki")", R"(null)", R"(5)", R"("")"}) {
        // An existing markupType, even null, a number or empty text, is returned unchanged and
        // never replaced by "md".
        const Json issue =
            args(std::string(R"({"queue": "Q", "summary": "s", "markupType": )") + markup + "}");
        EXPECT_EQ(parse_create_issue_arguments(issue), issue) << markup;
    }
}

} // namespace
} // namespace tarvonel
