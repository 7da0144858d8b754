/*
 * Tests the Webmaster client layer on its own: building a client from an OAuth token, reading the
 * user id, validating host_id, building host URLs, turning HTTP failures into hinted errors,
 * parsing answer bodies, the two-request host listing, transport failures and the service binding.
 * Network tests create a WebmasterFixture, whose ScopedEnv points TARVONEL_MCP_WEBMASTER_URL at a
 * local FakeServer while the fixture lives, so every client built inside talks to the fake.
 * Assertions then read what the fake recorded, or compare each thrown error's full chain of
 * messages.
 */
#include "core/text.hpp"
#include "fake_server.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"
#include "webmaster.hpp"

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
using testing::ScopedEnv;

using testing::HeaderMap;
// Members initialize in declaration order, so the fake exists before its url() feeds the override,
// and they are destroyed in reverse, so the variable is restored before the server shuts down.
struct WebmasterFixture {
    FakeServer fake;
    ScopedEnv endpoint{"TARVONEL_MCP_WEBMASTER_URL", fake.url()};
};

// The standalone check and the URL builder throw these exact texts; "." and ".." get their own
// wording, while "..." is an ordinary valid id.
const char* const kBadHostId = "некорректный host_id; получите его через webmaster_list_hosts";
const char* const kDotHostId =
    "некорректный host_id: \".\" и \"..\" не допускаются; получите его через webmaster_list_hosts";

// The leading newline, spaces and tab are trimmed, so the header carries "OAuth wm-token"; the
// compared map holds only accept, authorization and host, the last with the fake's port.
TEST(WebmasterClientTest, SendsOnlyTheTrimmedToken) {
    WebmasterFixture f;
    f.fake.on("GET", "/v4/user", reply(200, R"({"user_id":123})"));
    const WebmasterClient client = webmaster_client("\n  wm-token\t");
    EXPECT_EQ(fetch_webmaster_user(client), Json({{"user_id", 123}}));
    const RecordedRequest request = f.fake.last_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/v4/user");
    EXPECT_EQ(sent_headers(request),
              (HeaderMap{{"accept", "*/*"},
                         {"authorization", "OAuth wm-token"},
                         {"host", "127.0.0.1:" + std::to_string(f.fake.port())}}));
}

// Tokens that are empty after trimming, including one mixing an ASCII space with a full-width
// space, count as empty; a CR LF pair that would start a new header line, or a lone 0x1f control
// byte, counts as invalid characters.
TEST(WebmasterClientTest, BuilderRefusals) {
    struct Case {
        std::string token;
        const char* message;
    };
    for (const Case& c :
         {Case{"", "OAuth-токен Вебмастера пуст"}, Case{" \u3000 ", "OAuth-токен Вебмастера пуст"},
          Case{"secret\r\nX-Evil: 1", "токен Вебмастера содержит недопустимые символы"},
          Case{"secret\x1f", "токен Вебмастера содержит недопустимые символы"}}) {
        // error_of runs the lambda and returns the Error it throws; the built client is discarded
        // because only the refusal matters.
        const Error error = error_of([&] { webmaster_client(c.token); });
        EXPECT_EQ(error.chain(), std::vector<std::string>{c.message});
    }
}

// The id comes from "user_id" when present, otherwise from "uid", and must be a non-negative JSON
// integer that fits in 64 bits: 18446744073709551615 passes, one more fails. A present but
// unusable "user_id" (a string or null) is not rescued by a valid "uid", and top-level arrays or
// bare numbers fail with the same single message.
TEST(WebmasterClientTest, UserIds) {
    struct Case {
        const char* answer;
        std::optional<std::uint64_t> id;
    };
    const std::vector<Case> cases = {
        {R"({"user_id":123})", 123},
        {R"({"uid":123})", 123},
        {R"({"user_id":0})", 0},
        {R"({"user_id":18446744073709551615})", 18446744073709551615ull},
        {R"({"user_id":"123"})", std::nullopt},
        {R"({"user_id":"123","uid":123})", std::nullopt},
        {R"({"user_id":null,"uid":123})", std::nullopt},
        {R"({"user_id":-1})", std::nullopt},
        {R"({"user_id":1.5})", std::nullopt},
        {R"({"user_id":18446744073709551616})", std::nullopt},
        {R"({"uid":"7"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([123])", std::nullopt},
        {R"(123)", std::nullopt},
    };
    for (const Case& c : cases) {
        const Json answer = parse_json(c.answer);
        if (c.id) {
            EXPECT_EQ(webmaster_user_id(answer), *c.id) << c.answer;
        } else {
            const Error error = error_of([&] { webmaster_user_id(answer); });
            EXPECT_EQ(error.chain(), std::vector<std::string>{"API Вебмастера не вернул user_id"})
                << c.answer;
        }
    }
}

