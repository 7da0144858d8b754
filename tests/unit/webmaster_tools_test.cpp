// The Webmaster tools as an MCP client meets them: `call_tool` in-process, with the client of a
// signed-in profile pointed at a fake Webmaster API whose "/v4/user" names user 77. Every case
// checks the whole result envelope, the requests in their order and, for refused calls, that
// nothing was sent (not even the user lookup).
#include "core/error.hpp"
#include "core/json.hpp"
#include "fake_server.hpp"
#include "mcp/dispatcher.hpp"
#include "mcp/server_state.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"
#include "tool_results.hpp"
#include "webmaster.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tarvonel {
namespace {

using testing::call;
using testing::expect_failure;
using testing::expect_value;
using testing::failure_text;

using testing::error_of;
using testing::FakeServer;
using testing::HeaderMap;
using testing::RecordedRequest;
using testing::reply;
using testing::ScopedEnv;
using testing::sent_headers;

using QueryList = std::vector<std::pair<std::string, std::string>>;

// Failure text for a server state without a Webmaster client; the no-argument tools throw it from
// their call guard, the others return it as a failed result.
const char kGuard[] = "Вебмастер не настроен; подключите профиль в Тарвонел MCP";
const char kBadHostId[] = "некорректный host_id; получите его через webmaster_list_hosts";
const char kDotHostId[] =
    "некорректный host_id: \".\" и \"..\" не допускаются; получите его через webmaster_list_hosts";
const char kOrderBy[] = "order_by должен быть TOTAL_SHOWS или TOTAL_CLICKS";
const char kLimit[] = "limit должен быть от 1 до 500";
const char kNoUserId[] = "API Вебмастера не вернул user_id";
// Returned for any method other than GET unless confirm_mutation is the boolean true.
const char kMutationConfirmation[] = "для изменяющего запроса сначала подтвердите действие с "
                                     "пользователем, затем передайте confirm_mutation=true";
// Returned for paths outside "/v4/", or carrying a query, "..", or a scheme and host.
const char kBadPath[] = "некорректный API path; используйте относительный путь одного из "
                        "разрешённых разделов без query, fragment или '..'";
// A valid host_id, used wherever the host itself does not matter.
const char kHost[] = "https:example.com:443";

// A request as the fake saw it: method and target (path and query exactly as sent).
struct Sent {
    std::string method;
    std::string target;
    // Defaulted equality lets EXPECT_EQ compare whole vectors of Sent, and the printer below shows
    // each mismatching entry as "METHOD target".
    bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& sent) {
    return out << sent.method << " " << sent.target;
}

class WebmasterToolsTest : public ::testing::Test {
  protected:
    // Every test starts with a fresh fake where /v4/user names user 77 and any unrouted request
    // gets {"ok":true}, so a tool that gets past validation still meets a 200 answer. The token's
    // tab and spaces are trimmed, which expect_plain_gets relies on when it looks for "OAuth
    // wm-token".
    WebmasterToolsTest() {
        fake_.on("GET", "/v4/user", reply(200, R"({"user_id":77})"));
        fake_.otherwise([](const RecordedRequest&) { return reply(200, R"({"ok":true})"); });
        state_.webmaster = webmaster_client("\t wm-token ");
    }

    Json run(const std::string& tool, const Json& arguments) {
        return call(tool, arguments, state_);
    }

    // The target keeps the query as sent, so comparing these also checks query order and encoding.
    std::vector<Sent> sent() const {
        std::vector<Sent> out;
        for (const RecordedRequest& request : fake_.requests()) {
            out.push_back({request.method, request.target});
        }
        return out;
    }

    // The fake is cleared first, so the zero count covers only this call: the refusal must come
    // before any request, the user lookup included.
    void expect_refused(const std::string& tool, const Json& arguments,
                        const std::string& message) {
        fake_.clear();
        expect_failure(run(tool, arguments), message, tool + " " + arguments.dump());
        EXPECT_EQ(fake_.request_count(), 0u) << tool << " " << arguments.dump();
    }

    // Every request carried the token and no body.
    void expect_plain_gets() const {
        for (const RecordedRequest& request : fake_.requests()) {
            EXPECT_EQ(request.body, "") << request.target;
            EXPECT_EQ(sent_headers(request),
                      (HeaderMap{{"accept", "*/*"},
                                 {"authorization", "OAuth wm-token"},
                                 {"host", "127.0.0.1:" + std::to_string(fake_.port())}}))
                << request.target;
        }
    }

