// The issue search body against a fake Tracker: what it sends for each selector (method, path,
// query pairs in order, headers, body), which complaint comes first for bad arguments, and how
// it reads the paging facts from the answer headers.
#include "core/json.hpp"
#include "fake_server.hpp"
#include "mcp/server_state.hpp"
#include "mcp/tracker_search.hpp"
#include "test_helpers.hpp"
#include "tracker.hpp"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace tarvonel {
namespace {

using testing::error_of;
using testing::FakeResponse;
using testing::FakeServer;
using testing::RawHttpServer;
using testing::RecordedRequest;
using testing::sent_headers;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The one endpoint every search here posts to; answer() registers replies for POST on this path
// only.
const char kSearchPath[] = "/v3/issues/_search";
// The exact text expected once arguments pass but the state holds no Tracker client;
// ArgumentsAreCheckedBeforeTheGuard expects it only after every argument check has passed.
const char kGuard[] = "Tracker не настроен; сохраните подключение в Тарвонел MCP";
// The one message for both zero and several selectors; a selector set to null is not counted as
// present, but an empty array, an empty string or 0 is.
const char kSelectorMessage[] = "specify exactly one of queue, keys, filter, filter_id, or query";

// Builds count copies of piece, used to reach byte limits exactly: repeated("Q", 100) is 100
// bytes, while repeated("Д", 51) is 102 bytes of UTF-8 although only 51 characters.
std::string repeated(const std::string& piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// Gives an array of count strings prefix0 to prefix(count-1), e.g. texts(3, "f") is
// ["f0","f1","f2"]; used to sit on and just over the 100-item limits.
Json texts(std::size_t count, const std::string& prefix) {
    Json out = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(prefix + std::to_string(i));
    }
    return out;
}

// The client is built for Yandex360 with "org-42" and "secret-token", which expect_search_request
// later checks as the x-org-id and authorization headers; no allowed queues are set.
ServerState state_for(const std::string& base_url) {
    ServerState state;
    state.tracker = tracker_client(
        TrackerConfig{OrganizationKind::Yandex360, "org-42", base_url, "secret-token", {}});
    return state;
}

// Each test gets its own FakeServer and a state pointing at it; fake_ is declared before state_ so
// that, by member initialisation order, fake_.url() exists when state_ is built.
class TrackerSearchTest : public ::testing::Test {
  protected:
    // The loops below call this once per case and expect that case's reply to be served, so a
    // later registration must win over an earlier one.
    void answer(FakeResponse response) { fake_.on("POST", kSearchPath, std::move(response)); }

    // Calls the real search with the fixture's state; a refused or failed search throws, which
    // error_of catches in the callers.
    Json search(const Json& arguments) { return tracker_search_issues(arguments, state_); }

    // The whole error chain of a refused search, which must not have reached Tracker.
    std::string refusal(const Json& arguments) {
        // Counting before and comparing after, rather than expecting zero, keeps the check right
        // when earlier cases in the same test already sent requests.
        const std::size_t before = fake_.request_count();
        const std::string text = chain_text(error_of([&] { search(arguments); }));
        EXPECT_EQ(fake_.request_count(), before) << arguments.dump();
        return text;
    }

