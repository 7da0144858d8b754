/*
 * Exercises HttpClient against local fake servers that record every request they get, checking
 * connection reuse, body limits, redirect rules, header handling, proxy choice from the
 * environment and the errors send throws. Small builders (get, with_body, answer, redirect) make
 * requests and canned answers, and send_failure turns a thrown HttpError into a value, so a test
 * can check its stage and flags. Most tests run a table of cases through one loop. Before each
 * case they clear the fake's record, and they label each expectation with the case so a failure
 * names it. Servers are declared before the clients that use them, so by reverse destruction the
 * client and its kept-alive connection go first.
 */
#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "fake_server.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvonel {
namespace {

using testing::unused_loopback_port;

using testing::FakeResponse;
using testing::FakeServer;
using testing::RawHttpServer;
using testing::RecordedRequest;
using testing::ScopedEnv;

// Sets only the URL; method, body and limits keep HttpRequest's defaults, which the tests route
// and count as a GET.
HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

// Sets an explicit method and body, for mutations and for checks on what happens to a body across
// redirects.
HttpRequest with_body(std::string method, const std::string& url, std::string body) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = url;
    request.body = std::move(body);
    return request;
}

// Content type and extra headers have defaults, so most callers give only a status and a body.
FakeResponse answer(int status, std::string body, std::string content_type = "application/json",
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    return FakeResponse{status, std::move(body), std::move(content_type), std::move(headers)};
}

// A redirect has an empty body and content type, and its target goes only in Location. The status
// picks which redirect rule the client applies.
FakeResponse redirect(int status, const std::string& location) {
    return answer(status, "", "", {{"Location", location}});
}

// A normal answer is recorded as a test failure with its status. A placeholder error is then
// returned, so the caller still has something to inspect after ADD_FAILURE has already failed the
// test.
HttpError send_failure(const HttpClient& client, const HttpRequest& request) {
    try {
        const HttpResponse response = client.send(request);
        ADD_FAILURE() << "answered with " << response.status;
    } catch (const HttpError& error) {
        return error;
    }
    return HttpError("no failure", HttpError::Stage::Read, false, false, false, false);
}

// One hundred sends through one client must reach the fake over a single connection. This holds
// only if the client keeps its connection open between sends instead of opening one per request.
TEST(HttpClientTest, KeepsOneConnectionAcrossRequests) {
    FakeServer fake;
    fake.on("GET", "/ping", answer(200, "{}"));
    HttpClient client(HttpHeaders{{"Authorization", "OAuth t"}});
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(client.send(get(fake.url() + "/ping")).status, 200);
    }
    EXPECT_EQ(fake.request_count(), 100u);
    EXPECT_EQ(fake.connection_count(), 1u);
}

// Checks the boundaries around a 2500-byte body. A limit below the size keeps exactly that many
// bytes and sets truncated. A limit equal to or above it returns the whole body untruncated. A
// limit of 0 gives an empty body that is still marked truncated, so 0 means no bytes, not no
// limit.
TEST(HttpClientTest, TruncatesAtTheLimit) {
    FakeServer fake;
    fake.on("GET", "/big", answer(200, std::string(2500, 'a'), "text/plain"));
    HttpClient client;
    for (const auto& [limit, truncated] : std::vector<std::pair<std::uint64_t, bool>>{
             {0, true}, {1000, true}, {2499, true}, {2500, false}, {2501, false}}) {
        HttpRequest request = get(fake.url() + "/big");
        request.max_body_bytes = limit;
        const HttpResponse response = client.send(request);
        EXPECT_EQ(response.status, 200) << limit;
        EXPECT_EQ(response.truncated, truncated) << limit;
        // min(limit, 2500): 1000 keeps 1000 bytes, 2499 keeps 2499, 2501 keeps all 2500.
        EXPECT_EQ(response.body.size(), std::min<std::uint64_t>(limit, 2500)) << limit;
    }
}

// The answer never ends: only a client that stops reading at its limit gets back from send.
TEST(HttpClientTest, StopsReadingAnEndlessAnswerAtTheLimit) {
    FakeServer fake;
    fake.on_raw("GET", "/endless", [](const httplib::Request&, httplib::Response& response) {
        // The provider writes 64 KiB chunks and never signals the end, so the fake keeps the
        // answer open until the client hangs up; the chunk is built once.
        response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            static const std::string chunk(64 * 1024, 'x');
            return sink.write(chunk.data(), chunk.size());
        });
    });
    fake.on("GET", "/after", answer(200, "ok", "text/plain"));
    const HttpClient client;
    HttpRequest request = get(fake.url() + "/endless");
    // 1000000 is not a multiple of 65536 (about 15.3 chunks), so the client has to cut inside a
    // chunk to return exactly the limit.
    request.max_body_bytes = 1000000;
    const HttpResponse response = client.send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.truncated);
    EXPECT_EQ(response.body.size(), 1000000u);
    // Every kept byte comes from the chunks, so no chunked framing leaks into the body.
    EXPECT_EQ(response.body.find_first_not_of('x'), std::string::npos);
    // The cut-off connection is not reused for the next request.
    EXPECT_EQ(client.send(get(fake.url() + "/after")).body, "ok");
}

