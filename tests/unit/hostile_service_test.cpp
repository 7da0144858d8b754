// Every client that can change something, against a service that misbehaves on purpose: it
// reads a request whole and closes the connection without answering, after an earlier answer
// left that connection open, so libcurl would send the request again on a new one. Each
// mutation must reach the service once and fail as the transport failure it is. The other
// case here: a service that redirects a secret to another host.
#include "core/json.hpp"
#include "core/text.hpp"
#include "direct.hpp"
#include "disk.hpp"
#include "fake_server.hpp"
#include "mcp/server_state.hpp"
#include "memory_secret_store.hpp"
#include "metrica.hpp"
#include "oauth.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"
#include "tool_results.hpp"
#include "tracker.hpp"
#include "webmaster.hpp"
#include "wiki.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvonel {
namespace {

using testing::call;
using testing::failure_text;
using testing::FakeResponse;
using testing::FakeServer;
using testing::keep_alive_answer;
using testing::RecordedRequest;
using testing::ScopedEnv;
using testing::ScriptedHttpServer;
using testing::TempHome;

// One fake in place of every service: a GET is answered (with the Disk API's signed links
// pointing back at it), so is any request named in `answers`; any other request is read and
// dropped.
class DroppingService {
  public:
    explicit DroppingService(std::map<std::string, std::string> answers = {})
        : answers_(std::move(answers)),
          fake_([this](const ScriptedHttpServer::Request& request) { return answer(request); }) {}

    std::string url() const { return fake_.url(); }
    std::size_t count(const std::string& method, const std::string& target) const {
        return fake_.count(method, target);
    }

  private:
    std::optional<std::string> answer(const ScriptedHttpServer::Request& request) const {
        if (const auto found = answers_.find(request.method + " " + request.target);
            found != answers_.end()) {
            return found->second;
        }
        if (request.method != "GET") {
            return std::nullopt;
        }
        for (const char* link : {"upload", "download"}) {
            if (request.target.rfind(std::string("/v1/disk/resources/") + link + "?", 0) == 0) {
                return keep_alive_answer(200, R"({"href":")" + url() + "/" + link + R"(/1"})");
            }
        }
        return keep_alive_answer(200, "{}");
    }