    FakeServer fake_;
    ServerState state_ = state_for(fake_.url());
};

// Checks one recorded request against everything a search must send: POST to the search path, the
// query pairs, the body and the three fixed headers, with the Cloud organisation header absent for
// a Yandex360 config.
void expect_search_request(const RecordedRequest& request, const Json& body, const Pairs& query,
                           const std::string& context) {
    EXPECT_EQ(request.method, "POST") << context;
    EXPECT_EQ(request.path, kSearchPath) << context;
    // The query is compared as an ordered list of decoded pairs, so both order and values matter;
    // the raw target is printed on failure to show the encoded form.
    EXPECT_EQ(request.query, query) << context << "\n" << request.target;
    // The body is compared as text, so key order and spacing of what was sent must equal the
    // compact dump of the expected JSON.
    EXPECT_EQ(request.body, to_compact_json(body)) << context;
    // Header names in this map are lower case, whatever case the client used.
    const auto headers = sent_headers(request);
    EXPECT_EQ(headers.at("authorization"), "OAuth secret-token") << context;
    EXPECT_EQ(headers.at("content-type"), "application/json") << context;
    EXPECT_EQ(headers.at("x-org-id"), "org-42") << context;
    EXPECT_EQ(headers.count("x-cloud-org-id"), 0u) << context;
}

// ---- What goes out ----

struct SentCase {
    // A label printed with each failing expectation.
    const char* name;
    Json arguments;
    // The exact JSON body the search must post; filter_id goes out as filterId and order only
    // beside filter.
    Json body;
    // Query pairs in the order they must appear; perPage is always first and defaults to "50".
    Pairs query;
};

// The table shows that selector values are copied into the body untouched (spaces and duplicate
// keys kept), and that query pairs go out as perPage, page or id, fields, expand, with list values
// joined by commas.
TEST_F(TrackerSearchTest, EachSelectorSendsItsBodyAndQueryPairsInOrder) {
    // Exactly at the 2048-byte page_id limit; 2049 bytes is refused in the refusal table.
    const std::string page_id_2048 = repeated("p", 2048);
    const Json hundred_fields = texts(100, "f");
    // Joins the hundred names as "f0,f1,...,f99", the form fields take in the query: commas
    // between, none at the end.
    std::string hundred_fields_joined;
    for (const auto& field : hundred_fields) {
        hundred_fields_joined +=
            (hundred_fields_joined.empty() ? "" : ",") + field.get<std::string>();
    }
    const std::string queue_100 = repeated("Q", 100);
    // Exactly at the 10000-byte query limit.
    const std::string query_10000 = repeated("q", 10000);

    const std::vector<SentCase> cases = {
        {"queue", {{"queue", "DEV"}}, {{"queue", "DEV"}}, {{"perPage", "50"}}},
        {"queue of 100 bytes, untrimmed text sent",
         {{"queue", queue_100}},
         {{"queue", queue_100}},
         {{"perPage", "50"}}},
        {"queue with spaces kept", {{"queue", " DEV "}}, {{"queue", " DEV "}}, {{"perPage", "50"}}},
        {"a null selector does not count",
         {{"queue", "DEV"}, {"keys", nullptr}, {"filter", nullptr}, {"query", nullptr}},
         {{"queue", "DEV"}},
         {{"perPage", "50"}}},
        {"keys, duplicates kept",
         {{"keys", {"DEV-1", "DEV-2", "DEV-1"}}},
         {{"keys", {"DEV-1", "DEV-2", "DEV-1"}}},
         {{"perPage", "50"}}},
        {"filter with order",
         {{"filter", {{"queue", "DEV"}, {"status", {"open", "inProgress"}}}},
          {"order", "-updatedAt"}},
         {{"filter", {{"queue", "DEV"}, {"status", {"open", "inProgress"}}}},
          {"order", "-updatedAt"}},
         {{"perPage", "50"}}},
        {"filter, an order that is not text is left out",
         {{"filter", {{"assignee", "me()"}}}, {"order", 5}},
         {{"filter", {{"assignee", "me()"}}}},
         {{"perPage", "50"}}},
        {"filter, order +field",
         {{"filter", {{"a", 1}}}, {"order", "+my-field_1"}},
         {{"filter", {{"a", 1}}}, {"order", "+my-field_1"}},
         {{"perPage", "50"}}},
        {"filter_id", {{"filter_id", 7}}, {{"filterId", 7}}, {{"perPage", "50"}}},
        {"query",
         {{"query", "Queue: DEV \"Sort by\": Updated DESC"}},
         {{"query", "Queue: DEV \"Sort by\": Updated DESC"}},
         {{"perPage", "50"}}},
        {"query of 10000 bytes",
         {{"query", query_10000}},
         {{"query", query_10000}},
         {{"perPage", "50"}}},
        {"every pair, in order",
         {{"expand", {"comments", "transitions"}},
          {"fields", {"summary", "status"}},
          {"page", 2},
          {"per_page", 1},
          {"query", "Queue: DEV"}},
         {{"query", "Queue: DEV"}},
         {{"perPage", "1"},
          {"page", "2"},
          {"fields", "summary,status"},
          {"expand", "comments,transitions"}}},
        {"queue paging by token, form-encoded",
         {{"queue", "DEV"}, {"per_page", 100}, {"page_id", "a b+c&d=e,é/?#%"}},
         {{"queue", "DEV"}},
         {{"perPage", "100"}, {"id", "a b+c&d=e,é/?#%"}}},
        {"page_id of 2048 bytes",
         {{"queue", "DEV"}, {"page_id", page_id_2048}},
         {{"queue", "DEV"}},
         {{"perPage", "50"}, {"id", page_id_2048}}},
        {"all three expand values and 100 fields",
         {{"keys", {"DEV-1"}},
          {"fields", hundred_fields},
          {"expand", {"transitions", "attachments", "comments"}}},
         {{"keys", {"DEV-1"}}},
         {{"perPage", "50"},
          {"fields", hundred_fields_joined},
          {"expand", "transitions,attachments,comments"}}},
        // Members of another JSON type are read as absent.
        {"a text per_page is ignored",
         {{"keys", {"A-1"}}, {"per_page", "20"}},
         {{"keys", {"A-1"}}},
         {{"perPage", "50"}}},
        {"a negative or fractional per_page is ignored",
         {{"keys", {"A-1"}}, {"per_page", -5}, {"page", 1.5}},
         {{"keys", {"A-1"}}},
         {{"perPage", "50"}}},
        {"a text page with queue is left out",
         {{"queue", "DEV"}, {"page", "2"}},
         {{"queue", "DEV"}},
         {{"perPage", "50"}}},
        {"a page_id that is not text is left out",
         {{"keys", {"A-1"}}, {"page_id", 12}},
         {{"keys", {"A-1"}}},
         {{"perPage", "50"}}},
    };
    // One reply serves every case; its single-element array is why each result's count is 1.
    answer({200, R"([{"key":"DEV-1"}])", "application/json", {}});
    for (const auto& c : cases) {
        // Clearing first makes request_count and last_request describe this case alone.
        fake_.clear();
        const Json result = search(c.arguments);
        // An ASSERT ends the whole test here, so last_request is never read when a case sent no
        // request or several.
        ASSERT_EQ(fake_.request_count(), 1u) << c.name;
        expect_search_request(fake_.last_request(), c.body, c.query, c.name);
        EXPECT_EQ(result.at("count"), 1) << c.name;
    }
}

// The result always carries count, issues and three paging members; with no paging headers all
// three are null rather than missing.
TEST_F(TrackerSearchTest, ResultWritesEveryMemberAndNullsOut) {
    answer({200, R"([{"key":"DEV-1"},{"key":"DEV-2","summary":"два"}])", "application/json", {}});
    EXPECT_EQ(search({{"queue", "DEV"}}), Json::parse(R"({
        "count": 2,
        "issues": [{"key": "DEV-1"}, {"key": "DEV-2", "summary": "два"}],
        "next_page_id": null,
        "total_count": null,
        "total_pages": null
    })"));

    // With headers present, zero totals come back as 0, not null, and next_page_id is the id
    // parameter of the rel="next" target.
    answer({200,
            "[]",
            "application/json",
            {{"X-Total-Count", "0"},
             {"X-Total-Pages", "0"},
             {"Link", "<" + fake_.url() + "/v3/issues/_search?id=t2&perPage=50>; rel=\"next\""}}});
    EXPECT_EQ(search({{"queue", "DEV"}}), Json::parse(R"({
        "count": 0, "issues": [], "next_page_id": "t2", "total_count": 0, "total_pages": 0
    })"));
}

// ---- Refusals, each before any request ----

struct RefusalCase {
    // Arguments that must be refused, and the whole flattened error chain expected.
    Json arguments;
    std::string message;
};

// The table fixes the order of checks: object, selector count, the chosen selector's own rules,
// order beside filter, per_page, page, page_id, fields, expand. It also shows that lengths are
// counted before trimming: "DEV" plus 98 spaces is 101 bytes and refused, though only 3 bytes
// remain after trimming, while an all-blank queue, including a no-break space, is refused as
// empty. An order's field name goes through the same key check as fields, so "+" with no name
// fails there. A null fields or expand is refused, unlike a null selector.
TEST_F(TrackerSearchTest, RefusesBadArgumentsWithTheFirstComplaint) {
    const std::vector<RefusalCase> cases = {
        {Json::array(), "arguments must be an object"},
        {"queue", "arguments must be an object"},
        {nullptr, "arguments must be an object"},
        // Selectors.
        {Json::object(), kSelectorMessage},
        {{{"queue", nullptr}, {"keys", nullptr}}, kSelectorMessage},
        {{{"queue", "DEV"}, {"keys", Json::array()}}, kSelectorMessage},
        {{{"queue", "DEV"}, {"query", "x"}}, kSelectorMessage},
        {{{"filter", {{"a", 1}}}, {"filter_id", 3}}, kSelectorMessage},
        {{{"filter_id", 0}, {"query", ""}}, kSelectorMessage},
        {{{"order", "+a"}}, kSelectorMessage},
        // queue
        {{{"queue", 5}}, "queue is required"},
        {{{"queue", false}}, "queue is required"},
        {{{"queue", ""}}, "queue must contain 1..=100 characters"},
        {{{"queue", " \t\u00a0"}}, "queue must contain 1..=100 characters"},
        {{{"queue", repeated("Q", 101)}}, "queue must contain 1..=100 characters"},
        {{{"queue", repeated("Д", 51)}}, "queue must contain 1..=100 characters"},
        {{{"queue", "DEV" + repeated(" ", 98)}}, "queue must contain 1..=100 characters"},
        // keys
        {{{"keys", "DEV-1"}}, "keys должен быть массивом строк"},
        {{{"keys", Json::array()}}, "keys должен содержать от 1 до 100 элементов"},
        {{{"keys", texts(101, "K-")}}, "keys должен содержать от 1 до 100 элементов"},
        {{{"keys", {"A-1", 2}}}, "каждый элемент keys должен быть строкой"},
        // filter and order
        {{{"filter", Json::object()}}, "filter must be a non-empty object"},
        {{{"filter", "queue: DEV"}}, "filter must be a non-empty object"},
        {{{"filter", Json::array({1})}}, "filter must be a non-empty object"},
        {{{"filter", {{"a", 1}}}, {"order", "updatedAt"}},
         "order must use +field or -field format"},
        {{{"filter", {{"a", 1}}}, {"order", ""}}, "order must use +field or -field format"},
        {{{"filter", {{"a", 1}}}, {"order", " +a"}}, "order must use +field or -field format"},
        {{{"filter", {{"a", 1}}}, {"order", "+"}}, "fields contains an invalid Tracker field key"},
        {{{"filter", {{"a", 1}}}, {"order", "-a.b"}},
         "fields contains an invalid Tracker field key"},
        {{{"filter", {{"a", 1}}}, {"order", "+" + repeated("a", 101)}},
         "fields contains an invalid Tracker field key"},
        // filter_id
        {{{"filter_id", 0}}, "filter_id must be a positive integer"},
        {{{"filter_id", -3}}, "filter_id must be a positive integer"},
        {{{"filter_id", "7"}}, "filter_id must be a positive integer"},
        {{{"filter_id", 7.0}}, "filter_id must be a positive integer"},
        // query
        {{{"query", 5}}, "query is required"},
        {{{"query", ""}}, "query must contain 1..=10000 characters"},
        {{{"query", "\n \n"}}, "query must contain 1..=10000 characters"},
        {{{"query", repeated("q", 10001)}}, "query must contain 1..=10000 characters"},
        // order only with filter, whatever its value
        {{{"query", "x"}, {"order", nullptr}}, "order is supported only with filter"},
        {{{"queue", "DEV"}, {"order", "+key"}}, "order is supported only with filter"},
        {{{"keys", {"A-1"}}, {"order", 1}}, "order is supported only with filter"},
        // per_page
        {{{"keys", {"A-1"}}, {"per_page", 0}}, "per_page must be between 1 and 100"},
        {{{"keys", {"A-1"}}, {"per_page", 101}}, "per_page must be between 1 and 100"},
        // page
        {{{"keys", {"A-1"}}, {"page", 0}}, "page must be a positive integer"},
        {{{"queue", "DEV"}, {"page", 2}},
         "page is not supported with queue; use next_page_id from the previous response"},
        {{{"queue", "DEV"}, {"page", 0}},
         "page is not supported with queue; use next_page_id from the previous response"},
        // page_id
        {{{"keys", {"A-1"}}, {"page_id", "abc"}}, "page_id is supported only with queue"},
        {{{"filter_id", 1}, {"page_id", ""}}, "page_id is supported only with queue"},
        {{{"queue", "DEV"}, {"page_id", ""}}, "invalid page_id"},
        {{{"queue", "DEV"}, {"page_id", repeated("p", 2049)}}, "invalid page_id"},
        {{{"queue", "DEV"}, {"page_id", "a\nb"}}, "invalid page_id"},
        {{{"queue", "DEV"}, {"page_id", "a\tb"}}, "invalid page_id"},
        {{{"queue", "DEV"}, {"page_id", "a\x7f"}}, "invalid page_id"},
        {{{"queue", "DEV"}, {"page_id", "a\u0085b"}}, "invalid page_id"},
        // fields
        {{{"keys", {"A-1"}}, {"fields", nullptr}}, "fields должен быть массивом строк"},
        {{{"keys", {"A-1"}}, {"fields", "summary"}}, "fields должен быть массивом строк"},
        {{{"keys", {"A-1"}}, {"fields", Json::array()}},
         "fields должен содержать от 1 до 100 элементов"},
        {{{"keys", {"A-1"}}, {"fields", texts(101, "f")}},
         "fields должен содержать от 1 до 100 элементов"},
        {{{"keys", {"A-1"}}, {"fields", {"summary", 1}}},
         "каждый элемент fields должен быть строкой"},
        {{{"keys", {"A-1"}}, {"fields", {"summary", "bad key"}}},
         "fields contains an invalid Tracker field key"},
        {{{"keys", {"A-1"}}, {"fields", {"../x"}}}, "fields contains an invalid Tracker field key"},
        {{{"keys", {"A-1"}}, {"fields", {""}}}, "fields contains an invalid Tracker field key"},
        // expand
        {{{"keys", {"A-1"}}, {"expand", nullptr}}, "expand должен быть массивом строк"},
        {{{"keys", {"A-1"}}, {"expand", "comments"}}, "expand должен быть массивом строк"},
        {{{"keys", {"A-1"}}, {"expand", {"comments", "transitions", "attachments", "comments"}}},
         "expand должен содержать от 1 до 3 элементов"},
        {{{"keys", {"A-1"}}, {"expand", {"comments", "history"}}},
         "expand supports only transitions, attachments, and comments"},
        {{{"keys", {"A-1"}}, {"expand", {"Comments"}}},
         "expand supports only transitions, attachments, and comments"},
        // Which comes first when several are wrong.
        {{{"queue", ""}, {"page", 2}, {"per_page", 0}}, "queue must contain 1..=100 characters"},
        {{{"query", "x"}, {"order", "bad"}, {"per_page", 0}},
         "order is supported only with filter"},
        {{{"keys", {"A-1"}}, {"per_page", 0}, {"page", 0}}, "per_page must be between 1 and 100"},
        {{{"keys", {"A-1"}}, {"page", 0}, {"page_id", "x"}}, "page must be a positive integer"},
        {{{"queue", "DEV"}, {"page_id", ""}, {"fields", Json::array()}}, "invalid page_id"},
        {{{"keys", {"A-1"}}, {"fields", {"a b"}}, {"expand", {"x"}}},
         "fields contains an invalid Tracker field key"},
    };
    // Each refusal also checks, inside refusal(), that the fake saw no request.
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.arguments), c.message) << c.arguments.dump();
    }
}