// Answers that never end where nothing limits them: the client refuses them at one cap far
// above any real answer instead of holding them all.
TEST(HttpClientTest, RefusesAnEndlessAnswerReadWhole) {
    FakeServer fake;
    // endless(status) makes a handler that answers with that status and streams 1 MiB chunks
    // without end, so only the client's whole-answer cap can stop the read.
    const auto endless = [](int status) {
        return [status](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_chunked_content_provider(
                "text/plain", [](size_t, httplib::DataSink& sink) {
                    static const std::string chunk(1024 * 1024, 'x');
                    return sink.write(chunk.data(), chunk.size());
                });
        };
    };
    fake.on_raw("GET", "/endless", endless(200));
    fake.on_raw("GET", "/endless-error", endless(500));
    fake.on("GET", "/after", answer(200, "ok", "text/plain"));
    const HttpClient client;
    struct Case {
        std::string path;
        // An unset limit means the answer is read whole.
        std::optional<std::uint64_t> limit;
        // When set, max_body_bytes applies only to successful answers, so a 500 falls back to the
        // cap.
        bool limit_success_only;
    };
    const Case cases[] = {
        {"/endless", std::nullopt, false},
        {"/endless-error", std::nullopt, false},
        // A limit meant for the content leaves an error's text to the cap.
        {"/endless-error", 1000, true},
    };
    for (const auto& c : cases) {
        HttpRequest request = get(fake.url() + c.path);
        request.max_body_bytes = c.limit;
        request.limit_success_only = c.limit_success_only;
        // Every case must end in a Read-stage error, not in a truncated answer, and the message
        // must name the cap.
        const HttpError error = send_failure(client, request);
        EXPECT_EQ(error.stage, HttpError::Stage::Read) << c.path;
        EXPECT_STREQ(error.what(), "the answer is larger than 64 MiB") << c.path;
    }
    // After three reads were refused, the same client still gets a fresh answer from the same
    // server.
    EXPECT_EQ(client.send(get(fake.url() + "/after")).body, "ok");

    // Exactly at the cap is still an answer.
    fake.on("GET", "/at-cap", answer(200, std::string(kMaxWholeAnswerBytes, 'y'), "text/plain"));
    // An answer of exactly kMaxWholeAnswerBytes comes back whole, so the cap refuses only answers
    // larger than it. No max_body_bytes is set here, so this goes through the read-whole path.
    EXPECT_EQ(client.send(get(fake.url() + "/at-cap")).body.size(), kMaxWholeAnswerBytes);
}

// A service that reads a request whole and then closes the connection without answering,
// after an earlier answer left that connection open. libcurl would send the request again on a
// new connection; only a GET may be.
TEST(HttpClientTest, NothingButAGetIsSentTwice) {
    // /warm gets a keep-alive answer. Any other target returns nullopt, the branch where the
    // server reads the request and closes without answering.
    testing::ScriptedHttpServer fake(
        [](const testing::ScriptedHttpServer::Request& request) -> std::optional<std::string> {
            if (request.target == "/warm") {
                return testing::keep_alive_answer(200, "{}");
            }
            return std::nullopt;
        });
    struct Case {
        std::string method;
        std::optional<std::string> body;
        // How many times the server should see the request: 1 for every method but GET, whose 2
        // shows the resend really happens in this set-up.
        std::size_t sent;
    };
    const Case cases[] = {
        {"POST", "{\"a\":1}", 1},
        {"PUT", "content", 1},
        {"PATCH", "{}", 1},
        {"DELETE", std::nullopt, 1},
        {"DELETE", "{}", 1},
        {"POST", std::nullopt, 1},
        {"OPTIONS", std::nullopt, 1},
        // The control: the set-up does make libcurl send again.
        {"GET", std::nullopt, 2},
    };
    const HttpClient client;
    for (const auto& c : cases) {
        // Each case gets its own target, such as /POST-body or /DELETE-none, so fake.count can
        // tell cases apart in the shared log.
        const std::string target = "/" + c.method + "-" + (c.body ? "body" : "none");
        // The warm-up runs again in each case, so each tested request goes out on a connection
        // that a GET has just left open.
        EXPECT_EQ(client.send(get(fake.url() + "/warm")).status, 200) << target;
        HttpRequest request;
        request.method = c.method;
        request.url = fake.url() + target;
        request.body = c.body;
        const HttpError error = send_failure(client, request);
        EXPECT_EQ(error.stage, HttpError::Stage::Send) << target;
        EXPECT_FALSE(error.connect) << target;
        EXPECT_FALSE(error.redirect) << target;
        // Only the cases sent once check the message; for GET only the count is asserted.
        if (c.sent == 1) {
            EXPECT_STREQ(error.what(),
                         "the connection ended without an answer; the request is not sent again")
                << target;
        }
        EXPECT_EQ(fake.count(c.method, target), c.sent) << target;
        // It went out on the connection the warm-up left open, as every request does.
        const auto requests = fake.requests();
        // Finds the first request with this target in arrival order. ASSERT_NE makes sure there is
        // an earlier request (the warm-up) before std::prev reaches back to it. Equal connection
        // ids then show both went over one socket.
        const auto first = std::find_if(requests.begin(), requests.end(),
                                        [&](const auto& seen) { return seen.target == target; });
        ASSERT_NE(first, requests.begin()) << target;
        EXPECT_EQ(first->connection, std::prev(first)->connection) << target;
    }
}