    // Declaration order matters: fake_ exists before endpoint_ reads its URL, and the constructor
    // body that builds the client runs after both, while the override is active.
    FakeServer fake_;
    ScopedEnv endpoint_{"TARVONEL_MCP_WEBMASTER_URL", fake_.url()};
    ServerState state_;
};

// ---- Registration ----

TEST(WebmasterToolsTableTest, RegisteredAfterMetricaWithCallGuardsOnTheTwoWithoutArguments) {
    // Finds "metrica_api_request" and expects the five Webmaster tools right after it, in this
    // order.
    const auto& table = tool_table();
    std::size_t at = 0;
    while (at < table.size() && table[at].name != "metrica_api_request") {
        ++at;
    }
    // Also fails when the Metrica entry is missing, since at then equals the table size.
    ASSERT_LT(at + 5, table.size());
    const char* const names[] = {"webmaster_get_user", "webmaster_list_hosts", "webmaster_get_host",
                                 "webmaster_popular_queries", "webmaster_api_request"};
    for (std::size_t i = 0; i < 5; ++i) {
        const ToolEntry& entry = table[at + 1 + i];
        EXPECT_EQ(entry.name, names[i]);
        EXPECT_NE(entry.body, nullptr);
        // Only the first two, webmaster_get_user and webmaster_list_hosts, carry a call guard.
        EXPECT_EQ(entry.call_guard != nullptr, i < 2) << names[i];
    }
}

// ---- webmaster_get_user, webmaster_list_hosts ----

TEST_F(WebmasterToolsTest, GetUserReturnsTheAnswerAndReadsNoArgument) {
    // An object, a string and null give the same answer and the same single GET, so the arguments
    // make no difference to this tool.
    for (const Json& arguments : {Json::object(), Json("junk"), Json(nullptr)}) {
        fake_.clear();
        expect_value(run("webmaster_get_user", arguments), {{"user_id", 77}}, arguments.dump());
        EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", "/v4/user"}}));
        expect_plain_gets();
    }
}

TEST_F(WebmasterToolsTest, ListHostsAsksForTheUserFirst) {
    const Json hosts = {{"hosts", {{{"host_id", kHost}, {"verified", true}}}}};
    fake_.on("GET", "/v4/user/77/hosts", reply(200, hosts.dump()));
    // The stray host_id is ignored; the hosts path uses the 77 from the first answer.
    expect_value(run("webmaster_list_hosts", {{"host_id", "ignored"}}), hosts);
    EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", "/v4/user"}, {"GET", "/v4/user/77/hosts"}}));
    expect_plain_gets();
}

// Only the answer with a valid "uid" alone yields an id (5); a string, a string beside a valid
// "uid", a negative number, an empty object or an array make each of the four id-needing tools
// fail with kNoUserId after the single user request.
TEST_F(WebmasterToolsTest, AUserAnswerWithoutAnIdEndsTheToolBeforeTheSiteRequest) {
    struct Case {
        std::string answer;
        std::string hosts_path; // "" when the tools must stop after the user request
    };
    const std::vector<Case> cases = {
        {R"({"uid":5})", "/v4/user/5/hosts"},
        {R"({"user_id":"77"})", ""},
        {R"({"user_id":"77","uid":77})", ""},
        {R"({"user_id":-1})", ""},
        {R"({})", ""},
        {R"([77])", ""},
    };
    for (const Case& c : cases) {
        // Gives /v4/user this case's answer for the four calls below.
        fake_.on("GET", "/v4/user", reply(200, c.answer));
        const std::vector<std::pair<const char*, Json>> calls = {
            {"webmaster_list_hosts", Json::object()},
            {"webmaster_get_host", {{"host_id", kHost}}},
            {"webmaster_popular_queries", {{"host_id", kHost}}},
            {"webmaster_api_request", {{"method", "GET"}, {"path", "/v4/user/{user_id}/hosts"}}},
        };
        for (const auto& [tool, arguments] : calls) {
            fake_.clear();
            const Json result = run(tool, arguments);
            const std::string context = std::string(tool) + " " + c.answer;
            if (c.hosts_path.empty()) {
                expect_failure(result, kNoUserId, context);
                EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", "/v4/user"}})) << context;
            } else {
                EXPECT_EQ(result.at("isError"), false) << context;
                ASSERT_EQ(fake_.request_count(), 2u) << context;
                // rfind at position 0 is a prefix test, since get_host and popular_queries add
                // their own segments after /hosts.
                EXPECT_EQ(fake_.requests()[1].path.rfind(c.hosts_path, 0), 0u) << context;
            }
        }
    }
}

// A 401 from the user lookup becomes each tool's failure with the token hint, and no second
// request follows, for all five tools including webmaster_api_request with a placeholder.
TEST_F(WebmasterToolsTest, AFailedUserRequestEndsTheTool) {
    fake_.on("GET", "/v4/user", reply(401, "expired", "text/plain"));
    for (const auto& [tool, arguments] : std::vector<std::pair<const char*, Json>>{
             {"webmaster_get_user", Json::object()},
             {"webmaster_list_hosts", Json::object()},
             {"webmaster_get_host", {{"host_id", kHost}}},
             {"webmaster_popular_queries", {{"host_id", kHost}}},
             {"webmaster_api_request", {{"method", "GET"}, {"path", "/v4/user/{user_id}"}}}}) {
        fake_.clear();
        expect_failure(run(tool, arguments),
                       "Вебмастер вернул HTTP 401 Unauthorized: expired (проверьте OAuth-токен)",
                       tool);
        EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", "/v4/user"}})) << tool;
    }
}

// ---- webmaster_get_host ----

TEST_F(WebmasterToolsTest, GetHostAsksForTheSiteOfTheUser) {
    const Json host = {{"host_id", kHost}, {"ascii_host_url", "https://example.com/"}};
    // kHost appears in the path as given, its colons unencoded.
    fake_.on("GET", "/v4/user/77/hosts/https:example.com:443", reply(200, host.dump()));
    expect_value(run("webmaster_get_host", {{"host_id", kHost}}), host);
    EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", "/v4/user"},
                                         {"GET", "/v4/user/77/hosts/https:example.com:443"}}));
    expect_plain_gets();

    // A "%" stays inside its segment; brackets of an IPv6 host are encoded.
    fake_.clear();
    // Both calls run before comparing, so the expected list holds two user lookups. The literal
    // "%2E" in the second id is sent as "%252E", so the server cannot read it as a dot.
    run("webmaster_get_host", {{"host_id", "https:[2001:db8::1]:443"}});
    run("webmaster_get_host", {{"host_id", "http:xn--e1a%2Eru:80"}});
    EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", "/v4/user"},
                                         {"GET", "/v4/user/77/hosts/https:%5B2001:db8::1%5D:443"},
                                         {"GET", "/v4/user"},
                                         {"GET", "/v4/user/77/hosts/http:xn--e1a%252Eru:80"}}));
}