// A default ServerState has no Tracker client, so this shows that argument errors come before the
// guard and that valid arguments reach it.
TEST(TrackerSearchWithoutTracker, ArgumentsAreCheckedBeforeTheGuard) {
    const ServerState state; // a profile whose Tracker could not be built
    const auto failure = [&](const Json& arguments) {
        return chain_text(error_of([&] { tracker_search_issues(arguments, state); }));
    };
    EXPECT_EQ(failure(Json::object()), kSelectorMessage);
    EXPECT_EQ(failure({{"queue", "DEV"}, {"per_page", 0}}), "per_page must be between 1 and 100");
    EXPECT_EQ(failure({{"keys", {"A-1"}}, {"expand", {"x"}}}),
              "expand supports only transitions, attachments, and comments");
    // Valid arguments now get past every check and stop at the missing client.
    EXPECT_EQ(failure({{"queue", "DEV"}}), kGuard);
    EXPECT_EQ(failure({{"filter", {{"a", 1}}}, {"order", "-a"}, {"fields", {"key"}}}), kGuard);
}

// ---- Paging facts from the answer headers ----

struct HeaderCase {
    // Printed with each failing expectation.
    const char* name;
    // Headers sent with the answer; an empty list sends no Link header at all.
    std::vector<std::pair<std::string, std::string>> headers;
    // The expected next_page_id, null when no link qualifies.
    Json next_page_id;
};

