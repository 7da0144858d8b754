// The Tracker tools as an MCP client meets them: `call_tool` in-process, against a fake
// Tracker that records what each tool sends. Every case checks the whole result envelope and,
// for refused calls, that nothing reached Tracker.
#include "core/json.hpp"
#include "fake_server.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/dispatcher.hpp"
#include "mcp/server_state.hpp"
#include "test_helpers.hpp"
#include "tool_results.hpp"
#include "tracker.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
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
using testing::sent_headers;

using QueryList = std::vector<std::pair<std::string, std::string>>;

// The exact failure text every Tracker tool returns when the server state holds no Tracker client.
// Cases below compare it whole, so a change to the message must be mirrored here.
const char kGuard[] = "Tracker не настроен; сохраните подключение в Тарвонел MCP";
// The note that tracker_diagnose_access returns unchanged next to the user and the copied checks,
// whatever the answer from Tracker looks like.
const char kDiagnoseNote[] = "Creating and editing issues requires fullAccess=true. hasLicense "
                             "and dismissed can also explain read-only access.";
// The note that tracker_check_execution puts into every summary, beside the totals and the
// per-issue entries.
const char kExecutionNote[] = "Status proves workflow completion only; the AI agent should "
                              "compare the issue acceptance criteria with implementation evidence.";

