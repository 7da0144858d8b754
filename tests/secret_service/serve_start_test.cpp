// The start of the built `serve` against the real Secret Service (the private keyring of
// scripts/with-secret-service.sh) and a fake token endpoint: the one refresh of an expired
// token before the first request is read, its warnings, and a start without any session bus.
// Keyring items are never deleted, so every test works on profile names of its own.
#include "core/base64.hpp"
#include "fake_server.hpp"
#include "mcp/serve_start.hpp"
#include "oauth.hpp"
#include "process.hpp"
#include "profile_store/profiles.hpp"
#include "profile_store/secret_store.hpp"
#include "profile_store/settings.hpp"
#include "signed_in_profile.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"
#include "troubled_keyring.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tarvonel::testing {
namespace {

using testing::header_value;
using testing::unused_loopback_port;

const std::string kClientId = "app-id";
const std::string kClientSecret = "CLIENT-SECRET-3e9c";
const std::string kOldAccess = "OLD-ACCESS-a41d";
const std::string kOldRefresh = "OLD-REFRESH-0b6f";
const std::string kNewAccess = "NEW-ACCESS-f27c";
const std::string kNewRefresh = "NEW-REFRESH-9d13";
const std::string kNewTokens = R"({"access_token":")" + kNewAccess + R"(","refresh_token":")" +
                               kNewRefresh + R"(","expires_in":7200})";
const std::string kNextAccess = "NEXT-ACCESS-5c80";
const std::string kNextRefresh = "NEXT-REFRESH-e6a2";

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                          "\n";
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{}})"
                          "\n";

std::string warning_prefix(const std::string& profile) {
    return "Profile=" + profile + ": OAuth refresh failed: ";
}

// What a run wrote to standard error holds none of the secrets in play.
void expect_no_secret(const std::string& err) {
    for (const std::string& value : {kClientSecret, kOldAccess, kOldRefresh, kNewAccess,
                                     kNewRefresh, kNextAccess, kNextRefresh}) {
        EXPECT_EQ(err.find(value), std::string::npos) << value << " on stderr: " << err;
    }
}

class ServeStartTest : public ::testing::Test {
  protected:
    // A profile signed in with kClientId whose token expires at `expires_at`, with its access
    // token in the keyring and, unless told otherwise, its client secret and refresh token.
    void sign_in(const std::string& profile, std::optional<std::uint64_t> expires_at,
                 bool client_secret = true, bool refresh_token = true) {
        save_oauth_settings(profile, {kClientId, expires_at, kClientId});
        seed_secret(kAccessTokenKey, profile, kOldAccess);
        if (refresh_token) {
            seed_secret(kRefreshTokenKey, profile, kOldRefresh);
        }
        if (client_secret) {
            seed_secret(kClientSecretKey, profile, kClientSecret);
        }
    }

    ProcessOptions with_oauth(const std::string& url) const {
        ProcessOptions options;
        options.env["TARVONEL_MCP_OAUTH_URL"] = url;
        return options;
    }

    ProcessResult serve_ping(const std::string& profile, const ProcessOptions& options) {
        return run_program({"serve", "--profile", profile}, kPing, options);
    }

    TempHome home_;
    FakeServer oauth_;
};

