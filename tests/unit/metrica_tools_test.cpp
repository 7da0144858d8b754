// The Metrica tools as an MCP client meets them: `call_tool` in-process, with the clients of a
// signed-in profile pointed at a fake Metrica API and a fake Measurement Protocol collector.
// Every case checks the whole result envelope and, for refused calls, that nothing was sent.
#include "core/error.hpp"
#include "core/json.hpp"
#include "fake_server.hpp"
#include "mcp/dispatcher.hpp"
#include "mcp/server_state.hpp"
#include "metrica.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"
#include "tool_results.hpp"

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

using testing::error_of;
using testing::FakeServer;
using testing::HeaderMap;
using testing::RecordedRequest;
using testing::reply;
using testing::ScopedEnv;
using testing::sent_headers;

using QueryList = std::vector<std::pair<std::string, std::string>>;

// The exact refusal texts that expect_failure compares. kGuard is the text the tests expect when
// the ServerState has no Metrica clients.
const char kGuard[] = "Метрика не настроена; подключите профиль в Тарвонел MCP";
const char kCounterId[] = "counter_id должен быть положительным целым числом";
const char kMetricsPrefix[] = "metrics должны быть списком метрик Метрики с префиксом ym:";
const char kLimit[] = "limit должен быть от 1 до 100000";
const char kTarget[] = "target должен быть api или measurement";
const char kHitConfirmation[] = "отправка события Measurement Protocol требует подтверждения "
                                "пользователя и confirm_mutation=true";
const char kMutationConfirmation[] = "для изменяющего запроса сначала подтвердите действие с "
                                     "пользователем, затем передайте confirm_mutation=true";
const char kBadPath[] = "некорректный API path; используйте относительный путь одного из "
                        "разрешённых разделов без query, fragment или '..'";

class MetricaToolsTest : public ::testing::Test {
  protected:
    // The padded token checks that the tools send it trimmed, as expect_api_get requires.
    MetricaToolsTest() {
        api_.otherwise([](const RecordedRequest&) { return reply(200, R"({"ok":true})"); });
        collect_.otherwise([](const RecordedRequest&) { return reply(200, "", "image/gif"); });
        // Only the metrica member of ServerState is set, and the rest is left default-built.
        state_.metrica = metrica_clients("  metrica-token \n");
    }

    Json run(const std::string& tool, const Json& arguments) {
        return call(tool, arguments, state_);
    }

    // This is the total across both fakes. expect_refused compares it before and after a call to
    // prove a refusal sent nothing to either service.
    std::size_t sent() const { return api_.request_count() + collect_.request_count(); }

    // Refused before anything reaches either service.
    void expect_refused(const std::string& tool, const Json& arguments,
                        const std::string& message) {
        // Taken before the call, so that requests from earlier steps of the same test don't count
        // against it.
        const std::size_t before = sent();
        expect_failure(run(tool, arguments), message, tool + " " + arguments.dump());
        EXPECT_EQ(sent(), before) << tool << " " << arguments.dump();
    }

    // The one GET the API fake received, with the token and nothing else of ours.
    void expect_api_get(const std::string& path, const QueryList& query = {}) {
        // ASSERT stops the check early, so last_request is never read when zero or several
        // requests arrived.
        ASSERT_EQ(api_.request_count(), 1u);
        const RecordedRequest request = api_.last_request();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, path);
        EXPECT_EQ(request.query, query) << request.target;
        EXPECT_EQ(request.body, "");
        // The whole header set is compared, so an extra header fails too. The host includes the
        // fake's port, since the fake listens on loopback.
        EXPECT_EQ(sent_headers(request),
                  (HeaderMap{{"accept", "*/*"},
                             {"authorization", "OAuth metrica-token"},
                             {"host", "127.0.0.1:" + std::to_string(api_.port())}}));
    }

    FakeServer api_;
    FakeServer collect_;
    ScopedEnv api_endpoint_{"TARVONEL_MCP_METRICA_URL", api_.url()};
    ScopedEnv collect_endpoint_{"TARVONEL_MCP_METRICA_COLLECT_URL", collect_.url()};
    ServerState state_;
};

// ---- Registration ----