// Concatenates count copies of piece, so a count of zero gives the empty string. The summaries are
// measured in characters: repeated("ж", 256) is 256 characters but 512 bytes, which tells a byte
// count apart from a character count.
std::string repeated(const std::string& piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// Checks the headers that every request from the client built by state_for must carry. The token
// goes under the OAuth scheme, the body is declared as JSON, and for the organization kind chosen
// there the organization ID goes under x-org-id only.
void expect_tracker_headers(const RecordedRequest& request) {
    // The lookups below use lower-case header names.
    const auto headers = sent_headers(request);
    EXPECT_EQ(headers.at("authorization"), "OAuth secret-token");
    EXPECT_EQ(headers.at("content-type"), "application/json");
    EXPECT_EQ(headers.at("x-org-id"), "org-42");
    // A count of zero shows the header is absent altogether, not merely empty.
    EXPECT_EQ(headers.count("x-cloud-org-id"), 0u);
}

// One request as the fake saw it; the body exactly as sent (compact JSON, keys sorted), or
// empty for a request without one.
void expect_request(const RecordedRequest& request, const std::string& method,
                    const std::string& path, const Json& body = Json(),
                    const QueryList& query = {}) {
    // The comparisons are not fatal, so a single mismatch still lets the remaining parts of the
    // request be reported.
    EXPECT_EQ(request.method, method);
    EXPECT_EQ(request.path, path);
    // The query is compared as an ordered list of pairs, so order and repeats matter. The raw
    // target is printed on a mismatch to show what was actually sent.
    EXPECT_EQ(request.query, query) << request.target;
    // The default null Json stands for "no body", so a caller cannot expect a literal JSON null
    // body through this helper. Any other value must match the compact serialization byte for
    // byte.
    EXPECT_EQ(request.body, body.is_null() ? std::string() : to_compact_json(body));
    // Every recorded request, refused or not, must also carry the full header set.
    expect_tracker_headers(request);
}

// Builds a state whose Tracker client points at base_url, with a fixed organization and token.
// allowed is the local queue allow-list. With the default empty list, the cases below create
// issues in any queue, so an empty list means no restriction.
ServerState state_for(const std::string& base_url, std::vector<std::string> allowed = {}) {
    ServerState state;
    state.tracker = tracker_client(TrackerConfig{OrganizationKind::Yandex360, "org-42", base_url,
                                                 "secret-token", std::move(allowed)});
    return state;
}

class TrackerToolsTest : public ::testing::Test {
  protected:
    // Calls the tool in-process against the fixture's state. It returns the whole result envelope,
    // which expect_value and expect_failure then take apart.
    Json run(const std::string& tool, const Json& arguments) {
        return call(tool, arguments, state_);
    }

    // Refused before any request: the failure message and an untouched fake.
    void expect_refused(const std::string& tool, const Json& arguments,
                        const std::string& message) {
        // The count is taken first because earlier steps of the same case may already have sent
        // requests; only requests caused by this call must be zero.
        const std::size_t before = fake_.request_count();
        // The third argument is context printed on failure: the tool name and the arguments as
        // JSON.
        expect_failure(run(tool, arguments), message, tool + " " + arguments.dump());
        EXPECT_EQ(fake_.request_count(), before) << tool << " " << arguments.dump();
    }

    // Declared before state_, and members are initialised in declaration order, so the fake server
    // is listening before state_for reads its URL.
    FakeServer fake_;
    // Each case gets its own fake and its own state. Cases that need an allow-list replace state_
    // with a new one for the same URL.
    ServerState state_ = state_for(fake_.url());
};

// One refused call: the arguments, and the exact failure message expected for them. The message
// points at a string literal, so the table can stay a plain array.
struct Refusal {
    Json arguments;
    const char* message;
};

// ---- Registration ----

TEST(TrackerToolsCatalogueTest, ToolsListNamesTheTrackerToolsInCatalogueOrder) {
    // Collects the tool names in the order the catalogue lists them.
    std::vector<std::string> names;
    for (const Json& tool : tool_catalogue()) {
        names.push_back(tool.at("name").get<std::string>());
    }
    const std::vector<std::string> tracker_tools = {
        "tracker_create_issue",      "tracker_update_issue",    "tracker_create_project",
        "tracker_import_plan",       "tracker_diagnose_access", "tracker_list_projects",
        "tracker_search_issues",     "tracker_get_issue",       "tracker_get_issue_comments",
        "tracker_add_issue_comment", "tracker_check_execution",
    };
    // Asserted first, so the iterator arithmetic below cannot run past the end when the catalogue
    // is too short.
    ASSERT_GE(names.size(), tracker_tools.size());
    // The first eleven catalogue entries must be exactly these Tracker tools in this order. The
    // literal 11 must equal the size of the list above, and any other tools may only follow them.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 11), tracker_tools);
}

// ---- tracker_create_issue ----

TEST_F(TrackerToolsTest, CreateIssueSendsTheArgumentsWithMarkdownByDefault) {
    // The tool's value is the parsed answer body, so the 201 body comes back as the result.
    fake_.on("POST", "/v3/issues/", reply(201, R"({"key": "DEV-7", "id": "abc"})"));
    // The padded summary, the nested members and the null customField are all forwarded as they
    // are: no trimming and no dropping of null members.
    const Json arguments = {{"queue", "DEV"},
                            {"summary", "  Fix the build "},
                            {"tags", {"ci"}},
                            {"project", {{"primary", 3}}},
                            {"customField", nullptr}};
    expect_value(run("tracker_create_issue", arguments), Json{{"key", "DEV-7"}, {"id", "abc"}});
    // The expected body is the arguments plus markupType "md", which the tool adds when the caller
    // gave none.
    Json sent = arguments;
    sent["markupType"] = "md";
    expect_request(fake_.last_request(), "POST", "/v3/issues/", sent);

    // A markup type of the caller's own, of whatever type, is left alone.
    const Json wiki = {{"queue", "DEV"}, {"summary", "s"}, {"markupType", 5}};
    run("tracker_create_issue", wiki);
    expect_request(fake_.last_request(), "POST", "/v3/issues/", wiki);
}

TEST_F(TrackerToolsTest, CreateIssueRefusals) {
    // Arguments that are not an object are refused first. A queue or summary of the wrong type,
    // null included, counts as absent. The blank test runs after trimming, and the length test
    // counts characters.
    const Refusal cases[] = {
        {nullptr, "issue must be an object"},
        {Json::array({1}), "issue must be an object"},
        {"DEV", "issue must be an object"},
        {5, "issue must be an object"},
        {Json::object(), "queue is required"},
        {{{"queue", 5}, {"summary", "s"}}, "queue is required"},
        {{{"queue", nullptr}, {"summary", "s"}}, "queue is required"},
        {{{"queue", "DEV"}}, "summary is required"},
        {{{"queue", "DEV"}, {"summary", Json::array({"s"})}}, "summary is required"},
        {{{"queue", " \t"}, {"summary", "s"}}, "queue and summary cannot be empty"},
        {{{"queue", "DEV"}, {"summary", "\u3000"}}, "queue and summary cannot be empty"},
        {{{"queue", "DEV"}, {"summary", repeated("ж", 256)}},
         "summary is longer than 255 characters"},
        {{{"queue", "DEV"}, {"summary", repeated("a", 256)}},
         "summary is longer than 255 characters"},
    };
    // Each case goes through expect_refused, so none of them may reach the fake either.
    for (const auto& c : cases) {
        expect_refused("tracker_create_issue", c.arguments, c.message);
    }
}

TEST_F(TrackerToolsTest, SummaryLengthIsCountedInUnicodeScalarValues) {
    // The answer {} makes every accepted call return an empty object.
    fake_.on("POST", "/v3/issues/", reply(201, "{}"));
    // 255 Cyrillic letters are 510 bytes; an emoji is one scalar value in four bytes.
    for (const std::string& summary :
         {repeated("ж", 255), repeated("😀", 255), " " + repeated("я", 254)}) {
        const Json arguments = {{"queue", "DEV"}, {"summary", summary}};
        expect_value(run("tracker_create_issue", arguments), Json::object());
        // The summary reaches Tracker untrimmed, leading blank included.
        EXPECT_EQ(parse_json(fake_.last_request().body).at("summary"), summary);
    }
    // Counted untrimmed: a blank on the 256th place is still a character too many.
    expect_refused("tracker_create_issue",
                   {{"queue", "DEV"}, {"summary", repeated("я", 255) + " "}},
                   "summary is longer than 255 characters");
}

TEST_F(TrackerToolsTest, CreateIssueKeepsToTheAllowedQueues) {
    // The allow-list holds only "DEV". "dev" passes, so names are compared without regard to case.
    // "DEV2" is refused, so a name must match whole, not by prefix.
    state_ = state_for(fake_.url(), {"DEV"});
    fake_.on("POST", "/v3/issues/", reply(201, "{}"));
    expect_value(run("tracker_create_issue", {{"queue", "dev"}, {"summary", "s"}}), Json::object());
    expect_refused("tracker_create_issue", {{"queue", "DEV2"}, {"summary", "s"}},
                   "queue 'DEV2' is not in the locally allowed queue list");
    // Only the accepted creation reached the fake; the refused one sent nothing.
    EXPECT_EQ(fake_.request_count(), 1u);
}

TEST_F(TrackerToolsTest, CreateIssueConflictCarriesTheHint) {
    // The failure message is built from the status line, the raw answer body, and a hint in
    // parentheses that is specific to 409.
    fake_.on("POST", "/v3/issues/", reply(409, R"({"errorMessages":["duplicate"]})"));
    expect_failure(run("tracker_create_issue", {{"queue", "DEV"}, {"summary", "s"}}),
                   "Tracker returned HTTP 409 Conflict: {\"errorMessages\":[\"duplicate\"]} "
                   "(an issue with this unique value probably already exists)");
}

// ---- tracker_update_issue ----

TEST_F(TrackerToolsTest, UpdateIssueSendsThePatch) {
    // One route serves every case; each case checks only the request it caused, through
    // last_request.
    fake_.on("PATCH", "/v3/issues/DEV-2", reply(200, R"({"key": "DEV-2", "version": 6})"));
    struct Case {
        const char* name;
        Json arguments;
        Json body;
        // The expected query. The version travels there as decimal text, not in the body.
        QueryList query;
    };
    // The fields object is the whole PATCH body, untrimmed. Any description member, even null,
    // brings in markupType "md" unless the fields already name a markup type. The last case is
    // 2^64−1, which must come out in full without rounding.
    const Case cases[] = {
        {"plain fields",
         {{"key", "DEV-2"}, {"fields", {{"summary", " New "}, {"tags", {{"add", {"x"}}}}}}},
         {{"summary", " New "}, {"tags", {{"add", {"x"}}}}},
         {}},
        {"description gets markdown",
         {{"key", "DEV-2"}, {"fields", {{"description", "x"}}}},
         {{"description", "x"}, {"markupType", "md"}},
         {}},
        {"a description of another type too",
         {{"key", "DEV-2"}, {"fields", {{"description", nullptr}}}},
         {{"description", nullptr}, {"markupType", "md"}},
         {}},
        {"own markup kept",
         {{"key", "DEV-2"}, {"fields", {{"description", "x"}, {"markupType", "wiki"}}}},
         {{"description", "x"}, {"markupType", "wiki"}},
         {}},
        {"version in the query",
         {{"key", "DEV-2"}, {"version", 5}, {"fields", {{"assignee", nullptr}}}},
         {{"assignee", nullptr}},
         {{"version", "5"}}},
        {"the largest version",
         {{"key", "DEV-2"}, {"version", 18446744073709551615ULL}, {"fields", {{"a", 1}}}},
         {{"a", 1}},
         {{"version", "18446744073709551615"}}},
    };
    for (const auto& c : cases) {
        // Names the case in any failure reported inside the loop.
        SCOPED_TRACE(c.name);
        expect_value(run("tracker_update_issue", c.arguments),
                     Json{{"key", "DEV-2"}, {"version", 6}}, c.name);
        expect_request(fake_.last_request(), "PATCH", "/v3/issues/DEV-2", c.body, c.query);
    }
}

TEST_F(TrackerToolsTest, UpdateIssueRefusalsInTheirOrder) {
    // Valid fields, so that in each case below the check under test is the one that fails.
    const Json fine = {{"summary", "s"}};
    // The checks run in this order: key present and text, fields present, fields an object, fields
    // non-empty, status, queue, summary type, blank and length, then version, and the key's form
    // last. A missing fields member and a null one get different messages.
    const Refusal cases[] = {
        {Json::object(), "key is required"},
        {nullptr, "key is required"},
        {Json::array(), "key is required"},
        {{{"key", 5}, {"fields", fine}}, "key is required"},
        {{{"key", nullptr}, {"fields", fine}}, "key is required"},
        {{{"key", "DEV-2"}}, "fields is required"},
        {{{"key", "DEV-2"}, {"fields", nullptr}}, "fields must be an object"},
        {{{"key", "DEV-2"}, {"fields", Json::array({fine})}}, "fields must be an object"},
        {{{"key", "DEV-2"}, {"fields", "summary=s"}}, "fields must be an object"},
        {{{"key", "DEV-2"}, {"fields", Json::object()}}, "fields cannot be empty"},
        {{{"key", "DEV-2"}, {"fields", {{"status", "closed"}}}},
         "status cannot be updated directly; use a Tracker status transition"},
        {{{"key", "DEV-2"}, {"fields", {{"status", nullptr}, {"queue", "X"}}}},
         "status cannot be updated directly; use a Tracker status transition"},
        {{{"key", "DEV-2"}, {"fields", {{"queue", "OPS"}}}},
         "queue cannot be updated directly; use the Tracker move operation"},
        {{{"key", "DEV-2"}, {"fields", {{"queue", "OPS"}, {"summary", 5}}}},
         "queue cannot be updated directly; use the Tracker move operation"},
        {{{"key", "DEV-2"}, {"fields", {{"summary", 5}}}}, "summary must be a string"},
        {{{"key", "DEV-2"}, {"fields", {{"summary", nullptr}}}}, "summary must be a string"},
        {{{"key", "DEV-2"}, {"fields", {{"summary", ""}}}}, "summary cannot be empty"},
        {{{"key", "DEV-2"}, {"fields", {{"summary", " \n "}}}}, "summary cannot be empty"},
        {{{"key", "DEV-2"}, {"fields", {{"summary", repeated("ё", 256)}}}},
         "summary is longer than 255 characters"},
        // The fields are checked before the version, the version before the key's form.
        {{{"key", "DEV-2"}, {"version", 0}, {"fields", {{"summary", ""}}}},
         "summary cannot be empty"},
        {{{"key", "../x"}, {"version", 0}, {"fields", fine}}, "version must be a positive integer"},
        {{{"key", "DEV-2"}, {"version", 0}, {"fields", fine}},
         "version must be a positive integer"},
        {{{"key", "DEV-2"}, {"version", -1}, {"fields", fine}},
         "version must be a positive integer"},
        {{{"key", "DEV-2"}, {"version", 5.0}, {"fields", fine}},
         "version must be a positive integer"},
        {{{"key", "DEV-2"}, {"version", "5"}, {"fields", fine}},
         "version must be a positive integer"},
        {{{"key", "DEV-2"}, {"version", true}, {"fields", fine}},
         "version must be a positive integer"},
        {{{"key", "DEV-2"}, {"version", nullptr}, {"fields", fine}},
         "version must be a positive integer"},
        {{{"key", "DEV-2"}, {"version", Json::array({5})}, {"fields", fine}},
         "version must be a positive integer"},
    };
    // Each refusal must also leave the fake without a request.
    for (const auto& c : cases) {
        expect_refused("tracker_update_issue", c.arguments, c.message);
    }
}

// Keys go into request paths: nothing but a plain key may reach one.
const char* const kBadKeys[] = {
    "",          "DEV/2",   "..",      ".",      "../myself", "DEV-2/comments", "DEV 2",
    "DEV-2?x=1", "DEV-2#a", "DEV%2F2", "ключ-1", "DEV-2\n",   "DEV.2",
};

TEST_F(TrackerToolsTest, KeysThatCouldLeaveTheirPathAreRefusedBeforeAnyRequest) {
    // 101 characters, one past the longest key that is accepted, which is checked below.
    const std::string long_key(101, 'A');
    std::vector<std::string> keys(std::begin(kBadKeys), std::end(kBadKeys));
    keys.push_back(long_key);
    // Every tool that takes a key refuses the same key with the same message. For
    // tracker_check_execution the key sits inside the keys array.
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        expect_refused("tracker_get_issue", {{"key", key}}, "invalid issue key");
        // Asking for comments must not change the refusal, since the comments request would use a
        // path built from the key too.
        expect_refused("tracker_get_issue", {{"key", key}, {"include_comments", true}},
                       "invalid issue key");
        expect_refused("tracker_get_issue_comments", {{"key", key}}, "invalid issue key");
        expect_refused("tracker_update_issue", {{"key", key}, {"fields", {{"a", 1}}}},
                       "invalid issue key");
        expect_refused("tracker_add_issue_comment", {{"key", key}, {"text", "hi"}},
                       "invalid issue key");
        expect_refused("tracker_check_execution", {{"keys", {key}}}, "invalid issue key");
    }
    // A key of exactly 100 characters is still a key.
    fake_.otherwise([](const RecordedRequest&) { return reply(200, "{}"); });
    expect_value(run("tracker_get_issue", {{"key", std::string(100, 'A')}}), Json::object());
    // The 100-character key reaches the path unchanged.
    EXPECT_EQ(fake_.last_request().path, "/v3/issues/" + std::string(100, 'A'));
}