TEST_F(ServeStartTest, ExpiredTokenIsRefreshedBeforeTheFirstRequestIsRead) {
    const std::string profile = "refresh-ok";
    sign_in(profile, unix_now() - 30);
    save_tracker_settings(profile, {"org-1", "yandex360", {}, "http://127.0.0.1:9"});
    save_wiki_settings(profile, {"org-2", "cloud"});

    // Shared with the fake's thread, which may outlive this test's locals.
    const auto refreshed = std::make_shared<std::promise<void>>();
    const auto signalled = std::make_shared<std::atomic<bool>>(false);
    oauth_.on("POST", "/token", [refreshed, signalled](const RecordedRequest&) {
        if (!signalled->exchange(true)) {
            refreshed->set_value();
        }
        return reply(200, kNewTokens);
    });
    const std::uint64_t before = unix_now();
    Child server({"serve", "--profile", profile}, with_oauth(oauth_.url()));
    // Nothing has been written to the server yet: the refresh comes on its own. The wait is
    // a guard against a hang, not a measurement.
    ASSERT_EQ(refreshed->get_future().wait_for(std::chrono::seconds(60)),
              std::future_status::ready);
    server.send(kPing);
    EXPECT_EQ(server.read_line(), kPong.substr(0, kPong.size() - 1));
    server.close_stdin();
    EXPECT_EQ(server.wait(), 0);
    const std::uint64_t after = unix_now();
    EXPECT_EQ(server.err(), "");

    ASSERT_EQ(oauth_.request_count(), 1u);
    const RecordedRequest sent = oauth_.last_request();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/token");
    EXPECT_EQ(sent.header("Authorization"),
              "Basic " + base64_encode(kClientId + ":" + kClientSecret));
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.body, "grant_type=refresh_token&refresh_token=" + kOldRefresh);

    EXPECT_EQ(lookup_secret(kAccessTokenKey, profile), kNewAccess);
    EXPECT_EQ(lookup_secret(kRefreshTokenKey, profile), kNewRefresh);
    EXPECT_EQ(lookup_secret(kClientSecretKey, profile), kClientSecret);
    const OAuthSettings stored = load_oauth_settings(profile);
    EXPECT_EQ(stored.client_id, kClientId);
    EXPECT_EQ(stored.authorized_client_id, kClientId);
    ASSERT_TRUE(stored.expires_at.has_value());
    EXPECT_GE(*stored.expires_at, before + 7200 - 60);
    EXPECT_LE(*stored.expires_at, after + 7200 - 60);

    // What the next start's clients are built from is the new token.
    const ServerState state = build_server_state(normalize_profile_name(profile));
    ASSERT_TRUE(state.tracker && state.wiki && state.direct);
    EXPECT_EQ(header_value(state.tracker->http->default_headers(), "Authorization"),
              "OAuth " + kNewAccess);
    EXPECT_EQ(header_value(state.wiki->http->default_headers(), "Authorization"),
              "OAuth " + kNewAccess);
    EXPECT_EQ(header_value(state.direct->http->default_headers(), "Authorization"),
              "Bearer " + kNewAccess);

    // The new expiry lies ahead: the next start refreshes nothing.
    const ProcessResult again = serve_ping(profile, with_oauth(oauth_.url()));
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, kPong);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(oauth_.request_count(), 1u);
    const ProcessResult doctor =
        run_program({"doctor", "--profile", profile}, "", with_oauth(oauth_.url()));
    EXPECT_EQ(doctor.err, "Profile=" + profile +
                              ": Tracker=true, Metrica=true, Webmaster=true, Direct=true, "
                              "Wiki=true, Disk=true. No network request was made.\n");
}

