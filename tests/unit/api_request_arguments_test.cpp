// The arguments of the generic API-request tools: what reaches the executor, in what form,
// and every refusal. Arguments are parsed from JSON text, as they arrive from the protocol.
#include "api.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "fake_server.hpp"
#include "mcp/api_request_arguments.hpp"
#include "test_helpers.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace tarvonel {
namespace {

using testing::error_of;
using testing::FakeServer;
using testing::RecordedRequest;
using testing::reply;

// The refusal messages, compared exactly as written, including their wording and punctuation.
const char kConfirm[] = "для изменяющего запроса сначала подтвердите действие с пользователем, "
                        "затем передайте confirm_mutation=true";
const char kMethod[] = "method должен быть GET, POST, PUT, PATCH или DELETE";
const char kQueryValue[] = "значения query должны быть строками, числами, boolean или массивами";
const char kLimit[] = "max_response_bytes должен быть от 1 до 10000000";

// Arguments go through parse_json first, so a case like 1000.0 is checked in the form the JSON
// parser produces for it.
ApiRequest parse(const std::string& text) {
    return parse_api_request_args(parse_json(text));
}

// The message of the parse's failure; a parse that succeeds fails the test.
std::string refusal(const std::string& text) {
    // error_of already fails the test when nothing is thrown. The chain size of 1 also checks that
    // the refusal wraps no other error.
    const Error error = error_of([&] { parse(text); });
    EXPECT_EQ(error.chain().size(), 1U) << text;
    return error.message();
}

// The order of the cases also pins down the order of the checks: when several arguments are bad,
// the message of the earliest check wins. For example, a POST with a bad query and a limit of 0
// still gets kConfirm.
TEST(ApiRequestArgumentsTest, EveryRefusalHasItsMessage) {
    struct Case {
        const char* arguments;
        std::string message;
    };
    const Case cases[] = {
        // The method: required text, one of five after upper-casing.
        {R"({"path": "/v1/disk"})", "method is required"},
        {R"({"method": 1, "path": "/v1/disk"})", "method is required"},
        {R"({"method": null, "path": "/v1/disk"})", "method is required"},
        {R"([])", "method is required"},
        {R"("GET")", "method is required"},
        {R"({"method": " GET", "path": "/v1/disk"})", kMethod},
        {R"({"method": "GET ", "path": "/v1/disk"})", kMethod},
        {R"({"method": "HEAD", "path": "/v1/disk"})", kMethod},
        {R"({"method": "", "path": "/v1/disk"})", kMethod},
        // Only ASCII letters are upper-cased: a dotless i does not become I.
        {R"({"method": "delet\u0131", "path": "/v1/disk"})", kMethod},
        // The guard: anything but GET needs the JSON value true.
        {R"({"method": "delete", "path": "/v1/disk"})", kConfirm},
        {R"({"method": "POST", "path": "/v1/disk", "confirm_mutation": "true"})", kConfirm},
        {R"({"method": "PUT", "path": "/v1/disk", "confirm_mutation": 1})", kConfirm},
        {R"({"method": "PATCH", "path": "/v1/disk", "confirm_mutation": false})", kConfirm},
        {R"({"method": "POST", "path": "/v1/disk", "confirm_mutation": null})", kConfirm},
        // The guard comes before everything but the method.
        {R"({"method": "POST", "query": 1, "max_response_bytes": 0})", kConfirm},
        // The query.
        {R"({"method": "GET", "path": "/v1/disk", "query": null})", "query должен быть объектом"},
        {R"({"method": "GET", "path": "/v1/disk", "query": [["a", 1]]})",
         "query должен быть объектом"},
        {R"({"method": "GET", "path": "/v1/disk", "query": "a=1"})", "query должен быть объектом"},
        {R"({"method": "GET", "path": "/v1/disk", "query": {"a": {"b": 1}}})", kQueryValue},
        {R"({"method": "GET", "path": "/v1/disk", "query": {"a": [1, null]}})", kQueryValue},
        {R"({"method": "GET", "path": "/v1/disk", "query": {"a": [{"b": 1}]}})", kQueryValue},
        {R"({"method": "GET", "path": "/v1/disk", "query": {"a": [[1, null]]}})", kQueryValue},
        // The multipart fields.
        {R"({"method": "GET", "path": "/v1/disk", "multipart_fields": null})",
         "multipart_fields должен быть объектом строк"},
        {R"({"method": "GET", "path": "/v1/disk", "multipart_fields": ["a"]})",
         "multipart_fields должен быть объектом строк"},
        {R"({"method": "GET", "path": "/v1/disk", "multipart_fields": {"a": 1}})",
         "значения multipart_fields должны быть строками"},
        {R"({"method": "GET", "path": "/v1/disk", "multipart_fields": {"a": "x", "b": null}})",
         "значения multipart_fields должны быть строками"},
        // The multipart file, in the order of its members.
        {R"({"method": "GET", "path": "/v1/disk", "multipart_file": "a.txt"})",
         "multipart_file.filename обязателен"},
        {R"({"method": "GET", "path": "/v1/disk", "multipart_file": null})",
         "multipart_file.filename обязателен"},
        {R"({"method": "GET", "path": "/v1/disk", "multipart_file": {"content": "x"}})",
         "multipart_file.filename обязателен"},
        {R"({"method": "GET", "path": "/v1/disk", "multipart_file": {"filename": 1}})",
         "multipart_file.filename обязателен"},
        {R"({"method": "GET", "path": "/v1/disk", "multipart_file": {"filename": "a.txt"}})",
         "multipart_file.content обязателен"},
        {R"({"method": "GET", "path": "/v1/disk",
             "multipart_file": {"filename": "a.txt", "content": null}})",
         "multipart_file.content обязателен"},
        {R"({"method": "GET", "path": "/v1/disk",
             "multipart_file": {"filename": "a.txt", "content_type": 5}})",
         "content_type должен быть строкой"},
        // The response limit.
        {R"({"method": "GET", "path": "/v1/disk", "max_response_bytes": 0})", kLimit},
        {R"({"method": "GET", "path": "/v1/disk", "max_response_bytes": 10000001})", kLimit},
        {R"({"method": "GET", "path": "/v1/disk", "max_response_bytes": -5})", kLimit},
        {R"({"method": "GET", "path": "/v1/disk", "max_response_bytes": 2.5})", kLimit},
        {R"({"method": "GET", "path": "/v1/disk", "max_response_bytes": 1000.0})", kLimit},
        {R"({"method": "GET", "path": "/v1/disk", "max_response_bytes": "1000"})", kLimit},
        {R"({"method": "GET", "path": "/v1/disk", "max_response_bytes": null})", kLimit},
        {R"({"method": "GET", "path": "/v1/disk", "max_response_bytes": 18446744073709551616})",
         kLimit},
        // The path, after everything above.
        {R"({"method": "GET"})", "path is required"},
        {R"({"method": "GET", "path": 5})", "path is required"},
        {R"({"method": "GET", "path": null})", "path is required"},
        {R"({"method": "GET", "max_response_bytes": 0})", kLimit},
        // The text body and its content type.
        {R"({"method": "GET", "path": "/v1/disk", "text_body": {"a": 1}})",
         "text_body должен быть строкой"},
        {R"({"method": "GET", "path": "/v1/disk", "text_body": null})",
         "text_body должен быть строкой"},
        {R"({"method": "GET", "path": "/v1/disk", "content_type": 1})",
         "content_type должен быть строкой"},
        {R"({"method": "GET", "path": "/v1/disk", "text_body": 1, "content_type": 1})",
         "text_body должен быть строкой"},
    };
    // Each case is reported with its argument text, so a failure shows which input gave the wrong
    // message.
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.arguments), c.message) << c.arguments;
    }
}