// The first link that qualifies wins: its target must start with < and close with >, be absolute,
// carry a quoted rel="next" and have a query parameter named exactly id. Links are split on commas
// outside the angle brackets and outside quoted parameter values. The id is form-decoded:
// "a%2Bb+c%C3%A9%2C%zz" becomes "a+b cé,%zz", where + turns into a space and the malformed %zz is
// kept as it is.
TEST_F(TrackerSearchTest, NextPageIdComesFromTheFirstUsableNextLink) {
    // An absolute URL at the fake's own address, so the targets look like real next links.
    const std::string base = fake_.url() + "/v3/issues/_search";
    const std::vector<HeaderCase> cases = {
        {"one next link", {{"Link", "<" + base + "?id=abc&perPage=50>; rel=\"next\""}}, "abc"},
        {"header name in any case",
         {{"link", "<" + base + "?perPage=50&id=abc>; rel=\"next\""}},
         "abc"},
        {"commas inside the target do not cut it",
         {{"Link", "<" + base + "?fields=key,summary&id=a,b&perPage=50>; rel=\"next\""}},
         "a,b"},
        {"commas inside the target of an earlier link",
         {{"Link", "<" + base + "?id=p,1>; rel=\"prev\", <" + base + "?id=n,2>; rel=\"next\""}},
         "n,2"},
        {"a quoted comma in a parameter does not cut it",
         {{"Link", "<" + base + "?id=q>; title=\"one, two\"; rel=\"next\""}},
         "q"},
        {"several links",
         {{"Link", "<" + base + "?id=first>; rel=\"first\", <" + base +
                       "?id=second>; rel=\"next\", <" + base + "?id=last>; rel=\"last\""}},
         "second"},
        {"the id form-decoded",
         {{"Link", "<" + base + "?id=a%2Bb+c%C3%A9%2C%zz>; rel=\"next\""}},
         "a+b cé,%zz"},
        {"bytes that are not UTF-8 replaced",
         {{"Link", "<" + base + "?id=a%FFb>; rel=\"next\""}},
         "a\xef\xbf\xbd"
         "b"},
        {"the first id parameter", {{"Link", "<" + base + "?id=one&id=two>; rel=\"next\""}}, "one"},
        {"a name that only ends in id does not count",
         {{"Link", "<" + base + "?page_id=x&id=y>; rel=\"next\""}},
         "y"},
        {"an empty id", {{"Link", "<" + base + "?id=&perPage=50>; rel=\"next\""}}, ""},
        {"a link without id is skipped",
         {{"Link", "<" + base + "?perPage=50>; rel=\"next\", <" + base + "?id=z>; rel=\"next\""}},
         "z"},
        {"a relative target is skipped",
         {{"Link",
           "</v3/issues/_search?id=rel>; rel=\"next\", <" + base + "?id=abs>; rel=\"next\""}},
         "abs"},
        {"no rel next", {{"Link", "<" + base + "?id=p>; rel=\"prev\""}}, nullptr},
        {"rel next unquoted does not count", {{"Link", "<" + base + "?id=p>; rel=next"}}, nullptr},
        {"not beginning with <", {{"Link", "rel=\"next\"; <" + base + "?id=x>"}}, nullptr},
        {"no closing >", {{"Link", "<" + base + "?id=x; rel=\"next\""}}, nullptr},
        {"the id only in a fragment", {{"Link", "<" + base + "#id=x>; rel=\"next\""}}, nullptr},
        {"garbage", {{"Link", ",,,;<>; rel=\"next\",<"}}, nullptr},
        {"no Link header", {}, nullptr},
    };
    // Each case's reply is registered in place of the previous one before the same plain queue
    // search.
    for (const auto& c : cases) {
        answer({200, "[]", "application/json", c.headers});
        EXPECT_EQ(search({{"queue", "DEV"}}).at("next_page_id"), c.next_page_id) << c.name;
    }
}

