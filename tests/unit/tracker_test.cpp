/*
 * Unit tests for the Tracker client layer: which default headers it builds per organisation kind,
 * exactly what reaches the wire, how bodies are encoded and answers decoded, which message and
 * hint each failure carries, and the local checks for URLs, allowed queues and issue keys. Most
 * tests build a TrackerConfig with config_for, turn it into a client with tracker_client and call
 * one request function against a FakeServer that records what arrives. Refusals are judged both by
 * the error chain and by the fake's request count, which must stay at zero when a check fails
 * before sending.
 */
#include "core/text.hpp"
#include "fake_server.hpp"
#include "test_helpers.hpp"
#include "tracker.hpp"

#include <gtest/gtest.h>
#include <map>

namespace tarvonel {
namespace {

using testing::error_of;
using testing::reply;
using testing::sent_headers;

using testing::FakeResponse;
using testing::FakeServer;
using testing::RecordedRequest;

using testing::HeaderMap;
// Every test that checks headers expects this organisation ID and token; kind picks the
// organisation header, and the empty allowed list lets every queue through.
TrackerConfig config_for(const std::string& base_url,
                         OrganizationKind kind = OrganizationKind::Yandex360) {
    return TrackerConfig{kind, "org-42", base_url, "secret-token", {}};
}

// A port where nothing listens: the fake is gone once this returns.
std::string closed_url() {
    FakeServer gone;
    // The URL is copied out before the fake is destroyed on return, so callers get a port nothing
    // listens on.
    return gone.url();
}

// An answer whose body stops short of its Content-Length: the failure comes after the headers.
void cut_body(const httplib::Request&, httplib::Response& response) {
    // Announces 100 bytes, writes the 4-byte {"a" and returns false to abort, so the client gets
    // full headers and then a short body.
    response.set_content_provider(100, "application/json",
                                  [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      sink.write("{\"a\"", 4);
                                      return false;
                                  });
}

// The list always holds three headers in the same order; only the name of the organisation header
// changes with the kind.
TEST(TrackerClientTest, DefaultHeadersInOrderPerOrganizationKind) {
    struct Case {
        OrganizationKind kind;
        const char* org_header;
    };
    for (const Case& c : {Case{OrganizationKind::Yandex360, "X-Org-ID"},
                          Case{OrganizationKind::Cloud, "X-Cloud-Org-ID"}}) {
        const HttpHeaders headers = tracker_default_headers(config_for("http://x", c.kind));
        ASSERT_EQ(headers.size(), 3u);
        EXPECT_EQ(headers[0].name, "Authorization");
        EXPECT_EQ(headers[0].value, "OAuth secret-token");
        EXPECT_EQ(headers[1].name, "Content-Type");
        EXPECT_EQ(headers[1].value, "application/json");
        EXPECT_EQ(headers[2].name, c.org_header);
        EXPECT_EQ(headers[2].value, "org-42");
    }
}

// The wire carries exactly these five headers: the three fixed ones plus accept and host added on
// sending. Content-Type is sent even on a GET with an empty body.
TEST(TrackerClientTest, SendsExactlyTheFixedHeadersOnGet) {
    FakeServer fake;
    fake.on("GET", "/v3/myself", reply(200, R"({"login":"me"})"));
    const std::string host = "127.0.0.1:" + std::to_string(fake.port());
    struct Case {
        OrganizationKind kind;
        const char* org_header;
    };
    for (const Case& c : {Case{OrganizationKind::Yandex360, "x-org-id"},
                          Case{OrganizationKind::Cloud, "x-cloud-org-id"}}) {
        fake.clear();
        const TrackerClient client = tracker_client(config_for(fake.url(), c.kind));
        EXPECT_EQ(fetch_tracker_myself(client), Json({{"login", "me"}}));
        const RecordedRequest request = fake.last_request();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/v3/myself");
        EXPECT_TRUE(request.body.empty());
        EXPECT_EQ(sent_headers(request), (HeaderMap{{"accept", "*/*"},
                                                    {"authorization", "OAuth secret-token"},
                                                    {"content-type", "application/json"},
                                                    {"host", host},
                                                    {c.org_header, "org-42"}}));
    }
}

// A leading space in the token is kept, which gives two spaces after "OAuth".
TEST(TrackerClientTest, TakesTheTokenUnchanged) {
    FakeServer fake;
    fake.on("GET", "/v3/myself", reply(200, "{}"));
    TrackerConfig config = config_for(fake.url());
    config.token = " padded-token";
    fetch_tracker_myself(tracker_client(config));
    EXPECT_EQ(fake.last_request().header("Authorization"), "OAuth  padded-token");
}

// Values holding CR, LF or DEL are refused rather than escaped. A bad token adds its own outer
// message above "invalid HTTP header value", while a bad organisation ID gives only that inner
// message, and no message repeats the injected text.
TEST(TrackerClientTest, RefusesHeaderValuesWithoutQuotingThem) {
    struct Case {
        const char* name;
        std::string token;
        std::string organization_id;
        std::vector<std::string> chain;
    };
    const std::vector<Case> cases = {
        {"token with a line break",
         "secret\nX-Evil: 1",
         "org-42",
         {"token contains invalid header characters", "invalid HTTP header value"}},
        {"token with DEL",
         "secret\x7f",
         "org-42",
         {"token contains invalid header characters", "invalid HTTP header value"}},
        {"organisation ID with CR LF", "secret", "org\r\nX-Evil: 1", {"invalid HTTP header value"}},
    };
    for (const Case& c : cases) {
        // Port 1 is never reached because both calls fail while building headers, before any
        // connection.
        TrackerConfig config = config_for("http://127.0.0.1:1");
        config.token = c.token;
        config.organization_id = c.organization_id;
        for (const Error& error : {error_of([&] { tracker_default_headers(config); }),
                                   error_of([&] { tracker_client(config); })}) {
            EXPECT_EQ(error.chain(), c.chain) << c.name;
            EXPECT_EQ(chain_text(error).find("X-Evil"), std::string::npos) << c.name;
        }
    }
}

// The whole issue object goes out as compact JSON with its keys in order and Cyrillic text
// unescaped, and without an Expect header.
TEST(TrackerClientTest, CreatesAnIssueWithTheWholeObjectAsCompactJson) {
    FakeServer fake;
    fake.on("POST", "/v3/issues/", reply(201, R"({"key":"DEV-1"})"));
    const TrackerClient client = tracker_client(config_for(fake.url()));
    const Json issue = {{"queue", "DEV"}, {"summary", "Починить"}, {"unique", "u-1"}};
    EXPECT_EQ(create_tracker_issue(client, issue), Json({{"key", "DEV-1"}}));
    const RecordedRequest request = fake.last_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v3/issues/");
    EXPECT_EQ(request.body, R"({"queue":"DEV","summary":"Починить","unique":"u-1"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.has_header("Expect"));
}

// tracker_request takes any method and a pointer to the body to send.
TEST(TrackerClientTest, PatchSendsItsBody) {
    FakeServer fake;
    fake.on("PATCH", "/v3/issues/DEV-1", reply(200, R"({"key":"DEV-1"})"));
    const TrackerClient client = tracker_client(config_for(fake.url()));
    const Json body = {{"summary", "new"}};
    EXPECT_EQ(tracker_request(client, "PATCH", "/v3/issues/DEV-1", &body)["key"], "DEV-1");
    EXPECT_EQ(fake.last_request().method, "PATCH");
    EXPECT_EQ(fake.last_request().body, R"({"summary":"new"})");
}

// An empty body gives null for both 200 and 204, but a body of only spaces is invalid JSON.
// Failing cases have at least two messages, the outer one and the parser's detail, and only the
// outer one is fixed.
TEST(TrackerClientTest, AnswerBodies) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<Json> value;            // expected result
        std::vector<std::string> chain_start; // else the error's first messages
    };
    // 200 opening brackets followed by 200 closing ones: valid JSON, refused only because of its
    // nesting depth.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::vector<Case> cases = {
        {"204 without body", 204, "", Json(nullptr), {}},
        {"200 with empty body", 200, "", Json(nullptr), {}},
        {"a JSON array", 200, "[1,2]", Json::array({1, 2}), {}},
        {"spaces only", 200, "   ", std::nullopt, {"Tracker returned invalid JSON"}},
        {"not JSON", 200, "<html>", std::nullopt, {"Tracker returned invalid JSON"}},
        {"nested past the limit", 200, deep, std::nullopt, {"Tracker returned invalid JSON"}},
    };
    for (const Case& c : cases) {
        FakeServer fake;
        fake.on("GET", "/v3/myself", reply(c.status, c.body));
        const TrackerClient client = tracker_client(config_for(fake.url()));
        if (c.value) {
            EXPECT_EQ(fetch_tracker_myself(client), *c.value) << c.name;
        } else {
            const Error error = error_of([&] { fetch_tracker_myself(client); });
            ASSERT_GE(error.chain().size(), 2u) << c.name;
            EXPECT_EQ(error.chain()[0], c.chain_start[0]) << c.name;
        }
    }
}