// A missing or non-string host_id is "required"; a string of the wrong form gets the format
// message; either way neither tool sends anything.
TEST_F(WebmasterToolsTest, HostIdRefusalsComeBeforeTheUserRequest) {
    struct Case {
        std::optional<Json> host_id; // none: the member is missing
        const char* message;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "host_id is required"},
        {Json(nullptr), "host_id is required"},
        {5, "host_id is required"},
        {true, "host_id is required"},
        {Json::array({kHost}), "host_id is required"},
        {Json::object(), "host_id is required"},
        {"", kBadHostId},
        {"https:example.com/443", kBadHostId},
        {"/", kBadHostId},
        {"../hosts", kBadHostId},
        {"https:example.com 443", kBadHostId},
        {"https:example.com?x=1", kBadHostId},
        {"https:example.com#x", kBadHostId},
        {"a\\b", kBadHostId},
        {"https:пример.рф:443", kBadHostId},
        {std::string(513, 'a'), kBadHostId},
        {".", kDotHostId},
        {"..", kDotHostId},
    };
    for (const Case& c : cases) {
        Json arguments = Json::object();
        if (c.host_id) {
            arguments["host_id"] = *c.host_id;
        }
        expect_refused("webmaster_get_host", arguments, c.message);
        expect_refused("webmaster_popular_queries", arguments, c.message);
    }
    // The longest host_id passes.
    fake_.clear();
    // 512 characters pass, and the tool then makes its two requests.
    EXPECT_EQ(run("webmaster_get_host", {{"host_id", std::string(512, 'a')}}).at("isError"), false);
    EXPECT_EQ(fake_.request_count(), 2u);
}