TEST(MetricaToolsTableTest, RegisteredAfterTrackerWithTheCallGuardOnlyOnTheListing) {
    // The four Metrica tools must follow "tracker_check_execution" directly, in this order. Only
    // the first of them has a call_guard.
    const auto& table = tool_table();
    std::size_t at = 0;
    while (at < table.size() && table[at].name != "tracker_check_execution") {
        ++at;
    }
    // This also fails when the name is not found, since at then equals the table size.
    ASSERT_LT(at + 4, table.size());
    const char* const names[] = {"metrica_list_counters", "metrica_get_counter", "metrica_report",
                                 "metrica_api_request"};
    for (std::size_t i = 0; i < 4; ++i) {
        const ToolEntry& entry = table[at + 1 + i];
        EXPECT_EQ(entry.name, names[i]);
        EXPECT_NE(entry.body, nullptr);
        EXPECT_EQ(entry.call_guard != nullptr, i == 0) << names[i];
    }
}

// ---- metrica_list_counters ----

TEST_F(MetricaToolsTest, ListCountersReturnsTheAnswerAndReadsNoArgument) {
    // The tool passes the API's answer through as its result.
    const Json counters = {{"counters", {{{"id", 1}, {"name", "сайт"}}}}, {"rows", 1}};
    api_.on("GET", "/management/v1/counters", reply(200, counters.dump()));
    // Arguments of any JSON type, even null or a bare string, are ignored rather than refused.
    for (const Json& arguments : {Json::object(), Json("junk"), Json(nullptr), Json::array()}) {
        api_.clear();
        expect_value(run("metrica_list_counters", arguments), counters, arguments.dump());
        expect_api_get("/management/v1/counters");
    }
}

// ---- metrica_get_counter ----

TEST_F(MetricaToolsTest, GetCounterAsksForTheCounterInDecimal) {
    // The counter id becomes a decimal path segment.
    const Json counter = {{"counter", {{"id", 123}}}};
    api_.on("GET", "/management/v1/counter/123", reply(200, counter.dump()));
    expect_value(run("metrica_get_counter", {{"counter_id", 123}}), counter);
    expect_api_get("/management/v1/counter/123");

    api_.clear();
    // The argument is parsed from text so that the largest 64-bit value keeps its unsigned kind
    // and is accepted.
    run("metrica_get_counter", parse_json(R"({"counter_id":18446744073709551615})"));
    expect_api_get("/management/v1/counter/18446744073709551615");
}

TEST_F(MetricaToolsTest, CounterIdMustBeAPositiveInteger) {
    // Refused: a missing id, zero, negatives, a float even when whole, strings, null, booleans and
    // containers. Also refused: one past the 64-bit maximum, which the parser reads as a double,
    // and non-object arguments.
    const std::vector<Json> refused = {
        Json::object(),
        {{"counter_id", 0}},
        {{"counter_id", -1}},
        {{"counter_id", 5.0}},
        {{"counter_id", 1.5}},
        {{"counter_id", "5"}},
        {{"counter_id", nullptr}},
        {{"counter_id", true}},
        {{"counter_id", Json::array({5})}},
        {{"counter_id", {{"id", 5}}}},
        parse_json(R"({"counter_id":18446744073709551616})"),
        Json("5"),
        Json(nullptr),
    };
    for (const Json& arguments : refused) {
        expect_refused("metrica_get_counter", arguments, kCounterId);
        // The report checks the counter before the metrics. It gets valid metrics so that only the
        // counter can fail, and non-object cases become an empty object.
        Json report = arguments.is_object() ? arguments : Json::object();
        report["metrics"] = "ym:s:visits";
        expect_refused("metrica_report", report, kCounterId);
    }
}

// ---- metrica_report ----

