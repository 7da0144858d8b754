// The six service checks behind the pages' "Проверить подключение" buttons, against one fake
// service that every endpoint points at, with the token in the real Secret Service.
#include "core/error.hpp"
#include "fake_server.hpp"
#include "gui/service_checks.hpp"
#include "gui/settings_savers.hpp"
#include "gui_test_support.hpp"
#include "profile_store/profiles.hpp"
#include "test_helpers.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarvonel::testing {
namespace {

using Check = std::function<std::string(const std::string&)>;

// Shared expected message for two of the no-token cases below: a profile that never signed in, and
// one whose OAuth settings were changed after the sign-in. Every one of the six checks must fail
// with exactly this text.
constexpr const char* kReauthorize =
    "OAuth-профиль требует повторной авторизации после смены client_id";

// Pairs a check with the service name that SCOPED_TRACE prints. When a loop over all six checks
// fails, the output then names the check that broke.
struct NamedCheck {
    const char* service;
    Check check;
};

// Used by the tests that expect the same behaviour from every service: failing before any request
// when there is no usable token, and returning a 403 or connection error whose text never contains
// the token.
const std::vector<NamedCheck> kAllChecks = {
    {"Tracker", check_tracker_access},     {"Metrica", check_metrica_access},
    {"Webmaster", check_webmaster_access}, {"Direct", check_direct_account},
    {"Wiki", check_wiki_access},           {"Disk", check_disk_access},
};

// Each test gets its own temporary home, fake server and environment settings. The fake's routes
// are the only thing that tells the six services apart.
class ServiceChecksTest : public ::testing::Test {
  protected:
    ServiceChecksTest() {
        // Every service endpoint variable points at the one fake server, so a single instance
        // answers all six checks. The paths registered per test decide which check gets which
        // answer.
        envs.set_all(all_endpoints_at(fake.url()));
        // The Webmaster check asks for the user before the hosts.
        fake.on("GET", "/v4/user", reply(200, R"({"user_id":77})"));
    }

    // A signed-in profile with Tracker and Wiki settings saved from the window.
    std::string configured_profile() {
        // A fresh profile is signed in before its settings are saved, so the token is present and
        // only the answers vary.
        const std::string profile = fresh_profile("checks");
        sign_in(profile);
        // The two organisations differ on purpose. The header test can then tell which settings
        // each request took: org-1 (saved with the flag false) must reach Tracker as X-Org-ID, and
        // org-2 (flag true) must reach Wiki as X-Cloud-Org-ID.
        save_tracker_settings(profile, "org-1", false, "");
        save_wiki_settings(profile, "org-2", true);
        return profile;
    }