// The same failing answer is routed to the host, popular-queries and hosts paths, so each of the
// three tools meets it after a successful user lookup. Error statuses carry their hint and the
// body verbatim, even an empty one, which leaves two spaces before the hint; a 200 whose body is
// not JSON gives the JSON message plus parser detail, checked only as a longer text with that
// prefix.
TEST_F(WebmasterToolsTest, BadSiteAnswersBecomeFailuresWithTheirHints) {
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        std::string message;
        bool prefix_only;
    };
    const std::vector<Case> cases = {
        {401, "no", "text/plain",
         "Вебмастер вернул HTTP 401 Unauthorized: no (проверьте OAuth-токен)", false},
        {402, "pay", "text/plain",
         "Вебмастер вернул HTTP 402 Payment Required: pay (проверьте параметры запроса)", false},
        {403, R"({"error_code":"ACCESS_FORBIDDEN"})", "application/json",
         R"(Вебмастер вернул HTTP 403 Forbidden: {"error_code":"ACCESS_FORBIDDEN"} (проверьте )"
         "права приложения и доступ к сайту)",
         false},
        {404, "", "", "Вебмастер вернул HTTP 404 Not Found:  (проверьте host_id)", false},
        {500, "<html>down</html>", "text/html",
         "Вебмастер вернул HTTP 500 Internal Server Error: <html>down</html> (проверьте "
         "параметры запроса)",
         false},
        {200, "", "application/json", "Вебмастер вернул некорректный JSON: ", true},
        {200, "{\"host_id\":", "application/json", "Вебмастер вернул некорректный JSON: ", true},
        {200, "<html>ok</html>", "text/html", "Вебмастер вернул некорректный JSON: ", true},
    };
    const std::string site = std::string("/v4/user/77/hosts/") + kHost;
    for (const Case& c : cases) {
        fake_.on("GET", site, reply(c.status, c.body, c.content_type));
        fake_.on("GET", site + "/search-queries/popular", reply(c.status, c.body, c.content_type));
        fake_.on("GET", "/v4/user/77/hosts", reply(c.status, c.body, c.content_type));
        const std::string context = std::to_string(c.status) + " " + c.body;
        for (const Json& result : {run("webmaster_get_host", {{"host_id", kHost}}),
                                   run("webmaster_popular_queries", {{"host_id", kHost}}),
                                   run("webmaster_list_hosts", Json::object())}) {
            if (c.prefix_only) {
                const std::string text = failure_text(result);
                EXPECT_EQ(text.rfind(c.message, 0), 0u) << context << ": " << text;
                EXPECT_GT(text.size(), c.message.size()) << context;
            } else {
                expect_failure(result, c.message, context);
            }
        }
    }
}

// ---- webmaster_popular_queries ----

TEST_F(WebmasterToolsTest, PopularQueriesSendsItsQueryInTheFixedOrderFormEncoded) {
    // Arguments become query pairs in the order order_by, query_indicator, device_type_indicator,
    // date_from, date_to, offset, limit, form-encoded so the comma in query_indicator goes out as
    // %2C; numbers go out as decimal text.
    const Json queries = {{"queries", Json::array()}, {"count", 0}};
    const std::string path = std::string("/v4/user/77/hosts/") + kHost + "/search-queries/popular";
    fake_.on("GET", path, reply(200, queries.dump()));
    const Json arguments = {{"host_id", kHost},
                            {"order_by", "TOTAL_CLICKS"},
                            {"query_indicator", "TOTAL_SHOWS,TOTAL_CLICKS"},
                            {"device_type_indicator", "MOBILE_AND_TABLET"},
                            {"date_from", "2024-01-01"},
                            {"date_to", "2024-01-31"},
                            {"offset", 20},
                            {"limit", 500}};
    expect_value(run("webmaster_popular_queries", arguments), queries);
    EXPECT_EQ(sent(),
              (std::vector<Sent>{
                  {"GET", "/v4/user"},
                  {"GET", path + "?order_by=TOTAL_CLICKS&query_indicator=TOTAL_SHOWS%2CTOTAL_"
                                 "CLICKS&device_type_indicator=MOBILE_AND_TABLET"
                                 "&date_from=2024-01-01&date_to=2024-01-31&offset=20&limit=500"}}));
    expect_plain_gets();
}