// ---- tracker_create_project ----

TEST_F(TrackerToolsTest, CreateProjectSendsTheWholeObject) {
    // Every case answers {"id": 12}, and that answer is what the tool returns.
    fake_.on("POST", "/v3/projects/", reply(201, R"({"id": 12})"));
    // The body equals the arguments exactly: a padded name stays padded, extra members go along, a
    // status that is not text (3, null) is forwarded unchecked, and no markupType is added.
    const Json cases[] = {
        {{"name", " Launch "},
         {"queues", "DEV"},
         {"description", "d"},
         {"lead", 42},
         {"status", "launched"},
         {"startDate", "2025-01-01"},
         {"endDate", "2025-02-01"}},
        {{"name", "n"}, {"queues", "DEV"}, {"status", 3}},
        {{"name", "n"}, {"queues", "DEV"}, {"status", nullptr}, {"extra", {{"a", 1}}}},
    };
    for (const Json& arguments : cases) {
        // The arguments are dumped as context so a failing case can be identified.
        expect_value(run("tracker_create_project", arguments), Json{{"id", 12}}, arguments.dump());
        expect_request(fake_.last_request(), "POST", "/v3/projects/", arguments);
    }
}

TEST_F(TrackerToolsTest, CreateProjectRefusals) {
    // A text status must be one the tool accepts: "launched" passes above, while "DONE", the empty
    // text and "LAUNCHED " with its trailing blank are refused here.
    const Refusal cases[] = {
        {nullptr, "project must be an object"},
        {Json::array({{{"name", "n"}}}), "project must be an object"},
        {"n", "project must be an object"},
        {true, "project must be an object"},
        {Json::object(), "name is required"},
        {{{"name", 1}, {"queues", "DEV"}}, "name is required"},
        {{{"name", "n"}}, "queues is required"},
        {{{"name", "n"}, {"queues", Json::array({"DEV"})}}, "queues is required"},
        {{{"name", "n"}, {"queues", nullptr}}, "queues is required"},
        {{{"name", " "}, {"queues", "DEV"}}, "name and queues cannot be empty"},
        {{{"name", "n"}, {"queues", ""}}, "name and queues cannot be empty"},
        {{{"name", "n"}, {"queues", "DEV"}, {"status", "DONE"}}, "invalid project status"},
        {{{"name", "n"}, {"queues", "DEV"}, {"status", "LAUNCHED "}}, "invalid project status"},
        {{{"name", "n"}, {"queues", "DEV"}, {"status", ""}}, "invalid project status"},
    };
    // None of the refused creations may reach the fake.
    for (const auto& c : cases) {
        expect_refused("tracker_create_project", c.arguments, c.message);
    }
}

TEST_F(TrackerToolsTest, CreateProjectChecksTheQueueAsOneName) {
    // With DEV and OPS allowed, "Ops" passes because case is ignored. "DEV,OPS" is checked as a
    // single queue name and refused, so a comma-separated list does not get through as two allowed
    // names.
    state_ = state_for(fake_.url(), {"DEV", "OPS"});
    fake_.on("POST", "/v3/projects/", reply(201, "{}"));
    expect_value(run("tracker_create_project", {{"name", "n"}, {"queues", "Ops"}}), Json::object());
    expect_refused("tracker_create_project", {{"name", "n"}, {"queues", "DEV,OPS"}},
                   "queue 'DEV,OPS' is not in the locally allowed queue list");
}

// ---- tracker_import_plan ----

TEST_F(TrackerToolsTest, ImportPlanPreviewsUnlessDryRunIsFalse) {
    // The first task names its own queue, which the preview replaces with the plan's queue. The
    // second keeps its own markupType and tags.
    const Json tasks = Json::array({{{"summary", "one"}, {"queue", "OTHER"}},
                                    {{"summary", "two"}, {"markupType", "wiki"}, {"tags", {"x"}}}});
    // The preview shows every issue as it would be sent: the plan's queue filled in, and "md"
    // where no markupType was given.
    const Json preview = {
        {"count", 2},
        {"dry_run", true},
        {"issues",
         Json::array(
             {{{"summary", "one"}, {"queue", "DEV"}, {"markupType", "md"}},
              {{"summary", "two"}, {"queue", "DEV"}, {"markupType", "wiki"}, {"tags", {"x"}}}})},
    };
    // A default state has no Tracker client.
    const ServerState without_tracker;
    // Absent, null, true, a text and a number all leave the preview on.
    const std::optional<Json> values[] = {std::nullopt, Json(nullptr), Json(true), Json("false"),
                                          Json(0)};
    for (const auto& dry_run : values) {
        Json arguments = {{"queue", "DEV"}, {"tasks", tasks}};
        if (dry_run) {
            arguments["dry_run"] = *dry_run;
        }
        expect_value(run("tracker_import_plan", arguments), preview, arguments.dump());
        // A preview needs no Tracker at all.
        expect_value(call("tracker_import_plan", arguments, without_tracker), preview);
    }
    // No preview sent anything to Tracker.
    EXPECT_EQ(fake_.request_count(), 0u);
}