// The hint follows the status: 401 points to the token, 403 to the organisation ID, 409 to a
// duplicate unique value, and any other status to the API answer. The chain holds exactly one
// message.
TEST(TrackerClientTest, NonSuccessStatusesCarryTheBodyAndAHint) {
    struct Case {
        int status;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {401, "Tracker returned HTTP 401 Unauthorized: {\"errors\":[\"x\"]} (check the token and "
              "authorization type in the app)"},
        {403, "Tracker returned HTTP 403 Forbidden: {\"errors\":[\"x\"]} (check organization ID "
              "and Tracker permissions)"},
        {409, "Tracker returned HTTP 409 Conflict: {\"errors\":[\"x\"]} (an issue with this "
              "unique value probably already exists)"},
        {404, "Tracker returned HTTP 404 Not Found: {\"errors\":[\"x\"]} (see the Tracker API "
              "response)"},
        {599, "Tracker returned HTTP 599 <unknown status code>: {\"errors\":[\"x\"]} (see the "
              "Tracker API response)"},
    };
    for (const Case& c : cases) {
        FakeServer fake;
        fake.on("POST", "/v3/issues/", reply(c.status, R"({"errors":["x"]})"));
        const TrackerClient client = tracker_client(config_for(fake.url()));
        const Error error = error_of([&] { create_tracker_issue(client, {{"queue", "DEV"}}); });
        EXPECT_EQ(error.chain(), std::vector<std::string>{c.expected}) << c.status;
    }
}