// A total is read only as unsigned ASCII digits: leading zeros are accepted and
// 18446744073709551615 is the largest kept. One more than that, a sign, a blank inside, a decimal
// point or trailing letters all give null. The lower-case x-total-pages header shows that names
// are matched in any case.
TEST_F(TrackerSearchTest, TotalsAreUnsignedDecimalsOrNull) {
    const std::vector<std::pair<std::string, Json>> cases = {
        {"42", 42},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", nullptr},
        {"-1", nullptr},
        {"+42", nullptr},
        {"4 2", nullptr},
        {"42abc", nullptr},
        {"4.2", nullptr},
        {"abc", nullptr},
    };
    for (const auto& [text, expected] : cases) {
        answer({200, "[]", "application/json", {{"X-Total-Count", text}, {"x-total-pages", text}}});
        const Json result = search({{"keys", {"A-1"}}});
        EXPECT_EQ(result.at("total_count"), expected) << text;
        EXPECT_EQ(result.at("total_pages"), expected) << text;
    }
    // The two totals are read independently: a missing X-Total-Pages gives null while
    // X-Total-Count still gives 5.
    answer({200, "[]", "application/json", {{"X-Total-Count", "5"}}});
    const Json result = search({{"keys", {"A-1"}}});
    EXPECT_EQ(result.at("total_count"), 5);
    EXPECT_EQ(result.at("total_pages"), nullptr);
}