// Members of the wrong type are dropped rather than refused: a non-string order_by falls back to
// TOTAL_SHOWS, blank strings omit their pair, and only non-negative JSON integers survive as
// offset or limit. Offset 0 and 18446744073709551615 are sent, while -1, "5", 1.5, "10", -5 and
// 2.0 vanish. A non-blank date is sent untrimmed, spaces included.
TEST_F(WebmasterToolsTest, PopularQueriesLenientMembers) {
    struct Case {
        Json extra;
        QueryList query;
    };
    const std::vector<Case> cases = {
        {Json::object(), {{"order_by", "TOTAL_SHOWS"}}},
        {{{"order_by", 1}}, {{"order_by", "TOTAL_SHOWS"}}},
        {{{"order_by", nullptr}}, {{"order_by", "TOTAL_SHOWS"}}},
        {{{"order_by", Json::array({"TOTAL_CLICKS"})}}, {{"order_by", "TOTAL_SHOWS"}}},
        {{{"query_indicator", " "}, {"date_from", ""}, {"date_to", "\n"}},
         {{"order_by", "TOTAL_SHOWS"}}},
        {{{"date_to", " 2024-01-31 "}}, {{"order_by", "TOTAL_SHOWS"}, {"date_to", " 2024-01-31 "}}},
        {{{"offset", 0}}, {{"order_by", "TOTAL_SHOWS"}, {"offset", "0"}}},
        {parse_json(R"({"offset":18446744073709551615})"),
         {{"order_by", "TOTAL_SHOWS"}, {"offset", "18446744073709551615"}}},
        {{{"offset", -1}}, {{"order_by", "TOTAL_SHOWS"}}},
        {{{"offset", "5"}}, {{"order_by", "TOTAL_SHOWS"}}},
        {{{"offset", 1.5}}, {{"order_by", "TOTAL_SHOWS"}}},
        {{{"limit", 1}}, {{"order_by", "TOTAL_SHOWS"}, {"limit", "1"}}},
        {{{"limit", "10"}}, {{"order_by", "TOTAL_SHOWS"}}},
        {{{"limit", -5}}, {{"order_by", "TOTAL_SHOWS"}}},
        {{{"limit", 2.0}}, {{"order_by", "TOTAL_SHOWS"}}},
        {{{"limit", 3}, {"offset", 4}},
         {{"order_by", "TOTAL_SHOWS"}, {"offset", "4"}, {"limit", "3"}}},
    };
    for (const Case& c : cases) {
        fake_.clear();
        Json arguments = {{"host_id", kHost}};
        // update puts the case's members beside host_id, so the tool sees one merged argument
        // object.
        arguments.update(c.extra);
        EXPECT_EQ(run("webmaster_popular_queries", arguments).at("isError"), false)
            << arguments.dump();
        ASSERT_EQ(fake_.request_count(), 2u) << arguments.dump();
        EXPECT_EQ(fake_.requests()[1].query, c.query) << arguments.dump();
    }
}

// Checks run in a fixed order: host_id presence first, then order_by, then the string members with
// date_from before date_to, then limit, and host_id's form only last. The first case shows
// presence beating a bad order_by and limit; the last two show "a/b" losing to limit 501 and to
// order_by "x". order_by must match exactly: lower case, a trailing space or "" are refused.
TEST_F(WebmasterToolsTest, PopularQueriesRefusalsInTheirOrder) {
    struct Case {
        Json arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"order_by", "bad"}, {"limit", 0}}, "host_id is required"},
        {{{"host_id", kHost}, {"order_by", "total_clicks"}}, kOrderBy},
        {{{"host_id", kHost}, {"order_by", "TOTAL_CLICKS "}}, kOrderBy},
        {{{"host_id", kHost}, {"order_by", ""}}, kOrderBy},
        {{{"host_id", kHost}, {"order_by", "bad"}, {"query_indicator", 5}}, kOrderBy},
        {{{"host_id", kHost}, {"query_indicator", 5}}, "query_indicator должен быть строкой"},
        {{{"host_id", kHost}, {"device_type_indicator", nullptr}},
         "device_type_indicator должен быть строкой"},
        {{{"host_id", kHost}, {"date_from", Json::array()}}, "date_from должен быть строкой"},
        {{{"host_id", kHost}, {"date_to", false}}, "date_to должен быть строкой"},
        {{{"host_id", kHost}, {"date_from", 1}, {"date_to", 1}}, "date_from должен быть строкой"},
        {{{"host_id", kHost}, {"date_to", 1}, {"limit", 0}}, "date_to должен быть строкой"},
        {{{"host_id", kHost}, {"limit", 0}}, kLimit},
        {{{"host_id", kHost}, {"limit", 501}}, kLimit},
        // Every argument is read before the host_id is checked.
        {{{"host_id", "a/b"}, {"limit", 501}}, kLimit},
        {{{"host_id", "a/b"}, {"order_by", "x"}}, kOrderBy},
    };
    for (const Case& c : cases) {
        expect_refused("webmaster_popular_queries", c.arguments, c.message);
    }
}