    std::map<std::string, std::string> answers_;
    ScriptedHttpServer fake_;
};

struct Mutation {
    std::string name;
    // Leaves a kept-alive connection on the client the mutation goes through.
    std::string warm_tool;
    Json warm_arguments;
    std::string tool;
    Json arguments;
    std::string method;
    std::string target;  // as the service sees it
    std::string context; // the client's message over the transport failure
};

const char kNotSentAgain[] =
    "the connection ended without an answer; the request is not sent again";

TEST(HostileServiceTest, AMutationReachesTheServiceOnce) {
    TempHome home;
    DroppingService service(
        {{"POST /json/v5/clients", keep_alive_answer(200, R"({"result":{}})")}});
    const std::string url = service.url();
    const char* const variables[] = {"TARVONEL_MCP_WIKI_URL",
                                     "TARVONEL_MCP_DISK_URL",
                                     "TARVONEL_MCP_DIRECT_URL",
                                     "TARVONEL_MCP_METRICA_URL",
                                     "TARVONEL_MCP_METRICA_COLLECT_URL",
                                     "TARVONEL_MCP_WEBMASTER_URL"};
    std::vector<std::unique_ptr<ScopedEnv>> endpoints;
    for (const char* variable : variables) {
        endpoints.push_back(std::make_unique<ScopedEnv>(variable, url));
    }
    const Json yes = true;
    const std::string direct_failure = "запрос к API Директа не выполнен: url=" + url +
                                       "/json/v5/campaigns; connect=false; timeout=false; "
                                       "redirect=false; request=false; причина: ";
    const Mutation cases[] = {
        {"tracker_create_issue",
         "tracker_get_issue",
         {{"key", "DEV-1"}},
         "tracker_create_issue",
         {{"queue", "DEV"}, {"summary", "Once"}},
         "POST",
         "/v3/issues/",
         "Yandex Tracker request failed: "},
        {"tracker_add_issue_comment",
         "tracker_get_issue",
         {{"key", "DEV-1"}},
         "tracker_add_issue_comment",
         {{"key", "DEV-1"}, {"text", "Once"}},
         "POST",
         "/v3/issues/DEV-1/comments",
         "Yandex Tracker request failed: "},
        {"tracker_update_issue",
         "tracker_get_issue",
         {{"key", "DEV-1"}},
         "tracker_update_issue",
         {{"key", "DEV-1"}, {"fields", {{"summary", "Once"}}}},
         "PATCH",
         "/v3/issues/DEV-1",
         "Yandex Tracker request failed: "},
        {"tracker_search_issues",
         "tracker_get_issue",
         {{"key", "DEV-1"}},
         "tracker_search_issues",
         {{"query", "Queue: DEV"}},
         "POST",
         "/v3/issues/_search?perPage=50",
         "Yandex Tracker issue search request failed: "},
        {"wiki_api_request",
         "wiki_api_request",
         {{"method", "GET"}, {"path", "/v1/pages"}},
         "wiki_api_request",
         {{"method", "POST"},
          {"path", "/v1/pages"},
          {"json_body", {{"slug", "a"}}},
          {"confirm_mutation", yes}},
         "POST",
         "/v1/pages",
         "запрос к API Вики не выполнен: "},
        {"disk_api_request",
         "disk_api_request",
         {{"method", "GET"}, {"path", "/v1/disk"}},
         "disk_api_request",
         {{"method", "DELETE"},
          {"path", "/v1/disk/resources"},
          {"query", {{"path", "/a"}}},
          {"confirm_mutation", yes}},
         "DELETE",
         "/v1/disk/resources?path=%2Fa",
         "запрос к API Диска не выполнен: "},
        {"disk_upload",
         "disk_download",
         {{"path", "/a.txt"}},
         "disk_upload",
         {{"path", "/b.txt"}, {"text_content", "once"}, {"confirm_mutation", yes}},
         "PUT",
         "/upload/1",
         "не удалось загрузить файл на Диск: "},
        {"metrica_api_request",
         "metrica_list_counters",
         Json::object(),
         "metrica_api_request",
         {{"method", "POST"},
          {"path", "/management/v1/counters"},
          {"json_body", {{"counter", {{"name", "a"}}}}},
          {"confirm_mutation", yes}},
         "POST",
         "/management/v1/counters",
         "запрос к API Метрики не выполнен: "},
        {"Measurement Protocol",
         "metrica_api_request",
         {{"target", "measurement"},
          {"method", "GET"},
          {"path", "/collect"},
          {"confirm_mutation", yes}},
         "metrica_api_request",
         {{"target", "measurement"},
          {"method", "POST"},
          {"path", "/collect"},
          {"text_body", "tid=1&cid=2&t=event"},
          {"confirm_mutation", yes}},
         "POST",
         "/collect",
         "запрос к API Measurement Protocol Метрики не выполнен: "},
        {"webmaster_api_request",
         "webmaster_get_user",
         Json::object(),
         "webmaster_api_request",
         {{"method", "POST"},
          {"path", "/v4/user/1/hosts"},
          {"json_body", {{"host_url", "https://example.com"}}},
          {"confirm_mutation", yes}},
         "POST",
         "/v4/user/1/hosts",
         "запрос к API Вебмастера не выполнен: "},
        // Every Direct call is a POST, the warm-up one too.
        {"direct_list_campaigns", "direct_get_client", Json::object(), "direct_list_campaigns",
         Json::object(), "POST", "/json/v5/campaigns", direct_failure},
    };
    for (const auto& c : cases) {
        // Fresh clients for each case: the warm-up leaves exactly one connection open.
        ServerState state;
        state.tracker =
            tracker_client(TrackerConfig{OrganizationKind::Yandex360, "org-42", url, "token", {}});
        state.wiki = wiki_client("token", WikiOrganization{OrganizationKind::Yandex360, "org-42"});
        state.disk = disk_clients("token");
        state.metrica = metrica_clients("token");
        state.webmaster = webmaster_client("token");
        state.direct = direct_client("token", "", false);

        const Json warm = call(c.warm_tool, c.warm_arguments, state);
        ASSERT_EQ(warm.at("isError"), false) << c.name << "\n" << warm.dump(2);
        EXPECT_EQ(failure_text(call(c.tool, c.arguments, state)), c.context + kNotSentAgain)
            << c.name;
        EXPECT_EQ(service.count(c.method, c.target), 1u) << c.name;
    }
}

// The token endpoint's client lives for one request, but a redirect within the endpoint lands
// on the connection its first answer left open.
TEST(HostileServiceTest, AGrantReachesTheTokenEndpointOnce) {
    TempHome home;
    testing::memory_secret_store().clear();
    DroppingService service(
        {{"POST /token", keep_alive_answer(307, "", {{"Location", "/token-2"}})}});
    const ScopedEnv endpoint("TARVONEL_MCP_OAUTH_URL", service.url());
    try {
        exchange_authorization_code("default", "id", "secret", "code-1");
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.chain(),
                  (std::vector<std::string>{"не удалось получить OAuth-токен", kNotSentAgain}));
    }
    EXPECT_EQ(service.count("POST", "/token"), 1u);
    EXPECT_EQ(service.count("POST", "/token-2"), 1u);
    EXPECT_TRUE(testing::memory_secret_store().items().empty());
}