TEST_F(MetricaToolsTest, ReportSendsItsQueryInTheFixedOrderFormEncoded) {
    // Each query value in the report is sent as given, with counter_id renamed ids and the limit
    // written in decimal.
    const Json data = {{"data", Json::array()}, {"total_rows", 0}};
    api_.on("GET", "/stat/v1/data", reply(200, data.dump()));
    // The arguments object is sorted by key; the query keeps the report's own order.
    const Json arguments = {
        {"accuracy", "full"},        {"counter_id", 44},
        {"date1", "7daysAgo"},       {"date2", "today"},
        {"dimensions", "ym:s:date"}, {"filters", "ym:s:trafficSource=='organic' AND x&y=1"},
        {"limit", 100000},           {"metrics", "ym:s:visits, ym:s:users"},
        {"sort", "-ym:s:visits"},    {"unknown", "ignored"}};
    expect_value(run("metrica_report", arguments), data);
    // The order is fixed: ids, metrics, dimensions, date1, date2, filters, sort, accuracy, then
    // limit. The "unknown" argument is dropped.
    expect_api_get("/stat/v1/data", {{"ids", "44"},
                                     {"metrics", "ym:s:visits, ym:s:users"},
                                     {"dimensions", "ym:s:date"},
                                     {"date1", "7daysAgo"},
                                     {"date2", "today"},
                                     {"filters", "ym:s:trafficSource=='organic' AND x&y=1"},
                                     {"sort", "-ym:s:visits"},
                                     {"accuracy", "full"},
                                     {"limit", "100000"}});
    // Form-encoded as sent: no value can add a pair of its own.
    EXPECT_EQ(api_.last_request().target,
              "/stat/v1/data?ids=44&metrics=ym%3As%3Avisits%2C+ym%3As%3Ausers"
              "&dimensions=ym%3As%3Adate&date1=7daysAgo&date2=today"
              "&filters=ym%3As%3AtrafficSource%3D%3D%27organic%27+AND+x%26y%3D1"
              "&sort=-ym%3As%3Avisits&accuracy=full&limit=100000");
}

TEST_F(MetricaToolsTest, ReportLeavesOutBlankTextsAndLimitsOfOtherTypes) {
    struct Case {
        Json extra;
        QueryList tail; // after ids and metrics
    };
    // Whitespace-only and empty texts, including one made of a non-ASCII space, are left out,
    // while a text with content is sent untrimmed. A limit that is not an integer, or is negative,
    // is silently left out; zero and 100001 are refused in the next test.
    const std::vector<Case> cases = {
        {Json::object(), {}},
        {{{"dimensions", " \t"}, {"date1", ""}, {"sort", "\u3000"}}, {}},
        {{{"dimensions", " ym:s:date "}}, {{"dimensions", " ym:s:date "}}},
        {{{"limit", 1}}, {{"limit", "1"}}},
        {{{"limit", "10"}}, {}},
        {{{"limit", -1}}, {}},
        {{{"limit", 2.5}}, {}},
        {{{"limit", nullptr}}, {}},
        {{{"limit", true}}, {}},
        {{{"date2", "2024-01-31"}, {"limit", 7}}, {{"date2", "2024-01-31"}, {"limit", "7"}}},
    };
    for (const Case& c : cases) {
        api_.clear();
        Json arguments = {{"counter_id", 1}, {"metrics", "ym:s:visits"}};
        // update merges the extra members into the base arguments, so a case can add or override
        // them.
        arguments.update(c.extra);
        const Json result = run("metrica_report", arguments);
        // Each case must succeed rather than be refused.
        EXPECT_EQ(result.at("isError"), false) << arguments.dump();
        QueryList query = {{"ids", "1"}, {"metrics", "ym:s:visits"}};
        // The expected tail follows ids and metrics, in the report's fixed order.
        query.insert(query.end(), c.tail.begin(), c.tail.end());
        expect_api_get("/stat/v1/data", query);
    }
}