TEST_F(TrackerToolsTest, ImportPlanCreatesInOrder) {
    // Captured by reference, so each creation answers with the next key, DEV-1 and then DEV-2, in
    // creation order.
    int next = 0;
    fake_.on("POST", "/v3/issues/", [&next](const RecordedRequest&) {
        return reply(201, R"({"key": "DEV-)" + std::to_string(++next) + "\"}");
    });
    const Json arguments = {
        {"queue", "DEV"},
        {"dry_run", false},
        {"tasks", Json::array({{{"summary", "one"}}, {{"summary", "two"}, {"queue", "X"}}})}};
    // The created list holds Tracker's answers in task order. A finished import has no count
    // member and no failed_at.
    expect_value(run("tracker_import_plan", arguments),
                 Json{{"created", Json::array({{{"key", "DEV-1"}}, {{"key", "DEV-2"}}})},
                      {"dry_run", false}});
    const auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 2u);
    expect_request(requests[0], "POST", "/v3/issues/",
                   {{"summary", "one"}, {"queue", "DEV"}, {"markupType", "md"}});
    // The second task's own queue "X" was replaced by the plan's "DEV" before it was sent.
    expect_request(requests[1], "POST", "/v3/issues/",
                   {{"summary", "two"}, {"queue", "DEV"}, {"markupType", "md"}});
}