// ---- webmaster_api_request ----

TEST_F(WebmasterToolsTest, ApiRequestPutsTheUserIdInEveryPlaceholder) {
    // Query values become text: 2 as "2", the array joined by a comma, null dropped; pairs come
    // out a before b, a space as "+", with "," and "&" encoded. The answer is wrapped with
    // content_type, parsed data, status and truncated.
    fake_.on("GET", "/v4/user/77/hosts", reply(200, R"({"hosts":[]})"));
    expect_value(run("webmaster_api_request",
                     {{"method", "GET"},
                      {"path", "/v4/user/{user_id}/hosts"},
                      {"query", {{"b", 2}, {"a", {"x y", "z&w"}}, {"c", nullptr}}}}),
                 {{"content_type", "application/json"},
                  {"data", {{"hosts", Json::array()}}},
                  {"status", 200},
                  {"truncated", false}});
    EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", "/v4/user"},
                                         {"GET", "/v4/user/77/hosts?a=x+y%2Cz%26w&b=2"}}));
    expect_plain_gets();

    fake_.clear();
    // Every occurrence is replaced, including one glued to following text.
    run("webmaster_api_request",
        {{"method", "GET"}, {"path", "/v4/user/{user_id}/hosts/{user_id}/{user_id}x"}});
    EXPECT_EQ(sent(),
              (std::vector<Sent>{{"GET", "/v4/user"}, {"GET", "/v4/user/77/hosts/77/77x"}}));

    // Without the placeholder there is no user request.
    fake_.clear();
    // Without the placeholder the lookup is skipped, so the only request is the tool's own; a
    // lower-case method is accepted.
    expect_value(run("webmaster_api_request", {{"method", "get"}, {"path", "/v4/user"}}),
                 {{"content_type", "application/json"},
                  {"data", {{"user_id", 77}}},
                  {"status", 200},
                  {"truncated", false}});
    EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", "/v4/user"}}));
    fake_.clear();
    // "{user}" is not a placeholder, so its braces are percent-encoded into the path.
    run("webmaster_api_request", {{"method", "GET"}, {"path", "/v4/user/{user}/hosts"}});
    EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", "/v4/user/%7Buser%7D/hosts"}}));
}