TEST_F(MetricaToolsTest, ReportRefusalsInTheirOrder) {
    struct Case {
        Json arguments;
        std::string message;
    };
    // The first failed check decides the message. The metrics must be a string (an array counts as
    // missing), and every comma-separated item must start with "ym:". The items are checked after
    // a comma, so "ym:s:visits, ym:s:users" passes, while an empty item, a lone space or an
    // uppercase prefix is refused. The last case has a bad limit too, yet reports the metrics,
    // because they are checked first.
    const std::vector<Case> cases = {
        // The counter comes first, then the metrics.
        {{{"metrics", "visits"}}, kCounterId},
        {{{"counter_id", 1}}, "metrics is required"},
        {{{"counter_id", 1}, {"metrics", nullptr}}, "metrics is required"},
        {{{"counter_id", 1}, {"metrics", 5}}, "metrics is required"},
        {{{"counter_id", 1}, {"metrics", Json::array({"ym:s:visits"})}}, "metrics is required"},
        {{{"counter_id", 1}, {"metrics", ""}}, kMetricsPrefix},
        {{{"counter_id", 1}, {"metrics", "visits"}}, kMetricsPrefix},
        {{{"counter_id", 1}, {"metrics", "YM:s:visits"}}, kMetricsPrefix},
        {{{"counter_id", 1}, {"metrics", "ym:s:visits,"}}, kMetricsPrefix},
        {{{"counter_id", 1}, {"metrics", ",ym:s:visits"}}, kMetricsPrefix},
        {{{"counter_id", 1}, {"metrics", "ym:s:visits,,ym:s:users"}}, kMetricsPrefix},
        {{{"counter_id", 1}, {"metrics", "ym:s:visits, "}}, kMetricsPrefix},
        {{{"counter_id", 1}, {"metrics", "ym:s:visits,users"}}, kMetricsPrefix},
        // Then the optional texts, each in its order, then the limit.
        {{{"counter_id", 1}, {"metrics", "ym:s:visits"}, {"dimensions", 5}},
         "dimensions должен быть строкой"},
        {{{"counter_id", 1}, {"metrics", "ym:s:visits"}, {"date1", nullptr}},
         "date1 должен быть строкой"},
        {{{"counter_id", 1}, {"metrics", "ym:s:visits"}, {"date2", false}},
         "date2 должен быть строкой"},
        {{{"counter_id", 1}, {"metrics", "ym:s:visits"}, {"filters", Json::array()}},
         "filters должен быть строкой"},
        {{{"counter_id", 1}, {"metrics", "ym:s:visits"}, {"sort", Json::object()}},
         "sort должен быть строкой"},
        {{{"counter_id", 1}, {"metrics", "ym:s:visits"}, {"accuracy", 1.5}},
         "accuracy должен быть строкой"},
        {{{"counter_id", 1}, {"metrics", "ym:s:visits"}, {"sort", 1}, {"accuracy", 1}},
         "sort должен быть строкой"},
        {{{"counter_id", 1}, {"metrics", "ym:s:visits"}, {"accuracy", 1}, {"limit", 0}},
         "accuracy должен быть строкой"},
        {{{"counter_id", 1}, {"metrics", "ym:s:visits"}, {"limit", 0}}, kLimit},
        {{{"counter_id", 1}, {"metrics", "ym:s:visits"}, {"limit", 100001}}, kLimit},
        {{{"counter_id", 1}, {"metrics", "bad"}, {"limit", 0}}, kMetricsPrefix},
    };
    for (const Case& c : cases) {
        expect_refused("metrica_report", c.arguments, c.message);
    }
}

// ---- metrica_api_request ----

TEST_F(MetricaToolsTest, ApiTargetSendsThroughTheTokenClient) {
    api_.on("GET", "/stat/v1/data/bytime", reply(200, R"({"data":[1,2]})"));
    // Any target that is not a string, as well as "api", falls back to the token client.
    for (const Json& target : {Json("api"), Json(5), Json(nullptr), Json(true), Json::array()}) {
        api_.clear();
        Json arguments = {{"method", "get"},
                          {"path", "/stat/v1/data/bytime"},
                          {"query", {{"ids", 44}, {"metrics", {"ym:s:visits", "ym:s:users"}}}},
                          {"target", target}};
        // The result wraps the answer with its content type, status and a truncated flag; a
        // lowercase method is accepted.
        expect_value(run("metrica_api_request", arguments),
                     {{"content_type", "application/json"},
                      {"data", {{"data", {1, 2}}}},
                      {"status", 200},
                      {"truncated", false}},
                     target.dump());
        // A numeric query value is written in decimal, and an array of strings is joined by commas
        // without spaces.
        expect_api_get("/stat/v1/data/bytime",
                       {{"ids", "44"}, {"metrics", "ym:s:visits,ym:s:users"}});
        EXPECT_EQ(api_.last_request().target,
                  "/stat/v1/data/bytime?ids=44&metrics=ym%3As%3Avisits%2Cym%3As%3Ausers");
    }
    // Without a target member at all.
    api_.clear();
    // With no target member at all, the request again goes to the API, and the collector stays
    // untouched.
    run("metrica_api_request", {{"method", "GET"}, {"path", "/stat/v1/data/bytime"}});
    expect_api_get("/stat/v1/data/bytime");
    EXPECT_EQ(collect_.request_count(), 0u);
}