TEST_F(TrackerToolsTest, ImportPlanReportsPartialSuccess) {
    // Three and four tasks. In the conflict case the fourth task shows the loop stops at the
    // third.
    const Json three = Json::array({{{"summary", "a"}}, {{"summary", "b"}}, {{"summary", "c"}}});
    const Json four = Json::array(
        {{{"summary", "a"}}, {{"summary", "b"}}, {{"summary", "c"}}, {{"summary", "d"}}});
    struct Case {
        const char* name;
        FakeResponse third; // the answer to the third creation
        Json tasks;
        std::string error;
    };
    // The third answer varies: a 409, a 201 with a body that is not JSON, and a 503 with an empty
    // body. A success status with an unreadable body fails the same way as an error status.
    const Case cases[] = {
        {"conflict", reply(409, R"({"errors":{"unique":"taken"}})"), four,
         "Tracker returned HTTP 409 Conflict: {\"errors\":{\"unique\":\"taken\"}} (an issue with "
         "this unique value probably already exists)"},
        // Only the outermost message: the parser's words stay out.
        {"invalid JSON", reply(201, "<html>created</html>", "text/html"), three,
         "Tracker returned invalid JSON"},
        {"server error", reply(503, ""), three,
         "Tracker returned HTTP 503 Service Unavailable:  (see the Tracker API response)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // clear drops the recorded requests while keeping the routes, so the route is registered
        // again here with a fresh counter for this case.
        fake_.clear();
        int count = 0;
        fake_.on("POST", "/v3/issues/", [&count, &c](const RecordedRequest&) {
            ++count;
            // Answers 1 and 2 come back as {"n": 1} and {"n": 2}; the third request gets the
            // case's answer.
            return count == 3 ? c.third : reply(201, R"({"n": )" + std::to_string(count) + "}");
        });
        // A partial import is a value, not a failure. failed_at is the zero-based index of the
        // failed task, so the third task gives 2, and created keeps the two earlier answers.
        expect_value(
            run("tracker_import_plan", {{"queue", "DEV"}, {"dry_run", false}, {"tasks", c.tasks}}),
            Json{{"created", Json::array({{{"n", 1}}, {{"n", 2}}})},
                 {"dry_run", false},
                 {"failed_at", 2},
                 {"error", c.error}});
        // The loop stops at the failure.
        EXPECT_EQ(fake_.request_count(), 3u);
    }
}

TEST_F(TrackerToolsTest, ImportPlanQueueRuleAppliesToThePlansQueue) {
    // Only "DEV" is allowed, and the check applies to the plan's queue, at creation time.
    state_ = state_for(fake_.url(), {"DEV"});
    fake_.on("POST", "/v3/issues/", reply(201, "{}"));
    // A task's own queue is replaced before the check.
    const Json tasks = Json::array({{{"summary", "a"}, {"queue", "SECRET"}}});
    expect_value(
        run("tracker_import_plan", {{"queue", "dev"}, {"dry_run", false}, {"tasks", tasks}}),
        Json{{"created", Json::array({Json::object()})}, {"dry_run", false}});
    // The plan's queue goes out spelled as the caller gave it, "dev", not as the allow-list spells
    // it.
    EXPECT_EQ(parse_json(fake_.last_request().body).at("queue"), "dev");
    fake_.clear();
    // A plan queue that is not allowed does not make the call fail: it shows up as a partial
    // result with nothing created, failed_at 0 and the allow-list message.
    expect_value(
        run("tracker_import_plan", {{"queue", "SECRET"}, {"dry_run", false}, {"tasks", tasks}}),
        Json{{"created", Json::array()},
             {"dry_run", false},
             {"failed_at", 0},
             {"error", "queue 'SECRET' is not in the locally allowed queue list"}});
    // The allow-list refusal happened before any creation was sent.
    EXPECT_EQ(fake_.request_count(), 0u);
}

TEST_F(TrackerToolsTest, ImportPlanRefusalsComeBeforeAnyCreation) {
    const Json one = Json::array({{{"summary", "a"}}});
    // 101 tasks, one past the limit. It is trimmed to exactly 100 at the end.
    Json many = Json::array();
    for (int i = 0; i < 101; ++i) {
        many.push_back({{"summary", "s" + std::to_string(i)}});
    }
    // The checks run in this order: queue, tasks an array, the 1..=100 size, each task an object,
    // then each summary present and within length, and the blank test last. Every task is checked
    // before the first one is created, so a bad second task stops the first as well.
    const Refusal cases[] = {
        {Json::object(), "queue is required"},
        {"DEV", "queue is required"},
        {{{"queue", 7}, {"tasks", one}}, "queue is required"},
        {{{"queue", "DEV"}}, "tasks must be an array"},
        {{{"queue", "DEV"}, {"tasks", nullptr}}, "tasks must be an array"},
        {{{"queue", "DEV"}, {"tasks", {{"summary", "a"}}}}, "tasks must be an array"},
        {{{"queue", "DEV"}, {"tasks", "a"}}, "tasks must be an array"},
        {{{"queue", "DEV"}, {"tasks", Json::array()}}, "tasks must contain 1..=100 items"},
        {{{"queue", "DEV"}, {"dry_run", false}, {"tasks", many}},
         "tasks must contain 1..=100 items"},
        {{{"queue", "DEV"}, {"tasks", Json::array({{{"summary", "a"}}, "b"})}},
         "every task must be an object"},
        {{{"queue", "DEV"}, {"tasks", Json::array({nullptr})}}, "every task must be an object"},
        {{{"queue", "DEV"},
          {"dry_run", false},
          {"tasks", Json::array({{{"summary", "a"}}, {{"title", "b"}}})}},
         "summary is required"},
        {{{"queue", "DEV"},
          {"dry_run", false},
          {"tasks", Json::array({{{"summary", "a"}}, {{"summary", repeated("щ", 256)}}})}},
         "summary is longer than 255 characters"},
        {{{"queue", " "}, {"tasks", one}}, "queue and summary cannot be empty"},
        {{{"queue", "DEV"}, {"tasks", Json::array({{{"summary", ""}}})}},
         "queue and summary cannot be empty"},
    };
    // The route exists so that a creation slipping past a check would be recorded and fail
    // expect_refused's count.
    fake_.on("POST", "/v3/issues/", reply(201, "{}"));
    for (const auto& c : cases) {
        expect_refused("tracker_import_plan", c.arguments, c.message);
    }
    // 100 tasks are allowed.
    many.erase(many.size() - 1);
    const Json result = run("tracker_import_plan", {{"queue", "DEV"}, {"tasks", many}});
    // The preview of 100 tasks is accepted. Its value sits under structuredContent in the
    // envelope.
    EXPECT_EQ(result.at("structuredContent").at("count"), 100);
}

// ---- tracker_diagnose_access ----

TEST_F(TrackerToolsTest, DiagnoseAccessCopiesTheChecks) {
    // answer is the body of the /v3/myself reply; checks is the member the tool should derive from
    // it.
    struct Case {
        const char* answer;
        Json checks;
    };
    // fullAccess, hasLicense and dismissed are copied with whatever type they have, and are null
    // when absent. An answer that is not an object, or an empty body, gives all three as null.
    const Case cases[] = {
        {R"({"login": "ann", "fullAccess": true, "hasLicense": false})",
         {{"fullAccess", true}, {"hasLicense", false}, {"dismissed", nullptr}}},
        {R"({"fullAccess": "yes", "hasLicense": null, "dismissed": {"at": 1}})",
         {{"fullAccess", "yes"}, {"hasLicense", nullptr}, {"dismissed", {{"at", 1}}}}},
        {R"([{"fullAccess": true}])",
         {{"fullAccess", nullptr}, {"hasLicense", nullptr}, {"dismissed", nullptr}}},
        {"", {{"fullAccess", nullptr}, {"hasLicense", nullptr}, {"dismissed", nullptr}}},
    };
    for (const auto& c : cases) {
        // Registering the route again replaces the previous case's answer.
        fake_.on("GET", "/v3/myself", reply(200, c.answer));
        // The user member is the whole parsed answer, extra members such as login included. An
        // empty body stands for null.
        const Json user = std::string(c.answer).empty() ? Json() : parse_json(c.answer);
        // No argument is read, whatever comes.
        for (const Json& arguments : {Json::object(), Json("x"), Json{{"key", 5}}}) {
            expect_value(run("tracker_diagnose_access", arguments),
                         Json{{"user", user}, {"checks", c.checks}, {"note", kDiagnoseNote}},
                         c.answer);
            // A plain GET with no body and no query.
            expect_request(fake_.last_request(), "GET", "/v3/myself");
        }
    }
}

// ---- tracker_list_projects ----

TEST_F(TrackerToolsTest, ListProjectsSummarisesEachProject) {
    // The second project has a null queues member and lacks several other members. The third entry
    // is not an object at all.
    fake_.on("GET", "/v3/projects", reply(200, R"([
        {"id": 1, "key": "P1", "name": "One", "status": "launched", "lead": {"id": "7"},
         "startDate": "2025-01-01", "endDate": "2025-12-31", "queues": [{"key": "DEV"}],
         "self": "https://x", "version": 3},
        {"id": 2, "name": "Two", "queues": null},
        "not a project"
    ])"));
    const Json none = nullptr;
    // Each entry is cut down to the same eight members, so self and version are dropped. An absent
    // member becomes null, a non-object entry becomes all nulls, and count counts every entry.
    expect_value(run("tracker_list_projects", Json::object()),
                 Json{{"count", 3},
                      {"projects", Json::array({{{"id", 1},
                                                 {"key", "P1"},
                                                 {"name", "One"},
                                                 {"status", "launched"},
                                                 {"lead", {{"id", "7"}}},
                                                 {"startDate", "2025-01-01"},
                                                 {"endDate", "2025-12-31"},
                                                 {"queues", Json::array({{{"key", "DEV"}}})}},
                                                {{"id", 2},
                                                 {"key", none},
                                                 {"name", "Two"},
                                                 {"status", none},
                                                 {"lead", none},
                                                 {"startDate", none},
                                                 {"endDate", none},
                                                 {"queues", none}},
                                                {{"id", none},
                                                 {"key", none},
                                                 {"name", none},
                                                 {"status", none},
                                                 {"lead", none},
                                                 {"startDate", none},
                                                 {"endDate", none},
                                                 {"queues", none}}})}});
    // The list is requested with queues expanded.
    expect_request(fake_.last_request(), "GET", "/v3/projects", Json(), {{"expand", "queues"}});

    fake_.on("GET", "/v3/projects", reply(200, "[]"));
    // null arguments are accepted, and an empty list gives a count of 0.
    expect_value(run("tracker_list_projects", nullptr),
                 Json{{"count", 0}, {"projects", Json::array()}});
}

TEST_F(TrackerToolsTest, ListProjectsNeedsAnArray) {
    // Only an array answer is accepted. An object, an empty body (read as null), a JSON null and a
    // text all fail.
    for (const char* answer : {R"({"projects": []})", "", "null", "\"x\""}) {
        fake_.on("GET", "/v3/projects", reply(200, answer));
        expect_failure(run("tracker_list_projects", Json::object()),
                       "Tracker projects response must be an array", answer);
    }
}

// ---- tracker_get_issue and tracker_get_issue_comments ----

TEST_F(TrackerToolsTest, GetIssueWithAndWithoutComments) {
    // The issue's own comments member is 3, so it can be seen whether the comments list replaces
    // it.
    fake_.on("GET", "/v3/issues/DEV-2", reply(200, R"({"key": "DEV-2", "comments": 3})"));
    fake_.on("GET", "/v3/issues/DEV-2/comments", reply(200, R"([{"id": 1, "text": "hi"}])"));
    // Only the JSON value true loads the comments.
    for (const Json& flag : {Json(false), Json("true"), Json(1), Json(nullptr)}) {
        // Clears the recorded requests, so the count below covers this call alone.
        fake_.clear();
        expect_value(run("tracker_get_issue", {{"key", "DEV-2"}, {"include_comments", flag}}),
                     Json{{"key", "DEV-2"}, {"comments", 3}}, flag.dump());
        // Without the JSON value true, only the issue is requested.
        ASSERT_EQ(fake_.request_count(), 1u);
        expect_request(fake_.last_request(), "GET", "/v3/issues/DEV-2");
    }
    fake_.clear();
    // With true, the comments list overwrites the issue's comments member.
    expect_value(run("tracker_get_issue", {{"key", "DEV-2"}, {"include_comments", true}}),
                 Json{{"key", "DEV-2"}, {"comments", Json::array({{{"id", 1}, {"text", "hi"}}})}});
    // The issue is read first, then its comments.
    const auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 2u);
    expect_request(requests[0], "GET", "/v3/issues/DEV-2");
    expect_request(requests[1], "GET", "/v3/issues/DEV-2/comments");
}

TEST_F(TrackerToolsTest, GetIssueReturnsAnyAnswerUnchanged) {
    // The answer comes back unchanged, even an array.
    fake_.on("GET", "/v3/issues/A-1", reply(200, R"([1, "two"])"));
    expect_value(run("tracker_get_issue", {{"key", "A-1"}}), Json::array({1, "two"}));
    // An empty 204 body is returned as a null value.
    fake_.on("GET", "/v3/issues/A-1", reply(204, ""));
    expect_value(run("tracker_get_issue", {{"key", "A-1"}}), Json());
    // With comments the issue must be an object; both requests went out first.
    fake_.on("GET", "/v3/issues/A-1", reply(200, R"([1])"));
    fake_.on("GET", "/v3/issues/A-1/comments", reply(200, "[]"));
    // The routes survive clear, so both requests are answered and recorded.
    fake_.clear();
    expect_failure(run("tracker_get_issue", {{"key", "A-1"}, {"include_comments", true}}),
                   "Tracker issue response must be an object");
    // The object check runs only after both requests have gone out.
    EXPECT_EQ(fake_.request_count(), 2u);
}