    // Declared before the fake server and the environment settings, so it is built first and
    // destroyed last.
    TempHome home;
    FakeServer fake;
    ScopedEnvs envs;
};

// Each case answers one endpoint with status 200 and a JSON body, then compares the exact text the
// check builds. The cases pin down how odd shapes are read: null or wrong-typed fields print "не
// указано"/"не указан", and a counters value that is not an array counts as 0. A body that is not
// an object still yields a success text.
TEST_F(ServiceChecksTest, SuccessTextsFromTheAnswers) {
    struct Case {
        const char* label;
        Check check;
        const char* method;
        const char* path;
        std::string answer;
        std::string text;
    };
    // The largest disk case uses 18446744073709551615, the largest unsigned 64-bit value, and it
    // must come back digit for digit. A negative or fractional size prints 0. The 77 in the
    // Webmaster paths is the user_id that the fixture's /v4/user route returns.
    const std::vector<Case> cases = {
        {"tracker, every field", check_tracker_access, "GET", "/v3/myself",
         R"({"display":"Анна Петрова","login":"anna","id":"1130000012345678",)"
         R"("fullAccess":true,"hasLicense":false,"dismissed":false})",
         "Tracker доступен. Пользователь: Анна Петрова; login: anna; id: 1130000012345678; "
         "fullAccess: true; hasLicense: false; dismissed: false"},
        {"tracker, numbers, null and strings where texts and flags belong", check_tracker_access,
         "GET", "/v3/myself",
         R"({"display":null,"login":"anna","id":42,"fullAccess":"true","hasLicense":1})",
         "Tracker доступен. Пользователь: не указано; login: anna; id: не указано; "
         "fullAccess: не указано; hasLicense: не указано; dismissed: не указано"},
        {"tracker, not an object", check_tracker_access, "GET", "/v3/myself", "[]",
         "Tracker доступен. Пользователь: не указано; login: не указано; id: не указано; "
         "fullAccess: не указано; hasLicense: не указано; dismissed: не указано"},
        {"metrica", check_metrica_access, "GET", "/management/v1/counters",
         R"({"counters":[{"id":1},{"id":2}],"rows":2})", "Метрика доступна. Найдено счётчиков: 2."},
        {"metrica without counters", check_metrica_access, "GET", "/management/v1/counters", "{}",
         "Метрика доступна. Найдено счётчиков: 0."},
        {"metrica, counters not an array", check_metrica_access, "GET", "/management/v1/counters",
         R"({"counters":{"id":1}})", "Метрика доступна. Найдено счётчиков: 0."},
        {"webmaster", check_webmaster_access, "GET", "/v4/user/77/hosts", R"({"hosts":[{},{},{}]})",
         "Вебмастер доступен. Найдено сайтов: 3."},
        {"webmaster without hosts", check_webmaster_access, "GET", "/v4/user/77/hosts", "{}",
         "Вебмастер доступен. Найдено сайтов: 0."},
        {"direct", check_direct_account, "POST", "/json/v5/clients",
         R"({"result":{"Clients":[{"Login":"acme","Type":"CLIENT"},{"Login":"other"}]}})",
         "Директ доступен. Login: acme; тип аккаунта: CLIENT."},
        {"direct without Type, Login a number", check_direct_account, "POST", "/json/v5/clients",
         R"({"result":{"Clients":[{"Login":7}]}})",
         "Директ доступен. Login: не указан; тип аккаунта: не указан."},
        {"wiki, one page", check_wiki_access, "GET", "/v1/pages/descendants",
         R"({"results":[{"slug":"home"}],"next_cursor":"c"})",
         "Вики доступна. Проверочный запрос выполнен; видимых корневых страниц в ответе: 1."},
        {"wiki, no results", check_wiki_access, "GET", "/v1/pages/descendants", "{}",
         "Вики доступна. Проверочный запрос выполнен; видимых корневых страниц в ответе: 0."},
        {"disk", check_disk_access, "GET", "/v1/disk",
         R"({"used_space":1024,"total_space":2048,"trash_size":0})",
         "Диск доступен. Использовано 1024 из 2048 байт."},
        {"disk, largest numbers", check_disk_access, "GET", "/v1/disk",
         R"({"used_space":18446744073709551615,"total_space":18446744073709551615})",
         "Диск доступен. Использовано 18446744073709551615 из 18446744073709551615 байт."},
        {"disk, negative, fractional and missing", check_disk_access, "GET", "/v1/disk",
         R"({"used_space":-1,"total_space":2.5})", "Диск доступен. Использовано 0 из 0 байт."},
    };
    // One configured profile serves every case. Before each case the fake is cleared and given
    // only that case's route, so a route left over from an earlier case cannot answer.
    const std::string profile = configured_profile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fake.clear();
        fake.on(c.method, c.path, reply(200, c.answer));
        EXPECT_EQ(c.check(profile), c.text);
        // The method and path of the last request prove that the check hit its own endpoint. For
        // Webmaster this is the hosts request, the second of its two.
        const RecordedRequest sent = fake.last_request();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.path, c.path);
    }
}