TEST_F(MetricaToolsTest, ApiMutationNeedsConfirmationAndSendsTheBody) {
    // Only boolean true confirms a mutation. Missing, false, the string "true" and 1 are all
    // refused before sending.
    for (const Json& confirm : {Json(), Json(false), Json("true"), Json(1)}) {
        Json arguments = {{"method", "POST"},
                          {"path", "/management/v1/counter/44/goals"},
                          {"json_body", {{"goal", {{"name", "g"}}}}}};
        if (!confirm.is_null()) {
            arguments["confirm_mutation"] = confirm;
        }
        expect_refused("metrica_api_request", arguments, kMutationConfirmation);
    }
    api_.on("POST", "/management/v1/counter/44/goals", reply(201, R"({"goal":{"id":9}})"));
    // Once confirmed, the lowercase "post" goes out as POST with the json_body in compact form and
    // a JSON content type.
    expect_value(run("metrica_api_request", {{"method", "post"},
                                             {"path", "/management/v1/counter/44/goals"},
                                             {"json_body", {{"goal", {{"name", "g"}}}}},
                                             {"confirm_mutation", true}}),
                 {{"content_type", "application/json"},
                  {"data", {{"goal", {{"id", 9}}}}},
                  {"status", 201},
                  {"truncated", false}});
    const RecordedRequest request = api_.last_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, R"({"goal":{"name":"g"}})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // The token header is sent on mutations too.
    EXPECT_EQ(request.header("Authorization"), "OAuth metrica-token");
}

TEST_F(MetricaToolsTest, MeasurementTargetSendsTheHitWithoutTheToken) {
    collect_.on("POST", "/collect", reply(200, "", "image/gif"));
    // The query's tid is a number and dl contains ':', '/', a space, '?', '=' and '&'.
    const Json arguments = {{"target", "measurement"},
                            {"method", "POST"},
                            {"path", "/collect"},
                            {"confirm_mutation", true},
                            {"query",
                             {{"tid", 44},
                              {"cid", "1.2"},
                              {"t", "pageview"},
                              {"dl", "https://example.com/a b?c=d&e"},
                              {"ms", "key"}}}};
    expect_value(
        run("metrica_api_request", arguments),
        {{"content_type", "image/gif"}, {"data", nullptr}, {"status", 200}, {"truncated", false}});
    EXPECT_EQ(api_.request_count(), 0u);
    ASSERT_EQ(collect_.request_count(), 1u);
    const RecordedRequest hit = collect_.last_request();
    EXPECT_EQ(hit.method, "POST");
    // Unlike the report, this query is sent in key order (cid, dl, ms, t, tid), which matches the
    // sorted arguments object.
    EXPECT_EQ(hit.target, "/collect?cid=1.2&dl=https%3A%2F%2Fexample.com%2Fa+b%3Fc%3Dd%26e"
                          "&ms=key&t=pageview&tid=44");
    // Both the case-insensitive lookup and the raw header set confirm that no token went to the
    // collector.
    EXPECT_FALSE(hit.has_header("Authorization"));
    EXPECT_EQ(sent_headers(hit).count("authorization"), 0u);

    // A GET hit needs the confirmation all the same.
    collect_.on("GET", "/collect", reply(200, "", "image/gif"));
    // A hit needs confirmation whatever its method.
    expect_refused("metrica_api_request",
                   {{"target", "measurement"}, {"method", "GET"}, {"path", "/collect"}},
                   kHitConfirmation);
    EXPECT_EQ(run("metrica_api_request", {{"target", "measurement"},
                                          {"method", "GET"},
                                          {"path", "/collect"},
                                          {"confirm_mutation", true}})
                  .at("isError"),
              false);
    // The refused GET sent nothing, so two hits in total reached the collector.
    EXPECT_EQ(collect_.request_count(), 2u);
    EXPECT_FALSE(collect_.last_request().has_header("Authorization"));
}