// Headers httplib would not send as they are: repeated, empty or with bytes beyond ASCII.
TEST(TrackerSearchRawAnswer, HeadersAsTheyComeOnTheWire) {
    // One raw answer's extra header lines and the paging values expected from them.
    struct Case {
        const char* name;
        std::string headers;
        Json total_count;
        Json next_page_id;
    };
    // Link values are gathered across repeated header lines in any case, so the next link in the
    // later LINK line is found. Empty values give null, surrounding blanks are trimmed before the
    // digits are read, and values holding bytes beyond ASCII, such as the superscript two or é
    // here, give null for both facts.
    const std::vector<Case> cases = {
        {"links spread over several headers",
         "Link: <http://127.0.0.1/x?id=p>; rel=\"prev\"\r\n"
         "X-Total-Count: 3\r\n"
         "LINK: <http://127.0.0.1/x?id=n>; rel=\"next\"\r\n",
         3, "n"},
        {"an empty header", "X-Total-Count:\r\nLink:\r\n", nullptr, nullptr},
        {"blanks around a value", "X-Total-Count:   12  \r\n", 12, nullptr},
        {"a value that is not text",
         "X-Total-Count: 1\xc2\xb2\r\nLink: <http://127.0.0.1/x?id=\xc3\xa9>; rel=\"next\"\r\n",
         nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // The reply is written byte for byte: the case's lines, then a two-byte "[]" body with a
        // matching Content-Length, and the connection closed after it.
        RawHttpServer raw("HTTP/1.1 200 OK\r\n" + c.headers +
                          "Content-Type: application/json\r\nContent-Length: 2\r\n"
                          "Connection: close\r\n\r\n[]");
        const ServerState state = state_for(raw.url());
        const Json result = tracker_search_issues({{"queue", "DEV"}}, state);
        EXPECT_EQ(result.at("total_count"), c.total_count) << c.name;
        EXPECT_EQ(result.at("next_page_id"), c.next_page_id) << c.name;
        // The raw server records each request head it received; exactly one must have come.
        ASSERT_EQ(raw.heads().size(), 1u) << c.name;
        // rfind from position 0 tests the start only: a plain queue search sends perPage=50 and
        // nothing else in its request line.
        EXPECT_EQ(raw.heads()[0].rfind("POST /v3/issues/_search?perPage=50 HTTP/1.1\r\n", 0), 0u)
            << c.name;
    }
}

// ---- Answers that are not a page of issues ----

TEST_F(TrackerSearchTest, AnswersThatAreNotAnArrayOfIssues) {
    // The hint the search appends to every HTTP error status, whatever the code, unlike the
    // per-status hints of the general client.
    const std::string suffix = " (check the search criteria and Tracker permissions)";
    struct Case {
        FakeResponse response;
        std::string message; // the whole chain, or its start when `prefix_only`
        bool prefix_only;
    };
    // An empty body is refused as invalid JSON even with status 204, while fetch_tracker_myself
    // turns the same body into null; a body of "null" parses and is refused for not being an
    // array. Error bodies are quoted in full, with a \xff byte replaced by U+FFFD and an unknown
    // status like 599 named "<unknown status code>".
    const std::vector<Case> cases = {
        {{200, "", "application/json", {}}, "Tracker issue search returned invalid JSON: ", true},
        {{200, "   ", "application/json", {}},
         "Tracker issue search returned invalid JSON: ",
         true},
        {{200, "[{\"key\":", "application/json", {}},
         "Tracker issue search returned invalid JSON: ",
         true},
        {{200, "<html><body>Login</body></html>", "text/html", {}},
         "Tracker issue search returned invalid JSON: ",
         true},
        {{200, R"({"issues":[]})", "application/json", {}},
         "Tracker issue search response must be an array",
         false},
        {{200, "null", "application/json", {}},
         "Tracker issue search response must be an array",
         false},
        {{204, "", "", {}}, "Tracker issue search returned invalid JSON: ", true},
        {{403, R"({"errorMessages":["Нет доступа"]})", "application/json", {}},
         R"(Tracker returned HTTP 403 Forbidden: {"errorMessages":["Нет доступа"]})" + suffix,
         false},
        {{400, "[]", "application/json", {}},
         "Tracker returned HTTP 400 Bad Request: []" + suffix,
         false},
        {{500, "<html>oops</html>", "text/html", {}},
         "Tracker returned HTTP 500 Internal Server Error: <html>oops</html>" + suffix,
         false},
        {{599, "", "", {}}, "Tracker returned HTTP 599 <unknown status code>: " + suffix, false},
        {{502, "bad \xff byte", "text/plain", {}},
         "Tracker returned HTTP 502 Bad Gateway: bad \xef\xbf\xbd byte" + suffix,
         false},
    };
    for (const auto& c : cases) {
        answer(c.response);
        const std::string text = chain_text(error_of([&] { search({{"queue", "DEV"}}); }));
        if (c.prefix_only) {
            // Only the start is fixed because the parser's own detail follows it; the next check
            // requires that some detail is present.
            EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
            EXPECT_GT(text.size(), c.message.size()) << text;
        } else {
            EXPECT_EQ(text, c.message);
        }
    }
}

// Each kind of failure carries its own prefix naming the search: connection refused, a URL that
// cannot be built, and a response cut short.
TEST(TrackerSearchTransport, FailuresNameTheSearch) {
    const auto failure = [](const std::string& base_url) {
        const ServerState state = state_for(base_url);
        return chain_text(error_of([&] { tracker_search_issues({{"queue", "DEV"}}, state); }));
    };
    const auto starts_with = [](const std::string& text, const std::string& start) {
        return text.rfind(start, 0) == 0 && text.size() > start.size();
    };

    std::string closed_url;
    {
        // The fake closes when this scope ends, so its port is left with nothing listening.
        FakeServer gone;
        closed_url = gone.url();
    }
    EXPECT_PRED2(starts_with, failure(closed_url), "Yandex Tracker issue search request failed: ");
    EXPECT_PRED2(starts_with, failure("not a url"), "failed to build Tracker issue search URL: ");
    // A NUL in base_url would otherwise cut the URL short and send the search elsewhere.
    FakeServer fake;
    fake.otherwise([](const RecordedRequest&) {
        return FakeResponse{200, "[]", "application/json", {}};
    });
    // Passing the length 5 keeps the NUL inside the string; the URL is refused and the fake's zero
    // count shows nothing reached the part before the NUL.
    EXPECT_PRED2(starts_with, failure(fake.url() + std::string("/api\0", 5)),
                 "failed to build Tracker issue search URL: ");
    EXPECT_EQ(fake.request_count(), 0u);

    // The answer promises more body than it sends.
    RawHttpServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n[1,2");
    // The raw reply promises 100 body bytes, sends four and closes, so the failure comes only
    // while reading the body.
    EXPECT_PRED2(starts_with, failure(cut.url()), "failed to read Tracker issue search response: ");
}

} // namespace
} // namespace tarvonel