// Upper-casing makes the method case-insensitive. Confirmation is required only when the result is
// not GET.
TEST(ApiRequestArgumentsTest, MethodsAreUpperCasedAndMutationsNeedConfirmation) {
    struct Case {
        const char* arguments;
        const char* method;
    };
    const Case cases[] = {
        {R"({"method": "get", "path": "/v1/disk"})", "GET"},
        {R"({"method": "Get", "path": "/v1/disk"})", "GET"},
        // A GET never reads the flag, whatever it holds.
        {R"({"method": "GET", "path": "/v1/disk", "confirm_mutation": "no"})", "GET"},
        {R"({"method": "delete", "path": "/v1/disk", "confirm_mutation": true})", "DELETE"},
        {R"({"method": "post", "path": "/v1/disk", "confirm_mutation": true})", "POST"},
        {R"({"method": "pUt", "path": "/v1/disk", "confirm_mutation": true})", "PUT"},
        {R"({"method": "PATCH", "path": "/v1/disk", "confirm_mutation": true})", "PATCH"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.arguments).method, c.method) << c.arguments;
    }
}

// An absent max_response_bytes defaults to 1000000. An empty path passes the parser.
TEST(ApiRequestArgumentsTest, ABareRequestGetsTheDefaults) {
    const ApiRequest request = parse(R"({"method": "GET", "path": ""})");
    EXPECT_EQ(request.path, ""); // the executor judges the path
    EXPECT_TRUE(request.query.empty());
    EXPECT_FALSE(request.json_body.has_value());
    EXPECT_FALSE(request.text_body.has_value());
    EXPECT_FALSE(request.content_type.has_value());
    EXPECT_TRUE(request.multipart_fields.empty());
    EXPECT_FALSE(request.multipart_file.has_value());
    EXPECT_EQ(request.max_response_bytes, 1000000U);
}