TEST_F(MetricaToolsTest, ApiRequestRefusalsInTheirOrder) {
    struct Case {
        Json arguments;
        std::string message;
    };
    // The target must be exactly "api" or "measurement", and a measurement target needs
    // confirmation. Both are checked before method, path and max_response_bytes. Non-object
    // arguments count as a missing method. Only GET, POST, PUT, PATCH and DELETE are allowed.
    // After those checks come the bindings' path rules: a relative path, '..', a query in the
    // path, or a path outside the target's sections is refused.
    const std::vector<Case> cases = {
        {{{"target", "API"}, {"method", "GET"}, {"path", "/stat/v1/data"}}, kTarget},
        {{{"target", ""}, {"method", "GET"}, {"path", "/stat/v1/data"}}, kTarget},
        {{{"target", " api"}, {"method", "GET"}, {"path", "/stat/v1/data"}}, kTarget},
        {{{"target", "Measurement"}, {"method", "GET"}, {"path", "/collect"}}, kTarget},
        // The target comes before the arguments of the request itself.
        {{{"target", "x"}}, kTarget},
        {{{"target", "measurement"}}, kHitConfirmation},
        {{{"target", "measurement"}, {"confirm_mutation", "true"}, {"path", "/collect"}},
         kHitConfirmation},
        {{{"target", "measurement"}, {"confirm_mutation", 1}, {"path", "/collect"}},
         kHitConfirmation},
        {Json::object(), "method is required"},
        {Json::array(), "method is required"},
        {Json("GET /stat/v1/data"), "method is required"},
        {{{"method", 1}, {"path", "/stat/v1/data"}}, "method is required"},
        {{{"method", "HEAD"}, {"path", "/stat/v1/data"}},
         "method должен быть GET, POST, PUT, PATCH или DELETE"},
        {{{"method", "GET"}}, "path is required"},
        {{{"method", "GET"}, {"path", "/stat/v1/data"}, {"max_response_bytes", 0}},
         "max_response_bytes должен быть от 1 до 10000000"},
        // The bindings' path rules.
        {{{"method", "GET"}, {"path", "/stat/v2/data"}}, kBadPath},
        {{{"method", "GET"}, {"path", "/collect"}}, kBadPath},
        {{{"method", "GET"}, {"path", "/stat/v1/../v2/data"}}, kBadPath},
        {{{"method", "GET"}, {"path", "stat/v1/data"}}, kBadPath},
        {{{"target", "measurement"},
          {"confirm_mutation", true},
          {"method", "POST"},
          {"path", "/collect/"}},
         kBadPath},
        {{{"target", "measurement"},
          {"confirm_mutation", true},
          {"method", "POST"},
          {"path", "/management/v1/counters"}},
         kBadPath},
        {{{"target", "measurement"},
          {"confirm_mutation", true},
          {"method", "POST"},
          {"path", "/collect?tid=1"}},
         kBadPath},
    };
    for (const Case& c : cases) {
        expect_refused("metrica_api_request", c.arguments, c.message);
    }
}

TEST_F(MetricaToolsTest, ApiRequestAnswers) {
    // The answers cover an HTML body, malformed JSON labelled application/json, an empty 204, an
    // error status and a body larger than the requested cap.
    api_.on("GET", "/stat/v1/html", reply(200, "<html>not json</html>", "text/html"));
    api_.on("GET", "/stat/v1/bad", reply(200, "{\"a\":", "application/json"));
    api_.on("GET", "/stat/v1/empty", reply(204, "", ""));
    api_.on("GET", "/stat/v1/denied", reply(403, R"({"message":"no"})"));
    api_.on("GET", "/stat/v1/big", reply(200, std::string(2500, 'x'), "text/plain"));

    // The text/html body is returned as a string and not parsed.
    expect_value(run("metrica_api_request", {{"method", "GET"}, {"path", "/stat/v1/html"}}),
                 {{"content_type", "text/html"},
                  {"data", "<html>not json</html>"},
                  {"status", 200},
                  {"truncated", false}});
    // An empty body with an empty content type gives null data.
    expect_value(run("metrica_api_request", {{"method", "GET"}, {"path", "/stat/v1/empty"}}),
                 {{"content_type", ""}, {"data", nullptr}, {"status", 204}, {"truncated", false}});
    // 1000 of the 2500 bytes are kept, and the flag records the cut.
    expect_value(run("metrica_api_request",
                     {{"method", "GET"}, {"path", "/stat/v1/big"}, {"max_response_bytes", 1000}}),
                 {{"content_type", "text/plain"},
                  {"data", std::string(1000, 'x')},
                  {"status", 200},
                  {"truncated", true}});
    // An error status becomes a failure whose text begins with the binding's label.
    expect_failure(run("metrica_api_request", {{"method", "GET"}, {"path", "/stat/v1/denied"}}),
                   R"(Метрики вернул HTTP 403 Forbidden: {"message":"no"})");
    const std::string bad =
        failure_text(run("metrica_api_request", {{"method", "GET"}, {"path", "/stat/v1/bad"}}));
    // The malformed body labelled application/json is refused, and the text starts with the API's
    // JSON error prefix.
    EXPECT_EQ(bad.rfind("API вернул некорректный JSON: ", 0), 0u) << bad;
}