// Passing ids use letters, digits, "_", "-", ".", "%", ":" and brackets, up to 512 characters; 513
// characters, an empty id, "/", a space, "?", "#", a backslash or non-ASCII letters are refused.
TEST(WebmasterClientTest, HostIds) {
    struct Case {
        std::string host_id;
        const char* error; // nullptr when it passes
    };
    const std::vector<Case> cases = {
        {"https:example.com:443", nullptr},
        {"http:xn--80ak6aa92e.xn--p1ai:80", nullptr},
        {"https:[2001:db8::1]:443", nullptr},
        {"a_b-c.d%20", nullptr},
        {std::string(512, 'a'), nullptr},
        {"...", nullptr},
        {"", kBadHostId},
        {std::string(513, 'a'), kBadHostId},
        {"https:example.com/443", kBadHostId},
        {"https:example.com 443", kBadHostId},
        {"https:example.com?443", kBadHostId},
        {"https:example.com#443", kBadHostId},
        {"https:пример.рф:443", kBadHostId},
        {"a\\b", kBadHostId},
        {".", kDotHostId},
        {"..", kDotHostId},
    };
    for (const Case& c : cases) {
        if (c.error == nullptr) {
            EXPECT_NO_THROW(check_host_id(c.host_id)) << c.host_id;
            EXPECT_NO_THROW(webmaster_host_url(1, c.host_id, {})) << c.host_id;
        } else {
            // Each invalid id goes through both entry points, so the URL builder must refuse with
            // exactly the message check_host_id gives.
            for (const Error& error : {error_of([&] { check_host_id(c.host_id); }),
                                       error_of([&] { webmaster_host_url(1, c.host_id, {}); })}) {
                EXPECT_EQ(error.chain(), std::vector<std::string>{c.error}) << c.host_id;
            }
        }
    }
}

// Paths take the form /v4/user/<id>/hosts/<host_id>/<extra...>. The host_id's "%" becomes "%25",
// so "a%2e%2e" cannot decode to "..", and its brackets become %5B/%5D while ":" stays. In the last
// case "a/b?c#d" stays one segment with "/", "?" and "#" encoded, ".." and "." are dropped, and "e
// f" becomes "e%20f".
TEST(WebmasterClientTest, HostUrls) {
    // The fixture is needed only so that the base URL is the fake's.
    WebmasterFixture f;
    struct Case {
        std::uint64_t user_id;
        std::string host_id;
        std::vector<std::string> extra;
        std::string path;
    };
    const std::vector<Case> cases = {
        {7,
         "https:example.com:443",
         {"search-queries", "popular"},
         "/v4/user/7/hosts/https:example.com:443/search-queries/popular"},
        {7, "https:example.com:443", {}, "/v4/user/7/hosts/https:example.com:443"},
        {18446744073709551615ull, "h", {}, "/v4/user/18446744073709551615/hosts/h"},
        {1, "a%2e%2e", {"x"}, "/v4/user/1/hosts/a%252e%252e/x"},
        {1, "[::1]", {}, "/v4/user/1/hosts/%5B::1%5D"},
        // Extra segments are encoded whole; "." and ".." among them are skipped.
        {1, "h", {"a/b?c#d", "..", ".", "e f"}, "/v4/user/1/hosts/h/a%2Fb%3Fc%23d/e%20f"},
    };
    for (const Case& c : cases) {
        const Url url = webmaster_host_url(c.user_id, c.host_id, c.extra);
        EXPECT_EQ(url.text(), f.fake.url() + c.path) << c.host_id;
        EXPECT_FALSE(url.query().has_value()) << c.host_id;
    }
}