// Tracker sends the token as "OAuth <token>" with X-Org-ID. Wiki, whose settings were saved as
// cloud, sends X-Cloud-Org-ID and must not also carry X-Org-ID. The Wiki target fixes the whole
// query: an empty slug, one page, the root itself excluded.
TEST_F(ServiceChecksTest, RequestsCarryTheProfilesTokenAndSettings) {
    const std::string profile = configured_profile();
    fake.on("GET", "/v3/myself", reply(200, "{}"));
    fake.on("GET", "/v1/pages/descendants", reply(200, "{}"));

    check_tracker_access(profile);
    RecordedRequest sent = fake.last_request();
    EXPECT_EQ(sent.header("Authorization"), "OAuth " + kTestToken);
    EXPECT_EQ(sent.header("X-Org-ID"), "org-1");

    check_wiki_access(profile);
    sent = fake.last_request();
    EXPECT_EQ(sent.target, "/v1/pages/descendants?slug=&page_size=1&include_self=false");
    EXPECT_EQ(sent.header("Authorization"), "OAuth " + kTestToken);
    EXPECT_EQ(sent.header("X-Cloud-Org-ID"), "org-2");
    EXPECT_FALSE(sent.has_header("X-Org-ID"));
}

// A second fake stands in for the sandbox URL. The request counts on the two servers show which
// endpoint each call reached.
TEST_F(ServiceChecksTest, DirectUsesItsSettingsOrTheDefaults) {
    FakeServer sandbox;
    envs.set("TARVONEL_MCP_DIRECT_SANDBOX_URL", sandbox.url());
    const std::string answer = R"({"result":{"Clients":[{"Login":"acme","Type":"AGENCY"}]}})";
    fake.on("POST", "/json/v5/clients", reply(200, answer));
    sandbox.on("POST", "/json/v5/clients", reply(200, answer));
    const std::string profile = configured_profile();

    // No direct-settings.json: production, no client login.
    EXPECT_EQ(check_direct_account(profile), "Директ доступен. Login: acme; тип аккаунта: AGENCY.");
    // With no Direct settings saved, the call goes once to production. The token is sent as
    // "Bearer <token>", unlike the "OAuth" prefix that Tracker and Wiki use, and no Client-Login
    // header is sent.
    EXPECT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(fake.last_request().header("Authorization"), "Bearer " + kTestToken);
    EXPECT_FALSE(fake.last_request().has_header("Client-Login"));

    // Saving with sandbox true sends the next call to the sandbox only, so production still counts
    // 1. The padded login arrives trimmed in Client-Login.
    save_direct_settings(profile, " agency-client ", true);
    check_direct_account(profile);
    EXPECT_EQ(fake.request_count(), 1u);
    ASSERT_EQ(sandbox.request_count(), 1u);
    EXPECT_EQ(sandbox.last_request().header("Client-Login"), "agency-client");
}

TEST_F(ServiceChecksTest, DirectWithoutAFirstClientFails) {
    const std::string profile = configured_profile();
    // Empty Clients, missing Clients, Clients as an object, no result member, and a top-level
    // array all lack a first client. Every one of them must give the same error.
    for (const std::string answer : {R"({"result":{"Clients":[]}})", R"({"result":{}})",
                                     R"({"result":{"Clients":{}}})", R"({"other":1})", "[]"}) {
        SCOPED_TRACE(answer);
        fake.on("POST", "/json/v5/clients", reply(200, answer));
        const Error error = error_of([&] { check_direct_account(profile); });
        EXPECT_EQ(chain_text(error), "API Директа не вернул данные клиента");
    }
}