TEST_F(TrackerToolsTest, GetIssueCommentsReturnsTheListAsText) {
    // Includes non-ASCII text, to check how the text content renders it.
    const char* const comments = R"([{"id": 1, "text": "первый"}, {"id": 2}])";
    fake_.on("GET", "/v3/issues/DEV-2/comments", reply(200, comments));
    // The extra argument is ignored.
    const Json result = run("tracker_get_issue_comments", {{"key", "DEV-2"}, {"extra", 1}});
    expect_value(result, parse_json(comments));
    // The text content is the value pretty-printed with two-space indents, with non-ASCII letters
    // left as UTF-8 instead of escaped.
    EXPECT_EQ(result.at("content")[0].at("text"),
              "[\n  {\n    \"id\": 1,\n    \"text\": \"первый\"\n  },\n  {\n    \"id\": 2\n  }\n]");
    expect_request(fake_.last_request(), "GET", "/v3/issues/DEV-2/comments");
}

TEST_F(TrackerToolsTest, KeyMustBeText) {
    // For both tools, any arguments without a text "key" member give the same refusal. The member
    // name is case-sensitive, so "KEY" does not count.
    for (const char* tool : {"tracker_get_issue", "tracker_get_issue_comments"}) {
        for (const Json& arguments :
             {Json::object(), Json(nullptr), Json::array({"A-1"}), Json("A-1"), Json(3),
              Json{{"key", nullptr}}, Json{{"key", 12}}, Json{{"key", true}},
              Json{{"key", Json::array({"A-1"})}}, Json{{"key", {{"id", "A-1"}}}},
              Json{{"KEY", "A-1"}}}) {
            expect_refused(tool, arguments, "key is required");
        }
    }
}

// ---- tracker_add_issue_comment ----

TEST_F(TrackerToolsTest, AddCommentSendsTheTextUnchanged) {
    // The comment text is sent unchanged, padding and newline included, as the only member of the
    // body.
    fake_.on("POST", "/v3/issues/DEV-2/comments", reply(201, R"({"id": 9})"));
    expect_value(run("tracker_add_issue_comment", {{"key", "DEV-2"}, {"text", "  Готово\n"}}),
                 Json{{"id", 9}});
    expect_request(fake_.last_request(), "POST", "/v3/issues/DEV-2/comments",
                   {{"text", "  Готово\n"}});
}

TEST_F(TrackerToolsTest, AddCommentRefusals) {
    // The checks run in this order: key present and text, text present and text, text not blank
    // (the no-break space counts as blank), and the key's form last.
    const Refusal cases[] = {
        {Json::object(), "key is required"},
        {"DEV-2", "key is required"},
        {{{"text", "hi"}}, "key is required"},
        {{{"key", 2}, {"text", "hi"}}, "key is required"},
        {{{"key", "DEV-2"}}, "text is required"},
        {{{"key", "DEV-2"}, {"text", nullptr}}, "text is required"},
        {{{"key", "DEV-2"}, {"text", Json::array({"hi"})}}, "text is required"},
        {{{"key", "DEV-2"}, {"text", ""}}, "comment text cannot be empty"},
        {{{"key", "DEV-2"}, {"text", " \t\n\u00a0"}}, "comment text cannot be empty"},
        // The text is checked before the key's form.
        {{{"key", "../x"}, {"text", " "}}, "comment text cannot be empty"},
    };
    for (const auto& c : cases) {
        expect_refused("tracker_add_issue_comment", c.arguments, c.message);
    }
}

// ---- tracker_check_execution ----

class CheckExecutionTest : public TrackerToolsTest {
  protected:
    // Six issues cover a status key that is text or a number, a missing display, a missing status,
    // and a lower-case route for dev-5. The fallback answers any other GET, comments included,
    // with an empty array.
    void SetUp() override {
        issue("DEV-1", R"({"key": "DEV-1", "summary": "closed one", "status": {"key": "closed",
            "display": "Закрыт"}, "assignee": {"id": "1"}, "updatedAt": "2025-01-01",
            "description": "d", "self": "not copied"})");
        issue("DEV-2", R"({"key": "DEV-2", "status": {"key": "finished", "display": "Done"}})");
        issue("DEV-3", R"({"key": "DEV-3", "status": {"key": "open", "display": "Open"}})");
        issue("DEV-4", R"({"key": "DEV-4"})");
        issue("dev-5", R"({"key": "DEV-5", "status": {"key": 5, "display": "CLOSED"}})");
        issue("DEV-6", R"({"key": "DEV-6", "status": {"key": "Resolved"}})");
        fake_.otherwise([](const RecordedRequest&) { return reply(200, "[]"); });
    }

    // Registers the answer for one issue; the path uses the key exactly as it is given.
    void issue(const std::string& key, const std::string& body) {
        fake_.on("GET", "/v3/issues/" + key, reply(200, body));
    }

    // The "complete" flags of the entries, in order.
    static std::vector<bool> completion(const Json& result) {
        std::vector<bool> flags;
        for (const Json& entry : result.at("structuredContent").at("issues")) {
            flags.push_back(entry.at("complete").get<bool>());
        }
        return flags;
    }

    // The order matches the expected flags in the table below.
    const Json all_keys_ = {"DEV-1", "DEV-2", "DEV-3", "DEV-4", "dev-5", "DEV-6"};
};

TEST_F(CheckExecutionTest, SummarisesEachIssue) {
    const Json none = nullptr;
    // The keys are given out of order, with one in lower case.
    const Json result = run("tracker_check_execution", {{"keys", {"DEV-1", "dev-5", "DEV-4"}}});
    // Entries follow the argument order with a fixed set of members, null where absent, so self is
    // not copied. With the default list, the display CLOSED makes DEV-5 complete although its
    // status key is a number.
    expect_value(result, Json{{"total", 3},
                              {"completed", 2},
                              {"incomplete", 1},
                              {"note", kExecutionNote},
                              {"issues",
                               Json::array({{{"key", "DEV-1"},
                                             {"summary", "closed one"},
                                             {"description", "d"},
                                             {"status", {{"key", "closed"}, {"display", "Закрыт"}}},
                                             {"assignee", {{"id", "1"}}},
                                             {"updatedAt", "2025-01-01"},
                                             {"comments", none},
                                             {"complete", true}},
                                            // The issue's own key, not the argument's spelling.
                                            {{"key", "DEV-5"},
                                             {"summary", none},
                                             {"description", none},
                                             {"status", {{"key", 5}, {"display", "CLOSED"}}},
                                             {"assignee", none},
                                             {"updatedAt", none},
                                             {"comments", none},
                                             {"complete", true}},
                                            {{"key", "DEV-4"},
                                             {"summary", none},
                                             {"description", none},
                                             {"status", none},
                                             {"assignee", none},
                                             {"updatedAt", none},
                                             {"comments", none},
                                             {"complete", false}}})}});
    // One request per key, in argument order, and the path keeps the argument's spelling, dev-5.
    const auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 3u);
    expect_request(requests[0], "GET", "/v3/issues/DEV-1");
    expect_request(requests[1], "GET", "/v3/issues/dev-5");
    expect_request(requests[2], "GET", "/v3/issues/DEV-4");
}