// A mutation redirected within its service lands on the connection a GET left open, and that
// one dies unanswered: the redirected request is not sent a second time either.
TEST(HttpClientTest, ARedirectedMutationIsNotSentTwice) {
    // /old answers 307 to /new with a keep-alive answer; /new, like any other target, is closed
    // unanswered.
    testing::ScriptedHttpServer fake(
        [](const testing::ScriptedHttpServer::Request& request) -> std::optional<std::string> {
            if (request.target == "/warm") {
                return testing::keep_alive_answer(200, "{}");
            }
            if (request.target == "/old") {
                return testing::keep_alive_answer(307, "", {{"Location", "/new"}});
            }
            return std::nullopt;
        });
    const HttpClient client;
    EXPECT_EQ(client.send(get(fake.url() + "/warm")).status, 200);
    const HttpError error = send_failure(client, with_body("POST", fake.url() + "/old", "{}"));
    EXPECT_EQ(error.stage, HttpError::Stage::Send);
    // The redirect flag marks that the failure came after following a redirect.
    EXPECT_TRUE(error.redirect);
    EXPECT_STREQ(error.what(),
                 "the connection ended without an answer; the request is not sent again");
    // /old and /new each saw the POST once: the redirect itself was followed, but the unanswered
    // /new was not sent again.
    EXPECT_EQ(fake.count("POST", "/old"), 1u);
    EXPECT_EQ(fake.count("POST", "/new"), 1u);
}

// A body that holds a secret never goes on to another scheme, host or port, whatever the
// redirect; within its origin it is followed as any other.
TEST(HttpClientTest, ASecretBodyStaysOnItsOrigin) {
    FakeServer elsewhere;
    // elsewhere answers anything with 200, so a redirect followed by mistake would succeed and be
    // counted.
    elsewhere.otherwise([](const RecordedRequest&) { return answer(200, "{}"); });
    FakeServer fake;
    const std::string port = std::to_string(fake.port());
    fake.on("POST", "/landing", answer(200, "{\"landed\":true}"));
    struct Case {
        int status;
        std::string location;
        bool secret;
        bool followed;
    };
    // 302 is refused too. For POST it would become a GET without a body (see
    // MethodAndBodyAcrossRedirects), so the refusal goes by origin alone, not by whether the body
    // would travel.
    const Case cases[] = {
        {307, elsewhere.url() + "/token", true, false},
        {308, elsewhere.url() + "/token", true, false},
        {302, elsewhere.url() + "/token", true, false},
        // The same server under another host name is another origin.
        {307, "http://localhost:" + port + "/landing", true, false},
        {307, "/landing", true, true},
        {308, "http://127.0.0.1:" + port + "/landing", true, true},
        // Without the mark the body goes along, the token header being dropped.
        {307, elsewhere.url() + "/token", false, true},
    };
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.status) + " " + c.location;
        // The /start route is replaced for each case before both records are cleared; a new client
        // per case keeps no connection from the case before.
        fake.on("POST", "/start", redirect(c.status, c.location));
        fake.clear();
        elsewhere.clear();
        const HttpClient client(HttpHeaders{{"Authorization", "Basic c2VjcmV0"}});
        HttpRequest request = with_body("POST", fake.url() + "/start", "refresh_token=RT-1");
        request.secret_body = c.secret;
        if (c.followed) {
            // A followed case makes two requests in total, wherever the second lands: 307 to
            // /landing gives fake two, the unmarked case gives fake one and elsewhere one.
            EXPECT_EQ(client.send(request).status, 200) << label;
            EXPECT_EQ(fake.request_count() + elsewhere.request_count(), 2u) << label;
        } else {
            const HttpError error = send_failure(client, request);
            EXPECT_EQ(error.stage, HttpError::Stage::Send) << label;
            EXPECT_TRUE(error.redirect) << label;
            EXPECT_STREQ(error.what(),
                         "redirect to another host refused: the request carries a secret")
                << label;
            // A refused case stops after the first POST: nothing reaches elsewhere, and fake sees
            // only /start.
            EXPECT_EQ(elsewhere.request_count(), 0u) << label;
            EXPECT_EQ(fake.request_count(), 1u) << label;
        }
    }
}