// Keys come out in byte order, so "B" (0x42) sorts before "a" (0x61). The null member is dropped,
// the empty array becomes "", an array is joined with commas, and spaces inside a string are kept.
TEST(ApiRequestArgumentsTest, QueryPairsComeInKeyOrderWithNullsDropped) {
    const ApiRequest request = parse(R"({"method": "GET", "path": "/v1/disk",
        "query": {"b": 2, "a": [1, "x", true], "c": null, "B": " spaced ", "d": []}})");
    const QueryPairs expected = {{"B", " spaced "}, {"a", "1,x,true"}, {"b", "2"}, {"d", ""}};
    EXPECT_EQ(request.query, expected);
    EXPECT_TRUE(parse(R"({"method": "GET", "path": "/v1/disk", "query": {}})").query.empty());
}

// Integers are exact up to the uint64 maximum and down to the int64 minimum. Fractions use the
// shortest form, so 1e300 becomes "1e+300", and nested arrays are flattened, so [[1, 2], [3]]
// becomes "1,2,3".
TEST(ApiRequestArgumentsTest, QueryValuesInTheirTextForm) {
    struct Case {
        const char* value;
        const char* text;
    };
    const Case cases[] = {
        {"true", "true"},
        {"false", "false"},
        {"0", "0"},
        {"-42", "-42"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1.5", "1.5"},
        {"-0.25", "-0.25"},
        {"0.1", "0.1"},
        {"1e300", "1e+300"},
        {"\"\"", ""},
        {"\"a, b\"", "a, b"},
        {"\"\\u043f\\u0440\\u0438\\u0432\\u0435\\u0442\"", "привет"},
        {"[1, \"x\", true]", "1,x,true"},
        {"[[1, 2], [3]]", "1,2,3"},
        {"[]", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(query_value_to_string(parse_json(c.value)), c.text) << c.value;
    }
    // Whatever the shortest form, it reads back as the same number.
    for (const char* number : {"0.1", "2.5e-8", "123456.789", "1.7976931348623157e308"}) {
        const Json value = parse_json(number);
        EXPECT_EQ(parse_json(query_value_to_string(value)), value) << number;
    }
    // The same refusal comes from the converter on its own, including a null only at the top level
    // and one nested two arrays deep.
    for (const char* bad : {"null", "{}", "[null]", "[{\"a\": 1}]", "[1, [null]]"}) {
        EXPECT_EQ(error_of([&] { query_value_to_string(parse_json(bad)); }).message(), kQueryValue)
            << bad;
    }
}

// Multipart fields are sorted by key like the query, so the order z, a, m comes out as a, m, z.
// The file keeps all four of its members.
TEST(ApiRequestArgumentsTest, MultipartFieldsAndFile) {
    const ApiRequest request = parse(R"({"method": "POST", "path": "/v1/disk",
        "confirm_mutation": true,
        "multipart_fields": {"z": "last", "a": "", "m": "ю"},
        "multipart_file": {"filename": "data.csv", "content": "a,b\n1,2\n",
                           "content_type": "text/csv", "field_name": "upload"}})");
    const QueryPairs fields = {{"a", ""}, {"m", "ю"}, {"z", "last"}};
    EXPECT_EQ(request.multipart_fields, fields);
    ASSERT_TRUE(request.multipart_file.has_value());
    EXPECT_EQ(request.multipart_file->field_name, "upload");
    EXPECT_EQ(request.multipart_file->filename, "data.csv");
    EXPECT_EQ(request.multipart_file->content, "a,b\n1,2\n");
    EXPECT_EQ(request.multipart_file->content_type, std::optional<std::string>("text/csv"));

    // A field name that is not text falls back to "file"; the content type may be absent.
    for (const char* field_name : {R"(, "field_name": 7)", R"(, "field_name": null)", ""}) {
        const ApiRequest with =
            parse(std::string(R"({"method": "GET", "path": "/v1/disk", "multipart_file": {)") +
                  R"("filename": "a.txt", "content": "")" + field_name + "}}");
        ASSERT_TRUE(with.multipart_file.has_value()) << field_name;
        EXPECT_EQ(with.multipart_file->field_name, "file") << field_name;
        EXPECT_EQ(with.multipart_file->content_type, std::nullopt) << field_name;
    }
}

// Both ends of the range, 1 and 10000000, are accepted; the values just outside it are refused in
// the first test.
TEST(ApiRequestArgumentsTest, ResponseLimitBounds) {
    struct Case {
        const char* value;
        std::uint64_t limit;
    };
    const Case cases[] = {{"1", 1}, {"10000000", 10000000}, {"4096", 4096}};
    for (const auto& c : cases) {
        EXPECT_EQ(parse(std::string(R"({"method": "GET", "path": "/v1/disk",
                                         "max_response_bytes": )") +
                        c.value + "}")
                      .max_response_bytes,
                  c.limit)
            << c.value;
    }
}

// Every JSON kind is carried, including null, so a null json_body is present rather than absent.
TEST(ApiRequestArgumentsTest, BodiesAreCarriedAsGiven) {
    for (const char* body : {"null", "{\"a\": [1, 2]}", "[]", "\"text\"", "0", "false"}) {
        const ApiRequest request = parse(
            std::string(R"({"method": "GET", "path": "/v1/disk", "json_body": )") + body + "}");
        ASSERT_TRUE(request.json_body.has_value()) << body;
        EXPECT_EQ(*request.json_body, parse_json(body)) << body;
    }
    const ApiRequest text = parse(R"({"method": "GET", "path": "/v1/disk",
        "text_body": "a;b\n", "content_type": "text/csv; charset=utf-8"})");
    EXPECT_FALSE(text.json_body.has_value());
    EXPECT_EQ(text.text_body, std::optional<std::string>("a;b\n"));
    EXPECT_EQ(text.content_type, std::optional<std::string>("text/csv; charset=utf-8"));
    // Combinations are the executor's to judge, so the parser lets them through.
    const ApiRequest both = parse(R"({"method": "GET", "path": "/v1/disk",
        "json_body": {}, "text_body": "", "multipart_fields": {"a": "b"}})");
    EXPECT_TRUE(both.json_body.has_value());
    EXPECT_TRUE(both.text_body.has_value());
    EXPECT_EQ(both.multipart_fields.size(), 1U);
}