TEST_F(ServeStartTest, ExpiryEqualToTheCurrentSecondTriggersTheRefresh) {
    const std::string profile = "refresh-now";
    // The server starts in this second or a later one, so its clock has reached the expiry.
    sign_in(profile, unix_now());
    oauth_.on("POST", "/token", reply(200, kNewTokens));
    const ProcessResult result = serve_ping(profile, with_oauth(oauth_.url()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kPong);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(oauth_.request_count(), 1u);
    EXPECT_EQ(lookup_secret(kAccessTokenKey, profile), kNewAccess);
}

TEST_F(ServeStartTest, RefusedRefreshWarnsOnceAndTheServerGoesOnWithTheOldToken) {
    const std::string profile = "refresh-refused";
    sign_in(profile, unix_now() - 1);
    save_tracker_settings(profile, {"org-1", "cloud", {}, "http://127.0.0.1:9"});
    const OAuthSettings settings_before = load_oauth_settings(profile);
    oauth_.on("POST", "/token",
              reply(400, R"({"error":"invalid_grant","error_description":"Token expired"})"));

    const ProcessResult result =
        run_program({"serve", "--profile", profile}, kPing + kPing, with_oauth(oauth_.url()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kPong + kPong);
    EXPECT_EQ(result.err,
              warning_prefix(profile) +
                  "Яндекс OAuth не обновил токен: код подтверждения недействителен "
                  "или истёк; запросите новый [invalid_grant] (HTTP 400 Bad Request)\n");
    expect_no_secret(result.err);
    EXPECT_EQ(oauth_.request_count(), 1u); // no retry

    EXPECT_EQ(lookup_secret(kAccessTokenKey, profile), kOldAccess);
    EXPECT_EQ(lookup_secret(kRefreshTokenKey, profile), kOldRefresh);
    EXPECT_EQ(load_oauth_settings(profile), settings_before);
    const ServerState state = build_server_state(normalize_profile_name(profile));
    ASSERT_TRUE(state.tracker);
    EXPECT_EQ(header_value(state.tracker->http->default_headers(), "Authorization"),
              "OAuth " + kOldAccess);
}

// An MCP client may end its server at any moment of the start. Ended between the refresh's two
// keyring writes, the server leaves the new refresh token with the old access token and
// expiry, and the next start refreshes with it, against an endpoint that takes only the
// refresh token it issued last.
TEST_F(ServeStartTest, AServerKilledBetweenItsKeyringWritesIsRefreshedAgainAtTheNextStart) {
    const std::string profile = "refresh-killed-midway";
    sign_in(profile, unix_now() - 30);
    const OAuthSettings settings_before = load_oauth_settings(profile);

    // The answer waits until the kill is armed, so no write can come before it.
    const auto armed = std::make_shared<std::promise<void>>();
    const std::shared_future<void> armed_future = armed->get_future().share();
    oauth_.on("POST", "/token", [armed_future](const RecordedRequest&) {
        armed_future.wait_for(std::chrono::seconds(60)); // a guard against a hang
        return reply(200, kNewTokens);
    });
    SlowBus bus;
    ProcessOptions options = with_oauth(oauth_.url());
    options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    Child server({"serve", "--profile", profile}, options);
    // Each of the two tokens already has its item, so each write is one SetSecret call.
    bus.kill_at("SetSecret", 2, server.pid());
    armed->set_value();
    // The refresh comes before the first request is read; without the kill the end of the
    // input ends the server normally.
    server.close_stdin();
    EXPECT_EQ(server.wait(), 128 + SIGKILL);
    EXPECT_TRUE(bus.killed());
    expect_no_secret(server.err());
    EXPECT_EQ(oauth_.request_count(), 1u);
    EXPECT_EQ(lookup_secret(kAccessTokenKey, profile), kOldAccess);
    EXPECT_EQ(lookup_secret(kRefreshTokenKey, profile), kNewRefresh);
    EXPECT_EQ(load_oauth_settings(profile), settings_before);

    const std::string newest = "grant_type=refresh_token&refresh_token=" + kNewRefresh;
    oauth_.on("POST", "/token", [newest](const RecordedRequest& request) {
        return request.body == newest
                   ? reply(200, R"({"access_token":")" + kNextAccess + R"(","refresh_token":")" +
                                    kNextRefresh + R"(","expires_in":7200})")
                   : reply(400, R"({"error":"invalid_grant"})");
    });
    const std::uint64_t before = unix_now();
    const ProcessResult again = serve_ping(profile, with_oauth(oauth_.url()));
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, kPong);
    EXPECT_EQ(again.err, "");
    expect_no_secret(again.err);
    EXPECT_EQ(oauth_.request_count(), 2u);
    EXPECT_EQ(lookup_secret(kAccessTokenKey, profile), kNextAccess);
    EXPECT_EQ(lookup_secret(kRefreshTokenKey, profile), kNextRefresh);
    const OAuthSettings stored = load_oauth_settings(profile);
    ASSERT_TRUE(stored.expires_at.has_value());
    EXPECT_GE(*stored.expires_at, before + 7200 - 60);
}

TEST_F(ServeStartTest, EveryRefreshFailureIsOneWarningLine) {
    struct Case {
        std::string profile;
        std::function<void(const std::string&)> prepare;
        std::string oauth_url;    // empty: the fake
        std::string after_prefix; // what the warning goes on with after the fixed prefix
    };
    const std::string closed = "http://127.0.0.1:" + std::to_string(unused_loopback_port());
    const std::vector<Case> cases = {
        {"warn-broken-settings",
         [&](const std::string& p) {
             sign_in(p, 1);
             write_text(oauth_settings_path(normalize_profile_name(p)), "{\"client_id\": 5}");
         },
         "", "не удалось прочитать настройки OAuth: "},
        {"warn-no-secret", [&](const std::string& p) { sign_in(p, 1, false, true); }, "",
         "токен не найден в системном хранилище: "},
        {"warn-no-refresh-token", [&](const std::string& p) { sign_in(p, 1, true, false); }, "",
         "токен не найден в системном хранилище: "},
        {"warn-unreachable", [&](const std::string& p) { sign_in(p, 1); }, closed,
         "не удалось обновить OAuth-токен профиля: "},
        {"warn-server-error",
         [&](const std::string& p) {
             sign_in(p, 1);
             oauth_.on("POST", "/token", reply(500, "<html>\n<b>oops</b>\n</html>", "text/html"));
         },
         "",
         "Яндекс OAuth не обновил токен: <html> <b>oops</b> </html> (HTTP 500 Internal Server "
         "Error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        oauth_.clear();
        c.prepare(c.profile);
        const ProcessResult result =
            serve_ping(c.profile, with_oauth(c.oauth_url.empty() ? oauth_.url() : c.oauth_url));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, kPong);
        const std::string expected = warning_prefix(c.profile) + c.after_prefix;
        EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        expect_no_secret(result.err);
        EXPECT_EQ(lookup_secret(kAccessTokenKey, c.profile), kOldAccess);
    }
}