// ---- Answers of the fixed requests ----

TEST_F(MetricaToolsTest, BadAnswersBecomeFailuresWithTheirHints) {
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        std::string message; // the whole chain, or its beginning when `prefix_only`
        bool prefix_only;
    };
    // For the three fixed tools, any error status gets the same hints as in the client tests, and
    // 599 has no reason phrase. A 200 body that is not JSON is refused whatever its content type,
    // even text/html, unlike metrica_api_request. Only the prefix is compared there, because the
    // parser's message follows it.
    const std::vector<Case> cases = {
        {401, "bad token", "text/plain",
         "Метрика вернула HTTP 401 Unauthorized: bad token (проверьте OAuth-токен)", false},
        {403, R"({"errors":[]})", "application/json",
         R"(Метрика вернула HTTP 403 Forbidden: {"errors":[]} (проверьте scope metrika:read и )"
         "доступ к счётчику)",
         false},
        {404, "", "", "Метрика вернула HTTP 404 Not Found:  (проверьте параметры запроса)", false},
        {500, "<html>oops</html>", "text/html",
         "Метрика вернула HTTP 500 Internal Server Error: <html>oops</html> (проверьте "
         "параметры запроса)",
         false},
        {599, "x", "text/plain",
         "Метрика вернула HTTP 599 <unknown status code>: x (проверьте параметры запроса)", false},
        {200, "", "application/json", "Метрика вернула некорректный JSON: ", true},
        {200, "{\"counters\":", "application/json", "Метрика вернула некорректный JSON: ", true},
        {200, "<html>ok</html>", "text/html", "Метрика вернула некорректный JSON: ", true},
    };
    for (const Case& c : cases) {
        // All three tools' routes get the same answer, so each case checks every fixed tool at
        // once.
        api_.on("GET", "/management/v1/counter/5", reply(c.status, c.body, c.content_type));
        api_.on("GET", "/management/v1/counters", reply(c.status, c.body, c.content_type));
        api_.on("GET", "/stat/v1/data", reply(c.status, c.body, c.content_type));
        const std::string context = std::to_string(c.status) + " " + c.body;
        for (const Json& result :
             {run("metrica_get_counter", {{"counter_id", 5}}),
              run("metrica_list_counters", Json::object()),
              run("metrica_report", {{"counter_id", 5}, {"metrics", "ym:s:visits"}})}) {
            if (c.prefix_only) {
                const std::string text = failure_text(result);
                EXPECT_EQ(text.rfind(c.message, 0), 0u) << context << ": " << text;
                // Something must follow the prefix: the parser's cause is appended.
                EXPECT_GT(text.size(), c.message.size()) << context;
            } else {
                expect_failure(result, c.message, context);
            }
        }
    }
}

TEST_F(MetricaToolsTest, AnyJsonAnswerIsTheResultUnchanged) {
    // A top-level array is returned as it is.
    api_.on("GET", "/management/v1/counters", reply(200, R"([{"id":1},{"id":2}])"));
    expect_value(run("metrica_list_counters", Json::object()),
                 Json::array({{{"id", 1}}, {{"id", 2}}}));
    api_.on("GET", "/management/v1/counter/7", reply(200, "null"));
    // A literal null answer is also a valid result and is not treated as a failure.
    expect_value(run("metrica_get_counter", {{"counter_id", 7}}), Json(nullptr));
}