// /hop/10 needs exactly ten redirects and lands. /hop/11 needs eleven, and /loop never ends, so
// both fail at the cap after 11 requests.
TEST(HttpClientTest, FollowsAtMostTenRedirects) {
    FakeServer fake;
    // /hop/N answers with a redirect to /hop/N-1, /hop/0 with the page.
    fake.otherwise([&fake](const RecordedRequest& request) {
        // substr(5) skips "/hop/", so /hop/3 gives n = 3 and a redirect to /hop/2.
        const int n = std::stoi(request.path.substr(5));
        return n == 0 ? answer(200, "landed", "text/plain")
                      : redirect(302, fake.url() + "/hop/" + std::to_string(n - 1));
    });
    fake.on("GET", "/loop", redirect(302, "/loop"));
    const HttpClient client;

    const HttpResponse ten = client.send(get(fake.url() + "/hop/10"));
    EXPECT_EQ(ten.status, 200);
    EXPECT_EQ(ten.body, "landed");
    // /hop/10 down to /hop/0 is 11 requests, and the last one answers 200.
    EXPECT_EQ(fake.request_count(), 11u);

    for (const std::string path : {"/hop/11", "/loop"}) {
        fake.clear();
        const HttpError error = send_failure(client, get(fake.url() + path));
        EXPECT_EQ(error.stage, HttpError::Stage::Send) << path;
        EXPECT_TRUE(error.redirect) << path;
        EXPECT_FALSE(error.connect) << path;
        EXPECT_EQ(fake.request_count(), 11u) << path; // the first request and ten redirects
    }
}

// With Redirects::Off the 302 itself comes back, its Location and body intact, and the target is
// never contacted.
TEST(HttpClientTest, RedirectsOffReturnsTheRedirectUnchanged) {
    FakeServer target;
    FakeServer origin;
    origin.on("GET", "/start",
              answer(302, "moved", "text/plain", {{"Location", target.url() + "/landing"}}));
    const HttpClient client({}, Redirects::Off);
    const HttpResponse response = client.send(get(origin.url() + "/start"));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.header("Location"), target.url() + "/landing");
    EXPECT_EQ(response.body, "moved");
    EXPECT_EQ(target.request_count(), 0u);
}

// The followed request to another port carries no Authorization, while the origin did receive it.
TEST(HttpClientTest, TokenDoesNotFollowARedirectToAnotherPort) {
    FakeServer target;
    target.on("GET", "/landing", answer(200, "{}"));
    FakeServer origin;
    origin.on("GET", "/start", answer(302, "", "", {{"Location", target.url() + "/landing"}}));
    HttpClient client(HttpHeaders{{"Authorization", "OAuth secret-token"}});
    const HttpResponse response = client.send(get(origin.url() + "/start"));
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(target.request_count(), 1u);
    EXPECT_FALSE(target.last_request().has_header("Authorization"));
    EXPECT_EQ(origin.last_request().header("Authorization"), "OAuth secret-token");
}

