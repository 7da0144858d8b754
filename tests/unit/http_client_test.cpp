#include <gtest/gtest.h>

#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "fake_server.hpp"

namespace tarvonel {
namespace {

using testing::FakeResponse;
using testing::FakeServer;

HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

FakeResponse answer(int status, std::string body, std::string content_type = "application/json",
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    return FakeResponse{status, std::move(body), std::move(content_type), std::move(headers)};
}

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

TEST(HttpClientTest, TruncatesAtTheLimit) {
    FakeServer fake;
    fake.on("GET", "/big", answer(200, std::string(2500, 'a'), "text/plain"));
    HttpClient client;
    for (const auto& [limit, truncated] :
         std::vector<std::pair<std::uint64_t, bool>>{{1000, true}, {2499, true}, {2500, false}, {2501, false}}) {
        HttpRequest request = get(fake.url() + "/big");
        request.max_body_bytes = limit;
        const HttpResponse response = client.send(request);
        EXPECT_EQ(response.truncated, truncated) << limit;
        EXPECT_EQ(response.body.size(), std::min<std::uint64_t>(limit, 2500)) << limit;
    }
}

TEST(HttpClientTest, TokenDoesNotFollowARedirectToAnotherPort) {
    FakeServer target;
    target.on("GET", "/landing", answer(200, "{}"));
    FakeServer origin;
    origin.on("GET", "/start",
              answer(302, "", "", {{"Location", target.url() + "/landing"}}));
    HttpClient client(HttpHeaders{{"Authorization", "OAuth secret-token"}});
    const HttpResponse response = client.send(get(origin.url() + "/start"));
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(target.request_count(), 1u);
    EXPECT_FALSE(target.last_request().has_header("Authorization"));
    EXPECT_EQ(origin.last_request().header("Authorization"), "OAuth secret-token");
}

TEST(HttpClientTest, RefusesHeaderValuesThatCouldInjectHeaders) {
    EXPECT_FALSE(is_valid_header_value("a\r\nX-Evil: 1"));
    EXPECT_FALSE(is_valid_header_value(std::string("a\x7f")));
    EXPECT_TRUE(is_valid_header_value("a\tb"));
    EXPECT_THROW(HttpClient(HttpHeaders{{"Authorization", "OAuth a\nb"}}), Error);
}

TEST(HttpClientTest, ReasonPhrases) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

} // namespace
} // namespace tarvonel
