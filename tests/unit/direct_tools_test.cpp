// The Direct tools as an MCP client meets them: `call_tool` in-process, against fake
// production and sandbox endpoints that record what each tool sends. Every case checks the
// whole result envelope and, for refused calls, that nothing reached Direct.
#include "core/json.hpp"
#include "direct.hpp"
#include "fake_server.hpp"
#include "mcp/dispatcher.hpp"
#include "mcp/server_state.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"
#include "tool_results.hpp"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tarvonel {
namespace {

using testing::call;
using testing::expect_failure;
using testing::expect_value;
using testing::failure_text;

using testing::error_of;
using testing::FakeResponse;
using testing::FakeServer;
using testing::HeaderMap;
using testing::RawHttpServer;
using testing::RecordedRequest;
using testing::reply;
using testing::ScopedEnv;
using testing::sent_headers;

// Exact text of the failure every Direct tool gives when the ServerState holds no Direct client.
// It is compared whole, both against a thrown error's chain and against a failure envelope's text.
const char kGuard[] = "Директ не настроен; подключите профиль в Тарвонел MCP";
// Fixed message carried in every not-ready report envelope. The cases compare it exactly, whatever
// status and headers the queued answer had.
const char kQueued[] = "Отчёт поставлен в очередь. Повторите тот же вызов после retry_in_seconds.";
// Route the report tool posts to. The fakes answer only on routes set with `on`, so every report
// case registers this path.
const char kReportsPath[] = "/json/v5/reports";
// Content type the fakes attach to ready report bodies. The queued and error cases use text/plain
// or text/html instead.
const char kTsv[] = "text/tab-separated-values";

// Concatenates `count` copies of `piece`; a count of zero gives an empty string. The cases use it
// to sit on length bounds. For example, repeated("ж", 255) is 255 characters but 510 bytes, since
// each of these letters takes two bytes in UTF-8.
std::string repeated(const std::string& piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// `rfind` starting at position 0 can only match at the very start, so this is a prefix test; an
// empty prefix always passes. It serves failure texts whose tail is a cause from the transport or
// parser that the tests cannot pin down.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Token and login are passed with surrounding blanks. The header expectations ("Bearer
// direct-token", client-login "agency-client") show they reach the wire trimmed. A login made only
// of blanks sends no client-login header at all. `sandbox` picks the sandbox endpoint over the
// production one.
ServerState state_with_direct(const std::string& client_login, bool sandbox = false) {
    ServerState state;
    state.direct = direct_client(" direct-token ", client_login, sandbox);
    return state;
}

// Each test gets two recording fakes, environment variables that aim the client at them, and a
// state holding a client login. Members are initialised in declaration order, so both servers
// exist before the ScopedEnv initialisers read their url().
class DirectToolsTest : public ::testing::Test {
  protected:
    // Goes through the same dispatcher path an MCP client uses and returns the whole result
    // envelope, not just the value.
    Json run(const std::string& tool, const Json& arguments) {
        return call(tool, arguments, state_);
    }

    // A refusal counts only if the failure text matches and neither fake recorded a request. This
    // proves that argument checks run before anything is sent.
    void expect_refused(const std::string& tool, const Json& arguments,
                        const std::string& message) {
        SCOPED_TRACE(tool + " " + arguments.dump());
        expect_failure(run(tool, arguments), message);
        EXPECT_EQ(production_.request_count(), 0u);
        EXPECT_EQ(sandbox_.request_count(), 0u);
    }

    // Every header of a call, names in lower case; the client login only when given.
    HeaderMap expected_headers(const RecordedRequest& request,
                               const std::optional<std::string>& client_login,
                               const HeaderMap& extra = {}) const {
        // The base set every Direct call sends. content-length is derived from the recorded body,
        // so it holds for any body. host always names the production port, so this helper only
        // fits requests that went to the production fake.
        HeaderMap headers = {{"accept", "*/*"},
                             {"accept-language", "ru"},
                             {"authorization", "Bearer direct-token"},
                             {"content-length", std::to_string(request.body.size())},
                             {"content-type", "application/json"},
                             {"host", "127.0.0.1:" + std::to_string(production_.port())}};
        // The login is trimmed before this check, so a caller passes it without the blanks given
        // to state_with_direct.
        if (client_login) {
            headers["client-login"] = *client_login;
        }
        // Report calls add their own headers here; list and client calls pass none.
        headers.insert(extra.begin(), extra.end());
        return headers;
    }

    FakeServer production_;
    FakeServer sandbox_;
    // Tests that need a different endpoint open a nested ScopedEnv on the same variable, as the
    // unreachable and raw-server cases do.
    ScopedEnv production_endpoint_{"TARVONEL_MCP_DIRECT_URL", production_.url()};
    ScopedEnv sandbox_endpoint_{"TARVONEL_MCP_DIRECT_SANDBOX_URL", sandbox_.url()};
    // Login padded with blanks; every expected client-login header is "agency-client".
    ServerState state_ = state_with_direct(" agency-client ");
};

// ---- Registration ----

TEST(DirectToolsTableTest, DirectThenWikiToolsFollowTheWebmasterOnesInCatalogueOrder) {
    // Collects the names in table order, which is the order the catalogue lists them.
    std::vector<std::string> names;
    for (const ToolEntry& entry : tool_table()) {
        names.emplace_back(entry.name);
    }
    // The block must not be first, and must directly follow the webmaster tool.
    const auto first = std::find(names.begin(), names.end(), "direct_get_client");
    ASSERT_NE(first, names.end());
    ASSERT_NE(first, names.begin());
    EXPECT_EQ(*(first - 1), "webmaster_api_request");
    // Ensures seven entries remain, so `first + 7` below stays inside the vector.
    ASSERT_GE(names.end() - first, 7);
    EXPECT_EQ(std::vector<std::string>(first, first + 7),
              (std::vector<std::string>{
                  "direct_get_client", "direct_list_campaigns", "direct_list_agency_clients",
                  "direct_report", "wiki_get_page", "wiki_list_descendants", "wiki_api_request"}));
}

// ---- A profile without Direct ----

TEST(DirectToolsWithoutDirectTest, GetClientFailsTheCallTheOthersFailTheTool) {
    // A default ServerState has no Direct client.
    const ServerState state; // no clients at all
    // For direct_get_client the guard is thrown as an Error rather than returned as a failure
    // envelope. The chain holding only kGuard shows that no outer context wraps it.
    const Error error = error_of([&] { call("direct_get_client", Json::object(), state); });
    EXPECT_EQ(error.chain(), std::vector<std::string>{kGuard});
    // Whatever the arguments: the guard runs before the body.
    EXPECT_EQ(error_of([&] { call("direct_get_client", "junk", state); }).message(), kGuard);

    // Valid enough to pass every report argument check, so the report reaches its client lookup
    // and meets the guard there.
    const Json valid_report = {{"report_type", "CAMPAIGN_PERFORMANCE_REPORT"},
                               {"field_names", {"Date", "Clicks"}}};
    const std::pair<const char*, Json> cases[] = {
        {"direct_list_campaigns", Json::object()},
        // The guard comes before the limit's bound.
        {"direct_list_campaigns", {{"limit", 0}}},
        {"direct_list_agency_clients", {{"limit", 10001}}},
        {"direct_list_agency_clients", nullptr},
        // The report checks its arguments first and asks for the client last.
        {"direct_report", valid_report},
    };
    // These tools turn the guard into a failure envelope instead of throwing. This holds even for
    // a limit of 0 or 10001, which would be refused with a Direct client present.
    for (const auto& [tool, arguments] : cases) {
        SCOPED_TRACE(std::string(tool) + " " + arguments.dump());
        expect_failure(call(tool, arguments, state), kGuard);
    }
    // Reversed order for the report: its own argument errors win over the guard. A max_rows of 0
    // and a missing report_type each give their own message, not kGuard.
    Json bad_rows = valid_report;
    bad_rows["max_rows"] = 0;
    expect_failure(call("direct_report", bad_rows, state), "max_rows должен быть от 1 до 10000");
    expect_failure(call("direct_report", Json::object(), state), "report_type is required");
}

// ---- direct_get_client ----

TEST_F(DirectToolsTest, GetClientReturnsTheAnswerUnchanged) {
    // Returned to the caller as parsed JSON, with no reshaping of the result member.
    const std::string answer =
        R"({"result":{"Clients":[{"ClientId":7,"Login":"agency-client","Type":"AGENCY"}]}})";
    production_.on("POST", "/json/v5/clients", reply(200, answer));
    // Arguments are not read at all.
    expect_value(run("direct_get_client", {{"limit", "x"}}), parse_json(answer));
    // Exactly one call: no retry and no paging for this tool.
    ASSERT_EQ(production_.request_count(), 1u);
    const RecordedRequest request = production_.last_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/json/v5/clients");
    EXPECT_TRUE(request.query.empty());
    // The field list is fixed and does not depend on the arguments, which are ignored here.
    EXPECT_EQ(request.body,
              R"({"method":"get","params":{"FieldNames":["ClientId","ClientInfo","Login","Type",)"
              R"("Currency","Archived","AvailableCampaignTypes"]}})");
    EXPECT_EQ(sent_headers(request), expected_headers(request, "agency-client"));
}

TEST_F(DirectToolsTest, SandboxProfileAsksTheSandbox) {
    // Empty login plus the sandbox flag. Only the sandbox fake has a route, and the counts below
    // prove production was not touched.
    state_ = state_with_direct("", true);
    sandbox_.on("POST", "/json/v5/campaigns", reply(200, R"({"result":{"Campaigns":[]}})"));
    expect_value(run("direct_list_campaigns", Json::object()),
                 Json{{"result", {{"Campaigns", Json::array()}}}});
    EXPECT_EQ(sandbox_.request_count(), 1u);
    EXPECT_EQ(production_.request_count(), 0u);
}

// ---- The list tools ----

TEST_F(DirectToolsTest, ListToolsSendTheirBodiesAndPage) {
    // Both routes are set once. production_.clear() below drops the recorded requests while these
    // routes stay in force, since each later run still gets its answer.
    production_.on("POST", "/json/v5/campaigns", reply(200, R"({"result":{"Campaigns":[]}})"));
    production_.on("POST", "/json/v5/agencyclients", reply(200, R"({"result":{"Clients":[]}})"));
    struct Case {
        Json arguments;
        std::uint64_t limit;
        std::uint64_t offset;
    };
    // Lenient reading: anything but a non-negative integer counts as missing.
    const Case cases[] = {
        {Json::object(), 100, 0},
        {nullptr, 100, 0},
        {Json::array({1, 2}), 100, 0},
        {"limit=5", 100, 0},
        {{{"limit", 1}, {"offset", 7}}, 1, 7},
        {{{"limit", 10000}, {"offset", 18446744073709551615ULL}}, 10000, 18446744073709551615ULL},
        {{{"limit", "50"}, {"offset", "3"}}, 100, 0},
        {{{"limit", -5}, {"offset", -1}}, 100, 0},
        {{{"limit", 2.5}, {"offset", 1.5}}, 100, 0},
        {{{"limit", 50.0}, {"offset", 3.0}}, 100, 0},
        {{{"limit", true}, {"offset", false}}, 100, 0},
        {{{"limit", nullptr}, {"offset", nullptr}}, 100, 0},
        {{{"limit", Json::array({5})}, {"offset", Json::object()}}, 100, 0},
    };
    // Fixed field lists in the order they must appear in each body.
    const std::vector<std::string> campaign_fields = {
        "Id",        "Name",   "Type", "State", "Status", "StatusPayment", "StatusClarification",
        "StartDate", "EndDate"};
    const std::vector<std::string> client_fields = {"ClientId", "ClientInfo", "Login",
                                                    "Currency", "Archived",   "Type"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        // The Page both tools must send. The cases show 0 is refused below (ListLimitBounds) while
        // -5, "50" or 50.0 fall back to 100. Only a non-negative JSON integer is read and then
        // bound-checked; every other form takes the defaults 100 and 0.
        const Json page = {{"Limit", c.limit}, {"Offset", c.offset}};

        // Resets the recorded requests so last_request() and the path checks see only this run.
        production_.clear();
        expect_value(run("direct_list_campaigns", c.arguments),
                     Json{{"result", {{"Campaigns", Json::array()}}}});
        RecordedRequest request = production_.last_request();
        EXPECT_EQ(request.path, "/json/v5/campaigns");
        EXPECT_EQ(request.body, to_compact_json({{"method", "get"},
                                                 {"params",
                                                  {{"SelectionCriteria", Json::object()},
                                                   {"FieldNames", campaign_fields},
                                                   {"Page", page}}}}));
        EXPECT_EQ(sent_headers(request), expected_headers(request, "agency-client"));

        // The agency's own listing never carries the client login.
        production_.clear();
        expect_value(run("direct_list_agency_clients", c.arguments),
                     Json{{"result", {{"Clients", Json::array()}}}});
        request = production_.last_request();
        EXPECT_EQ(request.path, "/json/v5/agencyclients");
        EXPECT_EQ(request.body, to_compact_json({{"method", "get"},
                                                 {"params",
                                                  {{"SelectionCriteria", Json::object()},
                                                   {"FieldNames", client_fields},
                                                   {"Page", page}}}}));
        // Even with a client login in the state, the agency listing's headers carry none.
        EXPECT_EQ(sent_headers(request), expected_headers(request, std::nullopt));
    }
}

// Bounds apply only to a limit read as a non-negative integer. 0, 10001 and the largest 64-bit
// value are refused, and a valid offset beside a bad limit does not help. The offset has no upper
// bound: the largest 64-bit offset passes in the test above.
TEST_F(DirectToolsTest, ListLimitBounds) {
    for (const char* tool : {"direct_list_campaigns", "direct_list_agency_clients"}) {
        for (const Json& arguments :
             {Json{{"limit", 0}}, Json{{"limit", 10001}}, Json{{"limit", 0}, {"offset", 5}},
              Json{{"limit", 18446744073709551615ULL}}}) {
            expect_refused(tool, arguments, "limit должен быть от 1 до 10000");
        }
    }
}

// Covers how the shared JSON transport turns an answer into a failure: an `error` member, a body
// that does not parse, or a status outside 2xx.
TEST_F(DirectToolsTest, ServiceAnswersOfTheJsonCalls) {
    struct Case {
        const char* name;
        FakeResponse response;
        std::string message; // exact, or the start of the chain when `prefix`
        bool prefix = false;
    };
    // Traced rules: an `error` member in an object fails the call whatever its value, even null
    // beside a result. Its value is written compact with sorted keys. A non-2xx answer gives "HTTP
    // <code> <reason>: <body>" with the body verbatim, except that invalid UTF-8 becomes the
    // U+FFFD replacement character.
    const Case cases[] = {
        {"an error member in a 200 answer, written compact with sorted keys",
         reply(200, R"({"error": {"request_id": "r1", "error_code": 53, "error_string": "Auth"}})"),
         R"(Direct API error: {"error_code":53,"error_string":"Auth","request_id":"r1"})"},
        {"an error member of any value", reply(200, R"({"error": null, "result": {}})"),
         "Direct API error: null"},
        {"not JSON", reply(200, "not json"), "Директ вернул некорректный JSON: ", true},
        {"an empty body", reply(200, ""), "Директ вернул некорректный JSON: ", true},
        {"an HTML page", reply(200, "<html><body>Service</body></html>", "text/html"),
         "Директ вернул некорректный JSON: ", true},
        {"a status outside 2xx", reply(500, "oops", "text/plain"),
         "Директ вернул HTTP 500 Internal Server Error: oops"},
        {"a refusal with a JSON body", reply(400, R"({"error":{"error_code":8000}})"),
         R"(Директ вернул HTTP 400 Bad Request: {"error":{"error_code":8000}})"},
        {"an HTML error page", reply(502, "<h1>Bad Gateway</h1>", "text/html"),
         "Директ вернул HTTP 502 Bad Gateway: <h1>Bad Gateway</h1>"},
        {"bytes that are not UTF-8", reply(503, "a\xFFz", "text/plain"),
         "Директ вернул HTTP 503 Service Unavailable: a\xEF\xBF\xBDz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same answer on both routes shows the two tools share one handling path.
        production_.on("POST", "/json/v5/clients", c.response);
        production_.on("POST", "/json/v5/campaigns", c.response);
        for (const char* tool : {"direct_get_client", "direct_list_campaigns"}) {
            const Json result = run(tool, Json::object());
            // The parser's message follows the fixed prefix and is not fixed, so only the prefix
            // and a non-empty remainder are checked.
            if (c.prefix) {
                const std::string text = failure_text(result);
                EXPECT_TRUE(starts_with(text, c.message)) << text;
                EXPECT_GT(text.size(), c.message.size()) << "the parser's cause is kept";
            } else {
                expect_failure(result, c.message);
            }
        }
    }
}

TEST_F(DirectToolsTest, AnswerOtherThanAnObjectIsReturnedAsItIs) {
    // The error check only looks at a top-level object's own member. An array whose element holds
    // "error" passes through untouched.
    production_.on("POST", "/json/v5/campaigns", reply(200, R"([{"error": 1}, 2])"));
    expect_value(run("direct_list_campaigns", Json::object()), parse_json(R"([{"error": 1}, 2])"));
}

TEST_F(DirectToolsTest, UnreachableDirectNamesTheUrlAndTheFlags) {
    // The server is destroyed when the block ends, so its URL no longer reaches a fake. The
    // expected text below reports connect=true.
    std::string closed;
    {
        FakeServer gone;
        closed = gone.url();
    }
    // Overrides the fixture's production endpoint for this test only. The empty login keeps the
    // header set minimal.
    ScopedEnv endpoint("TARVONEL_MCP_DIRECT_URL", closed);
    state_ = state_with_direct("");
    // Both the JSON transport and the report transport use one failure format: the full URL with
    // /json/v5/<service> appended, four flags, then a non-empty cause.
    for (const auto& [tool, service, arguments] :
         {std::tuple<const char*, const char*, Json>{"direct_list_campaigns", "campaigns",
                                                     Json::object()},
          {"direct_report", "reports",
           Json{{"report_type", "CUSTOM_REPORT"}, {"field_names", {"Date"}}}}}) {
        const std::string text = failure_text(run(tool, arguments));
        const std::string expected = "запрос к API Директа не выполнен: url=" + closed +
                                     "/json/v5/" + service +
                                     "; connect=true; timeout=false; redirect=false; "
                                     "request=false; причина: ";
        EXPECT_TRUE(starts_with(text, expected)) << text;
        EXPECT_GT(text.size(), expected.size()) << text;
    }
}

// ---- direct_report: arguments and the request ----

Json report_arguments(Json extra = Json::object()) {
    // The smallest valid arguments. With no dates and no range type the tool defaults
    // DateRangeType to LAST_30_DAYS, as the expected bodies show.
    Json arguments = {{"report_type", "CUSTOM_REPORT"}, {"field_names", {"Date", "Clicks"}}};
    arguments.update(extra); // nulls too: a member given as null is not a missing one
    return arguments;
}

TEST_F(DirectToolsTest, ReportRequestCarriesTheReportHeadersAndBody) {
    // Fields are status, body, content type and extra headers. A header line with no data lines
    // gives zero rows.
    production_.on("POST", kReportsPath, FakeResponse{200, "Date\tClicks\n", kTsv, {}});
    // request_id is null because the answer carried no RequestId header. With no data lines,
    // truncated is false.
    expect_value(run("direct_report", report_arguments()), Json{{"ready", true},
                                                                {"request_id", nullptr},
                                                                {"columns", {"Date", "Clicks"}},
                                                                {"row_count", 0},
                                                                {"total_rows", 0},
                                                                {"truncated", false},
                                                                {"rows", Json::array()}});
    ASSERT_EQ(production_.request_count(), 1u);
    const RecordedRequest request = production_.last_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kReportsPath);
    EXPECT_TRUE(request.query.empty());
    // Keys sorted on the wire; the generated name ends in a blank without date_to.
    EXPECT_EQ(request.body, R"({"params":{"DateRangeType":"LAST_30_DAYS",)"
                            R"("FieldNames":["Date","Clicks"],"Format":"TSV",)"
                            R"("IncludeDiscount":"NO","IncludeVAT":"YES",)"
                            R"("ReportName":"Тарвонел MCP CUSTOM_REPORT LAST_30_DAYS ",)"
                            R"("ReportType":"CUSTOM_REPORT","SelectionCriteria":{}}})");
    // The four report headers are added to the base set. The client-login rule is the same as for
    // the other calls.
    EXPECT_EQ(sent_headers(request), expected_headers(request, "agency-client",
                                                      {{"processingmode", "auto"},
                                                       {"returnmoneyinmicros", "false"},
                                                       {"skipreportheader", "true"},
                                                       {"skipreportsummary", "true"}}));

    // Without a client login none is sent.
    state_ = state_with_direct("   ");
    // The state was just replaced with a login of blanks. The fake's route survives the clear, and
    // the result is ignored because only the headers matter here.
    production_.clear();
    run("direct_report", report_arguments());
    const RecordedRequest plain = production_.last_request();
    EXPECT_EQ(sent_headers(plain), expected_headers(plain, std::nullopt,
                                                    {{"processingmode", "auto"},
                                                     {"returnmoneyinmicros", "false"},
                                                     {"skipreportheader", "true"},
                                                     {"skipreportsummary", "true"}}));
}

TEST_F(DirectToolsTest, ReportBodyFollowsTheArguments) {
    production_.on("POST", kReportsPath, FakeResponse{200, "Date\n", kTsv, {}});
    // 255 characters spelled in 510 bytes. It is accepted, so the report_name bound counts
    // characters, not bytes.
    const std::string name255 = repeated("ж", 255);
    struct Case {
        const char* name;
        Json extra;  // merged into the minimal arguments
        Json params; // merged into the default params
    };
    // The generated name is the fixed prefix, the report type, then date_from or else the range
    // type, a blank, then date_to or else nothing. For example, only date_to under LAST_7_DAYS
    // gives "... CUSTOM_REPORT LAST_7_DAYS 2024-01-31". Dates are sent as given with no format
    // check ("x" passes). Only JSON booleans change IncludeVAT or IncludeDiscount; "false", 0, 1
    // and null keep the defaults.
    const Case cases[] = {
        {"both dates give CUSTOM_DATE",
         {{"date_from", "2024-01-01"}, {"date_to", "2024-01-31"}},
         {{"DateRangeType", "CUSTOM_DATE"},
          {"SelectionCriteria", {{"DateFrom", "2024-01-01"}, {"DateTo", "2024-01-31"}}},
          {"ReportName", "Тарвонел MCP CUSTOM_REPORT 2024-01-01 2024-01-31"}}},
        {"another range type still sends the dates",
         {{"date_range_type", "LAST_7_DAYS"}, {"date_from", "2024-01-01"}, {"date_to", "x"}},
         {{"DateRangeType", "LAST_7_DAYS"},
          {"SelectionCriteria", {{"DateFrom", "2024-01-01"}, {"DateTo", "x"}}},
          {"ReportName", "Тарвонел MCP CUSTOM_REPORT 2024-01-01 x"}}},
        {"only date_to under a range type of its own",
         {{"date_range_type", "LAST_7_DAYS"}, {"date_to", "2024-01-31"}},
         {{"DateRangeType", "LAST_7_DAYS"},
          {"SelectionCriteria", {{"DateTo", "2024-01-31"}}},
          {"ReportName", "Тарвонел MCP CUSTOM_REPORT LAST_7_DAYS 2024-01-31"}}},
        {"dates that are not texts count as missing",
         {{"date_from", 20240101}, {"date_to", nullptr}},
         {}},
        {"a range type that is not a text is defaulted",
         {{"date_range_type", 7}, {"date_from", "a"}, {"date_to", "b"}},
         {{"DateRangeType", "CUSTOM_DATE"},
          {"SelectionCriteria", {{"DateFrom", "a"}, {"DateTo", "b"}}},
          {"ReportName", "Тарвонел MCP CUSTOM_REPORT a b"}}},
        {"include_vat false", {{"include_vat", false}}, {{"IncludeVAT", "NO"}}},
        {"include_vat as text", {{"include_vat", "false"}}, {}},
        {"include_vat 0", {{"include_vat", 0}}, {}},
        {"include_vat null", {{"include_vat", nullptr}}, {}},
        {"include_discount true", {{"include_discount", true}}, {{"IncludeDiscount", "YES"}}},
        {"include_discount as text", {{"include_discount", "true"}}, {}},
        {"include_discount 1", {{"include_discount", 1}}, {}},
        {"a report name is sent unchanged",
         {{"report_name", "  Weekly  "}},
         {{"ReportName", "  Weekly  "}}},
        {"255 characters in 510 bytes", {{"report_name", name255}}, {{"ReportName", name255}}},
        {"a report name that is not a text is generated", {{"report_name", 5}}, {}},
        {"every member of the wrong type at once",
         {{"date_range_type", Json::array()},
          {"date_from", Json::object()},
          {"report_name", true},
          {"include_vat", "no"},
          {"include_discount", "yes"},
          {"max_rows", "5"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        production_.clear();
        // Default params for report_arguments(); each case patches only what it changes.
        Json params = {{"DateRangeType", "LAST_30_DAYS"},
                       {"FieldNames", {"Date", "Clicks"}},
                       {"Format", "TSV"},
                       {"IncludeDiscount", "NO"},
                       {"IncludeVAT", "YES"},
                       {"ReportName", "Тарвонел MCP CUSTOM_REPORT LAST_30_DAYS "},
                       {"ReportType", "CUSTOM_REPORT"},
                       {"SelectionCriteria", Json::object()}};
        if (!c.params.is_null()) { // `{}` in the table is a null, which would wipe them
            params.merge_patch(c.params);
        }
        const Json result = run("direct_report", report_arguments(c.extra));
        // Checks the envelope is not a failure before looking at the body, so a refusal shows up
        // with the whole result printed.
        EXPECT_EQ(result.at("isError"), false) << result.dump(2);
        ASSERT_EQ(production_.request_count(), 1u);
        // The report body holds only `params`; unlike the JSON calls, it has no `method` member.
        EXPECT_EQ(production_.last_request().body, to_compact_json({{"params", params}}));
    }
}

TEST_F(DirectToolsTest, ReportFieldNamesAreSentInOrderWithDuplicates) {
    production_.on("POST", kReportsPath, FakeResponse{200, "Date\n", kTsv, {}});
    // 50 entries is the upper bound and duplicates are allowed; the order must survive as given.
    std::vector<std::string> fields(50, "Clicks");
    fields.front() = "Date";
    // 100 characters is the longest accepted report_type; the refusals below show 101 is refused.
    const std::string type = repeated("A", 100);
    run("direct_report", {{"report_type", type}, {"field_names", fields}});
    const Json params = parse_json(production_.last_request().body).at("params");
    EXPECT_EQ(params.at("FieldNames"), fields);
    EXPECT_EQ(params.at("ReportType"), type);
}

TEST_F(DirectToolsTest, ReportRefusals) {
    // One past the 50-entry bound.
    std::vector<std::string> too_many(51, "Date");
    const struct {
        Json arguments;
        const char* message;
    } cases[] = {
        {nullptr, "report_type is required"},
        {Json::array(), "report_type is required"},
        {"CUSTOM_REPORT", "report_type is required"},
        {{{"field_names", {"Date"}}}, "report_type is required"},
        {report_arguments({{"report_type", 5}}), "report_type is required"},
        {report_arguments({{"report_type", nullptr}}), "report_type is required"},
        {report_arguments({{"report_type", {"CUSTOM_REPORT"}}}), "report_type is required"},
        {report_arguments({{"report_type", ""}}), "report_type содержит недопустимые символы"},
        {report_arguments({{"report_type", "CUSTOM-REPORT"}}),
         "report_type содержит недопустимые символы"},
        {report_arguments({{"report_type", "CUSTOM REPORT"}}),
         "report_type содержит недопустимые символы"},
        {report_arguments({{"report_type", "ОТЧЁТ"}}), "report_type содержит недопустимые символы"},
        {report_arguments({{"report_type", repeated("A", 101)}}),
         "report_type содержит недопустимые символы"},
        {{{"report_type", "CUSTOM_REPORT"}}, "field_names должен быть массивом строк"},
        {report_arguments({{"field_names", nullptr}}), "field_names должен быть массивом строк"},
        {report_arguments({{"field_names", "Date,Clicks"}}),
         "field_names должен быть массивом строк"},
        {report_arguments({{"field_names", {{"Date", 1}}}}),
         "field_names должен быть массивом строк"},
        {report_arguments({{"field_names", 3}}), "field_names должен быть массивом строк"},
        {report_arguments({{"field_names", Json::array()}}),
         "field_names должен содержать от 1 до 50 элементов"},
        {report_arguments({{"field_names", too_many}}),
         "field_names должен содержать от 1 до 50 элементов"},
        {report_arguments({{"field_names", {"Date", 1}}}),
         "каждый элемент field_names должен быть строкой"},
        {report_arguments({{"field_names", {"Date", nullptr}}}),
         "каждый элемент field_names должен быть строкой"},
        {report_arguments({{"field_names", {"Date", "Cost.Micros"}}}),
         "field_names содержит недопустимые символы"},
        {report_arguments({{"field_names", {"Date", ""}}}),
         "field_names содержит недопустимые символы"},
        {report_arguments({{"date_range_type", "LAST-30"}}),
         "date_range_type содержит недопустимые символы"},
        {report_arguments({{"date_range_type", ""}}),
         "date_range_type содержит недопустимые символы"},
        {report_arguments({{"date_from", "2024-01-01"}}),
         "для CUSTOM_DATE укажите date_from и date_to"},
        {report_arguments({{"date_to", "2024-01-01"}}),
         "для CUSTOM_DATE укажите date_from и date_to"},
        {report_arguments({{"date_range_type", "CUSTOM_DATE"}}),
         "для CUSTOM_DATE укажите date_from и date_to"},
        {report_arguments({{"date_range_type", "CUSTOM_DATE"}, {"date_from", 5}, {"date_to", "b"}}),
         "для CUSTOM_DATE укажите date_from и date_to"},
        {report_arguments({{"report_name", ""}}),
         "report_name должен содержать от 1 до 255 символов"},
        {report_arguments({{"report_name", repeated("ж", 256)}}),
         "report_name должен содержать от 1 до 255 символов"},
        // A generated name is held to the same bound.
        {report_arguments({{"date_from", repeated("1", 240)}, {"date_to", "2"}}),
         "report_name должен содержать от 1 до 255 символов"},
        {report_arguments({{"max_rows", 0}}), "max_rows должен быть от 1 до 10000"},
        {report_arguments({{"max_rows", 10001}}), "max_rows должен быть от 1 до 10000"},
        // The first failing check in order wins.
        {report_arguments({{"report_type", "A-B"}, {"field_names", Json::array()}}),
         "report_type содержит недопустимые символы"},
        {report_arguments({{"field_names", {"A-B"}}, {"date_range_type", "A-B"}}),
         "field_names содержит недопустимые символы"},
        {report_arguments({{"date_range_type", "A-B"}, {"date_from", "x"}}),
         "date_range_type содержит недопустимые символы"},
        {report_arguments({{"date_from", "x"}, {"report_name", ""}}),
         "для CUSTOM_DATE укажите date_from и date_to"},
        {report_arguments({{"report_name", ""}, {"max_rows", 0}}),
         "report_name должен содержать от 1 до 255 символов"},
    };
    for (const auto& c : cases) {
        // expect_refused also proves no report request left the tool for any of these cases.
        expect_refused("direct_report", c.arguments, c.message);
    }
}

// ---- direct_report: the offline answer ----

TEST_F(DirectToolsTest, ReportInPreparation) {
    struct Case {
        const char* name;
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        Json retry_in;
        Json in_queue;
        Json request_id;
    };
    // Status 201 or 202 means queued. Header names match in any case. retryIn and reportsInQueue
    // become numbers only when they are all decimal digits whose value fits 64 bits, with any
    // number of leading zeros; otherwise they become null. An empty RequestId is kept as "", while
    // an absent one is null.
    const Case cases[] = {
        {"retryIn without reportsInQueue", 202, {{"retryIn", "60"}}, 60, nullptr, nullptr},
        {"all three",
         201,
         {{"retryIn", "5"}, {"reportsInQueue", "3"}, {"RequestId", "8411342093"}},
         5,
         3,
         "8411342093"},
        {"names in another case",
         202,
         {{"RETRYIN", "7"}, {"reportsinqueue", "0"}, {"requestid", "r-2"}},
         7,
         0,
         "r-2"},
        {"numbers that are not unsigned decimal integers",
         202,
         {{"retryIn", "soon"}, {"reportsInQueue", "-1"}, {"RequestId", ""}},
         nullptr,
         nullptr,
         ""},
        {"a fraction and a number past 64 bits",
         202,
         {{"retryIn", "1.5"}, {"reportsInQueue", "18446744073709551616"}},
         nullptr,
         nullptr,
         nullptr},
        {"the largest count",
         202,
         {{"retryIn", "18446744073709551615"}},
         18446744073709551615ULL,
         nullptr,
         nullptr},
        {"leading zeros of any length",
         202,
         {{"retryIn", "000000000000000000060"},
          {"reportsInQueue", "00000000000000000000000000000000000000000000000003"}},
         60,
         3,
         nullptr},
        {"zeros only, and the largest count after zeros",
         201,
         {{"retryIn", "000000000000000000000"}, {"reportsInQueue", "0018446744073709551615"}},
         0,
         18446744073709551615ULL,
         nullptr},
        {"past 64 bits after zeros, and a long number past 64 bits",
         202,
         {{"retryIn", "000000000000000000000018446744073709551616"},
          {"reportsInQueue", "100000000000000000000000000000000000000000"}},
         nullptr,
         nullptr,
         nullptr},
        {"none of them", 201, {}, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The body of the queued answer is not read as a table, whatever it holds.
        production_.on("POST", kReportsPath,
                       FakeResponse{c.status, "not\ta\ttable", "text/plain", c.headers});
        expect_value(run("direct_report", report_arguments()),
                     Json{{"ready", false},
                          {"http_status", c.status},
                          {"retry_in_seconds", c.retry_in},
                          {"reports_in_queue", c.in_queue},
                          {"request_id", c.request_id},
                          {"message", kQueued}});
    }
}

TEST_F(DirectToolsTest, RequestIdThatIsNotUtf8IsNull) {
    // The raw server sends these bytes verbatim, which lets a RequestId carry a byte that is not
    // UTF-8. That value becomes null while retryIn is still read as 9.
    RawHttpServer raw("HTTP/1.1 202 Accepted\r\nRequestId: r\xFF\r\nretryIn: 9\r\n"
                      "Content-Length: 0\r\nConnection: close\r\n\r\n");
    ScopedEnv endpoint("TARVONEL_MCP_DIRECT_URL", raw.url());
    state_ = state_with_direct("");
    expect_value(run("direct_report", report_arguments()), Json{{"ready", false},
                                                                {"http_status", 202},
                                                                {"retry_in_seconds", 9},
                                                                {"reports_in_queue", nullptr},
                                                                {"request_id", nullptr},
                                                                {"message", kQueued}});
}

TEST_F(DirectToolsTest, ReportErrorStatuses) {
    // Report failures reuse the JSON calls' status format. An empty body leaves the message ending
    // in ": ", and a lone UTF-8 lead byte becomes one replacement character.
    const struct {
        FakeResponse response;
        std::string message;
    } cases[] = {
        {reply(400, R"({"error":{"error_code":4000,"error_detail":"bad field"}})"),
         R"(Директ вернул HTTP 400 Bad Request: {"error":{"error_code":4000,"error_detail":"bad field"}})"},
        {reply(500, "<html>down</html>", "text/html"),
         "Директ вернул HTTP 500 Internal Server Error: <html>down</html>"},
        {reply(404, "", "text/plain"), "Директ вернул HTTP 404 Not Found: "},
        {reply(503, "\xC3", "text/plain"),
         "Директ вернул HTTP 503 Service Unavailable: \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        production_.on("POST", kReportsPath, c.response);
        expect_failure(run("direct_report", report_arguments()), c.message);
    }
}

TEST_F(DirectToolsTest, ReportBodyThatCannotBeReadFails) {
    // Content-Length promises 100 bytes but only 12 follow before the connection closes. Reading
    // the body then fails, and the fixed prefix is followed by a non-empty cause.
    RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n"
                      "Date\tClicks\n");
    ScopedEnv endpoint("TARVONEL_MCP_DIRECT_URL", raw.url());
    state_ = state_with_direct("");
    const std::string text = failure_text(run("direct_report", report_arguments()));
    const std::string expected = "не удалось прочитать ответ отчёта Директа: ";
    EXPECT_TRUE(starts_with(text, expected)) << text;
    EXPECT_GT(text.size(), expected.size()) << text;
}

// ---- direct_report: the ready table ----

Json ready(Json columns, Json rows, std::uint64_t total_rows, Json request_id = nullptr) {
    // row_count is the number of rows given and truncated is derived, so a case only states
    // total_rows. For example, 5 data lines with 2 rows kept gives truncated true.
    const std::uint64_t row_count = rows.size();
    return Json{{"ready", true},
                {"request_id", std::move(request_id)},
                {"columns", std::move(columns)},
                {"row_count", row_count},
                {"total_rows", total_rows},
                {"truncated", total_rows > row_count},
                {"rows", std::move(rows)}};
}

TEST_F(DirectToolsTest, ReadyReportTable) {
    struct Case {
        const char* name;
        std::string body;
        Json expected;
        // Null means max_rows is left out of the arguments.
        Json max_rows = nullptr;
    };
    // Parsing rules traced below: the first line names the columns, split on every tab. One final
    // line break ends the last line without adding a row, so "A\n\n2\n\n" holds the data lines "",
    // "2", "" and gives 3 rows. Only a CR right before LF is stripped. Short lines leave cells out
    // and long lines drop the extra cells. With repeated names, columns keeps both while the row
    // object keeps the later cell.
    const Case cases[] = {
        {"an empty body: one empty column, no rows", "", ready({""}, Json::array(), 0)},
        {"a lone line break", "\n", ready({""}, Json::array(), 0)},
        {"header only", "Date\tClicks", ready({"Date", "Clicks"}, Json::array(), 0)},
        {"header only, with a final line break", "Date\tClicks\n",
         ready({"Date", "Clicks"}, Json::array(), 0)},
        {"cells stay text", "Date\tClicks\tCost\n2024-01-01\t12\t3.50\n",
         ready({"Date", "Clicks", "Cost"},
               {{{"Date", "2024-01-01"}, {"Clicks", "12"}, {"Cost", "3.50"}}}, 1)},
        {"CR LF line ends", "Date\tClicks\r\n2024-01-01\t12\r\n2024-01-02\t0\r\n",
         ready({"Date", "Clicks"},
               {{{"Date", "2024-01-01"}, {"Clicks", "12"}},
                {{"Date", "2024-01-02"}, {"Clicks", "0"}}},
               2)},
        {"three columns, five lines, two kept",
         "A\tB\tC\n1\t2\t3\n4\t5\t6\n7\t8\t9\n10\t11\t12\n13\t14\t15",
         ready({"A", "B", "C"},
               {{{"A", "1"}, {"B", "2"}, {"C", "3"}}, {{"A", "4"}, {"B", "5"}, {"C", "6"}}}, 5),
         2},
        {"exactly max_rows lines are not truncated", "A\n1\n2\n",
         ready({"A"}, {{{"A", "1"}}, {{"A", "2"}}}, 2), 2},
        {"missing cells are absent, extra cells dropped", "A\tB\tC\n1\n1\t2\t3\t4\n",
         ready({"A", "B", "C"}, {{{"A", "1"}}, {{"A", "1"}, {"B", "2"}, {"C", "3"}}}, 2)},
        {"empty cells between tabs are kept", "A\tB\tC\n\t\t\n",
         ready({"A", "B", "C"}, {{{"A", ""}, {"B", ""}, {"C", ""}}}, 1)},
        {"empty lines are data lines", "A\n\n2\n\n",
         ready({"A"}, {{{"A", ""}}, {{"A", "2"}}, {{"A", ""}}}, 3)},
        {"quotes are not a quoting: every tab splits", "A\tB\tC\n\"x\ty\"\t'z'\n",
         ready({"A", "B", "C"}, {{{"A", "\"x"}, {"B", "y\""}, {"C", "'z'"}}}, 1)},
        {"a carriage return inside a line stays", "A\tB\nx\ry\tz\r\n",
         ready({"A", "B"}, {{{"A", "x\ry"}, {"B", "z"}}}, 1)},
        {"the later of two same-named columns wins", "A\tA\tB\n1\t2\t3\n",
         ready({"A", "A", "B"}, {{{"A", "2"}, {"B", "3"}}}, 1)},
        {"blank and empty column names", "\t \n1\t2\n",
         ready({"", " "}, {{{"", "1"}, {" ", "2"}}}, 1)},
        {"invalid UTF-8 is replaced", "A\n\xFF\n", ready({"A"}, {{{"A", "\xEF\xBF\xBD"}}}, 1)},
        {"a JSON answer is a one-column table", "{\"result\": 1}",
         ready({"{\"result\": 1}"}, Json::array(), 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        production_.on("POST", kReportsPath, FakeResponse{200, c.body, kTsv, {}});
        Json arguments = report_arguments();
        // Only cases that set max_rows pass it; the rest rely on the default.
        if (!c.max_rows.is_null()) {
            arguments["max_rows"] = c.max_rows;
        }
        expect_value(run("direct_report", arguments), c.expected);
    }
}

TEST_F(DirectToolsTest, ReadyReportRowLimitAndRequestId) {
    // 10001 data lines, one past the largest max_rows, so every case truncates.
    std::string body = "N\n";
    for (int i = 0; i < 10001; ++i) {
        body += std::to_string(i) + "\n";
    }
    // Any 2xx but 201 and 202 is a ready report.
    production_.on("POST", kReportsPath, FakeResponse{206, body, kTsv, {{"requestid", "abc"}}});
    struct Case {
        Json max_rows;
        std::size_t kept;
    };
    // The default is 1000, and "5", -1 and 2.0 count as missing and fall back to it, the same
    // lenient reading as the list tools. 1 and 10000 are the bounds kept as given.
    for (const Case& c : {Case{nullptr, 1000}, Case{"5", 1000}, Case{-1, 1000}, Case{2.0, 1000},
                          Case{1, 1}, Case{10000, 10000}}) {
        SCOPED_TRACE(c.max_rows.dump());
        Json arguments = report_arguments();
        if (!c.max_rows.is_null()) {
            arguments["max_rows"] = c.max_rows;
        }
        const Json result = run("direct_report", arguments);
        const Json value = result.at("structuredContent");
        EXPECT_EQ(value.at("request_id"), "abc");
        EXPECT_EQ(value.at("row_count"), c.kept);
        EXPECT_EQ(value.at("total_rows"), 10001);
        EXPECT_EQ(value.at("truncated"), true);
        ASSERT_EQ(value.at("rows").size(), c.kept);
        // The last kept row holds kept-1, so rows are the first lines in order, not a sample.
        EXPECT_EQ(value.at("rows").back(), (Json{{"N", std::to_string(c.kept - 1)}}));
    }
}

} // namespace
} // namespace tarvonel