TEST(HttpClientTest, TokenFollowsOnlyARedirectToTheSameHostAndPort) {
    FakeServer fake;
    const std::string port = std::to_string(fake.port());
    fake.on("GET", "/relative", redirect(302, "/landing"));
    fake.on("GET", "/absolute", redirect(302, "http://127.0.0.1:" + port + "/landing"));
    // The same server and port under another host name.
    fake.on("GET", "/localhost", redirect(302, "http://localhost:" + port + "/landing"));
    fake.on("GET", "/landing", answer(200, "{}"));
    const std::pair<std::string, bool> cases[] = {
        {"/relative", true}, {"/absolute", true}, {"/localhost", false}};
    for (const auto& [path, token_sent] : cases) {
        fake.clear();
        // A new client per case, so no earlier case's connection or state carries over.
        const HttpClient client(
            HttpHeaders{{"Authorization", "OAuth secret-token"}, {"X-Org-ID", "42"}});
        EXPECT_EQ(client.send(get(fake.url() + path)).status, 200) << path;
        const RecordedRequest landed = fake.last_request();
        EXPECT_EQ(landed.path, "/landing") << path;
        EXPECT_EQ(landed.has_header("Authorization"), token_sent) << path;
        // Headers that carry no secret go along in every case.
        EXPECT_EQ(landed.header("X-Org-ID"), "42") << path;
    }
}

// Non-HTTP schemes are refused both as a redirect target and as the request URL itself, and each
// refusal is a Send-stage failure.
TEST(HttpClientTest, OnlyHttpAndHttps) {
    FakeServer origin;
    origin.on("GET", "/ftp", redirect(302, "ftp://127.0.0.1/file"));
    origin.on("GET", "/file", redirect(302, "file:///etc/passwd"));
    const HttpClient client;
    for (const std::string path : {"/ftp", "/file"}) {
        const HttpError error = send_failure(client, get(origin.url() + path));
        EXPECT_EQ(error.stage, HttpError::Stage::Send) << path;
    }
    // The ftp URL uses the origin's port, so a client that tried it anyway would show up in
    // origin.request_count.
    for (const std::string& url : {"ftp://127.0.0.1:" + std::to_string(origin.port()) + "/x",
                                   std::string("file:///etc/passwd")}) {
        origin.clear();
        const HttpError error = send_failure(client, get(url));
        EXPECT_EQ(error.stage, HttpError::Stage::Send) << url;
        EXPECT_EQ(origin.request_count(), 0u) << url;
    }
}

// 301, 302 and 303 turn a POST into a GET without a body; 307 and 308 keep both method and body.
// Other methods keep both even under 301 or 302.
TEST(HttpClientTest, MethodAndBodyAcrossRedirects) {
    struct Case {
        std::string method;
        int status;
        std::string landed_method;
        bool body_kept;
    };
    const Case cases[] = {
        {"POST", 301, "GET", false},
        {"POST", 302, "GET", false},
        {"POST", 303, "GET", false},
        {"POST", 307, "POST", true},
        {"POST", 308, "POST", true},
        {"PUT", 307, "PUT", true},
        {"PATCH", 307, "PATCH", true},
        {"DELETE", 307, "DELETE", true},
        // libcurl would send these without their body while keeping the method name.
        {"PUT", 302, "PUT", true},
        {"PATCH", 301, "PATCH", true},
    };
    for (const auto& c : cases) {
        // A new server per case keeps the log at exactly the two requests of that case, the route
        // for /old being specific to its method.
        FakeServer fake;
        fake.on(c.method, "/old", redirect(c.status, "/new"));
        fake.otherwise([](const RecordedRequest&) { return answer(200, "{}"); });
        const HttpClient client;
        const std::string label = c.method + " " + std::to_string(c.status);
        EXPECT_EQ(client.send(with_body(c.method, fake.url() + "/old", "payload")).status, 200)
            << label;
        const auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 2u) << label;
        EXPECT_EQ(requests[0].body, "payload") << label;
        EXPECT_EQ(requests[1].path, "/new") << label;
        EXPECT_EQ(requests[1].method, c.landed_method) << label;
        EXPECT_EQ(requests[1].body, c.body_kept ? "payload" : "") << label;
    }
}

// The client adds no Content-Type unless the request sets one, and no Expect header, even for a
// body just over 1 MiB, which the fake still receives whole.
TEST(HttpClientTest, SendsNoContentTypeOrExpectOfItsOwn) {
    FakeServer fake;
    fake.otherwise([](const RecordedRequest&) { return answer(200, "{}"); });
    const HttpClient client;
    const std::string large(1024 * 1024 + 1, 'b');
    struct Case {
        HttpRequest request;
        std::optional<std::string> content_type;
    };
    HttpRequest typed = with_body("POST", fake.url() + "/typed", "{}");
    typed.content_type = "application/json; charset=utf-8";
    const Case cases[] = {
        {with_body("POST", fake.url() + "/form", "a=1"), std::nullopt},
        {with_body("PUT", fake.url() + "/put", "text"), std::nullopt},
        {with_body("POST", fake.url() + "/large", large), std::nullopt},
        {with_body("POST", fake.url() + "/empty", ""), std::nullopt},
        {typed, "application/json; charset=utf-8"},
    };
    for (const auto& c : cases) {
        fake.clear();
        EXPECT_EQ(client.send(c.request).status, 200) << c.request.url;
        const RecordedRequest seen = fake.last_request();
        EXPECT_EQ(seen.header("Content-Type"), c.content_type) << c.request.url;
        EXPECT_FALSE(seen.has_header("Expect")) << c.request.url;
        // Every case sets a body, so taking *c.request.body is valid here.
        EXPECT_EQ(seen.body, *c.request.body) << c.request.url;
    }
}