// A signed-in profile with no settings files at all. Missing files are reported with their path,
// while a bad organisation kind or a file that is not JSON gets its own message. The final count
// of zero proves that each of these failed before sending anything.
TEST_F(ServiceChecksTest, MissingOrBrokenSettingsFailBeforeAnyRequest) {
    const std::string profile = fresh_profile("no-settings");
    sign_in(profile);
    const ProfileName name = normalize_profile_name(profile);

    Error error = error_of([&] { check_tracker_access(profile); });
    EXPECT_EQ(error.message(), "настройки не найдены: " + tracker_settings_path(name).string());
    error = error_of([&] { check_wiki_access(profile); });
    EXPECT_EQ(error.message(), "настройки Вики не найдены: " + wiki_settings_path(name).string());

    // The unknown kind appears only in the full chain text, whereas the unreadable Tracker file is
    // reported in the top message.
    write_text(wiki_settings_path(name), R"({"organization_id":"org-2","organization_kind":"x"})");
    error = error_of([&] { check_wiki_access(profile); });
    EXPECT_EQ(chain_text(error), "неизвестный тип организации Вики: x");
    write_text(tracker_settings_path(name), "{not json");
    error = error_of([&] { check_tracker_access(profile); });
    EXPECT_EQ(error.message(), "не удалось прочитать настройки");

    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(ServiceChecksTest, NoUsableTokenFailsEveryCheckBeforeAnyRequest) {
    struct Case {
        const char* label;
        std::function<void(const std::string&)> prepare;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"never signed in", [](const std::string&) {}, kReauthorize},
        {"Client ID changed since the sign-in",
         [](const std::string& profile) {
             sign_in(profile);
             save_oauth_settings(profile, OAuthSettings{"other-app", std::nullopt, kTestClientId});
         },
         kReauthorize},
        {"signed in, but the keyring lost the token",
         [](const std::string& profile) {
             // No sign-in happens, but OAuth settings with the test client ID are saved. The
             // profile looks signed in while the keyring holds no token.
             save_oauth_settings(profile,
                                 OAuthSettings{kTestClientId, std::nullopt, kTestClientId});
         },
         "токен не найден в системном хранилище"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case takes a fresh profile so that one case's sign-in cannot carry into the next.
        // Tracker and Wiki settings are saved so that the token is the only thing missing.
        const std::string profile = fresh_profile("no-token");
        c.prepare(profile);
        save_tracker_settings(profile, "org-1", false, "");
        save_wiki_settings(profile, "org-2", false);
        for (const NamedCheck& named : kAllChecks) {
            SCOPED_TRACE(named.service);
            const Error error = error_of([&] { named.check(profile); });
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // Checked once after all 18 calls (3 cases × 6 checks): none of them reached the server.
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(ServiceChecksTest, ServiceFailuresComeBackWithoutTheToken) {
    const std::string profile = configured_profile();
    // Every request without its own route gets a 403 whose body echoes the path. Each check's
    // error must mention 403 and must not contain the token.
    fake.otherwise([](const RecordedRequest& request) {
        return reply(403, R"({"error":"forbidden","path":")" + request.path + R"("})");
    });
    for (const NamedCheck& named : kAllChecks) {
        SCOPED_TRACE(named.service);
        const Error error = error_of([&] { named.check(profile); });
        EXPECT_NE(chain_text(error).find("403"), std::string::npos) << chain_text(error);
        EXPECT_EQ(chain_text(error).find(kTestToken), std::string::npos);
    }

    // Nothing listens: each fails with its client's send error.
    envs.set_all(all_endpoints_at("http://127.0.0.1:" + std::to_string(unused_loopback_port())));
    save_tracker_settings(profile, "org-1", false, ""); // the base URL follows the endpoint
    for (const NamedCheck& named : kAllChecks) {
        SCOPED_TRACE(named.service);
        const Error error = error_of([&] { named.check(profile); });
        EXPECT_NE(chain_text(error).find("Couldn't connect to server"), std::string::npos)
            << chain_text(error);
        EXPECT_EQ(chain_text(error).find(kTestToken), std::string::npos);
    }
}

} // namespace
} // namespace tarvonel::testing