TEST(TrackerClientTest, AnErrorBodyIsDecodedLossily) {
    FakeServer fake;
    // The \xff byte cannot be decoded as UTF-8 and comes back as U+FFFD, bytes EF BF BD.
    fake.on("GET", "/v3/myself", FakeResponse{500, "bad \xff byte", "text/plain", {}});
    const Error error =
        error_of([&] { fetch_tracker_myself(tracker_client(config_for(fake.url()))); });
    EXPECT_EQ(error.message(), "Tracker returned HTTP 500 Internal Server Error: bad \xEF\xBF\xBD "
                               "byte (see the Tracker API response)");
}

// A refused connection and an unusable URL share the outer message "Yandex Tracker request
// failed"; a body cut short after the headers gets "failed to read Tracker response" instead.
TEST(TrackerClientTest, TransportFailures) {
    const Error refused =
        error_of([&] { fetch_tracker_myself(tracker_client(config_for(closed_url()))); });
    EXPECT_EQ(refused.message(), "Yandex Tracker request failed");
    EXPECT_GE(refused.chain().size(), 2u);

    const Error malformed =
        error_of([&] { fetch_tracker_myself(tracker_client(config_for("not a url"))); });
    EXPECT_EQ(malformed.message(), "Yandex Tracker request failed");

    FakeServer broken;
    broken.on_raw("GET", "/v3/myself", cut_body);
    const Error cut =
        error_of([&] { fetch_tracker_myself(tracker_client(config_for(broken.url()))); });
    EXPECT_EQ(cut.message(), "failed to read Tracker response");
    EXPECT_GE(cut.chain().size(), 2u);
}

// A base_url from a settings file holding a control byte is an invalid URL: nothing is sent,
// neither to the path before a NUL nor anywhere else.
TEST(TrackerClientTest, ABaseUrlWithAControlByteIsAnInvalidUrl) {
    FakeServer fake;
    fake.otherwise([](const RecordedRequest&) { return reply(200, "{}"); });
    const std::string base = fake.url() + "/api";
    // Each value adds one control byte, tab, CR, LF or space after a valid base; the NUL cases
    // also show that text after the NUL is not used.
    for (const std::string& bad :
         {base + std::string(1, '\0'), base + std::string("\0/x", 3), base + "\x01", base + "\x1f",
          base + "\x7f", base + "\t", base + "\r", base + "\n", base + " "}) {
        const Error error =
            error_of([&] { fetch_tracker_myself(tracker_client(config_for(bad))); });
        // The whole chain is fixed, including the transport library's own detail.
        EXPECT_EQ(chain_text(error),
                  "Yandex Tracker request failed: URL using bad/illegal format or missing URL");
    }
    EXPECT_EQ(fake.request_count(), 0u);
}