// Seen on the wire: httplib would hide a header with an empty value.
TEST(HttpClientTest, DefaultAndRequestHeaders) {
    // RawHttpServer keeps each header line exactly as received, so duplicates and empty values can
    // be seen.
    RawHttpServer raw;
    const HttpClient client(
        HttpHeaders{{"X-Default", "d"}, {"X-Replaced", "old"}, {"X-Empty-Default", ""}});
    HttpRequest request = get(raw.url() + "/h");
    // Request headers replace defaults of the same name, so X-Replaced appears once, with the
    // request's value.
    request.headers = {{"X-Replaced", "new"}, {"X-Empty", ""}, {"X-Tab", "a\tb"}};
    EXPECT_EQ(client.send(request).status, 200);
    const auto headers = raw.last_headers();
    // Collects every value sent under a name, in order, so a header sent twice shows up as two
    // entries; names are compared exactly.
    const auto values = [&](const std::string& name) {
        std::vector<std::string> found;
        for (const auto& [n, v] : headers) {
            if (n == name) {
                found.push_back(v);
            }
        }
        return found;
    };
    using Values = std::vector<std::string>;
    EXPECT_EQ(values("X-Default"), Values{"d"});
    EXPECT_EQ(values("X-Replaced"), Values{"new"});
    // An empty value is sent, not dropped.
    EXPECT_EQ(values("X-Empty"), Values{""});
    EXPECT_EQ(values("X-Empty-Default"), Values{""});
    EXPECT_EQ(values("X-Tab"), Values{"a\tb"});
    // HTTP/1.1, with no offer to upgrade to HTTP/2.
    ASSERT_EQ(raw.heads().size(), 1u);
    // rfind from position 0 is a starts-with test on the one request head recorded.
    EXPECT_EQ(raw.heads()[0].rfind("GET /h HTTP/1.1\r\n", 0), 0u);
    EXPECT_TRUE(values("Upgrade").empty());
}