// A Measurement Protocol hit carries the counter's secret in its parameters: like the token
// endpoint's form it never follows a redirect to another host. The API clients' bodies are
// the user's content and go along as the redirect says, without the token header.
TEST(HostileServiceTest, AMeasurementHitNeverFollowsARedirectElsewhere) {
    FakeServer elsewhere;
    elsewhere.otherwise([](const RecordedRequest&) { return testing::reply(200, "{}"); });
    FakeServer service;
    service.on("POST", "/collect",
               FakeResponse{307, "", "", {{"Location", elsewhere.url() + "/collect"}}});
    service.on("POST", "/management/v1/counters",
               FakeResponse{307, "", "", {{"Location", elsewhere.url() + "/counters"}}});
    const ScopedEnv api("TARVONEL_MCP_METRICA_URL", service.url());
    const ScopedEnv collect("TARVONEL_MCP_METRICA_COLLECT_URL", service.url());
    ServerState state;
    state.metrica = metrica_clients("token");

    const Json hit = {{"target", "measurement"},
                      {"method", "POST"},
                      {"path", "/collect"},
                      {"text_body", "tid=1&ms=SECRET-MS"},
                      {"confirm_mutation", true}};
    const std::string text = failure_text(call("metrica_api_request", hit, state));
    EXPECT_EQ(text, "запрос к API Measurement Protocol Метрики не выполнен: redirect to another "
                    "host refused: the request carries a secret");
    EXPECT_EQ(elsewhere.request_count(), 0u);

    const Json counter = {{"method", "POST"},
                          {"path", "/management/v1/counters"},
                          {"json_body", {{"counter", {{"name", "a"}}}}},
                          {"confirm_mutation", true}};
    EXPECT_EQ(call("metrica_api_request", counter, state).at("isError"), false);
    ASSERT_EQ(elsewhere.request_count(), 1u);
    EXPECT_EQ(elsewhere.last_request().body, R"({"counter":{"name":"a"}})");
    EXPECT_FALSE(elsewhere.last_request().has_header("Authorization"));
}

