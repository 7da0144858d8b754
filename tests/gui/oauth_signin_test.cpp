// Signing in from the window: saving the OAuth application, opening the authorize page with a
// fake `xdg-open` on PATH that records its arguments, and exchanging the code at a fake token
// endpoint, with the client secret and the tokens in the real Secret Service.
#include "core/error.hpp"
#include "fake_programs.hpp"
#include "fake_server.hpp"
#include "gui/browser.hpp"
#include "gui/oauth_signin.hpp"
#include "gui_test_support.hpp"
#include "oauth.hpp"
#include "profile_store/profiles.hpp"
#include "test_helpers.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tarvonel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSecret = "CLIENT-SECRET-e51a";
const std::string kAccess = "AT-OAUTH-9f1c";
const std::string kRefresh = "RT-OAUTH-4e2d";
const std::string kTokens = R"({"access_token":")" + kAccess + R"(","refresh_token":")" + kRefresh +
                            R"(","expires_in":3600})";

constexpr const char* kSaveFirst = "сначала сохраните Client ID";
constexpr const char* kChanged = "Client ID изменён; сначала сохраните настройки";
constexpr const char* kNeedSecret = "укажите client_secret OAuth-приложения";

// Looks for the client secret, the access token and the refresh token in the given text. Tests
// pass it the whole error chain, so a failed start or finish must not put any of the three into
// anything shown to the user.
void expect_no_secret(const std::string& text) {
    for (const std::string& secret : {kSecret, kAccess, kRefresh}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

// Each test gets its own temporary home, a PATH directory holding the fake opener, a fake server
// standing for the OAuth host, and environment overrides. Members are destroyed in reverse order,
// so the environment is restored before the server and the directories go away.
class OAuthSignInTest : public ::testing::Test {
  protected:
    // The override points both the authorize pages and the token exchange at the fake server. Its
    // URL is on loopback, the only kind of host the override is honoured for (see Addresses).
    OAuthSignInTest() {
        envs.set("TARVONEL_MCP_OAUTH_URL", token_endpoint.url());
        const char* path = std::getenv("PATH");
        // The fake's directory comes first so its xdg-open shadows any real one. When PATH is
        // unset, a minimal fallback keeps sh and the usual tools reachable.
        envs.set("PATH", bin.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
        set_opener_status(0);
        // The default token reply. FinishFailures clears it and sets one answer per case.
        token_endpoint.on("POST", "/token", reply(200, kTokens));
    }

    // The fake opener: one line per run, the number of arguments and the first one.
    void set_opener_status(int status) {
        // Each run appends "<argument count> <first argument>" to the log, for example "1
        // <authorize page>". Rewriting the script changes only the exit status; the log keeps its
        // lines until removed.
        const fs::path script = bin.path() / "xdg-open";
        write_text(script, "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$1\" >> '" +
                               opener_log().string() + "'\nexit " + std::to_string(status) + "\n");
        // owner_all makes the script executable, so PATH lookup can run it.
        fs::permissions(script, fs::perms::owner_all);
    }
    fs::path opener_log() const { return bin.path() / "opened.log"; }
    std::string opened() const { return read_text(opener_log()); }

    // Builds the expected authorize URL from the fake server's address. The client_id must be
    // passed already in the encoded form the code under test should produce.
    std::string authorize_page(const std::string& client_id) const {
        return token_endpoint.url() + "/authorize?response_type=code&client_id=" + client_id;
    }

    // Goes through the same profile-name normalization as the code under test, so tests can
    // corrupt or compare the very file it reads.
    fs::path oauth_file(const std::string& profile) const {
        return oauth_settings_path(normalize_profile_name(profile));
    }

    TempHome home;
    TempDir bin;
    FakeServer token_endpoint;
    ScopedEnvs envs;
};

TEST_F(OAuthSignInTest, Addresses) {
    EXPECT_EQ(authorize_url("abc"), authorize_page("abc"));
    // Blanks and tabs around the Client ID are trimmed before it goes into the address.
    EXPECT_EQ(authorize_url(" abc\t"), authorize_page("abc"));
    // Form encoding: the space becomes '+', while '&', '=' and '/' are percent-encoded, as is each
    // byte of a non-ASCII character.
    EXPECT_EQ(authorize_url("a b&c=d/\xC3\xA9"), authorize_page("a+b%26c%3Dd%2F%C3%A9"));
    EXPECT_EQ(oauth_site_url(), token_endpoint.url() + "/");
    EXPECT_EQ(maker_site_url(), "https://velmorakindra.ru");

    {
        // With the variable removed, both addresses fall back to the public OAuth host.
        ScopedEnv unset("TARVONEL_MCP_OAUTH_URL", std::nullopt);
        EXPECT_EQ(authorize_url("abc"),
                  "https://oauth.yandex.ru/authorize?response_type=code&client_id=abc");
        EXPECT_EQ(oauth_site_url(), "https://oauth.yandex.ru/");
    }
    // The override is honoured for a loopback host only, for the pages as for the token.
    ScopedEnv remote("TARVONEL_MCP_OAUTH_URL", "https://oauth.example.com");
    for (const std::function<std::string()>& address : std::vector<std::function<std::string()>>{
             [] { return authorize_url("abc"); }, [] { return oauth_site_url(); }}) {
        const Error error = error_of([&] { address(); });
        EXPECT_NE(error.message().find("TARVONEL_MCP_OAUTH_URL"), std::string::npos);
    }
}

TEST_F(OAuthSignInTest, StartOpensTheAuthorizePageOfTheSavedApplication) {
    const std::string profile = fresh_profile("start");
    // Saving trims the Client ID and the secret, including the secret's trailing newline, as the
    // next two checks show.
    save_oauth_app_work(profile, " abc ", " " + kSecret + "\n");
    EXPECT_EQ(load_oauth_settings(profile).client_id, "abc");
    EXPECT_EQ(lookup_secret(kClientSecretKey, profile), kSecret);

    // An empty callback means no later failure report is wanted.
    oauth_start_work(profile, "abc", {});
    // The typed field is trimmed before it is compared with the saved ID, so it counts as
    // unchanged and opens the same page.
    oauth_start_work(profile, "  abc  ", {}); // the field as typed
    // The openers run on their own; the start does not wait for them.
    const std::string expected =
        "1 " + authorize_page("abc") + "\n1 " + authorize_page("abc") + "\n";
    // The openers run asynchronously. The test waits until the log is long enough, then compares
    // it exactly, so a third run or different arguments would fail.
    EXPECT_TRUE(eventually([&] { return opened().size() >= expected.size(); }));
    EXPECT_EQ(opened(), expected);
    // Starting only opens the browser; the token endpoint is not contacted until the finish.
    EXPECT_EQ(token_endpoint.request_count(), 0u);
}

TEST_F(OAuthSignInTest, StartFailures) {
    struct Case {
        const char* label;
        std::function<void(const std::string& profile)> prepare;
        std::string field;
        int opener_status;
        std::function<std::string()> message;
        // This decides how the failure arrives: false means the start throws before any opener
        // runs; true means the start returns and the opener's exit is reported through the
        // callback.
        bool opener_runs;
    };
    const std::vector<Case> cases = {
        {"nothing saved", [](const std::string&) {}, "abc", 0, [] { return kSaveFirst; }, false},
        {"a blank Client ID in the file",
         [this](const std::string& profile) {
             // A Client ID of blanks only counts as nothing saved, even with a secret stored.
             write_text(oauth_file(profile), R"({"client_id":"  "})");
             seed_secret(kClientSecretKey, profile, kSecret);
         },
         "abc", 0, [] { return kSaveFirst; }, false},
        {"the field edited without saving",
         [](const std::string& profile) { save_oauth_app_work(profile, "abc", kSecret); }, "abd", 0,
         [] { return kChanged; }, false},
        {"no client secret stored",
         [](const std::string& profile) {
             // The settings file names the application, but the Secret Service holds no client
             // secret for it.
             save_oauth_settings(profile, OAuthSettings{"abc", std::nullopt, std::nullopt});
         },
         "abc", 0, [] { return "токен не найден в системном хранилище"; }, false},
        // The start succeeds once the opener runs; its failure comes when it ends.
        {"the opener fails",
         [](const std::string& profile) { save_oauth_app_work(profile, "abc", kSecret); }, "abc", 3,
         [this] {
             return "браузер не открыл страницу OAuth; перейдите на " + authorize_page("abc");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string profile = fresh_profile("start-fails");
        c.prepare(profile);
        // Removing the log lets the final check tell whether this case ran the opener at all.
        fs::remove(opener_log());
        set_opener_status(c.opener_status);
        std::promise<Error> late;
        const auto report_late = [&late](const Error& error) { late.set_value(error); };
        std::optional<Error> error;
        if (c.opener_runs) {
            oauth_start_work(profile, c.field, report_late);
            auto arrived = late.get_future();
            // The one-minute bound turns a missing late report into a failure instead of a hung
            // test.
            ASSERT_EQ(arrived.wait_for(std::chrono::minutes(1)), std::future_status::ready);
            error = arrived.get();
        } else {
            error = error_of([&] { oauth_start_work(profile, c.field, report_late); });
        }
        EXPECT_EQ(error->message(), c.message());
        expect_no_secret(chain_text(*error));
        // A failure that comes before the opener must leave no trace of a run.
        EXPECT_EQ(fs::exists(opener_log()), c.opener_runs);
    }

    // No opener anywhere on PATH.
    const std::string profile = fresh_profile("start-no-opener");
    save_oauth_app_work(profile, "abc", kSecret);
    const TempDir empty;
    // PATH names only an empty directory, so no xdg-open can be found. The start then throws
    // straight away, with the launch error kept as a cause beneath the message.
    ScopedEnv no_opener("PATH", empty.path().string());
    const Error error = error_of([&] { oauth_start_work(profile, "abc", {}); });
    EXPECT_EQ(error.message(), "не удалось открыть браузер");
    EXPECT_GE(error.chain().size(), 2u);
}

TEST_F(OAuthSignInTest, FinishExchangesTheCodeAndStoresTheTokens) {
    const std::string profile = fresh_profile("finish");
    save_oauth_app_work(profile, "abc", kSecret);
    EXPECT_FALSE(has_oauth_access_token(profile));

    // Blanks and the newline around the pasted code are trimmed before it is sent.
    oauth_finish_work(profile, "abc", "  code-77\n");
    const RecordedRequest sent = token_endpoint.last_request();
    EXPECT_EQ(sent.path, "/token");
    // The body carries only the grant type and the code. The application's credentials travel in
    // the Basic Authorization header, built from the saved Client ID and the stored secret.
    EXPECT_EQ(sent.body, "grant_type=authorization_code&code=code-77");
    EXPECT_EQ(sent.header("Authorization"), basic_client_auth("abc", kSecret));
    EXPECT_EQ(lookup_secret(kAccessTokenKey, profile), kAccess);
    EXPECT_EQ(lookup_secret(kRefreshTokenKey, profile), kRefresh);
    // Records which application the stored tokens belong to.
    EXPECT_EQ(load_oauth_settings(profile).authorized_client_id, "abc");
    EXPECT_TRUE(has_oauth_access_token(profile));
}

// A Client ID pasted with a blank around it is saved trimmed; the field keeps the blank. The
// start always trimmed it, and the finish now does too, so the sign-in can be completed.
TEST_F(OAuthSignInTest, FinishTrimsTheClientIdAsTheStartDoes) {
    // The third field puts two non-ASCII bytes before the ID and a tab after it. The header is
    // expected to be built from a bare "abc" in every case, so the finish must trim these too.
    for (const std::string field : {"abc ", " abc",
                                    "\xC2\xA0"
                                    "abc\t"}) {
        SCOPED_TRACE(field);
        const std::string profile = fresh_profile("finish-trim");
        save_oauth_app_work(profile, field, kSecret);
        oauth_start_work(profile, field, {});
        oauth_finish_work(profile, field, "code-1");
        EXPECT_EQ(token_endpoint.last_request().header("Authorization"),
                  basic_client_auth("abc", kSecret));
        EXPECT_TRUE(has_oauth_access_token(profile));
    }
}

TEST_F(OAuthSignInTest, FinishFailures) {
    const std::string label = "Яндекс OAuth не выдал токен";
    // A loopback address where the fake does not listen. Being on loopback, the override is still
    // accepted, and the exchange fails at connecting.
    const std::string down = "http://127.0.0.1:" + std::to_string(unused_loopback_port());
    struct Case {
        const char* label;
        std::string field;
        std::string code;
        std::optional<FakeResponse> answer; // nothing: no request may reach the endpoint
        std::string message;
        std::optional<std::string> endpoint = std::nullopt; // the fake's, unless given
    };
    const std::vector<Case> cases = {
        {"the field differs from the saved Client ID", "abd", "code-1", std::nullopt, kChanged},
        {"a blank code", "abc", " \t\n", std::nullopt,
         "вставьте код подтверждения из Яндекс OAuth"},
        {"HTML with a success status", "abc", "code-1",
         reply(200, "<html><body>" + kAccess + "</body></html>", "text/html"),
         label + ": некорректный JSON"},
        {"HTML from a failing gateway", "abc", "code-1",
         reply(502, "<html><body>Bad gateway</body></html>", "text/html"),
         label + ": <html><body>Bad gateway</body></html> (HTTP 502 Bad Gateway)"},
        {"a rejected code", "abc", "code-1", reply(400, R"({"error":"invalid_grant"})"),
         label + ": код подтверждения недействителен или истёк; запросите новый "
                 "[invalid_grant] (HTTP 400 Bad Request)"},
        {"the endpoint is down", "abc", "code-1", std::nullopt, "не удалось получить OAuth-токен",
         down},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string profile = fresh_profile("finish-fails");
        save_oauth_app_work(profile, "abc", kSecret);
        const std::string file_before = read_text(oauth_file(profile));
        // Drops the default route and the recorded requests, so request_count counts only this
        // case. Cases with no answer define no route and expect no request at all.
        token_endpoint.clear();
        if (c.answer) {
            token_endpoint.on("POST", "/token", *c.answer);
        }
        ScopedEnv endpoint("TARVONEL_MCP_OAUTH_URL", c.endpoint.value_or(token_endpoint.url()));
        const Error error = error_of([&] { oauth_finish_work(profile, c.field, c.code); });
        EXPECT_EQ(error.message(), c.message);
        expect_no_secret(chain_text(error));
        // Each failure leaves no access token and the settings file byte for byte as it was, so a
        // failed finish never records an authorized Client ID.
        EXPECT_EQ(token_endpoint.request_count(), c.answer ? 1u : 0u);
        EXPECT_EQ(lookup_secret(kAccessTokenKey, profile), std::nullopt);
        EXPECT_EQ(read_text(oauth_file(profile)), file_before);
    }
}

TEST_F(OAuthSignInTest, SaveRules) {
    struct Case {
        const char* label;
        std::function<void(const std::string& profile)> prepare;
        std::string client_id;
        std::string secret;
        std::optional<std::string> error; // nothing: the save succeeds
        // The expected settings afterwards; nullopt means the file must not exist.
        std::optional<OAuthSettings> saved;
        std::optional<std::string> stored_secret;
    };
    const auto save_old = [](const std::string& profile) {
        save_oauth_app_work(profile, "old", kSecret);
    };
    const std::vector<Case> cases = {
        {"a new Client ID without a secret", save_old, "new", " ", kNeedSecret,
         OAuthSettings{"old", std::nullopt, std::nullopt}, kSecret},
        {"the same Client ID without a secret keeps the stored one and the sign-in",
         [](const std::string& profile) {
             save_oauth_app_work(profile, "old", kSecret);
             // Records a completed sign-in for "old". Saving the same ID with an empty secret must
             // leave all three fields and the stored secret untouched.
             save_oauth_settings(profile, OAuthSettings{"old", 1234, "old"});
         },
         " old ", "", std::nullopt, OAuthSettings{"old", 1234, "old"}, kSecret},
        {"a first save without a secret", [](const std::string&) {}, "abc", "", kNeedSecret,
         std::nullopt, std::nullopt},
        {"the same Client ID without a secret, none stored",
         [](const std::string& profile) {
             save_oauth_settings(profile, OAuthSettings{"abc", std::nullopt, std::nullopt});
         },
         "abc", "", kNeedSecret, OAuthSettings{"abc", std::nullopt, std::nullopt}, std::nullopt},
        {"no saved Client ID, a secret stored",
         [](const std::string& profile) { seed_secret(kClientSecretKey, profile, kSecret); }, "abc",
         "", std::nullopt, OAuthSettings{"abc", std::nullopt, std::nullopt}, kSecret},
        {"a blank Client ID with a secret", [](const std::string&) {}, " \t", "new-secret",
         "укажите client_id OAuth-приложения", std::nullopt, std::nullopt},
        {"a new application: the old sign-in stays recorded, so the token no longer counts",
         [](const std::string& profile) {
             save_oauth_app_work(profile, "old", kSecret);
             // Afterwards the Client ID and the secret are replaced, but the recorded authorized
             // ID stays "old". It no longer matches "new", so the old token stops counting.
             save_oauth_settings(profile, OAuthSettings{"old", 99, "old"});
         },
         "new", "  other-secret\n", std::nullopt, OAuthSettings{"new", 99, "old"}, "other-secret"},
        {"an unreadable file is replaced",
         [this](const std::string& profile) { write_text(oauth_file(profile), "{"); }, "abc",
         kSecret, std::nullopt, OAuthSettings{"abc", std::nullopt, std::nullopt}, kSecret},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string profile = fresh_profile("save");
        c.prepare(profile);
        // Kept so that a refused save can be shown to leave the file exactly as it was, or still
        // absent.
        const std::optional<std::string> file_before =
            fs::exists(oauth_file(profile)) ? std::optional(read_text(oauth_file(profile)))
                                            : std::nullopt;
        if (c.error) {
            const Error error =
                error_of([&] { save_oauth_app_work(profile, c.client_id, c.secret); });
            // Comparing the whole chain checks that the refusal carries no cause beneath its
            // message.
            EXPECT_EQ(chain_text(error), *c.error);
            EXPECT_EQ(fs::exists(oauth_file(profile))
                          ? std::optional(read_text(oauth_file(profile)))
                          : std::nullopt,
                      file_before);
        } else {
            save_oauth_app_work(profile, c.client_id, c.secret);
        }
        if (c.saved) {
            EXPECT_EQ(load_oauth_settings(profile), *c.saved);
        } else {
            EXPECT_FALSE(fs::exists(oauth_file(profile)));
        }
        EXPECT_EQ(lookup_secret(kClientSecretKey, profile), c.stored_secret);
    }
}

TEST_F(OAuthSignInTest, TheLinksOpenTheirPages) {
    open_in_browser(maker_site_url(), {});
    // Waiting for the first line before the second open fixes the order of the log lines; two
    // openers running together could append in either order.
    EXPECT_TRUE(eventually([&] { return !opened().empty(); }));
    open_in_browser(oauth_site_url(), {});
    const std::string expected = "1 https://velmorakindra.ru\n1 " + token_endpoint.url() + "/\n";
    EXPECT_TRUE(eventually([&] { return opened().size() >= expected.size(); }));
    EXPECT_EQ(opened(), expected);

    // A failing opener is reported later through the callback, with the address for the user to
    // visit by hand.
    set_opener_status(1);
    std::promise<Error> late;
    open_in_browser(maker_site_url(), [&late](const Error& error) { late.set_value(error); });
    auto arrived = late.get_future();
    ASSERT_EQ(arrived.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(chain_text(arrived.get()),
              "браузер не открыл страницу OAuth; перейдите на https://velmorakindra.ru");
}

} // namespace
} // namespace tarvonel::testing