// is_valid_header_value rejects CR, LF, DEL and NUL, and accepts tab and bytes above 127. An
// invalid default value or header name makes the constructor throw Error.
TEST(HttpClientTest, RefusesHeaderValuesThatCouldInjectHeaders) {
    EXPECT_FALSE(is_valid_header_value("a\r\nX-Evil: 1"));
    EXPECT_FALSE(is_valid_header_value(std::string("a\x7f")));
    // The explicit length 3 keeps the embedded NUL, which a plain literal would cut off.
    EXPECT_FALSE(is_valid_header_value(std::string("a\0b", 3)));
    EXPECT_TRUE(is_valid_header_value("a\tb"));
    EXPECT_TRUE(is_valid_header_value("\xD0\xBF")); // bytes above 127 are not control bytes
    EXPECT_THROW(HttpClient(HttpHeaders{{"Authorization", "OAuth a\nb"}}), Error);
    EXPECT_THROW(HttpClient(HttpHeaders{{"Bad Name", "v"}}), Error);

    FakeServer fake;
    fake.otherwise([](const RecordedRequest&) { return answer(200, "{}"); });
    const HttpClient client;
    std::vector<HttpRequest> refused;
    // Each bad value is tried both as a header value and as content_type.
    for (const std::string value : {"a\r\nX-Evil: 1", "a\nb", "a\rb", "a\x7f", "\x1f"}) {
        HttpRequest header = get(fake.url() + "/x");
        header.headers = {{"X-Value", value}};
        refused.push_back(header);
        HttpRequest type = with_body("POST", fake.url() + "/x", "{}");
        type.content_type = value;
        refused.push_back(type);
    }
    // Names with a colon, a space, CR LF, or no characters at all.
    for (const std::string name : {"X-A:B", "X A", "X-A\r\nX-B", ""}) {
        HttpRequest header = get(fake.url() + "/x");
        header.headers = {{name, "v"}};
        refused.push_back(header);
    }
    // CR LF inside the URL and inside the method are refused as well.
    refused.push_back(get(fake.url() + "/x\r\nX-Evil: 1"));
    HttpRequest method = get(fake.url() + "/x");
    method.method = "GET /y HTTP/1.1\r\nX:";
    refused.push_back(method);
    for (const auto& request : refused) {
        const HttpError error = send_failure(client, request);
        EXPECT_EQ(error.stage, HttpError::Stage::Send);
        // The message must not repeat the injected text, which is checked by looking for Evil.
        EXPECT_EQ(std::string(error.what()).find("Evil"), std::string::npos);
    }
    // None of the refused requests reached the server.
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST(HttpClientTest, SendAndReadFailures) {
    FakeServer fake;
    // After the fake: the client's kept-alive connection must close before the fake stops.
    const HttpClient client;
    // unused_loopback_port gives a port with nothing listening, so the connect fails: stage Send
    // with only the connect flag set.
    const HttpError refused = send_failure(
        client, get("http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/x"));
    EXPECT_EQ(refused.stage, HttpError::Stage::Send);
    EXPECT_TRUE(refused.connect);
    EXPECT_FALSE(refused.timeout);
    EXPECT_FALSE(refused.redirect);
    EXPECT_FALSE(refused.request);
    EXPECT_FALSE(std::string(refused.what()).empty());

    // Headers promise 1000 bytes; 10 come, then the connection closes.
    fake.on_raw("GET", "/cut", [](const httplib::Request&, httplib::Response& response) {
        // With length 1000, Content-Length promises 1000 bytes; returning false after writing 10
        // ends the stream early.
        response.set_content_provider(1000, "text/plain",
                                      [](size_t, size_t, httplib::DataSink& sink) {
                                          sink.write("0123456789", 10);
                                          return false;
                                      });
    });
    fake.on("GET", "/whole", answer(200, "whole", "text/plain"));
    const HttpError cut = send_failure(client, get(fake.url() + "/cut"));
    EXPECT_EQ(cut.stage, HttpError::Stage::Read);
    EXPECT_FALSE(cut.connect);
    // The same cut after a redirect is still a read failure of the final answer.
    fake.on("GET", "/to-cut", redirect(302, "/cut"));
    const HttpError cut_after_redirect = send_failure(client, get(fake.url() + "/to-cut"));
    EXPECT_EQ(cut_after_redirect.stage, HttpError::Stage::Read);
    // The redirect flag stays false for a Read failure of the final answer, although it is set for
    // the Send failure in ARedirectedMutationIsNotSentTwice.
    EXPECT_FALSE(cut_after_redirect.redirect);
    // The client stays usable.
    EXPECT_EQ(client.send(get(fake.url() + "/whole")).body, "whole");
}

// Headers come only from the last answer and are found in any letter case. Headers of the redirect
// itself, Location included, are gone.
TEST(HttpClientTest, ResponseHeadersOfTheFinalAnswerAnyCase) {
    FakeServer fake;
    fake.on(
        "GET", "/start",
        answer(302, "", "", {{"Location", "/final"}, {"X-Hop", "first"}, {"X-Only-First", "1"}}));
    fake.on("GET", "/final",
            answer(200, "{}", "application/json; charset=utf-8",
                   {{"X-Hop", "final"}, {"X-Total-Count", "7"}, {"retryIn", "3"}}));
    const HttpClient client;
    const HttpResponse response = client.send(get(fake.url() + "/start"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(response.header("CONTENT-TYPE"), "application/json; charset=utf-8");
    EXPECT_EQ(response.header("x-total-count"), "7");
    EXPECT_EQ(response.header("RetryIn"), "3");
    EXPECT_EQ(response.header("X-Hop"), "final");
    EXPECT_EQ(response.header("X-Only-First"), std::nullopt);
    EXPECT_EQ(response.header("Location"), std::nullopt);
}

// Sets every proxy variable: the given ones to their values, the others unset.
class ProxyEnvironment {
  public:
    // For each of the eight proxy names, the last matching pair gives the value, and a name not in
    // values gets nullopt. One ScopedEnv per name is kept in env_, so the settings last as long as
    // this object.
    explicit ProxyEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            std::optional<std::string> value;
            for (const auto& [set_name, set_value] : values) {
                if (set_name == name) {
                    value = set_value;
                }
            }
            env_.push_back(std::make_unique<ScopedEnv>(name, value));
        }
    }

  private:
    // Held through unique_ptr, so the vector never has to move a ScopedEnv itself.
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// For http: lower case beats upper case, an empty value is skipped, the scheme's own variable
// beats ALL_PROXY, and https variables are ignored. no_proxy or NO_PROXY bypasses the proxy for an
// exact host or *, but not for an unrelated domain.
TEST(HttpClientTest, ProxiesFromTheEnvironment) {
    FakeServer target;
    target.otherwise([](const RecordedRequest&) { return answer(200, "direct", "text/plain"); });
    FakeServer proxy;
    proxy.otherwise([](const RecordedRequest&) { return answer(200, "proxied", "text/plain"); });
    const std::string via = proxy.url();
    // Nothing listens on this port, so any case that picked nowhere would fail to connect instead
    // of passing.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(unused_loopback_port());
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        bool proxied;
    };
    const Case cases[] = {
        {{}, false},
        {{{"http_proxy", via}}, true},
        {{{"HTTP_PROXY", via}}, true},
        {{{"all_proxy", via}}, true},
        {{{"ALL_PROXY", via}}, true},
        {{{"http_proxy", via}, {"HTTP_PROXY", nowhere}}, true}, // lower case first
        {{{"http_proxy", ""}, {"HTTP_PROXY", via}}, true},      // an empty value counts as unset
        {{{"HTTP_PROXY", via}, {"ALL_PROXY", nowhere}}, true},  // the scheme's own first
        {{{"HTTPS_PROXY", nowhere}}, false},                    // not for http
        {{{"https_proxy", nowhere}}, false},
        {{{"HTTP_PROXY", via}, {"NO_PROXY", "127.0.0.1"}}, false},
        {{{"http_proxy", via}, {"no_proxy", "127.0.0.1"}}, false},
        {{{"ALL_PROXY", via}, {"NO_PROXY", "*"}}, false},
        {{{"HTTP_PROXY", via}, {"NO_PROXY", "example.com"}}, true},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& [name, value] : c.env) {
            label += name + "=" + value + " ";
        }
        // Declared in the loop, so each case's variables are in place before the client is built
        // and are dropped before the next case.
        const ProxyEnvironment env(c.env);
        target.clear();
        proxy.clear();
        const HttpClient client(HttpHeaders{{"Authorization", "OAuth t"}});
        const HttpResponse response = client.send(get(target.url() + "/p?q=1"));
        EXPECT_EQ(response.body, c.proxied ? "proxied" : "direct") << label;
        EXPECT_EQ(proxy.request_count(), c.proxied ? 1u : 0u) << label;
        EXPECT_EQ(target.request_count(), c.proxied ? 0u : 1u) << label;
        // The guard keeps last_request from being read when the proxy got nothing, a case the
        // count check above has already reported.
        if (c.proxied && proxy.request_count() == 1) {
            // A forward proxy gets the absolute address.
            EXPECT_EQ(proxy.last_request().target, target.url() + "/p?q=1") << label;
        }
    }
}