TEST(WebmasterClientTest, HostUrlOfTheRealService) {
    // With the override removed, the builder falls back to the public API host over https.
    ScopedEnv no_override("TARVONEL_MCP_WEBMASTER_URL", std::nullopt);
    EXPECT_EQ(webmaster_host_url(7, "https:example.com:443", {"search-queries", "popular"}).text(),
              "https://api.webmaster.yandex.net/v4/user/7/hosts/https:example.com:443/"
              "search-queries/popular");
}

// Pairs go out in the given order, the repeated query_indicator kept twice, and the "&x=1" inside
// date_from stays part of that value: the recorded query must equal the input exactly.
TEST(WebmasterClientTest, RequestSendsTheQueryPairsInOrder) {
    WebmasterFixture f;
    const std::string path = "/v4/user/7/hosts/https:example.com:443/search-queries/popular";
    f.fake.on("GET", path, reply(200, R"({"queries":[]})"));
    const WebmasterClient client = webmaster_client("wm-token");
    const QueryPairs query = {{"order_by", "TOTAL_SHOWS"},
                              {"query_indicator", "TOTAL_SHOWS"},
                              {"query_indicator", "TOTAL_CLICKS"},
                              {"date_from", "2024-01-01&x=1"}};
    const Url url = webmaster_host_url(7, "https:example.com:443", {"search-queries", "popular"});
    EXPECT_EQ(webmaster_request(client, url, query), Json({{"queries", Json::array()}}));
    const RecordedRequest request = f.fake.last_request();
    EXPECT_EQ(request.path, path);
    EXPECT_EQ(request.query, query);
}

// The hint depends on the status: 401 points at the token, 403 at app rights and site access, 404
// at host_id, and 402, 422 and 503 share the request-parameters hint. The body follows the reason
// phrase verbatim.
TEST(WebmasterClientTest, StatusHints) {
    struct Case {
        int status;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {401, "Вебмастер вернул HTTP 401 Unauthorized: {\"error_code\":\"E\"} (проверьте "
              "OAuth-токен)"},
        {402, "Вебмастер вернул HTTP 402 Payment Required: {\"error_code\":\"E\"} (проверьте "
              "параметры запроса)"},
        {403, "Вебмастер вернул HTTP 403 Forbidden: {\"error_code\":\"E\"} (проверьте права "
              "приложения и доступ к сайту)"},
        {404, "Вебмастер вернул HTTP 404 Not Found: {\"error_code\":\"E\"} (проверьте host_id)"},
        {422, "Вебмастер вернул HTTP 422 Unprocessable Entity: {\"error_code\":\"E\"} (проверьте "
              "параметры запроса)"},
        {503, "Вебмастер вернул HTTP 503 Service Unavailable: {\"error_code\":\"E\"} (проверьте "
              "параметры запроса)"},
    };
    for (const Case& c : cases) {
        // A new fixture per case gives each status its own fake and override.
        WebmasterFixture f;
        f.fake.on("GET", "/v4/user", reply(c.status, R"({"error_code":"E"})"));
        const Error error = error_of([&] { fetch_webmaster_user(webmaster_client("t")); });
        EXPECT_EQ(error.chain(), std::vector<std::string>{c.expected}) << c.status;
    }
}

// A 2xx body that is empty, only whitespace, or 129 arrays deep is invalid JSON; the 0xFE byte in
// an error body appears in the message as U+FFFD (bytes EF BF BD).
TEST(WebmasterClientTest, AnswerBodies) {
    struct Case {
        const char* name;
        FakeResponse answer;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"empty 2xx body", reply(200, ""), "Вебмастер вернул некорректный JSON"},
        {"spaces", reply(200, " \n"), "Вебмастер вернул некорректный JSON"},
        {"nested past the limit", reply(200, std::string(129, '[') + std::string(129, ']')),
         "Вебмастер вернул некорректный JSON"},
        {"a broken byte in an error body", FakeResponse{500, "\xfe", "text/plain", {}},
         "Вебмастер вернул HTTP 500 Internal Server Error: \xEF\xBF\xBD (проверьте параметры "
         "запроса)"},
    };
    for (const Case& c : cases) {
        WebmasterFixture f;
        f.fake.on("GET", "/v4/user", c.answer);
        const Error error = error_of([&] { fetch_webmaster_user(webmaster_client("t")); });
        EXPECT_EQ(error.message(), c.message) << c.name;
    }
    // 128 levels are still within the limit.
    WebmasterFixture f;
    // 128 nested arrays still parse, which pins the depth limit between 128 and 129.
    f.fake.on("GET", "/v4/user", reply(200, std::string(128, '[') + std::string(128, ']')));
    EXPECT_TRUE(fetch_webmaster_user(webmaster_client("t")).is_array());
}