// The request path is the base URL's path followed by /v3/myself, so a prefix in base_url is kept.
TEST(TrackerClientTest, KeepsAPathPrefixOfTheBaseUrl) {
    FakeServer fake;
    fake.on("GET", "/tracker/api/v3/myself", reply(200, "{}"));
    fetch_tracker_myself(tracker_client(config_for(fake.url() + "/tracker/api")));
    EXPECT_EQ(fake.last_request().path, "/tracker/api/v3/myself");
}

// Headers of the answer are looked up by name in any case, and a header that is absent gives
// nullopt rather than an empty string.
TEST(TrackerClientTest, ResponseHeadersAreReadable) {
    FakeServer fake;
    fake.on("POST", "/v3/issues/_search",
            FakeResponse{200,
                         "[]",
                         "application/json",
                         {{"X-Total-Count", "42"},
                          {"X-Total-Pages", "3"},
                          {"Link", "<https://x/v3/issues/_search?page=2>; rel=\"next\""}}});
    const TrackerClient client = tracker_client(config_for(fake.url()));
    const Json filter = {{"queue", "DEV"}};
    const TrackerResponse response =
        tracker_request_with_headers(client, "POST", "/v3/issues/_search", &filter);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.value, Json::array());
    EXPECT_EQ(response.header("x-total-count"), "42");
    EXPECT_EQ(response.header("X-TOTAL-PAGES"), "3");
    EXPECT_EQ(response.header("link"), "<https://x/v3/issues/_search?page=2>; rel=\"next\"");
    EXPECT_EQ(response.header("X-Missing"), std::nullopt);
}

// A queue passes on an exact match with any entry, ignoring case for ASCII letters only; an empty
// list lets every queue through, even an empty one, and a prefix or an extended name fails.
TEST(TrackerClientTest, AllowedQueues) {
    struct Case {
        std::vector<std::string> allowed;
        const char* queue;
        bool passes;
    };
    const std::vector<Case> cases = {
        {{"DEV"}, "DEV", true},
        {{"DEV"}, "dev", true},
        {{"DEV"}, "Dev", true},
        {{"DEV"}, "DEV2", false},
        {{"DEV"}, "DE", false},
        {{"DEV"}, "", false},
        {{"OPS", "dev"}, "DEV", true},
        {{}, "ANYTHING", true},
        {{}, "", true},
        // Only ASCII letters fold.
        {{"ДЕВ"}, "дев", false},
    };
    for (const Case& c : cases) {
        if (c.passes) {
            EXPECT_NO_THROW(check_allowed_queue(c.allowed, c.queue)) << c.queue;
        } else {
            const Error error = error_of([&] { check_allowed_queue(c.allowed, c.queue); });
            // The refusal quotes the queue as given, in its own case.
            EXPECT_EQ(error.chain(),
                      std::vector<std::string>{"queue '" + std::string(c.queue) +
                                               "' is not in the locally allowed queue list"})
                << c.queue;
        }
    }
}

// The check runs before sending, so the refused queue leaves the count at 0; "dev" passes against
// "DEV" because of ASCII case folding.
TEST(TrackerClientTest, IssueCreationChecksTheQueueBeforeSending) {
    FakeServer fake;
    fake.on("POST", "/v3/issues/", reply(201, "{}"));
    TrackerConfig config = config_for(fake.url());
    config.allowed_queues = {"DEV"};
    const TrackerClient client = tracker_client(config);

    const Error refused = error_of([&] { create_tracker_issue(client, {{"queue", "DEV2"}}); });
    EXPECT_EQ(refused.message(), "queue 'DEV2' is not in the locally allowed queue list");
    EXPECT_EQ(fake.request_count(), 0u);

    create_tracker_issue(client, {{"queue", "dev"}});
    EXPECT_EQ(fake.request_count(), 1u);
    // Without a text "queue" there is nothing to check.
    create_tracker_issue(client, {{"queue", {{"key", "OPS"}}}});
    // A queue given as an object, or no queue at all, is sent unchecked, bringing the count to 3.
    create_tracker_issue(client, {{"summary", "no queue"}});
    EXPECT_EQ(fake.request_count(), 3u);
}

