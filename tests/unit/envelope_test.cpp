// The tool result envelope, the failed-tool value, and the dispatcher's wrapping of a body's
// outcome: whatever a body returns or throws comes back as a tool result.
#include "core/error.hpp"
#include "core/json.hpp"
#include "mcp/dispatcher.hpp"
#include "mcp/envelope.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvonel {
namespace {

// An object value gives a single text item holding the pretty-printed JSON, plus structuredContent
// holding the object itself, next to isError.
TEST(ToolResultEnvelopeTest, ObjectValueIsTextAndStructuredContent) {
    const Json value = parse_json(R"({"b": [1, {}, []], "a": "Задача \"x\"", "c": {"d": null}})");
    const Json result = tool_result_envelope(value, false);
    // Written exactly: sorted keys, two-space indent, empty containers inline, UTF-8 kept.
    EXPECT_EQ(to_compact_json(result),
              R"({"content":[{"text":"{\n  \"a\": \"Задача \\\"x\\\"\",\n  \"b\": [\n    1,\n)"
              R"(    {},\n    []\n  ],\n  \"c\": {\n    \"d\": null\n  }\n}","type":"text"}],)"
              R"("isError":false,"structuredContent":{"a":"Задача \"x\"","b":[1,{},[]],)"
              R"("c":{"d":null}}})");
}

// Any value that is not an object yields only content and isError, with no structuredContent key,
// whichever isError is passed.
TEST(ToolResultEnvelopeTest, OtherValuesAreCarriedByTheTextAlone) {
    // Structured content must be an object; a comments list, a text or null would make the
    // official SDK clients refuse the whole result.
    struct Case {
        const char* value;
        const char* text;
    };
    const Case cases[] = {
        {R"([{"id": 1}, {"id": 2}])", "[\n  {\n    \"id\": 1\n  },\n  {\n    \"id\": 2\n  }\n]"},
        {R"([])", "[]"},
        {R"("plain")", "\"plain\""},
        {R"(42)", "42"},
        {R"(null)", "null"},
        {R"(true)", "true"},
    };
    for (const auto& c : cases) {
        for (const bool is_error : {false, true}) {
            const Json result = tool_result_envelope(parse_json(c.value), is_error);
            EXPECT_EQ(result,
                      (Json{{"content", Json::array({{{"text", c.text}, {"type", "text"}}})},
                            {"isError", is_error}}))
                << c.value;
        }
    }
    // An empty object is still an object.
    EXPECT_EQ(tool_result_envelope(Json::object(), false)["structuredContent"], Json::object());
}

// The chain is joined from outer to inner with ": " into one "error" field. The "{}" inside a
// message stays literal text. An error without a cause gives just its own message.
TEST(ToolErrorValueTest, CarriesTheWholeChain) {
    const Error error("Yandex Tracker request failed",
                      Error("Tracker returned HTTP 404 Not Found: {}", Error("issue not found")));
    EXPECT_EQ(
        tool_error_value(error),
        (Json{{"error", "Yandex Tracker request failed: Tracker returned HTTP 404 Not Found: {}: "
                        "issue not found"}}));
    EXPECT_EQ(tool_error_value(Error("key is required")), (Json{{"error", "key is required"}}));
}

// A default ServerState shared by every call. None of the bodies here read it.
const ServerState kState;

// The envelope a failed body should produce: the error object, with isError set to true.
Json envelope_of_error(const std::string& text) {
    return tool_result_envelope(Json{{"error", text}}, true);
}

// A returned value, array or not, goes into a normal envelope. A thrown Error becomes its full
// chain text. A standard exception becomes "internal error: " followed by what(). Any other thrown
// value becomes "internal error" alone.
TEST(RunToolBodyTest, ValueOrFailureBecomesAResult) {
    struct Case {
        const char* name;
        ToolBody body;
        Json expected;
    };
    const Case cases[] = {
        {"value",
         [](Json, const ServerState&) {
             return Json{{"id", "Q-1"}};
         },
         tool_result_envelope(Json{{"id", "Q-1"}}, false)},
        {"array value", [](Json, const ServerState&) { return parse_json("[1, 2]"); },
         tool_result_envelope(parse_json("[1, 2]"), false)},
        {"error chain",
         [](Json, const ServerState&) -> Json {
             throw Error("outer", Error("middle", Error("inner")));
         },
         envelope_of_error("outer: middle: inner")},
        {"standard exception",
         [](Json, const ServerState&) -> Json { throw std::runtime_error("broken invariant"); },
         envelope_of_error("internal error: broken invariant")},
        {"anything else", [](Json, const ServerState&) -> Json { throw 42; },
         envelope_of_error("internal error")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_tool_body(c.body, Json::object(), kState), c.expected) << c.name;
    }
}

