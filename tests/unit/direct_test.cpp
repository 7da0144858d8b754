/*
 * Tests the Direct API client. direct_client trims and checks the token and client login, and
 * fixes the base URL from the production or sandbox variable. direct_call and
 * fetch_direct_client_info POST JSON to "<base>/json/v5/<service>" and turn the answer into JSON
 * or an error chain. direct_post returns the raw response with its status and headers. Each test
 * points the endpoint variables at local FakeServer instances, calls the client, and inspects what
 * the fake recorded and what came back.
 */
#include "core/text.hpp"
#include "direct.hpp"
#include "fake_server.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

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
// Production and sandbox endpoints on two local fakes, so a request shows where it went.
struct DirectFixture {
    // Members initialize in declaration order, so both servers exist before the ScopedEnv members
    // read their url(). In reverse order of destruction, the variables are restored before the
    // servers stop.
    FakeServer production;
    FakeServer sandbox;
    ScopedEnv production_endpoint{"TARVONEL_MCP_DIRECT_URL", production.url()};
    ScopedEnv sandbox_endpoint{"TARVONEL_MCP_DIRECT_SANDBOX_URL", sandbox.url()};
};

// Exact compact body for the client info request, field names in this order.
const char* const kClientInfoBody =
    R"({"method":"get","params":{"FieldNames":["ClientId","ClientInfo","Login","Type",)"
    R"("Currency","Archived","AvailableCampaignTypes"]}})";

// The sandbox flag given to direct_client picks the endpoint, and base_url ends in "/json/v5" with
// the service appended after it.
TEST(DirectClientTest, ServiceUrlFollowsTheSandboxFlag) {
    DirectFixture f;
    EXPECT_EQ(direct_service_url(direct_client("t", "", false), "clients").text(),
              f.production.url() + "/json/v5/clients");
    EXPECT_EQ(direct_service_url(direct_client("t", "", true), "clients").text(),
              f.sandbox.url() + "/json/v5/clients");
    EXPECT_EQ(direct_client("t", "", true).base_url, f.sandbox.url() + "/json/v5");
}

TEST(DirectClientTest, ClientInfoRequest) {
    DirectFixture f;
    // Both fakes are cleared on each pass, so the counts show the request reached only the
    // selected endpoint.
    for (const bool sandbox : {false, true}) {
        FakeServer& target = sandbox ? f.sandbox : f.production;
        FakeServer& other = sandbox ? f.production : f.sandbox;
        target.clear();
        other.clear();
        target.on("POST", "/json/v5/clients", reply(200, R"({"result":{"Clients":[]}})"));
        // The padded token and login check trimming: "  direct-token \n" must go out as "Bearer
        // direct-token".
        const DirectClient client = direct_client("  direct-token \n", " agency-client ", sandbox);
        EXPECT_EQ(fetch_direct_client_info(client), Json::parse(R"({"result":{"Clients":[]}})"));
        ASSERT_EQ(target.request_count(), 1u) << sandbox;
        EXPECT_EQ(other.request_count(), 0u) << sandbox;
        const RecordedRequest request = target.last_request();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/json/v5/clients");
        EXPECT_EQ(request.body, kClientInfoBody);
        // The whole header set returned by sent_headers is compared, so an added or missing header
        // fails. The host includes the fake's port.
        EXPECT_EQ(sent_headers(request),
                  (HeaderMap{{"accept", "*/*"},
                             {"accept-language", "ru"},
                             {"authorization", "Bearer direct-token"},
                             {"client-login", "agency-client"},
                             {"content-length", std::to_string(request.body.size())},
                             {"content-type", "application/json"},
                             {"host", "127.0.0.1:" + std::to_string(target.port())}}));
    }
}