// A null JSON body is still a body: next to a text body the executor refuses the pair and
// sends nothing, instead of sending the text alone.
TEST(ApiRequestArgumentsTest, ANullJsonBodyMeetsATextBodyAtTheExecutor) {
    // The fake server answers every request with 200 and "{}", so only the executor's own checks
    // can refuse.
    FakeServer fake;
    fake.otherwise([](const RecordedRequest&) { return reply(200, "{}"); });
    const HttpClient client{HttpHeaders{}};
    // The binding sends its requests to the fake server's URL.
    const ServiceBinding binding{&client, "Диска", fake.url(), {"/v1/disk", "/v1/disk/"}};

    const ApiRequest pair = parse(R"({"method": "POST", "path": "/v1/disk/resources",
        "confirm_mutation": true, "json_body": null, "text_body": "x"})");
    EXPECT_EQ(error_of([&] { execute_api_request(binding, pair); }).message(),
              "укажите только один из json_body и text_body");
    // No request was counted, so the pair was refused before anything was sent.
    EXPECT_EQ(fake.request_count(), 0U);

    const ApiRequest alone = parse(R"({"method": "POST", "path": "/v1/disk/resources",
        "confirm_mutation": true, "json_body": null, "query": {"path": "disk:/a b", "n": 1.5}})");
    execute_api_request(binding, alone);
    ASSERT_EQ(fake.request_count(), 1U);
    const RecordedRequest sent = fake.last_request();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, "null");
    const QueryPairs query = {{"n", "1.5"}, {"path", "disk:/a b"}};
    // The query arrives in key order, and the space in "disk:/a b" survives the trip through the
    // URL.
    EXPECT_EQ(sent.query, query);
}

// On input that is not an object, these helpers return no pairs instead of throwing.
TEST(ApiRequestArgumentsTest, TheHelpersOnNonObjectsGiveNoPairs) {
    EXPECT_TRUE(query_pairs(parse_json("[1]")).empty());
    EXPECT_TRUE(multipart_field_pairs(parse_json("null")).empty());
}

} // namespace
} // namespace tarvonel