// at("key") on an empty object throws the JSON library's own exception, and the failure message
// starts the same way as for a standard exception.
TEST(RunToolBodyTest, JsonLibraryFaultsAreCaughtToo) {
    const ToolBody body = [](Json arguments, const ServerState&) {
        return Json(arguments.at("key").get<std::string>());
    };
    const Json result = run_tool_body(body, Json::object(), kState);
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["structuredContent"]["error"].get<std::string>().rfind("internal error: ", 0),
              0U)
        << result.dump();
}

// The body takes the arguments by value and may change them. Here it returns the changed copy,
// with the added key next to summary.
TEST(RunToolBodyTest, TheBodyOwnsTheArguments) {
    const ToolBody body = [](Json arguments, const ServerState&) {
        arguments["markupType"] = "md";
        return arguments;
    };
    EXPECT_EQ(run_tool_body(body, Json{{"summary", "s"}}, kState),
              tool_result_envelope(Json{{"markupType", "md"}, {"summary", "s"}}, false));
}

// The arguments member is returned as it is, whatever its type, even null. Only a missing member
// becomes an empty object.
TEST(ToolArgumentsTest, CopiedUnchangedOrEmptyObjectWhenMissing) {
    struct Case {
        const char* params;
        const char* arguments;
    };
    const Case cases[] = {
        {R"({"name": "t"})", R"({})"},
        {R"({"name": "t", "arguments": {"key": "A-1"}})", R"({"key": "A-1"})"},
        {R"({"name": "t", "arguments": null})", R"(null)"},
        {R"({"name": "t", "arguments": [1]})", R"([1])"},
        {R"({"name": "t", "arguments": "text"})", R"("text")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tool_arguments(parse_json(c.params)), parse_json(c.arguments)) << c.params;
    }
}

// The message with which a call fails to dispatch, or nothing when it is dispatched.
std::optional<std::string> call_failure(const std::string& params) {
    // Only an Error is caught here, and only its outermost message is kept, so the cases compare
    // the top-level reason.
    try {
        call_tool(parse_json(params), kState);
    } catch (const Error& error) {
        return outermost_text(error);
    }
    return std::nullopt;
}

// Params that are not an object, or a name that is missing or not a string, give "missing tool
// name". A string name must match exactly, case and spaces included. An empty name gives "unknown
// tool: " with its trailing space.
TEST(CallToolTest, NameRulesFailTheCallItself) {
    struct Case {
        const char* params;
        const char* message;
    };
    const Case cases[] = {
        {R"(null)", "missing tool name"},
        {R"([])", "missing tool name"},
        {R"("tracker_get_issue")", "missing tool name"},
        {R"({})", "missing tool name"},
        {R"({"arguments": {}})", "missing tool name"},
        {R"({"name": 5})", "missing tool name"},
        {R"({"name": null})", "missing tool name"},
        {R"({"name": ""})", "unknown tool: "},
        {R"({"name": "nope"})", "unknown tool: nope"},
        {R"({"name": "TRACKER_GET_ISSUE"})", "unknown tool: TRACKER_GET_ISSUE"},
        {R"({"name": " tracker_get_issue"})", "unknown tool:  tracker_get_issue"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_failure(c.params), c.message) << c.params;
    }
}

// Every table entry has a body and is found by its own name. Unknown and empty names are not
// found.
TEST(CallToolTest, EveryTableEntryIsDispatchedByItsExactName) {
    for (const ToolEntry& entry : tool_table()) {
        EXPECT_NE(entry.body, nullptr) << entry.name;
        EXPECT_TRUE(has_tool_body(entry.name));
    }
    EXPECT_FALSE(has_tool_body("nope"));
    EXPECT_FALSE(has_tool_body(""));
}

} // namespace
} // namespace tarvonel
