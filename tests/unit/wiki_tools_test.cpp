// The Wiki tools as an MCP client meets them: `call_tool` in-process, against a fake Wiki
// that records what each tool sends. Every case checks the whole result envelope and, for
// refused calls, that nothing reached the Wiki.
#include "core/json.hpp"
#include "fake_server.hpp"
#include "mcp/dispatcher.hpp"
#include "mcp/server_state.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"
#include "tool_results.hpp"
#include "wiki.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace tarvonel {
namespace {

using testing::call;
using testing::expect_failure;
using testing::expect_value;
using testing::failure_text;

using testing::FakeResponse;
using testing::FakeServer;
using testing::RecordedRequest;
using testing::reply;
using testing::ScopedEnv;
using testing::sent_headers;

using QueryList = std::vector<std::pair<std::string, std::string>>;

// Text that every Wiki tool returns when the server state holds no Wiki client.
// WikiToolsWithoutWikiTest shows it comes before any argument is read.
const char kGuard[] = "Вики не настроена; сохраните подключение в Тарвонел MCP";
// Slug limits are counted in bytes of the untrimmed text (see the 'ж' and trailing-blank cases in
// GetPageRefusals).
const char kSlugMessage[] = "slug страницы должен содержать от 1 до 2048 символов";
const char kFieldsMessage[] = "fields должен содержать от 1 до 1024 символов";
// Returned for POST, PUT, PATCH or DELETE unless confirm_mutation is exactly the boolean true.
const char kConfirm[] = "для изменяющего запроса сначала подтвердите действие с пользователем, "
                        "затем передайте confirm_mutation=true";
// Same text that wiki_request gives for a path outside the allowed /v1/ prefix.
const char kPathMessage[] = "некорректный API path; используйте относительный путь одного из "
                            "разрешённых разделов без query, fragment или '..'";

// Concatenates piece count times, giving "" for count 0. With the two-byte "ж" and 1025 it builds
// a 2050-byte slug, just over the 2048-byte limit.
std::string repeated(const std::string& piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// Builds the structuredContent a successful tool call is expected to return: content_type, data,
// status and the truncated flag. It defaults to a JSON content type and no truncation.
Json api_response(int status, Json data, std::string content_type = "application/json",
                  bool truncated = false) {
    return Json{{"content_type", std::move(content_type)},
                {"data", std::move(data)},
                {"status", status},
                {"truncated", truncated}};
}

class WikiToolsTest : public ::testing::Test {
  protected:
    WikiToolsTest() {
        // The padded token and organization ID let expect_sent prove that wiki_client trims them:
        // the headers must read "OAuth wiki-token" and "org-1". The Yandex360 kind selects
        // x-org-id over x-cloud-org-id.
        state_.wiki = wiki_client(" wiki-token ", {OrganizationKind::Yandex360, " org-1 "});
        // Default routes for the two read tools; single tests may replace them with their own
        // replies.
        fake_.on("GET", "/v1/pages", reply(200, R"({"id": 1, "slug": "team"})"));
        fake_.on("GET", "/v1/pages/descendants",
                 reply(200, R"({"results": [], "next_cursor": null})"));
    }

    // Dispatches the named tool through call with the fixture's shared state_, the same way an MCP
    // client call arrives.
    Json run(const std::string& tool, const Json& arguments) {
        return call(tool, arguments, state_);
    }

    void expect_refused(const std::string& tool, const Json& arguments,
                        const std::string& message) {
        // Clips the dumped arguments to 200 characters so cases with 2049-byte strings keep the
        // trace readable.
        SCOPED_TRACE(tool + " " + arguments.dump().substr(0, 200));
        // Takes the request count before the call and compares it afterwards, so a tool that sends
        // anything before refusing fails the test even when the message matches.
        const std::size_t before = fake_.request_count();
        expect_failure(run(tool, arguments), message);
        EXPECT_EQ(fake_.request_count(), before);
    }

    // One request with the Wiki's headers and no body.
    void expect_sent(const std::string& method, const std::string& path, const QueryList& query,
                     const std::string& body = "") {
        // Only the newest request is examined, so each caller runs one tool call and then checks.
        const RecordedRequest request = fake_.last_request();
        EXPECT_EQ(request.method, method);
        EXPECT_EQ(request.path, path);
        EXPECT_EQ(request.query, query) << request.target;
        EXPECT_EQ(request.body, body);
        // Headers are looked up by lowercase name here, unlike RecordedRequest::header in
        // wiki_test.cpp.
        const auto headers = sent_headers(request);
        EXPECT_EQ(headers.at("authorization"), "OAuth wiki-token");
        EXPECT_EQ(headers.at("x-org-id"), "org-1");
        // A Yandex360 organization must not also send the cloud organization header.
        EXPECT_EQ(headers.count("x-cloud-org-id"), 0u);
    }

    FakeServer fake_;
    // Initialised after fake_, so the fake's URL exists. state_.wiki is only built in the
    // constructor body, after this variable is set, so the client targets the fake.
    ScopedEnv endpoint_{"TARVONEL_MCP_WIKI_URL", fake_.url()};
    ServerState state_;
};

// ---- A profile without Wiki ----

TEST(WikiToolsWithoutWikiTest, EveryToolFailsOnTheGuardBeforeReadingItsArguments) {
    // A default-constructed ServerState has no Wiki client. Every tool returns the guard text even
    // for null, empty or otherwise invalid arguments, so no argument error can mask a missing
    // connection.
    const ServerState state;
    const std::pair<const char*, Json> cases[] = {
        {"wiki_get_page", Json::object()},
        {"wiki_get_page", {{"slug", ""}}},
        {"wiki_get_page", {{"slug", "team"}}},
        {"wiki_list_descendants", Json::object()},
        {"wiki_list_descendants", {{"page_size", 0}}},
        {"wiki_api_request", Json::object()},
        {"wiki_api_request", {{"method", "DELETE"}, {"path", "/v1/pages/1"}}},
        {"wiki_api_request", nullptr},
    };
    for (const auto& [tool, arguments] : cases) {
        SCOPED_TRACE(std::string(tool) + " " + arguments.dump());
        expect_failure(call(tool, arguments, state), kGuard);
    }
}

// ---- wiki_get_page ----

TEST_F(WikiToolsTest, GetPageSendsSlugAndFieldsUnchanged) {
    // wiki_get_page passes slug and fields through unchanged: no trimming, and '&' and Cyrillic
    // text arrive intact. A non-string fields member is left out of the query instead of being
    // refused.
    struct Case {
        Json arguments;
        QueryList query;
    };
    // The 2048-byte slug and 1024-byte fields are the largest accepted sizes; one more byte of
    // either is refused in GetPageRefusals.
    const Case cases[] = {
        {{{"slug", "team/onboarding"}}, {{"slug", "team/onboarding"}}},
        {{{"slug", " team & co "}, {"fields", " content,attributes "}},
         {{"slug", " team & co "}, {"fields", " content,attributes "}}},
        // A fields member of another type counts as missing.
        {{{"slug", "team"}, {"fields", 5}}, {{"slug", "team"}}},
        {{{"slug", "team"}, {"fields", nullptr}}, {{"slug", "team"}}},
        {{{"slug", "team"}, {"fields", {"content"}}}, {{"slug", "team"}}},
        {{{"slug", "страница/раздел"}}, {{"slug", "страница/раздел"}}},
        {{{"slug", std::string(2048, 's')}, {"fields", std::string(1024, 'f')}},
         {{"slug", std::string(2048, 's')}, {"fields", std::string(1024, 'f')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump().substr(0, 100));
        // The route keeps its fixture reply, so every case expects the same value and only the
        // sent query differs.
        expect_value(run("wiki_get_page", c.arguments),
                     api_response(200, {{"id", 1}, {"slug", "team"}}));
        expect_sent("GET", "/v1/pages", c.query);
    }
}

// Non-object arguments or a slug that is not a string give "slug is required". A string slug is
// refused when it is blank, longer than 2048 bytes counted before trimming, or holds any of the
// listed control sequences. fields, when it is a string, must be non-blank and at most 1024 bytes.
TEST_F(WikiToolsTest, GetPageRefusals) {
    const std::pair<Json, const char*> cases[] = {
        {Json::object(), "slug is required"},
        {nullptr, "slug is required"},
        {"team", "slug is required"},
        {Json::array({"team"}), "slug is required"},
        {{{"slug", nullptr}}, "slug is required"},
        {{{"slug", 5}}, "slug is required"},
        {{{"slug", true}}, "slug is required"},
        {{{"slug", {"team"}}}, "slug is required"},
        {{{"slug", {{"path", "team"}}}}, "slug is required"},
        // An empty text is a slug, and breaks the slug rule rather than the required one.
        {{{"slug", ""}}, kSlugMessage},
        {{{"slug", " \t "}}, kSlugMessage},
        {{{"slug", "\u3000"}}, kSlugMessage},
        {{{"slug", std::string(2049, 's')}}, kSlugMessage},
        // Counted in bytes: 1025 two-byte letters are too long.
        {{{"slug", repeated("ж", 1025)}}, kSlugMessage},
        // Counted untrimmed: a blank at the end still counts.
        {{{"slug", std::string(2048, 's') + " "}}, kSlugMessage},
        {{{"slug", "team\nother"}}, kSlugMessage},
        {{{"slug", "team\tother"}}, kSlugMessage},
        {{{"slug", "team\x7F"}}, kSlugMessage},
        {{{"slug", "team\xC2\x85"}}, kSlugMessage},
        {{{"slug", "team"}, {"fields", ""}}, kFieldsMessage},
        {{{"slug", "team"}, {"fields", "  "}}, kFieldsMessage},
        {{{"slug", "team"}, {"fields", std::string(1025, 'f')}}, kFieldsMessage},
        // The slug is judged before fields; a missing slug before either rule.
        {{{"slug", ""}, {"fields", ""}}, kSlugMessage},
        {{{"fields", ""}}, "slug is required"},
    };
    // Each case is checked through expect_refused, so none of these may reach the Wiki.
    for (const auto& [arguments, message] : cases) {
        expect_refused("wiki_get_page", arguments, message);
    }
}

// Under a JSON content type an unparsable body is a failure. Valid JSON under text/plain is still
// parsed, an HTML body comes back as a string, and an empty body gives null data. Statuses 404 and
// 500 become failures that name the Wiki, the status line and the raw body.
TEST_F(WikiToolsTest, GetPageAnswers) {
    struct Case {
        const char* name;
        FakeResponse response;
        // Null marks the failure cases; success cases compare the whole envelope.
        Json expected; // the ApiResponse, or null for a failure
        std::string failure = "";
        // When true, failure is only the start of the text: the parser's detail follows and is not
        // pinned.
        bool prefix = false;
    };
    const Case cases[] = {
        {"an HTML page is text", reply(200, "<html>login</html>", "text/html"),
         api_response(200, "<html>login</html>", "text/html")},
        {"an empty answer", reply(200, "", "application/json"),
         api_response(200, nullptr, "application/json")},
        {"no content", reply(204, "", ""), api_response(204, nullptr, "")},
        {"valid JSON under another type", reply(200, "[1,2]", "text/plain"),
         api_response(200, {1, 2}, "text/plain")},
        {"invalid JSON", reply(200, "{\"id\":", "application/json"), nullptr,
         "API вернул некорректный JSON: ", true},
        {"not found", reply(404, R"({"error_code":"NOT_FOUND"})"), nullptr,
         R"(Вики вернул HTTP 404 Not Found: {"error_code":"NOT_FOUND"})"},
        {"a server error page", reply(500, "<h1>oops</h1>", "text/html"), nullptr,
         "Вики вернул HTTP 500 Internal Server Error: <h1>oops</h1>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.on("GET", "/v1/pages", c.response);
        const Json result = run("wiki_get_page", {{"slug", "team"}});
        if (!c.expected.is_null()) {
            expect_value(result, c.expected);
        } else if (c.prefix) {
            const std::string text = failure_text(result);
            // rfind with position 0 returns 0 only when the text starts with the expected prefix.
            EXPECT_EQ(text.rfind(c.failure, 0), 0u) << text;
            // Requires something after the prefix, so the parser's own message is not dropped.
            EXPECT_GT(text.size(), c.failure.size()) << text;
        } else {
            expect_failure(result, c.failure);
        }
    }
}

// The cap is 1000000 bytes. The body is 999999 'x' plus two two-byte letters, 1000003 bytes in
// all. The cut keeps the 999999 'x' and only the first byte of the first letter. The expected data
// ends in a fixed three-byte sequence where that lone byte would be.
TEST_F(WikiToolsTest, GetPageAnswerIsCutAtOneMillionBytes) {
    std::string big(999999, 'x');
    big += "жж"; // the cut falls inside the first Cyrillic letter
    fake_.on("GET", "/v1/pages", reply(200, big, "text/markdown"));
    const Json value = run("wiki_get_page", {{"slug", "team"}}).at("structuredContent");
    EXPECT_EQ(value.at("truncated"), true);
    EXPECT_EQ(value.at("data"), std::string(999999, 'x') + "\xEF\xBF\xBD");

    // A body of exactly 1000000 bytes is not flagged, so truncated means the reply went over the
    // cap.
    fake_.on("GET", "/v1/pages", reply(200, std::string(1000000, 'x'), "text/markdown"));
    EXPECT_EQ(run("wiki_get_page", {{"slug", "team"}}).at("structuredContent").at("truncated"),
              false);
}

// ---- wiki_list_descendants ----

TEST_F(WikiToolsTest, ListDescendantsReadsItsArgumentsLeniently) {
    // wiki_list_descendants never refuses a missing or wrong-typed member; it falls back to slug
    // "", page_size 50, include_self false and no cursor. Only an integer page_size counts: "10",
    // -1, 2.5 and 10.0 all give 50. Only a boolean include_self counts: 1 and "true" give false.
    struct Case {
        Json arguments;
        QueryList query;
    };
    // Non-object arguments (an empty object, null or an array) all give the same default query.
    const Case cases[] = {
        {Json::object(), {{"slug", ""}, {"page_size", "50"}, {"include_self", "false"}}},
        {nullptr, {{"slug", ""}, {"page_size", "50"}, {"include_self", "false"}}},
        {Json::array({"team"}), {{"slug", ""}, {"page_size", "50"}, {"include_self", "false"}}},
        {{{"slug", "team/docs"}, {"page_size", 100}, {"cursor", "c=1&d"}, {"include_self", true}},
         {{"slug", "team/docs"},
          {"page_size", "100"},
          {"include_self", "true"},
          {"cursor", "c=1&d"}}},
        {{{"slug", " team "}, {"page_size", 1}},
         {{"slug", " team "}, {"page_size", "1"}, {"include_self", "false"}}},
        // Members of the wrong type count as missing.
        {{{"slug", 5}, {"page_size", "10"}, {"cursor", 7}, {"include_self", "true"}},
         {{"slug", ""}, {"page_size", "50"}, {"include_self", "false"}}},
        {{{"slug", nullptr}, {"page_size", -1}, {"cursor", nullptr}, {"include_self", 1}},
         {{"slug", ""}, {"page_size", "50"}, {"include_self", "false"}}},
        {{{"slug", {"team"}}, {"page_size", 2.5}, {"cursor", {"c"}}, {"include_self", nullptr}},
         {{"slug", ""}, {"page_size", "50"}, {"include_self", "false"}}},
        {{{"page_size", 10.0}, {"include_self", Json::object()}},
         {{"slug", ""}, {"page_size", "50"}, {"include_self", "false"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        // Every case gets the fixture's descendants reply, so only the query differs.
        expect_value(run("wiki_list_descendants", c.arguments),
                     api_response(200, {{"results", Json::array()}, {"next_cursor", nullptr}}));
        expect_sent("GET", "/v1/pages/descendants", c.query);
    }
}

// An integer page_size outside 1 to 100 is refused, including the largest unsigned 64-bit value,
// which is read as a number rather than treated as missing. Slug and cursor follow
// fetch_wiki_descendants' rules, and page_size is judged before slug.
TEST_F(WikiToolsTest, ListDescendantsRefusals) {
    const std::pair<Json, const char*> cases[] = {
        {{{"page_size", 0}}, "page_size должен быть от 1 до 100"},
        {{{"page_size", 101}}, "page_size должен быть от 1 до 100"},
        {{{"page_size", 18446744073709551615ULL}}, "page_size должен быть от 1 до 100"},
        {{{"slug", "a\nb"}}, "некорректный slug страницы"},
        {{{"slug", std::string(2049, 's')}}, "некорректный slug страницы"},
        {{{"cursor", ""}}, "некорректный cursor"},
        {{{"cursor", std::string(2049, 'c')}}, "некорректный cursor"},
        {{{"cursor", "c\td"}}, "некорректный cursor"},
        {{{"page_size", 0}, {"slug", "a\nb"}}, "page_size должен быть от 1 до 100"},
    };
    for (const auto& [arguments, message] : cases) {
        expect_refused("wiki_list_descendants", arguments, message);
    }
}

// The listing tool reports error statuses in the same form as wiki_get_page.
TEST_F(WikiToolsTest, ListDescendantsErrorStatus) {
    fake_.on("GET", "/v1/pages/descendants", reply(403, R"({"error_code":"NO_ACCESS"})"));
    expect_failure(run("wiki_list_descendants", Json::object()),
                   R"(Вики вернул HTTP 403 Forbidden: {"error_code":"NO_ACCESS"})");
}

// ---- wiki_api_request ----

TEST_F(WikiToolsTest, ApiRequestReadsWithoutConfirmation) {
    // The method name is matched without regard to case, and a read ignores confirm_mutation even
    // when it is the string "no". Query values are turned into text: the number 5 becomes "5", the
    // array becomes "id,desc", and the null member is dropped. The pairs go out as "order" then
    // "page_size".
    fake_.on("GET", "/v1/pages/7/comments", reply(200, R"({"results":[{"id":3}]})"));
    expect_value(run("wiki_api_request",
                     {{"method", "get"},
                      {"path", "/v1/pages/7/comments"},
                      {"query", {{"page_size", 5}, {"order", {"id", "desc"}}, {"skip", nullptr}}},
                      {"confirm_mutation", "no"}}),
                 api_response(200, {{"results", {{{"id", 3}}}}}));
    expect_sent("GET", "/v1/pages/7/comments", {{"order", "id,desc"}, {"page_size", "5"}});
}

// Any mutation needs confirm_mutation set to the boolean true. Null, false, "true", 1, [true] and
// a missing member are all refused, and "patch" and "Delete" count as mutations just as their
// uppercase forms do.
TEST_F(WikiToolsTest, ApiRequestMutationNeedsTheConfirmation) {
    fake_.on("POST", "/v1/pages", reply(200, R"({"id": 9})"));
    fake_.on("DELETE", "/v1/pages/9", reply(204, "", ""));
    const Json create = {{"method", "POST"},
                         {"path", "/v1/pages"},
                         {"json_body", {{"slug", "team/new"}, {"title", "Новая"}}}};
    // Each value is refused before sending, checked by expect_refused.
    for (const Json& confirm : {Json(nullptr), Json(false), Json("true"), Json(1), Json({true})}) {
        Json arguments = create;
        arguments["confirm_mutation"] = confirm;
        expect_refused("wiki_api_request", arguments, kConfirm);
    }
    // The create request with no confirm_mutation member at all.
    expect_refused("wiki_api_request", create, kConfirm);
    // Mixed-case method names without confirmation; none of them sends anything.
    for (const char* method : {"PUT", "patch", "Delete"}) {
        expect_refused("wiki_api_request", {{"method", method}, {"path", "/v1/pages/9"}}, kConfirm);
    }

    Json confirmed = create;
    confirmed["confirm_mutation"] = true;
    expect_value(run("wiki_api_request", confirmed), api_response(200, {{"id", 9}}));
    // json_body goes out as compact JSON with no spaces, with an empty query and a content-type of
    // application/json.
    expect_sent("POST", "/v1/pages", {}, R"({"slug":"team/new","title":"Новая"})");
    EXPECT_EQ(sent_headers(fake_.last_request()).at("content-type"), "application/json");

    // A confirmed lowercase delete is sent as DELETE; the 204 reply with an empty body gives null
    // data and an empty content type.
    expect_value(run("wiki_api_request",
                     {{"method", "delete"}, {"path", "/v1/pages/9"}, {"confirm_mutation", true}}),
                 api_response(204, nullptr, ""));
    expect_sent("DELETE", "/v1/pages/9", {});
}

TEST_F(WikiToolsTest, ApiRequestRefusals) {
    // Each case breaks one rule. The method must be one of the five names exactly, so "HEAD" and "
    // GET" are refused and the name is not trimmed. query must be an object, and
    // max_response_bytes must lie from 1 to 10000000. The path must start with /v1/ and hold no
    // "..", query string or scheme and host. json_body and text_body cannot both be given.
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), "method is required"},
        {nullptr, "method is required"},
        {"GET /v1/pages", "method is required"},
        {{{"method", 5}, {"path", "/v1/pages"}}, "method is required"},
        {{{"method", "HEAD"}, {"path", "/v1/pages"}},
         "method должен быть GET, POST, PUT, PATCH или DELETE"},
        {{{"method", " GET"}, {"path", "/v1/pages"}},
         "method должен быть GET, POST, PUT, PATCH или DELETE"},
        {{{"method", "GET"}}, "path is required"},
        {{{"method", "GET"}, {"path", 1}}, "path is required"},
        {{{"method", "GET"}, {"path", "/v1/pages"}, {"query", "slug=x"}},
         "query должен быть объектом"},
        {{{"method", "GET"}, {"path", "/v1/pages"}, {"max_response_bytes", 0}},
         "max_response_bytes должен быть от 1 до 10000000"},
        {{{"method", "GET"}, {"path", "/v2/pages"}}, kPathMessage},
        {{{"method", "GET"}, {"path", "/v1"}}, kPathMessage},
        {{{"method", "GET"}, {"path", "v1/pages"}}, kPathMessage},
        {{{"method", "GET"}, {"path", "/v1/../admin"}}, kPathMessage},
        {{{"method", "GET"}, {"path", "/v1/pages?slug=x"}}, kPathMessage},
        {{{"method", "GET"}, {"path", "https://evil.example/v1/pages"}}, kPathMessage},
        {{{"method", "POST"},
          {"path", "/v1/pages"},
          {"confirm_mutation", true},
          {"json_body", Json::object()},
          {"text_body", "x"}},
         "укажите только один из json_body и text_body"},
    };
    for (const auto& [arguments, message] : cases) {
        expect_refused("wiki_api_request", arguments, message);
    }
}

TEST_F(WikiToolsTest, ApiRequestErrorStatusAndLimit) {
    // wiki_api_request reports a 500 in the same form as the other tools, with the plain-text body
    // appended.
    fake_.on("GET", "/v1/pages", reply(500, "boom", "text/plain"));
    expect_failure(run("wiki_api_request", {{"method", "GET"}, {"path", "/v1/pages"}}),
                   "Вики вернул HTTP 500 Internal Server Error: boom");

    fake_.on("GET", "/v1/pages", reply(200, "abcdef", "text/plain"));
    // max_response_bytes of 3 cuts "abcdef" to "abc" and sets truncated; the non-JSON text stays a
    // string.
    expect_value(run("wiki_api_request",
                     {{"method", "GET"}, {"path", "/v1/pages"}, {"max_response_bytes", 3}}),
                 api_response(200, "abc", "text/plain", true));
}

} // namespace
} // namespace tarvonel
