/*
 * Unit tests for the Metrica client layer. They cover how metrica_clients turns a token into an
 * API client and a Measurement Protocol client, how the bindings limit paths, and how errors read.
 * Environment variables point both clients at two local FakeServer instances. The fixture declares
 * the servers before the ScopedEnv members and those before the clients, and members are built in
 * declaration order. Because of that order, the variables name live servers by the time
 * metrica_clients runs.
 */
#include "core/error.hpp"
#include "fake_server.hpp"
#include "metrica.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarvonel {
namespace {

using testing::error_of;
using testing::reply;

using testing::FakeResponse;
using testing::FakeServer;
using testing::RecordedRequest;
using testing::ScopedEnv;

class MetricaTest : public ::testing::Test {
  protected:
    // The constructor body runs after all members exist, so these defaults are in place before any
    // test sends a request.
    MetricaTest() {
        // Unless a route is set up with on(), the API answers an empty JSON object and the
        // collector answers an empty image/gif.
        api.otherwise([](const RecordedRequest&) { return reply(200, "{}"); });
        collect.otherwise([](const RecordedRequest&) { return reply(200, "", "image/gif"); });
    }

    FakeServer api;
    FakeServer collect;
    ScopedEnv api_endpoint{"TARVONEL_MCP_METRICA_URL", api.url()};
    ScopedEnv collect_endpoint{"TARVONEL_MCP_METRICA_COLLECT_URL", collect.url()};
    // The padded token checks trimming: the next tests expect exactly "OAuth tok-1" in the
    // Authorization header.
    MetricaClients clients = metrica_clients("  tok-1\t");
};

// An empty or whitespace-only token, including one with non-ASCII space bytes, gets the
// empty-token message with no cause. A token with control characters or a line break gets one
// chained cause. In neither case may the chain text contain the secret part.
TEST_F(MetricaTest, BuilderTexts) {
    const std::string secret = "y0_secret-part";
    struct Case {
        std::string token;
        std::string message;
        bool has_cause;
    };
    const std::vector<Case> cases = {
        {"", "OAuth-токен Метрики пуст", false},
        {" \r\n\xC2\xA0", "OAuth-токен Метрики пуст", false},
        {secret + "\nX-Evil: 1", "токен Метрики содержит недопустимые символы", true},
        {"a\x01" + secret, "токен Метрики содержит недопустимые символы", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.token));
        // metrica_clients is expected to throw here, and error_of hands back what it threw.
        const Error error = error_of([&] { metrica_clients(c.token); });
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.chain().size(), c.has_cause ? 2u : 1u);
        EXPECT_EQ(chain_text(error).find(secret), std::string::npos);
    }
}

TEST_F(MetricaTest, ApiClientSendsTheTrimmedTokenAndMeasurementNone) {
    // A successful GET returns the parsed body, here the default empty object.
    EXPECT_EQ(fetch_metrica_counters(clients), Json::object());
    RecordedRequest sent = api.last_request();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/management/v1/counters");
    EXPECT_EQ(sent.header("Authorization"), "OAuth tok-1");

    ApiRequest hit;
    hit.method = "POST";
    hit.path = "/collect";
    // The query keeps the given order in the request target.
    hit.query = {{"tid", "12345"}, {"cid", "1.2"}, {"t", "pageview"}};
    const Json response = execute_api_request(metrica_measurement_binding(clients), hit);
    EXPECT_EQ(response["status"], 200);
    sent = collect.last_request();
    EXPECT_EQ(sent.target, "/collect?tid=12345&cid=1.2&t=pageview");
    // The Measurement Protocol client sends no token.
    EXPECT_FALSE(sent.has_header("Authorization"));
    // The API server still counts only the counters request, so the hit went only to the
    // collector.
    EXPECT_EQ(api.request_count(), 1u);
}