// Keys of 1 to 100 characters made of ASCII letters, digits, hyphen and underscore pass; a slash,
// blank, dot, Cyrillic letter, newline or question mark fails. Each refused key is refused with
// the same single message by all four entry points, and none of them sends a request.
TEST(TrackerClientTest, IssueKeys) {
    struct Case {
        std::string key;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"ABC-12", true},
        {"my_key", true},
        {std::string(100, 'K'), true},
        {"", false},
        {std::string(101, 'K'), false},
        {"ABC/12", false},
        {"ABC 12", false},
        {"ABC.12", false},
        {"..", false},
        {"ЗАДАЧА-1", false},
        {"ABC-1\n", false},
        {"ABC-1?x=1", false},
    };
    FakeServer fake;
    fake.otherwise([](const RecordedRequest&) { return reply(200, "{}"); });
    const TrackerClient client = tracker_client(config_for(fake.url()));
    for (const Case& c : cases) {
        if (c.passes) {
            EXPECT_NO_THROW(check_issue_key(c.key)) << c.key;
            continue;
        }
        for (const Error& error : {error_of([&] { check_issue_key(c.key); }),
                                   error_of([&] { fetch_tracker_issue(client, c.key, false); }),
                                   error_of([&] { fetch_tracker_issue(client, c.key, true); }),
                                   error_of([&] { fetch_issue_comments(client, c.key); })}) {
            EXPECT_EQ(error.chain(), std::vector<std::string>{"invalid issue key"}) << c.key;
        }
    }
    EXPECT_EQ(fake.request_count(), 0u);
}

// Without comments one request is made and the answer is returned as is; with comments a second
// GET follows and its list replaces any comments member the issue already had.
TEST(TrackerClientTest, IssueWithComments) {
    FakeServer fake;
    fake.on("GET", "/v3/issues/DEV-1", reply(200, R"({"key":"DEV-1","comments":"stale"})"));
    fake.on("GET", "/v3/issues/DEV-1/comments", reply(200, R"([{"id":1,"text":"привет"}])"));
    const TrackerClient client = tracker_client(config_for(fake.url()));

    EXPECT_EQ(fetch_tracker_issue(client, "DEV-1", false),
              Json({{"key", "DEV-1"}, {"comments", "stale"}}));
    EXPECT_EQ(fake.request_count(), 1u);

    fake.clear();
    const Json merged = fetch_tracker_issue(client, "DEV-1", true);
    EXPECT_EQ(merged, Json::parse(R"({"key":"DEV-1","comments":[{"id":1,"text":"привет"}]})"));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v3/issues/DEV-1");
    EXPECT_EQ(requests[1].path, "/v3/issues/DEV-1/comments");
}

// The object check comes only after both requests, so the count is 2 even though the result is
// refused.
TEST(TrackerClientTest, IssueWithCommentsMustBeAnObject) {
    FakeServer fake;
    fake.on("GET", "/v3/issues/DEV-1", reply(200, "[1]"));
    fake.on("GET", "/v3/issues/DEV-1/comments", reply(200, "[]"));
    const TrackerClient client = tracker_client(config_for(fake.url()));
    // Without comments the answer comes back whatever its type.
    EXPECT_EQ(fetch_tracker_issue(client, "DEV-1", false), Json::array({1}));

    fake.clear();
    const Error error = error_of([&] { fetch_tracker_issue(client, "DEV-1", true); });
    EXPECT_EQ(error.chain(), std::vector<std::string>{"Tracker issue response must be an object"});
    EXPECT_EQ(fake.request_count(), 2u);
}

// A failure of the comments request fails the whole call with that request's own error and hint.
TEST(TrackerClientTest, FailedCommentsFailTheIssue) {
    FakeServer fake;
    fake.on("GET", "/v3/issues/DEV-1", reply(200, R"({"key":"DEV-1"})"));
    fake.on("GET", "/v3/issues/DEV-1/comments", reply(403, "{}"));
    const TrackerClient client = tracker_client(config_for(fake.url()));
    const Error error = error_of([&] { fetch_tracker_issue(client, "DEV-1", true); });
    EXPECT_EQ(error.message(), "Tracker returned HTTP 403 Forbidden: {} (check organization ID and "
                               "Tracker permissions)");
}

// Twenty calls through one client share a single connection, which the fake's connection count
// shows.
TEST(TrackerClientTest, OneConnectionForManyCalls) {
    FakeServer fake;
    fake.on("GET", "/v3/myself", reply(200, "{}"));
    const TrackerClient client = tracker_client(config_for(fake.url()));
    for (int i = 0; i < 20; ++i) {
        fetch_tracker_myself(client);
    }
    EXPECT_EQ(fake.request_count(), 20u);
    EXPECT_EQ(fake.connection_count(), 1u);
}

} // namespace
} // namespace tarvonel