// Listing first asks /v4/user, puts the returned 123 into the second request's path, and sends the
// same token on both.
TEST(WebmasterClientTest, HostsAskForTheUserFirst) {
    WebmasterFixture f;
    f.fake.on("GET", "/v4/user", reply(200, R"({"user_id":123})"));
    f.fake.on("GET", "/v4/user/123/hosts", reply(200, R"({"hosts":[{"host_id":"h"}]})"));
    EXPECT_EQ(fetch_webmaster_hosts(webmaster_client("t")),
              Json::parse(R"({"hosts":[{"host_id":"h"}]})"));
    const auto requests = f.fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v4/user");
    EXPECT_EQ(requests[1].path, "/v4/user/123/hosts");
    EXPECT_EQ(requests[1].header("Authorization"), "OAuth t");
}

// A string user_id stops the listing after the first request, so the hosts request is not sent.
TEST(WebmasterClientTest, HostsStopWithoutAUserId) {
    WebmasterFixture f;
    f.fake.on("GET", "/v4/user", reply(200, R"({"user_id":"123"})"));
    const Error error = error_of([&] { fetch_webmaster_hosts(webmaster_client("t")); });
    EXPECT_EQ(error.message(), "API Вебмастера не вернул user_id");
    EXPECT_EQ(f.fake.request_count(), 1u);
}

TEST(WebmasterClientTest, SendFailureNamesTheUrlWithoutTheQuery) {
    // The inner FakeServer is destroyed when its block ends, leaving a URL whose connection fails.
    std::string closed;
    {
        FakeServer gone;
        closed = gone.url();
    }
    ScopedEnv endpoint("TARVONEL_MCP_WEBMASTER_URL", closed);
    const WebmasterClient client = webmaster_client("t");
    // The query pair carrying "secret" must not appear: the message names the URL with its path
    // only, then the flags of a connect failure, all in one chain entry.
    const Error error = error_of([&] { webmaster_get(client, "/v4/user", {{"a", "secret"}}); });
    const std::string prefix = "запрос к API Вебмастера не выполнен: url=" + closed +
                               "/v4/user; connect=true; timeout=false; redirect=false; "
                               "request=false; причина: ";
    EXPECT_EQ(error.message().substr(0, prefix.size()), prefix);
    EXPECT_EQ(error.message().find("secret"), std::string::npos);
    EXPECT_EQ(error.chain().size(), 1u);
}

TEST(WebmasterClientTest, CutBodyIsAReadFailure) {
    WebmasterFixture f;
    // The provider announces 100 bytes, writes only "{" and returns false, so the connection ends
    // mid-body.
    f.fake.on_raw("GET", "/v4/user", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(100, "application/json",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          sink.write("{", 1);
                                          return false;
                                      });
    });
    const Error error = error_of([&] { fetch_webmaster_user(webmaster_client("t")); });
    // A cut body is reported as a read failure rather than invalid JSON, with one further cause
    // beneath it in the chain.
    EXPECT_EQ(error.message(), "не удалось прочитать ответ API");
    EXPECT_EQ(error.chain().size(), 2u);
}

// The binding shares the client's HTTP object, carries the genitive label used in messages, takes
// the fake's URL as its base, and allows only paths under "/v4/".
TEST(WebmasterClientTest, Binding) {
    WebmasterFixture f;
    const WebmasterClient client = webmaster_client("t");
    const ServiceBinding binding = webmaster_binding(client);
    EXPECT_EQ(binding.client, client.http.get());
    EXPECT_EQ(binding.label, "Вебмастера");
    EXPECT_EQ(binding.base_url, f.fake.url());
    EXPECT_EQ(binding.allowed_prefixes, std::vector<std::string>{"/v4/"});
}

} // namespace
} // namespace tarvonel