// An https request goes through HTTPS_PROXY as a CONNECT tunnel; the proxy's refusal is a send
// failure even though the proxy answered with headers of its own.
TEST(HttpClientTest, HttpsGoesThroughTheHttpsProxy) {
    FakeServer proxy;
    std::mutex mutex;
    std::vector<std::string> tunnels;
    // The pre-routing handler catches CONNECT before normal routes, records its target and refuses
    // with 403; other methods fall through unhandled.
    proxy.server().set_pre_routing_handler(
        [&](const httplib::Request& request, httplib::Response& response) {
            if (request.method != "CONNECT") {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            std::lock_guard lock(mutex);
            tunnels.push_back(request.target);
            response.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        });
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const ProxyEnvironment env({{name, proxy.url()}});
        const HttpClient client;
        // Port 9 is only named in the CONNECT line. The proxy refuses before any tunnel is made,
        // so nothing needs to listen there.
        const HttpError error = send_failure(client, get("https://127.0.0.1:9/x"));
        EXPECT_EQ(error.stage, HttpError::Stage::Send) << name;
    }
    // The handler runs on the server's own threads, so tunnels is read under the same mutex.
    std::lock_guard lock(mutex);
    // Four CONNECTs, one per variable, each naming the target as host:port.
    EXPECT_EQ(tunnels, std::vector<std::string>(4, "127.0.0.1:9"));
}

// status_text puts the number before its reason phrase. A code without a known phrase, such as
// 299, 599 or 0, gets <unknown status code>.
TEST(HttpClientTest, ReasonPhrases) {
    const std::pair<long, std::string> cases[] = {
        {200, "200 OK"},
        {203, "203 Non-Authoritative Information"},
        {302, "302 Found"},
        {400, "400 Bad Request"},
        {404, "404 Not Found"},
        {429, "429 Too Many Requests"},
        {500, "500 Internal Server Error"},
        {599, "599 <unknown status code>"},
        {299, "299 <unknown status code>"},
        {0, "0 <unknown status code>"},
    };
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(status_text(status), text);
    }
}

} // namespace
} // namespace tarvonel