TEST(DirectClientTest, ClientLoginIsSentOnlyWhenKeptAndAskedFor) {
    DirectFixture f;
    f.production.on("POST", "/json/v5/agencyclients", reply(200, R"({"result":{}})"));
    struct Case {
        std::string login;
        std::optional<std::string> kept; // the client's client login
        bool with_client_login;
        std::optional<std::string> header; // what the call sends
    };
    // Empty or whitespace-only logins, including a tab and a no-break space, leave client_login
    // unset and send no header.
    const std::vector<Case> cases = {
        {"", std::nullopt, true, std::nullopt},
        {"    ", std::nullopt, true, std::nullopt},
        {"\t\u00a0", std::nullopt, true, std::nullopt},
        {" client-1 ", "client-1", true, "client-1"},
        {" client-1 ", "client-1", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const DirectClient client = direct_client("token", c.login, false);
        EXPECT_EQ(client.client_login, c.kept) << c.login;
        // The last flag turns the header off even when a login is kept.
        direct_call(client, "agencyclients", {{"method", "get"}}, c.with_client_login);
        EXPECT_EQ(f.production.last_request().header("client-login"), c.header) << c.login;
    }
}

TEST(DirectClientTest, BuilderRefusals) {
    struct Case {
        std::string token;
        std::string login;
        const char* message;
    };
    // A whitespace-only token counts as empty. Line breaks and DEL are refused in either value, so
    // neither can split into a second header line.
    const std::vector<Case> cases = {
        {"", "", "OAuth-токен Директа пуст"},
        {" \n ", "", "OAuth-токен Директа пуст"},
        {"secret\nX-Evil: 1", "", "токен Директа содержит недопустимые символы"},
        {"secret\x7f", "", "токен Директа содержит недопустимые символы"},
        {"token", "secret\r\nX-Evil: 1", "Client-Login содержит недопустимые символы"},
    };
    for (const Case& c : cases) {
        const Error error = error_of([&] { direct_client(c.token, c.login, false); });
        // Each refusal is a single message with no cause below it.
        EXPECT_EQ(error.chain(), std::vector<std::string>{c.message});
    }
}

TEST(DirectClientTest, Answers) {
    struct Case {
        const char* name;
        FakeResponse answer;
        std::optional<Json> value;
        std::string message; // else the outermost error message
        std::size_t chain_size = 1;
    };
    // JSON parse failures carry a cause, giving a chain of 2. An "error" member makes the answer
    // an error whatever its type, even beside a result. Its value is re-serialized, with its keys
    // in sorted order here. Non-2xx answers report the status and reason with the body, and
    // invalid UTF-8 in the body becomes U+FFFD.
    const std::vector<Case> cases = {
        {"a result", reply(200, R"({"result":{"a":1}})"), Json::parse(R"({"result":{"a":1}})"), ""},
        {"an array", reply(200, "[1]"), Json::array({1}), ""},
        {"an error object in a 200 answer",
         reply(200,
               R"({"error":{"request_id":"r-1","error_string":"Нет доступа","error_code":53}})"),
         std::nullopt,
         R"(Direct API error: {"error_code":53,"error_string":"Нет доступа","request_id":"r-1"})"},
        {"an error of another type", reply(200, R"({"error":null,"result":{}})"), std::nullopt,
         "Direct API error: null"},
        {"empty 2xx body", reply(200, ""), std::nullopt, "Директ вернул некорректный JSON", 2},
        {"not JSON", FakeResponse{200, "<html>", "text/html", {}}, std::nullopt,
         "Директ вернул некорректный JSON", 2},
        {"nested past the limit", reply(200, std::string(150, '[') + std::string(150, ']')),
         std::nullopt, "Директ вернул некорректный JSON", 2},
        {"500", reply(500, R"({"error":{}})"), std::nullopt,
         R"(Директ вернул HTTP 500 Internal Server Error: {"error":{}})"},
        {"broken bytes", FakeResponse{400, "a\xc3(", "text/plain", {}}, std::nullopt,
         "Директ вернул HTTP 400 Bad Request: a\xEF\xBF\xBD("},
    };
    for (const Case& c : cases) {
        // A fresh fixture per case, so each fake holds only that case's answer.
        DirectFixture f;
        f.production.on("POST", "/json/v5/campaigns", c.answer);
        const DirectClient client = direct_client("token", "", false);
        const Json body = {{"method", "get"}, {"params", {{"Page", {{"Limit", 100}}}}}};
        if (c.value) {
            EXPECT_EQ(direct_call(client, "campaigns", body, true), *c.value) << c.name;
            // The request body must be the compact serialization of the given JSON, keys in the
            // order shown.
            EXPECT_EQ(f.production.last_request().body,
                      R"({"method":"get","params":{"Page":{"Limit":100}}})");
        } else {
            const Error error = error_of([&] { direct_call(client, "campaigns", body, true); });
            EXPECT_EQ(error.message(), c.message) << c.name;
            EXPECT_EQ(error.chain().size(), c.chain_size) << c.name;
        }
    }
}

TEST(DirectClientTest, RefusedConnection) {
    // The server is destroyed at the end of the block, so its URL points to a port that refuses
    // connections.
    std::string closed;
    {
        FakeServer gone;
        closed = gone.url();
    }
    ScopedEnv endpoint("TARVONEL_MCP_DIRECT_URL", closed);
    const Error error = error_of([&] { fetch_direct_client_info(direct_client("t", "", false)); });
    // The message names the URL and four flags, here with connect=true, followed by the underlying
    // reason, whose wording is not fixed, hence the prefix check.
    const std::string prefix = "запрос к API Директа не выполнен: url=" + closed +
                               "/json/v5/clients; connect=true; timeout=false; redirect=false; "
                               "request=false; причина: ";
    EXPECT_EQ(error.message().substr(0, prefix.size()), prefix);
    EXPECT_GT(error.message().size(), prefix.size());
    // The cause is in the text, not below it.
    EXPECT_EQ(error.chain().size(), 1u);
}

TEST(DirectClientTest, RequestErrorTextCarriesTheFlagsAndTheWholeChain) {
    // The four flags after the stage map in order to connect, timeout, redirect and request. So
    // false, true, true, true prints "connect=false; timeout=true; redirect=true; request=true".
    const HttpError cause("Timeout was reached", HttpError::Stage::Send, false, true, true, true);
    EXPECT_EQ(direct_request_error("https://x/json/v5/reports", cause).chain(),
              std::vector<std::string>{"запрос к API Директа не выполнен: "
                                       "url=https://x/json/v5/reports; connect=false; "
                                       "timeout=true; redirect=true; request=true; причина: "
                                       "Timeout was reached"});
}

TEST(DirectClientTest, CutBodyIsAReadFailure) {
    DirectFixture f;
    // The provider announces 100 bytes, writes one "{" and returns false, cutting the answer
    // short. The client must report a read failure with its cause below.
    f.production.on_raw(
        "POST", "/json/v5/clients", [](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(100, "application/json",
                                          [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                              sink.write("{", 1);
                                              return false;
                                          });
        });
    const Error error = error_of([&] { fetch_direct_client_info(direct_client("t", "", false)); });
    EXPECT_EQ(error.message(), "не удалось прочитать ответ API Директа");
    EXPECT_EQ(error.chain().size(), 2u);
}

// The report tool sends its own headers and reads the status and headers of an offline answer.
TEST(DirectClientTest, LowLevelPostKeepsStatusAndHeaders) {
    DirectFixture f;
    f.production.on(
        "POST", "/json/v5/reports",
        FakeResponse{
            202, "", "", {{"retryIn", "60"}, {"reportsInQueue", "2"}, {"RequestId", "r-9"}}});
    const DirectClient client = direct_client("t", "client-1", false);
    // direct_post adds the extra headers next to the authorization and client login headers and
    // returns the response without parsing it, so a 202 with an empty body is not an error.
    const HttpResponse response =
        direct_post(client, direct_service_url(client, "reports"), {{"params", Json::object()}},
                    true, {{"processingMode", "auto"}, {"skipReportHeader", "true"}});
    EXPECT_EQ(response.status, 202);
    // Response header lookup ignores case, so "retryin" and "ReportsInQueue" find "retryIn" and
    // "reportsInQueue".
    EXPECT_EQ(response.header("retryin"), "60");
    EXPECT_EQ(response.header("ReportsInQueue"), "2");
    EXPECT_EQ(response.header("RequestId"), "r-9");
    const RecordedRequest request = f.production.last_request();
    EXPECT_EQ(request.body, R"({"params":{}})");
    EXPECT_EQ(request.header("client-login"), "client-1");
    EXPECT_EQ(request.header("processingMode"), "auto");
    EXPECT_EQ(request.header("skipReportHeader"), "true");
    EXPECT_EQ(request.header("Authorization"), "Bearer t");
}

} // namespace
} // namespace tarvonel