TEST_F(CheckExecutionTest, DoneStatusesMatchKeyOrDisplayIgnoringAsciiCase) {
    struct Case {
        const char* name;
        // A member, when given, may be of any type; only an array changes the list.
        Json done_statuses; // null: the member is left out
        std::vector<bool> complete;
    };
    // DEV-1 closed/Закрыт, DEV-2 finished/Done, DEV-3 open/Open, DEV-4 no status,
    // dev-5 a number as key and CLOSED, DEV-6 Resolved without display.
    const Case cases[] = {
        {"defaults", nullptr, {true, true, false, false, true, true}},
        {"not an array means the defaults", "open", {true, true, false, false, true, true}},
        {"an object too", {{"0", "open"}}, {true, true, false, false, true, true}},
        {"case folded", {"Closed"}, {true, false, false, false, true, false}},
        {"display matches", {"DONE", "open"}, {false, true, true, false, false, false}},
        {"non-ASCII is compared exactly", {"закрыт"}, {false, false, false, false, false, false}},
        {"non-ASCII equal", {"Закрыт"}, {true, false, false, false, false, false}},
        {"empty list marks none", Json::array(), {false, false, false, false, false, false}},
        {"only texts count", {5, nullptr, "resolved"}, {false, false, false, false, false, true}},
        // A key that is not text counts as missing too.
        {"empty text matches a missing status key", {""}, {false, false, false, true, true, false}},
        {"no trimming", {" closed"}, {false, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        Json arguments = {{"keys", all_keys_}};
        // A null table entry means the member is left out of the arguments.
        if (!c.done_statuses.is_null()) {
            arguments["done_statuses"] = c.done_statuses;
        }
        const Json result = run("tracker_check_execution", arguments);
        EXPECT_EQ(completion(result), c.complete) << c.name;
        // The counts follow from the flags; for "case folded", 2 complete leaves 4 incomplete.
        const auto completed = std::count(c.complete.begin(), c.complete.end(), true);
        EXPECT_EQ(result.at("structuredContent").at("completed"), completed) << c.name;
        EXPECT_EQ(result.at("structuredContent").at("incomplete"), 6 - completed) << c.name;
        EXPECT_EQ(result.at("structuredContent").at("total"), 6) << c.name;
    }
}

TEST_F(CheckExecutionTest, CommentsOnlyWithTrue) {
    // Only this issue has comments of its own; any other comments request gets the empty fallback.
    fake_.on("GET", "/v3/issues/DEV-3/comments", reply(200, R"([{"text": "wip"}])"));
    // Anything but the JSON value true leaves comments null and sends only the issue request.
    for (const Json& flag : {Json("true"), Json(1), Json(nullptr)}) {
        fake_.clear();
        const Json result =
            run("tracker_check_execution", {{"keys", {"DEV-3"}}, {"include_comments", flag}});
        EXPECT_EQ(result.at("structuredContent").at("issues")[0].at("comments"), nullptr);
        EXPECT_EQ(fake_.request_count(), 1u);
    }
    fake_.clear();
    const Json result =
        run("tracker_check_execution", {{"keys", {"DEV-3"}}, {"include_comments", true}});
    EXPECT_EQ(result.at("structuredContent").at("issues")[0].at("comments"),
              parse_json(R"([{"text": "wip"}])"));
    const auto requests = fake_.requests();
    // The comments request follows the issue request.
    ASSERT_EQ(requests.size(), 2u);
    expect_request(requests[1], "GET", "/v3/issues/DEV-3/comments");
}

TEST_F(CheckExecutionTest, Refusals) {
    // 101 keys, one past the limit.
    const Json many = Json(std::vector<std::string>(101, "DEV-1"));
    // The checks run in this order: keys an array, then its size, then each key being text.
    // Arguments that are not an object, or a keys member that is an object, count as not an array.
    const Refusal cases[] = {
        {Json::object(), "keys must be an array"},
        {nullptr, "keys must be an array"},
        {Json::array({"DEV-1"}), "keys must be an array"},
        {{{"keys", "DEV-1"}}, "keys must be an array"},
        {{{"keys", nullptr}}, "keys must be an array"},
        {{{"keys", {{"a", "DEV-1"}}}}, "keys must be an array"},
        {{{"keys", Json::array()}}, "keys must contain 1..=100 issue keys"},
        {{{"keys", many}}, "keys must contain 1..=100 issue keys"},
        {{{"keys", {5}}}, "every key must be a string"},
        {{{"keys", {nullptr}}}, "every key must be a string"},
    };
    for (const auto& c : cases) {
        expect_refused("tracker_check_execution", c.arguments, c.message);
    }
    // 100 keys are read, one request each.
    const Json hundred = Json(std::vector<std::string>(100, "DEV-4"));
    EXPECT_EQ(
        run("tracker_check_execution", {{"keys", hundred}}).at("structuredContent").at("total"),
        100);
    EXPECT_EQ(fake_.request_count(), 100u);
}

// Unlike tracker_import_plan, a failure here returns no partial result at all.
TEST_F(CheckExecutionTest, AnyFailureEndsTheWholeTool) {
    // Keys are checked as they come: the first issue is read before the bad one is seen.
    expect_failure(run("tracker_check_execution", {{"keys", {"DEV-1", 5, "DEV-2"}}}),
                   "every key must be a string");
    // DEV-1 was read before the numeric key was reached.
    EXPECT_EQ(fake_.request_count(), 1u);
    fake_.clear();
    expect_failure(run("tracker_check_execution", {{"keys", {"DEV-1", "DEV/2"}}}),
                   "invalid issue key");
    // The key's form is also checked per key, after the earlier keys were read.
    EXPECT_EQ(fake_.request_count(), 1u);
    fake_.clear();
    // A 404 on the second key ends the tool; the third key is never requested.
    fake_.on("GET", "/v3/issues/GONE-1", reply(404, R"({"errorMessages":["not found"]})"));
    expect_failure(run("tracker_check_execution", {{"keys", {"DEV-1", "GONE-1", "DEV-2"}}}),
                   "Tracker returned HTTP 404 Not Found: {\"errorMessages\":[\"not found\"]} (see "
                   "the Tracker API response)");
    EXPECT_EQ(fake_.request_count(), 2u);
}

// ---- Answers that are not what a tool expects ----

TEST_F(TrackerToolsTest, BadAnswersBecomeFailures) {
    struct Case {
        const char* name;
        FakeResponse answer;
        std::string message; // the whole chain, or its start when `prefix_only`
        bool prefix_only;
    };
    // Error statuses echo the body as text, whatever it contains, followed by a hint chosen by
    // status: 401 points to the token, 403 to organization and permissions, and the others to the
    // API response.
    const Case cases[] = {
        {"invalid JSON", reply(200, R"({"key": )"), "Tracker returned invalid JSON: ", true},
        {"HTML page", reply(200, "<!doctype html><html></html>", "text/html"),
         "Tracker returned invalid JSON: ", true},
        {"blanks only", reply(200, "  \n"), "Tracker returned invalid JSON: ", true},
        {"HTML error page", reply(502, "<html>Bad Gateway</html>", "text/html"),
         "Tracker returned HTTP 502 Bad Gateway: <html>Bad Gateway</html> (see the Tracker API "
         "response)",
         false},
        {"unauthorised", reply(401, ""),
         "Tracker returned HTTP 401 Unauthorized:  (check the token and authorization type in "
         "the app)",
         false},
        {"forbidden", reply(403, R"({"errorMessages":["no"]})"),
         "Tracker returned HTTP 403 Forbidden: {\"errorMessages\":[\"no\"]} (check organization "
         "ID and Tracker permissions)",
         false},
        {"status without a phrase", reply(599, "x"),
         "Tracker returned HTTP 599 <unknown status code>: x (see the Tracker API response)",
         false},
        {"invalid UTF-8 is replaced", reply(500, "bad \xff byte"),
         "Tracker returned HTTP 500 Internal Server Error: bad \xEF\xBF\xBD byte (see the "
         "Tracker API response)",
         false},
    };
    for (const auto& c : cases) {
        // Every request, on any route, gets this case's answer.
        fake_.otherwise([&c](const RecordedRequest&) { return c.answer; });
        // One valid call for each tool that reads or writes Tracker with these arguments.
        const struct {
            const char* tool;
            Json arguments;
        } calls[] = {
            {"tracker_get_issue", {{"key", "A-1"}}},
            {"tracker_get_issue_comments", {{"key", "A-1"}}},
            {"tracker_diagnose_access", Json::object()},
            {"tracker_list_projects", Json::object()},
            {"tracker_create_issue", {{"queue", "A"}, {"summary", "s"}}},
            {"tracker_update_issue", {{"key", "A-1"}, {"fields", {{"a", 1}}}}},
            {"tracker_create_project", {{"name", "n"}, {"queues", "A"}}},
            {"tracker_add_issue_comment", {{"key", "A-1"}, {"text", "t"}}},
            {"tracker_check_execution", {{"keys", {"A-1"}}}},
        };
        for (const auto& one : calls) {
            const Json result = run(one.tool, one.arguments);
            const std::string context = std::string(c.name) + " " + one.tool;
            // When prefix_only is set, the text must start with the fixed part and carry a detail
            // after it. The envelope is then checked against that same text.
            if (c.prefix_only) {
                const std::string text = failure_text(result);
                EXPECT_EQ(text.rfind(c.message, 0), 0u) << context << ": " << text;
                EXPECT_GT(text.size(), c.message.size()) << context;
                expect_failure(result, text, context);
            } else {
                expect_failure(result, c.message, context);
            }
        }
    }
}

TEST_F(TrackerToolsTest, EmptyAnswersAreNull) {
    // An empty 200 body for every request.
    fake_.otherwise([](const RecordedRequest&) { return reply(200, ""); });
    // The empty body becomes a null value for tools that pass the answer on.
    expect_value(run("tracker_get_issue", {{"key", "A-1"}}), Json());
    expect_value(run("tracker_add_issue_comment", {{"key", "A-1"}, {"text", "t"}}), Json());
    // Null is not an array, so listing projects fails.
    expect_failure(run("tracker_list_projects", Json::object()),
                   "Tracker projects response must be an array");
    // Null is not an object, so the issue cannot take in its comments.
    expect_failure(run("tracker_get_issue", {{"key", "A-1"}, {"include_comments", true}}),
                   "Tracker issue response must be an object");
    // An issue that is not an object has no members to copy.
    const Json result =
        run("tracker_check_execution", {{"keys", {"A-1"}}, {"done_statuses", {""}}});
    // The key is null because it is taken from the issue, not from the argument. The empty text
    // matches the missing status key, which makes the entry complete.
    EXPECT_EQ(result.at("structuredContent").at("issues")[0], (Json{{"key", nullptr},
                                                                    {"summary", nullptr},
                                                                    {"description", nullptr},
                                                                    {"status", nullptr},
                                                                    {"assignee", nullptr},
                                                                    {"updatedAt", nullptr},
                                                                    {"comments", nullptr},
                                                                    {"complete", true}}));
}

TEST(TrackerToolsTransportTest, UnreachableTrackerFailsWithTheChain) {
    std::string url;
    {
        // gone is destroyed at the end of the block, leaving a URL whose server no longer runs.
        FakeServer gone;
        url = gone.url();
    }
    const ServerState state = state_for(url);
    const Json result = call("tracker_get_issue", {{"key", "A-1"}}, state);
    const std::string text = failure_text(result);
    // A transport failure starts with a fixed prefix followed by its cause; only the prefix is
    // compared.
    EXPECT_EQ(text.rfind("Yandex Tracker request failed: ", 0), 0u) << text;
    // In an import the partial result names only the outermost message.
    EXPECT_EQ(call("tracker_import_plan",
                   {{"queue", "A"}, {"dry_run", false}, {"tasks", {{{"summary", "s"}}}}}, state)
                  .at("structuredContent"),
              (Json{{"created", Json::array()},
                    {"dry_run", false},
                    {"failed_at", 0},
                    {"error", "Yandex Tracker request failed"}}));
}

// ---- A profile without Tracker ----

TEST(TrackerToolsWithoutTrackerTest, EachToolMeetsTheGuardAtItsOwnStep) {
    // No Tracker client, so every tool that reaches the guard stops there.
    const ServerState state;
    struct Case {
        const char* tool;
        Json arguments;
        const char* message;
    };
    const Json fields = {{"summary", "s"}};
    // Each tool checks its own arguments up to a point of its own and meets the guard after that.
    // tracker_update_issue checks the version before the guard but the key's form after it, and
    // tracker_check_execution checks that the keys are text before the guard and their form after
    // it.
    const Case cases[] = {
        // Arguments first, then the guard.
        {"tracker_create_issue", Json::object(), "queue is required"},
        {"tracker_create_issue", {{"queue", "A"}, {"summary", "s"}}, kGuard},
        {"tracker_update_issue", {{"fields", fields}}, "key is required"},
        {"tracker_update_issue",
         {{"key", "A-1"}, {"version", 0}, {"fields", fields}},
         "version must be a positive integer"},
        {"tracker_update_issue", {{"key", "A-1"}, {"fields", fields}}, kGuard},
        // The key's form is checked after the guard.
        {"tracker_update_issue", {{"key", "A/1"}, {"fields", fields}}, kGuard},
        {"tracker_create_project", {{"name", "n"}}, "queues is required"},
        {"tracker_create_project",
         {{"name", "n"}, {"queues", "A"}, {"status", "x"}},
         "invalid project status"},
        {"tracker_create_project", {{"name", "n"}, {"queues", "A"}}, kGuard},
        {"tracker_import_plan", {{"queue", "A"}, {"dry_run", false}}, "tasks must be an array"},
        {"tracker_import_plan",
         {{"queue", "A"}, {"dry_run", false}, {"tasks", {{{"summary", "s"}}}}},
         kGuard},
        // No arguments read at all: the guard comes first.
        {"tracker_diagnose_access", "anything", kGuard},
        {"tracker_list_projects", nullptr, kGuard},
        {"tracker_get_issue", Json::object(), kGuard},
        {"tracker_get_issue", {{"key", 5}}, kGuard},
        {"tracker_get_issue_comments", Json::object(), kGuard},
        {"tracker_add_issue_comment", Json::object(), "key is required"},
        {"tracker_add_issue_comment",
         {{"key", "A-1"}, {"text", " "}},
         "comment text cannot be empty"},
        {"tracker_add_issue_comment", {{"key", "A-1"}, {"text", "t"}}, kGuard},
        {"tracker_add_issue_comment", {{"key", "A/1"}, {"text", "t"}}, kGuard},
        {"tracker_check_execution", Json::object(), "keys must be an array"},
        {"tracker_check_execution", {{"keys", {1}}}, "every key must be a string"},
        {"tracker_check_execution", {{"keys", {"A-1"}}}, kGuard},
        {"tracker_check_execution", {{"keys", {"A/1"}}}, kGuard},
        {"tracker_search_issues", {{"queue", "A"}}, kGuard},
    };
    // The tool and the dumped arguments identify the failing case.
    for (const auto& c : cases) {
        expect_failure(call(c.tool, c.arguments, state), c.message,
                       std::string(c.tool) + " " + c.arguments.dump());
    }
}

TEST(TrackerToolsWithoutTrackerTest, AMissingArgumentsMemberIsAnEmptyObject) {
    const ServerState state;
    // A call without an arguments member is read as if it had an empty object.
    // tracker_update_issue, which checks arguments first, reports the missing key.
    expect_failure(call_tool(Json{{"name", "tracker_update_issue"}}, state), "key is required");
    // tracker_get_issue meets the guard before it reads any argument.
    expect_failure(call_tool(Json{{"name", "tracker_get_issue"}}, state), kGuard);
}

} // namespace
} // namespace tarvonel