// An error page of a service goes into the message of the client that met it (which the
// window's checks show whole) cut to a few thousand characters.
TEST(HostileServiceTest, AnErrorPageIsCutInTheMessage) {
    std::string page = "<html><body>";
    while (page.size() < 1600 * 1024) {
        page += "<p>Сервис временно недоступен</p>\n";
    }
    const std::string cut = shorten_outside_text(page);
    FakeServer service;
    service.otherwise(
        [&](const RecordedRequest&) { return testing::reply(500, page, "text/html"); });
    std::vector<std::unique_ptr<ScopedEnv>> endpoints;
    for (const char* name :
         {"TARVONEL_MCP_WIKI_URL", "TARVONEL_MCP_DISK_URL", "TARVONEL_MCP_DIRECT_URL",
          "TARVONEL_MCP_METRICA_URL", "TARVONEL_MCP_WEBMASTER_URL"}) {
        endpoints.push_back(std::make_unique<ScopedEnv>(name, service.url()));
    }
    const std::string status = "HTTP 500 Internal Server Error: ";
    const struct {
        const char* service;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"Tracker",
         [&] {
             fetch_tracker_myself(tracker_client(
                 TrackerConfig{OrganizationKind::Yandex360, "42", service.url(), "token", {}}));
         },
         "Tracker returned " + status + cut + " ("},
        {"Wiki",
         [] {
             fetch_wiki_descendants(
                 wiki_client("token", WikiOrganization{OrganizationKind::Yandex360, "42"}), "", 1,
                 std::nullopt, false);
         },
         "Вики вернул " + status + cut},
        {"Disk", [] { fetch_disk_info(disk_clients("token")); }, "Диск вернул " + status + cut},
        {"Direct", [] { fetch_direct_client_info(direct_client("token", "", false)); },
         "Директ вернул " + status + cut},
        {"Metrica", [] { fetch_metrica_counters(metrica_clients("token")); },
         "Метрика вернула " + status + cut + " ("},
        {"Webmaster", [] { fetch_webmaster_hosts(webmaster_client("token")); },
         "Вебмастер вернул " + status + cut + " ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        const Error error = testing::error_of(c.call);
        // The hint after the body, where the client adds one, stays.
        EXPECT_TRUE(error.message().starts_with(c.message)) << error.message().substr(0, 200);
        EXPECT_LT(chain_text(error).size(), 8u * 1024);
    }
    EXPECT_TRUE(cut.ends_with("…"));
}

// The tools that send a request of their own, past the clients, cut an error page the same
// way: the tool result is what the assistant reads.
TEST(HostileServiceTest, AnErrorPageIsCutInAToolError) {
    std::string page = "<html><body>";
    while (page.size() < 1600 * 1024) {
        page += "<p>Сервис временно недоступен</p>\n";
    }
    const std::string cut = shorten_outside_text(page);
    FakeServer service;
    const testing::FakeResponse error_page = testing::reply(500, page, "text/html");
    const auto link_to = [&](const std::string& path) {
        return testing::reply(200, Json{{"href", service.url() + path}}.dump());
    };
    service.on("GET", "/v1/disk/resources/upload", link_to("/transfer/put"));
    service.on("GET", "/v1/disk/resources/download", link_to("/transfer/get"));
    service.on("GET", "/v1/disk/public/resources/download", link_to("/transfer/get"));
    service.on("PUT", "/transfer/put", error_page);
    service.on("GET", "/transfer/get", error_page);
    service.on("POST", "/v3/issues/_search", error_page);
    service.on("POST", "/json/v5/reports", error_page);
    const ScopedEnv disk("TARVONEL_MCP_DISK_URL", service.url());
    const ScopedEnv direct("TARVONEL_MCP_DIRECT_URL", service.url());

    ServerState state;
    state.tracker = tracker_client(
        TrackerConfig{OrganizationKind::Yandex360, "org-42", service.url(), "token", {}});
    state.disk = disk_clients("token");
    state.direct = direct_client("token", "", false);

    const std::string status = "HTTP 500 Internal Server Error: ";
    const struct {
        const char* name;
        std::string tool;
        Json arguments;
        std::string message;
    } cases[] = {
        {"upload", "disk_upload",
         Json{{"path", "/a.txt"}, {"text_content", "x"}, {"confirm_mutation", true}},
         "Диск не принял файл: " + status + cut},
        // The download's limit holds for the file only: an error page is read whole, so the
        // cut is what bounds it.
        {"download", "disk_download", Json{{"path", "/a.txt"}, {"max_bytes", 10}},
         "Диск не отдал файл: " + status + cut},
        {"public download", "disk_download", Json{{"public_key", "key"}},
         "Диск не отдал файл: " + status + cut},
        {"issue search", "tracker_search_issues", Json{{"query", "Queue: DEV"}},
         "Tracker returned " + status + cut +
             " (check the search criteria and Tracker permissions)"},
        {"report", "direct_report",
         Json{{"report_type", "CAMPAIGN_PERFORMANCE_REPORT"}, {"field_names", {"Clicks"}}},
         "Директ вернул " + status + cut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = failure_text(call(c.tool, c.arguments, state));
        EXPECT_EQ(text, c.message) << text.substr(0, 200);
        EXPECT_LT(text.size(), 8u * 1024);
    }
    EXPECT_TRUE(cut.ends_with("…"));
}

} // namespace
} // namespace tarvonel