TEST(MetricaToolsTransportTest, UnreachableMetricaFailsWithTheChain) {
    std::string closed;
    {
        // The closed URL serves both endpoints, so the hit fails as well.
        FakeServer gone;
        closed = gone.url();
    }
    ScopedEnv api("TARVONEL_MCP_METRICA_URL", closed);
    ScopedEnv collect("TARVONEL_MCP_METRICA_COLLECT_URL", closed);
    ServerState state;
    state.metrica = metrica_clients("t");
    for (const Json& result :
         {call("metrica_list_counters", Json::object(), state),
          call("metrica_get_counter", {{"counter_id", 1}}, state),
          call("metrica_report", {{"counter_id", 1}, {"metrics", "ym:s:visits"}}, state)}) {
        const std::string text = failure_text(result);
        // Each fixed tool's transport failure starts with the API label and carries its cause
        // after the colon.
        EXPECT_EQ(text.rfind("запрос к API Метрики не выполнен: ", 0), 0u) << text;
    }
    const std::string text = failure_text(call("metrica_api_request",
                                               {{"target", "measurement"},
                                                {"method", "POST"},
                                                {"path", "/collect"},
                                                {"confirm_mutation", true}},
                                               state));
    // The hit's failure uses the Measurement Protocol label instead.
    EXPECT_EQ(text.rfind("запрос к API Measurement Protocol Метрики не выполнен: ", 0), 0u) << text;
}

// ---- A profile without Metrica ----

TEST(MetricaToolsWithoutMetricaTest, ListingFailsTheCallItself) {
    // The default ServerState has no Metrica clients.
    const ServerState state;
    for (const Json& params : {Json{{"name", "metrica_list_counters"}},
                               Json{{"name", "metrica_list_counters"}, {"arguments", nullptr}}}) {
        // For the listing, the guard makes call_tool itself throw, instead of returning a failure
        // result; this holds whether arguments are absent or null.
        const Error error = error_of([&] { call_tool(params, state); });
        // The chain is the guard text alone.
        EXPECT_EQ(error.chain(), std::vector<std::string>{kGuard});
    }
}

TEST(MetricaToolsWithoutMetricaTest, EachToolMeetsTheGuardAtItsOwnStep) {
    // Endpoints that nothing may reach: every case must stop before a request.
    FakeServer api;
    FakeServer collect;
    ScopedEnv api_endpoint("TARVONEL_MCP_METRICA_URL", api.url());
    ScopedEnv collect_endpoint("TARVONEL_MCP_METRICA_COLLECT_URL", collect.url());
    const ServerState state;
    struct Case {
        const char* tool;
        Json arguments;
        std::string message;
    };
    // metrica_get_counter checks the guard before its counter id. metrica_report validates every
    // argument first and meets the guard only when all are valid. metrica_api_request checks the
    // target and its confirmation, then the guard, and only after it the method and path, so even
    // empty arguments reach the guard.
    const std::vector<Case> cases = {
        // The guard before the counter.
        {"metrica_get_counter", Json::object(), kGuard},
        {"metrica_get_counter", {{"counter_id", 0}}, kGuard},
        {"metrica_get_counter", {{"counter_id", 1}}, kGuard},
        // Every argument of the report before the guard.
        {"metrica_report", Json::object(), kCounterId},
        {"metrica_report", {{"counter_id", 1}}, "metrics is required"},
        {"metrica_report", {{"counter_id", 1}, {"metrics", "visits"}}, kMetricsPrefix},
        {"metrica_report",
         {{"counter_id", 1}, {"metrics", "ym:s:visits"}, {"dimensions", 5}},
         "dimensions должен быть строкой"},
        {"metrica_report", {{"counter_id", 1}, {"metrics", "ym:s:visits"}, {"limit", 0}}, kLimit},
        {"metrica_report", {{"counter_id", 1}, {"metrics", "ym:s:visits"}}, kGuard},
        // The target and its confirmation before the guard, the request after it.
        {"metrica_api_request", {{"target", "API"}}, kTarget},
        {"metrica_api_request", {{"target", "measurement"}}, kHitConfirmation},
        {"metrica_api_request",
         {{"target", "measurement"}, {"confirm_mutation", "true"}},
         kHitConfirmation},
        {"metrica_api_request", {{"target", "measurement"}, {"confirm_mutation", true}}, kGuard},
        {"metrica_api_request", Json::object(), kGuard},
        {"metrica_api_request", {{"method", "POST"}, {"path", "/x"}}, kGuard},
    };
    for (const Case& c : cases) {
        expect_failure(call(c.tool, c.arguments, state), c.message,
                       std::string(c.tool) + " " + c.arguments.dump());
    }
    // No case reached either server, so every refusal came before any request.
    EXPECT_EQ(api.request_count() + collect.request_count(), 0u);
}

} // namespace
} // namespace tarvonel