TEST_F(ServeStartTest, ChangedClientIdMeansNoRefreshNoWarningAndNoClients) {
    const std::string profile = "client-changed";
    sign_in(profile, 1);
    save_tracker_settings(profile, {"org-1", "yandex360", {}, ""});
    save_wiki_settings(profile, {"org-2", "yandex360"});
    save_oauth_settings(profile, {"app-new", 1, kClientId});
    oauth_.on("POST", "/token", reply(200, kNewTokens));

    const ProcessResult result = serve_ping(profile, with_oauth(oauth_.url()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kPong);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(oauth_.request_count(), 0u);
    EXPECT_EQ(lookup_secret(kAccessTokenKey, profile), kOldAccess);

    const ServerState state = build_server_state(normalize_profile_name(profile));
    EXPECT_FALSE(state.tracker || state.metrica || state.webmaster || state.direct || state.wiki ||
                 state.disk);
    const ProcessResult doctor = run_program({"doctor", "--profile", profile});
    EXPECT_EQ(doctor.status, 0);
    EXPECT_EQ(doctor.err, "Profile=" + profile +
                              ": Tracker=false, Metrica=false, Webmaster=false, Direct=false, "
                              "Wiki=false, Disk=false. No network request was made.\n");
}

TEST_F(ServeStartTest, WithoutASessionBusServeStillAnswers) {
    TempDir runtime; // no bus socket in it
    const std::string expired = "nobus-expired";
    // Only the files: the keyring cannot be reached from the server anyway.
    save_oauth_settings(expired, {kClientId, 1, kClientId});
    save_tracker_settings(expired, {"org-1", "yandex360", {}, ""});
    save_oauth_settings("nobus-fresh", {kClientId, std::nullopt, kClientId});

    struct Case {
        std::string profile;
        std::string err_prefix; // the whole of stderr when empty
    };
    const std::vector<Case> cases = {
        {expired, warning_prefix(expired) + "токен не найден в системном хранилище: "},
        {"nobus-fresh", ""},
        {"nobus-unknown", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        ProcessOptions options = with_oauth(oauth_.url());
        options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent";
        options.env["XDG_RUNTIME_DIR"] = runtime.path().string();
        options.env["DISPLAY"] = std::nullopt;
        options.env["WAYLAND_DISPLAY"] = std::nullopt;
        const ProcessResult result =
            run_program({"serve", "--profile", c.profile},
                        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})"
                        "\n" +
                            kPing,
                        options);
        EXPECT_EQ(result.status, 0);
        ASSERT_EQ(result.out.find(kPong), result.out.size() - kPong.size()) << result.out;
        EXPECT_NE(result.out.find(R"("serverInfo":{"name":"tarvonel-mcp-)" + c.profile),
                  std::string::npos)
            << result.out;
        if (c.err_prefix.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(result.err.rfind(c.err_prefix, 0), 0u) << result.err;
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        }
        const ProcessResult doctor = run_program({"doctor", "--profile", c.profile}, "", options);
        EXPECT_EQ(doctor.status, 0);
        EXPECT_EQ(doctor.err, "Profile=" + c.profile +
                                  ": Tracker=false, Metrica=false, Webmaster=false, "
                                  "Direct=false, Wiki=false, Disk=false. No network request "
                                  "was made.\n");
    }
    EXPECT_EQ(oauth_.request_count(), 0u);
}

} // namespace
} // namespace tarvonel::testing