// Every non-GET method, in any letter case, needs confirm_mutation to be the boolean true:
// missing, false, the string "true" and 1 are all refused before even the user lookup.
TEST_F(WebmasterToolsTest, ApiMutationNeedsConfirmationBeforeAnyRequest) {
    const std::string recrawl = "/v4/user/{user_id}/hosts/https:example.com:443/recrawl/queue";
    for (const char* method : {"POST", "delete", "Put", "PATCH"}) {
        for (const Json& confirm : {Json(), Json(false), Json("true"), Json(1)}) {
            Json arguments = {{"method", method}, {"path", recrawl}};
            if (!confirm.is_null()) {
                arguments["confirm_mutation"] = confirm;
            }
            expect_refused("webmaster_api_request", arguments, kMutationConfirmation);
        }
    }
    fake_.clear();
    fake_.on("POST", "/v4/user/77/hosts/https:example.com:443/recrawl/queue",
             reply(202, R"({"task_id":"t-1"})"));
    // Once confirmed, json_body is serialized as the request body with a JSON content type, and
    // the 202 answer is parsed into data.
    expect_value(run("webmaster_api_request", {{"method", "post"},
                                               {"path", recrawl},
                                               {"json_body", {{"url", "https://example.com/"}}},
                                               {"confirm_mutation", true}}),
                 {{"content_type", "application/json"},
                  {"data", {{"task_id", "t-1"}}},
                  {"status", 202},
                  {"truncated", false}});
    ASSERT_EQ(fake_.request_count(), 2u);
    const RecordedRequest request = fake_.last_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v4/user/77/hosts/https:example.com:443/recrawl/queue");
    EXPECT_EQ(request.body, R"({"url":"https://example.com/"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "OAuth wm-token");

    fake_.clear();
    // A 204 with an empty body and no content type yields null data and an empty content_type.
    fake_.on("DELETE", "/v4/user/77/hosts/x", reply(204, "", ""));
    expect_value(run("webmaster_api_request", {{"method", "DELETE"},
                                               {"path", "/v4/user/{user_id}/hosts/x"},
                                               {"confirm_mutation", true}}),
                 {{"content_type", ""}, {"data", nullptr}, {"status", 204}, {"truncated", false}});
    EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", "/v4/user"}, {"DELETE", "/v4/user/77/hosts/x"}}));
}

TEST_F(WebmasterToolsTest, ApiRequestRefusals) {
    struct Case {
        Json arguments;
        std::string message;
    };
    // All refused before the user request, placeholder or not.
    const std::vector<Case> cases = {
        {Json::object(), "method is required"},
        {Json("GET"), "method is required"},
        {{{"method", nullptr}, {"path", "/v4/user"}}, "method is required"},
        {{{"method", "OPTIONS"}, {"path", "/v4/user/{user_id}"}},
         "method должен быть GET, POST, PUT, PATCH или DELETE"},
        {{{"method", "GET"}}, "path is required"},
        {{{"method", "GET"}, {"path", 4}}, "path is required"},
        {{{"method", "GET"}, {"path", "/v4/user/{user_id}"}, {"query", "a=1"}},
         "query должен быть объектом"},
        {{{"method", "GET"}, {"path", "/v4/user/{user_id}"}, {"query", {{"a", {{"b", 1}}}}}},
         "значения query должны быть строками, числами, boolean или массивами"},
        {{{"method", "GET"}, {"path", "/v4/user/{user_id}"}, {"max_response_bytes", 10000001}},
         "max_response_bytes должен быть от 1 до 10000000"},
        {{{"method", "GET"}, {"path", "/v3/user"}}, kBadPath},
        {{{"method", "GET"}, {"path", "/v4/user/../../v3"}}, kBadPath},
        {{{"method", "GET"}, {"path", "/v4/user?x=1"}}, kBadPath},
        {{{"method", "GET"}, {"path", "https://example.com/v4/user"}}, kBadPath},
    };
    // Refused shapes: a non-object arguments value counts as a missing method, OPTIONS is not
    // allowed, a non-string path counts as missing, query must be an object with scalar or array
    // values, max_response_bytes stops at 10000000, and paths may not leave /v4/, climb with "..",
    // carry a query or name a full URL.
    for (const Case& c : cases) {
        expect_refused("webmaster_api_request", c.arguments, c.message);
    }
    // The path rules apply after the replacement, so the user request has been made.
    fake_.clear();
    // With a placeholder the path is checked only after replacement, so this /v3 path costs one
    // user lookup before the refusal.
    expect_failure(
        run("webmaster_api_request", {{"method", "GET"}, {"path", "/v3/user/{user_id}/hosts"}}),
        kBadPath);
    EXPECT_EQ(sent(), (std::vector<Sent>{{"GET", "/v4/user"}}));
}

// A non-JSON content type returns the body as a string. An error status becomes a failure worded
// with the binding's label, and a broken body under a JSON content type gives the generic parse
// message with detail appended.
TEST_F(WebmasterToolsTest, ApiRequestAnswers) {
    fake_.on("GET", "/v4/html", reply(200, "<html>hi</html>", "text/html"));
    fake_.on("GET", "/v4/bad", reply(200, "{\"a\":", "application/json"));
    fake_.on("GET", "/v4/missing", reply(404, R"({"error_code":"HOST_NOT_FOUND"})"));
    expect_value(run("webmaster_api_request", {{"method", "GET"}, {"path", "/v4/html"}}),
                 {{"content_type", "text/html"},
                  {"data", "<html>hi</html>"},
                  {"status", 200},
                  {"truncated", false}});
    expect_failure(run("webmaster_api_request", {{"method", "GET"}, {"path", "/v4/missing"}}),
                   R"(Вебмастера вернул HTTP 404 Not Found: {"error_code":"HOST_NOT_FOUND"})");
    const std::string bad =
        failure_text(run("webmaster_api_request", {{"method", "GET"}, {"path", "/v4/bad"}}));
    EXPECT_EQ(bad.rfind("API вернул некорректный JSON: ", 0), 0u) << bad;
}

// ---- Transport ----

TEST(WebmasterToolsTransportTest, UnreachableWebmasterFailsWithTheChain) {
    // The inner FakeServer is gone before any call runs, so connecting to its URL fails.
    std::string closed;
    {
        FakeServer gone;
        closed = gone.url();
    }
    ScopedEnv endpoint("TARVONEL_MCP_WEBMASTER_URL", closed);
    ServerState state;
    state.webmaster = webmaster_client("t");
    const std::string prefix = "запрос к API Вебмастера не выполнен: url=" + closed +
                               "/v4/user; connect=true; timeout=false; redirect=false; "
                               "request=false; причина: ";
    // Each of these tools needs the id, so the failure comes from the user lookup and names
    // /v4/user.
    for (const Json& result : {call("webmaster_get_user", Json::object(), state),
                               call("webmaster_get_host", {{"host_id", kHost}}, state),
                               call("webmaster_api_request",
                                    {{"method", "GET"}, {"path", "/v4/user/{user_id}"}}, state)}) {
        const std::string text = failure_text(result);
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    }
    // Here /v4/user is the tool's own request, and only the common leading text is compared.
    const std::string text = failure_text(
        call("webmaster_api_request", {{"method", "GET"}, {"path", "/v4/user"}}, state));
    EXPECT_EQ(text.rfind("запрос к API Вебмастера не выполнен: ", 0), 0u) << text;
}

// ---- A profile without Webmaster ----

TEST(WebmasterToolsWithoutWebmasterTest, ToolsWithoutArgumentsFailTheCallItself) {
    // With no client, the two no-argument tools fail inside call_tool itself, which throws kGuard
    // as a one-message chain instead of returning a failed result, with or without arguments.
    const ServerState state;
    for (const char* tool : {"webmaster_get_user", "webmaster_list_hosts"}) {
        for (const Json& params :
             {Json{{"name", tool}}, Json{{"name", tool}, {"arguments", {{"host_id", kHost}}}}}) {
            const Error error = error_of([&] { call_tool(params, state); });
            EXPECT_EQ(error.chain(), std::vector<std::string>{kGuard}) << tool;
        }
    }
}

// The other tools return the guard as a failed result, each at its own step: webmaster_get_host
// before reading host_id, webmaster_popular_queries after reading every argument but before
// checking host_id's form, so ".." meets the guard, and webmaster_api_request before its method.
// Nothing reaches the fake.
TEST(WebmasterToolsWithoutWebmasterTest, EachToolMeetsTheGuardAtItsOwnStep) {
    FakeServer fake;
    ScopedEnv endpoint("TARVONEL_MCP_WEBMASTER_URL", fake.url());
    const ServerState state;
    struct Case {
        const char* tool;
        Json arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        // The guard before the host.
        {"webmaster_get_host", Json::object(), kGuard},
        {"webmaster_get_host", {{"host_id", "a/b"}}, kGuard},
        {"webmaster_get_host", {{"host_id", kHost}}, kGuard},
        // Every argument of the popular queries before the guard, the host_id's form after it.
        {"webmaster_popular_queries", Json::object(), "host_id is required"},
        {"webmaster_popular_queries", {{"host_id", kHost}, {"order_by", "x"}}, kOrderBy},
        {"webmaster_popular_queries",
         {{"host_id", kHost}, {"date_from", 1}},
         "date_from должен быть строкой"},
        {"webmaster_popular_queries", {{"host_id", kHost}, {"limit", 501}}, kLimit},
        {"webmaster_popular_queries", {{"host_id", kHost}}, kGuard},
        {"webmaster_popular_queries", {{"host_id", ".."}}, kGuard},
        // The guard before the request's arguments.
        {"webmaster_api_request", Json::object(), kGuard},
        {"webmaster_api_request", {{"method", "POST"}, {"path", "/v4/user"}}, kGuard},
    };
    for (const Case& c : cases) {
        expect_failure(call(c.tool, c.arguments, state), c.message,
                       std::string(c.tool) + " " + c.arguments.dump());
    }
    EXPECT_EQ(fake.request_count(), 0u);
}

} // namespace
} // namespace tarvonel