TEST_F(MetricaTest, Bindings) {
    const ServiceBinding measurement = metrica_measurement_binding(clients);
    EXPECT_EQ(measurement.label, "Measurement Protocol Метрики");
    EXPECT_EQ(measurement.base_url, collect.url());
    // Each binding points at the client object owned by clients, not a copy.
    EXPECT_EQ(measurement.client, clients.measurement.get());

    const ServiceBinding binding = metrica_api_binding(clients);
    EXPECT_EQ(binding.label, "Метрики");
    EXPECT_EQ(binding.base_url, api.url());
    EXPECT_EQ(binding.client, clients.api.get());

    struct Case {
        bool measurement;
        std::string path;
        bool allowed;
    };
    // The API binding allows the management, stat v1 and analytics v3 sections. The measurement
    // binding allows exactly "/collect", so a trailing slash is refused.
    const std::vector<Case> cases = {
        {false, "/management/v1/counters", true},
        {false, "/stat/v1/data", true},
        {false, "/analytics/v3/data/ga", true},
        {false, "/stat/v2/data", false},
        {false, "/collect", false},
        {true, "/collect", true},
        {true, "/collect/", false},
        {true, "/management/v1/counters", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The counts are reset so that each case's request count stands alone.
        api.clear();
        collect.clear();
        ApiRequest request;
        request.path = c.path;
        const ServiceBinding& chosen = c.measurement ? measurement : binding;
        if (c.allowed) {
            EXPECT_EQ(execute_api_request(chosen, request)["status"], 200);
        } else {
            EXPECT_THROW(execute_api_request(chosen, request), Error);
        }
        // A refused path must fail before anything is sent.
        EXPECT_EQ(api.request_count() + collect.request_count(), c.allowed ? 1u : 0u);
    }

    // These answers take the place of the defaults for these routes.
    api.on("GET", "/stat/v1/data", reply(400, "bad"));
    collect.on("GET", "/collect", reply(500, "down", "text/plain"));
    ApiRequest request;
    request.path = "/stat/v1/data";
    // The binding's label begins the message, then the status, its reason phrase and the body.
    EXPECT_EQ(chain_text(error_of([&] { execute_api_request(binding, request); })),
              "Метрики вернул HTTP 400 Bad Request: bad");
    request.path = "/collect";
    EXPECT_EQ(chain_text(error_of([&] { execute_api_request(measurement, request); })),
              "Measurement Protocol Метрики вернул HTTP 500 Internal Server Error: down");
}

TEST_F(MetricaTest, GetSendsQueryPairsInOrder) {
    api.on("GET", "/stat/v1/data", reply(200, R"({"data":[],"total_rows":0})"));
    // The values contain commas, quotes, spaces, non-ASCII letters and '&'.
    const QueryPairs query = {{"ids", "1,2"},
                              {"metrics", "ym:s:visits"},
                              {"filters", "ym:s:browser=='Яндекс' AND x!=1&y"},
                              {"date1", "7daysAgo"}};
    const Json data = metrica_get(*clients.api, "/stat/v1/data", query);
    EXPECT_EQ(data, (Json{{"data", Json::array()}, {"total_rows", 0}}));
    // The server must receive the same pairs in the same order, so encoding must keep any value
    // from splitting into extra pairs.
    EXPECT_EQ(api.last_request().query, query);
}

// 401 adds a token hint and 403 a scope hint, while any other status gets the generic parameters
// hint. A 302 is also treated as an error.
TEST_F(MetricaTest, ErrorStatusHints) {
    const std::vector<std::pair<int, std::string>> cases = {
        {401, "Метрика вернула HTTP 401 Unauthorized: body (проверьте OAuth-токен)"},
        {403, "Метрика вернула HTTP 403 Forbidden: body (проверьте scope metrika:read и доступ к "
              "счётчику)"},
        {404, "Метрика вернула HTTP 404 Not Found: body (проверьте параметры запроса)"},
        {500, "Метрика вернула HTTP 500 Internal Server Error: body (проверьте параметры запроса)"},
        {302, "Метрика вернула HTTP 302 Found: body (проверьте параметры запроса)"},
    };
    for (const auto& [status, text] : cases) {
        // The test relies on each on() call taking the place of the previous answer for the same
        // route.
        api.on("GET", "/management/v1/counters", reply(status, "body", "text/plain"));
        EXPECT_EQ(chain_text(error_of([&] { fetch_metrica_counters(clients); })), text);
    }
}

TEST_F(MetricaTest, BrokenJsonAnswers) {
    for (const std::string& body :
         {std::string(), std::string("not json"), std::string(200, '[') + std::string(200, ']'),
          std::string("{\"a\":1")}) {
        api.on("GET", "/management/v1/counters", reply(200, body));
        const Error error = error_of([&] { fetch_metrica_counters(clients); });
        EXPECT_EQ(error.message(), "Метрика вернула некорректный JSON");
        // The parser's refusal is chained under the client's message, which makes two links.
        EXPECT_EQ(error.chain().size(), 2u);
    }
    // Broken UTF-8 is replaced before parsing, as in every other answer.
    api.on("GET", "/management/v1/counters", reply(200, "{\"name\":\"a\xFF\"}"));
    EXPECT_EQ(fetch_metrica_counters(clients), (Json{{"name", "a\xEF\xBF\xBD"}}));
}

TEST_F(MetricaTest, TransportFailure) {
    std::string closed;
    {
        // The server lives only inside this block. Its URL is kept after it closes, so nothing
        // listens there any more.
        FakeServer gone;
        closed = gone.url();
    }
    // The variable is changed after the fixture built the clients; the test expects the request to
    // go to this closed URL.
    ScopedEnv gone_endpoint("TARVONEL_MCP_METRICA_URL", closed);
    const Error error = error_of([&] { fetch_metrica_counters(clients); });
    EXPECT_EQ(error.message(), "запрос к API Метрики не выполнен");
    // At least one transport cause sits beneath the message.
    EXPECT_GE(error.chain().size(), 2u);
}

} // namespace
} // namespace tarvonel
