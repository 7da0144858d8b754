// The start of `serve` in-process, with the in-memory secret store: when the OAuth refresh is
// due, what it sends and stores, how it fails, and which clients the server and `doctor` build
// from a profile's files and token.
#include "core/base64.hpp"
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "fake_server.hpp"
#include "mcp/serve_start.hpp"
#include "memory_secret_store.hpp"
#include "oauth.hpp"
#include "profile_store/secret_store.hpp"
#include "profile_store/settings.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tarvonel {
namespace {

using testing::header_value;
using testing::unused_loopback_port;

using testing::FakeResponse;
using testing::FakeServer;
using testing::MemorySecretStore;
using testing::RecordedRequest;
using testing::reply;
using testing::ScopedEnv;
using testing::TempHome;

// Each token and secret is a distinct marker string, so a check can tell which one was stored
// where, and can search error text for any of them.
const std::string kClientId = "app-id";
const std::string kClientSecret = "CLIENT-SECRET-91d2";
const std::string kOldAccess = "OLD-ACCESS-5b7e";
const std::string kOldRefresh = "OLD-REFRESH-c04a";
const std::string kNewAccess = "NEW-ACCESS-e81f";
const std::string kNewRefresh = "NEW-REFRESH-77aa";
// A fixed time handed to refresh_oauth_token_if_due as now, so whether a refresh is due depends
// only on each case's expiry and not on the real clock.
constexpr std::uint64_t kNow = 1'700'000'000;

// A token-endpoint answer carrying both new tokens and expires_in 3600; the refresh test expects
// the stored expiry to land at answer time plus 3600 minus 60 seconds.
const std::string kNewTokens = R"({"access_token":")" + kNewAccess + R"(","refresh_token":")" +
                               kNewRefresh + R"(","expires_in":3600,"token_type":"bearer"})";

ProfileName profile_named(const std::string& name) {
    return normalize_profile_name(name);
}

// Creates any missing parent directories first, so a file can be put into a profile that has none
// yet, and writes in binary so the text, broken JSON included, reaches the file byte for byte.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh home, an empty store and a fake token endpoint in place of the real one.
class ServeStartTest : public ::testing::Test {
  protected:
    // store_ is bound to the store memory_secret_store() returns; clearing it here makes each test
    // start with no secrets whatever that store held before, and the token URL is aimed at this
    // test's fake server before any test body runs.
    ServeStartTest() : store_(testing::memory_secret_store()) {
        store_.clear();
        point_oauth_at(oauth_.url());
    }

    // A failure case aims this at a closed port; the loop of that test calls it again with
    // oauth_.url() so the next case talks to the fake server.
    void point_oauth_at(const std::string& url) {
        oauth_env_.reset(); // the old value back first, so the new one is undone in turn
        oauth_env_.emplace("TARVONEL_MCP_OAUTH_URL", url);
    }

    // Stores a secret under the same service and profile-specific account that secret() looks up,
    // so the two always meet on one key.
    void put_secret(const char* key, const std::string& value) {
        store_.write(kSecretService, keychain_account(key, profile_.text()), value);
    }
    // Looks the item up in items() and returns nullopt when it is absent, so a test can tell a
    // deleted secret from one holding another value.
    std::optional<std::string> secret(const char* key) {
        const auto items = store_.items();
        const auto it = items.find({kSecretService, keychain_account(key, profile_.text())});
        return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    // A signed-in profile whose token expires at `expires_at`, with its secrets in the store.
    void sign_in(std::optional<std::uint64_t> expires_at) {
        // OAuthSettings is client ID, expiry, authorised client ID; giving kClientId for both IDs
        // marks the token as issued to the current client, which the due check and the client
        // builders both require, as the cases with differing IDs show.
        save_oauth_settings(profile_.text(), {kClientId, expires_at, kClientId});
        put_secret(kAccessTokenKey, kOldAccess);
        put_secret(kRefreshTokenKey, kOldRefresh);
        put_secret(kClientSecretKey, kClientSecret);
    }

    // Expects an error and returns its whole chain as text; without one it records a failure and
    // returns an empty string, so the caller's comparison fails rather than reading an empty
    // optional.
    std::string refresh_failure(std::uint64_t now = kNow) {
        const std::optional<Error> failure = refresh_oauth_token_if_due(profile_, now);
        EXPECT_TRUE(failure.has_value());
        return failure ? chain_text(*failure) : "";
    }

    // Declared first, so the reference is bound before the constructor body clears the store.
    MemorySecretStore& store_;
    // A temporary home, so every profile file the code under test reads or writes lands under it.
    TempHome home_;
    // The fake token endpoint; its request count is how the tests see whether a refresh was sent.
    FakeServer oauth_;
    // Optional so point_oauth_at can drop the old override before setting a new one.
    std::optional<ScopedEnv> oauth_env_;
    // Every test works on the profile named work unless it builds another.
    ProfileName profile_ = profile_named("work");
};

// The cases pin the due rule: a refresh is sent only when settings exist, an expiry is recorded
// and is not later than now, and the authorised client ID equals the client ID exactly. With now =
// kNow, an expiry of kNow refreshes and kNow + 1 does not; an expiry and a now both at UINT64_MAX
// still refresh, so the rule must hold at the top of the range.
TEST_F(ServeStartTest, RefreshIsDueOnlyForTheCurrentClientOnceTheExpiryIsReached) {
    struct Case {
        const char* name;
        std::optional<OAuthSettings> settings; // none: no oauth-settings.json
        std::uint64_t now;
        bool refreshes;
    };
    const std::vector<Case> cases = {
        {"no settings file", std::nullopt, kNow, false},
        {"expiry reached a second ago", OAuthSettings{kClientId, kNow - 1, kClientId}, kNow, true},
        {"expiry is this very second", OAuthSettings{kClientId, kNow, kClientId}, kNow, true},
        {"expiry one second ahead", OAuthSettings{kClientId, kNow + 1, kClientId}, kNow, false},
        {"no expiry recorded", OAuthSettings{kClientId, std::nullopt, kClientId}, kNow, false},
        {"client ID changed since sign-in", OAuthSettings{"app-2", kNow - 1, kClientId}, kNow,
         false},
        {"never signed in", OAuthSettings{kClientId, kNow - 1, std::nullopt}, kNow, false},
        {"client IDs differ only in case", OAuthSettings{"App-Id", 0, kClientId}, kNow, false},
        {"clock before 1970 reads as 0", OAuthSettings{kClientId, 0, kClientId}, 0, true},
        {"far-future expiry", OAuthSettings{kClientId, UINT64_MAX, kClientId}, kNow, false},
        {"largest expiry at the largest time", OAuthSettings{kClientId, UINT64_MAX, kClientId},
         UINT64_MAX, true},
    };
    // Registered once for all cases; a case that refreshes gets kNewTokens back.
    oauth_.on("POST", "/token", reply(200, kNewTokens));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty secrets, no recorded requests and no profile directory, so a
        // file written by a refreshing case cannot make the next case due or not due.
        store_.clear();
        oauth_.clear();
        std::filesystem::remove_all(home_.profile_dir("work"));
        // The three secrets are present in every case, so a case that sends nothing does so
        // because of the rule and not for a missing secret.
        put_secret(kAccessTokenKey, kOldAccess);
        put_secret(kRefreshTokenKey, kOldRefresh);
        put_secret(kClientSecretKey, kClientSecret);
        if (c.settings) {
            save_oauth_settings(profile_.text(), *c.settings);
        }
        const std::optional<Error> failure = refresh_oauth_token_if_due(profile_, c.now);
        // Google Test builds the streamed message only when the expectation fails, which is
        // exactly when failure holds a value, so the dereference is never reached on an empty
        // optional.
        EXPECT_FALSE(failure.has_value()) << chain_text(*failure);
        // The clear() above is what lets this count be per case: one request for a due refresh,
        // none otherwise.
        EXPECT_EQ(oauth_.request_count(), c.refreshes ? 1u : 0u);
        EXPECT_EQ(secret(kAccessTokenKey), c.refreshes ? kNewAccess : kOldAccess);
        if (!c.refreshes) {
            // Nothing is written when no refresh was due.
            EXPECT_EQ(c.settings.has_value(),
                      std::filesystem::exists(oauth_settings_path(profile_)));
            // Where a file was saved it reads back equal, so the due check neither rewrote nor
            // dropped any field.
            if (c.settings) {
                EXPECT_EQ(load_oauth_settings(profile_.text()), *c.settings);
            }
        }
    }
}

TEST_F(ServeStartTest, RefreshSendsTheGrantAndStoresWhatCameBack) {
    sign_in(kNow - 5);
    oauth_.on("POST", "/token", reply(200, kNewTokens));
    // before and after bracket the real clock: the stored expiry comes from the time of the
    // answer, not from the kNow passed in, so it can only be pinned to a range. With before = 1000
    // and after = 1002 it must lie between 4540 and 4542, that is expires_in 3600 less 60 seconds.
    const std::uint64_t before = unix_now();
    ASSERT_FALSE(refresh_oauth_token_if_due(profile_, kNow).has_value());
    const std::uint64_t after = unix_now();

    // Exactly one request: the refresh is not retried or repeated.
    ASSERT_EQ(oauth_.request_count(), 1u);
    const RecordedRequest sent = oauth_.last_request();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/token");
    // HTTP Basic credentials: client ID and secret joined by a colon and Base64-encoded.
    EXPECT_EQ(sent.header("Authorization"),
              "Basic " + base64_encode(kClientId + ":" + kClientSecret));
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    // The old refresh token holds only characters that form encoding leaves as they are, so it
    // appears literally.
    EXPECT_EQ(sent.body, "grant_type=refresh_token&refresh_token=" + kOldRefresh);

    EXPECT_EQ(secret(kAccessTokenKey), kNewAccess);
    EXPECT_EQ(secret(kRefreshTokenKey), kNewRefresh);
    // The refresh leaves the client secret as it was.
    EXPECT_EQ(secret(kClientSecretKey), kClientSecret);
    const OAuthSettings stored = load_oauth_settings(profile_.text());
    EXPECT_EQ(stored.client_id, kClientId);
    // Both IDs stay kClientId, so the new token still counts as issued to the current client.
    EXPECT_EQ(stored.authorized_client_id, kClientId);
    ASSERT_TRUE(stored.expires_at.has_value());
    EXPECT_GE(*stored.expires_at, before + 3600 - 60);
    EXPECT_LE(*stored.expires_at, after + 3600 - 60);

    // The clients built afterwards carry the new token.
    save_tracker_settings(profile_.text(), {"org-1", "yandex360", {}, "http://127.0.0.1:9"});
    save_wiki_settings(profile_.text(), {"org-2", "cloud"});
    // With tracker and wiki settings saved, all six clients are built; the others need only the
    // token, as the token-only case further down shows.
    const ServerState state = build_server_state(profile_);
    ASSERT_TRUE(state.tracker && state.metrica && state.webmaster && state.direct && state.wiki &&
                state.disk);
    EXPECT_EQ(header_value(state.tracker->http->default_headers(), "Authorization"),
              "OAuth " + kNewAccess);
    EXPECT_EQ(header_value(state.metrica->api->default_headers(), "Authorization"),
              "OAuth " + kNewAccess);
    EXPECT_EQ(header_value(state.webmaster->http->default_headers(), "Authorization"),
              "OAuth " + kNewAccess);
    // Direct alone takes the token with the Bearer scheme; every other client here uses OAuth.
    EXPECT_EQ(header_value(state.direct->http->default_headers(), "Authorization"),
              "Bearer " + kNewAccess);
    EXPECT_EQ(header_value(state.wiki->http->default_headers(), "Authorization"),
              "OAuth " + kNewAccess);
    EXPECT_EQ(header_value(state.disk->api->default_headers(), "Authorization"),
              "OAuth " + kNewAccess);
}

TEST_F(ServeStartTest, AnswerWithoutNewRefreshTokenOrExpiryKeepsTheStoredRefreshToken) {
    sign_in(kNow);
    // The answer has only an access token, padded with spaces inside the JSON string, and neither
    // a refresh token nor expires_in.
    oauth_.on("POST", "/token", reply(200, R"({"access_token":" )" + kNewAccess + R"( "})"));
    ASSERT_FALSE(refresh_oauth_token_if_due(profile_, kNow).has_value());
    EXPECT_EQ(secret(kAccessTokenKey), kNewAccess); // stored trimmed
    // An answer without a refresh token leaves the stored one in place.
    EXPECT_EQ(secret(kRefreshTokenKey), kOldRefresh);
    // Without expires_in the expiry becomes absent rather than keeping the old kNow, so later
    // starts do not find the token due again.
    EXPECT_EQ(load_oauth_settings(profile_.text()),
              (OAuthSettings{kClientId, std::nullopt, kClientId}));
}

TEST_F(ServeStartTest, EachFailureIsOneErrorAndLeavesTheOldTokenInPlace) {
    const std::string label = "Яндекс OAuth не обновил токен: ";
    const std::string not_found =
        "токен не найден в системном хранилище: no matching item in the secret store";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string expected; // the whole chain; a trailing "…" matches any rest
    };
    // Each case changes one thing from a signed-in profile that is due, so the error can be traced
    // to that one change.
    const std::vector<Case> cases = {
        {"refused with invalid_grant",
         [&] {
             // invalid_grant gets its own explanation, with the code and the HTTP status kept in
             // the text.
             oauth_.on("POST", "/token",
                       reply(400, R"({"error":"invalid_grant","error_description":"expired"})"));
         },
         label + "код подтверждения недействителен или истёк; запросите новый [invalid_grant] "
                 "(HTTP 400 Bad Request)"},
        {"refused with an HTML page",
         [&] { oauth_.on("POST", "/token", reply(503, "<h1>down</h1>", "text/html")); },
         label + "<h1>down</h1> (HTTP 503 Service Unavailable)"},
        {"2xx answer without access_token",
         [&] { oauth_.on("POST", "/token", reply(200, R"({"refresh_token":"r"})")); },
         label + "некорректный JSON: …"},
        {"2xx answer with an empty access_token",
         [&] { oauth_.on("POST", "/token", reply(200, R"({"access_token":"  "})")); },
         "Яндекс OAuth вернул пустой access_token"},
        {"no client secret", [&] { store_.clear(); }, not_found},
        {"no refresh token",
         [&] {
             // Only the refresh token is missing here; the access token and the client secret
             // stay, so the error comes from reading the refresh token.
             store_.clear();
             put_secret(kAccessTokenKey, kOldAccess);
             put_secret(kClientSecretKey, kClientSecret);
         },
         not_found},
        {"client secret too long", [&] { put_secret(kClientSecretKey, std::string(2049, 's')); },
         "client_id или client_secret слишком длинный"},
        {"storing the new token fails",
         [&] {
             // The store starts failing while the endpoint answers, so the request succeeds and
             // only writing the new token fails.
             oauth_.on("POST", "/token", [&](const RecordedRequest&) {
                 store_.set_failing(true);
                 return reply(200, kNewTokens);
             });
         },
         "не удалось сохранить токен в системном хранилище: the test store refuses access"},
        {"endpoint unreachable",
         [&] { point_oauth_at("http://127.0.0.1:" + std::to_string(unused_loopback_port())); },
         "не удалось обновить OAuth-токен профиля: …"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case resets the store, the requests, the handler and the URL, since the previous
        // case may have replaced the handler or aimed the URL at a closed port.
        store_.clear();
        oauth_.clear();
        oauth_.on("POST", "/token", reply(200, kNewTokens));
        point_oauth_at(oauth_.url());
        // kNow - 1 makes the refresh due at the default now of refresh_failure.
        sign_in(kNow - 1);
        // Read before prepare, so the last check shows that no failure moved the expiry.
        const OAuthSettings settings_before = load_oauth_settings(profile_.text());
        c.prepare();
        const std::string chain = refresh_failure();
        // Turned off before any secret is read back, so the checks below and the next case see the
        // store again.
        store_.set_failing(false);
        if (c.expected.ends_with("…")) {
            // The ellipsis is three bytes in UTF-8, hence size() - 3; rfind at position 0 returns
            // 0 only when the chain starts with the prefix, and the size check asks for a cause
            // after it.
            const std::string prefix = c.expected.substr(0, c.expected.size() - 3);
            EXPECT_EQ(chain.rfind(prefix, 0), 0u) << chain;
            EXPECT_GT(chain.size(), prefix.size()) << chain;
        } else {
            EXPECT_EQ(chain, c.expected);
        }
        // No secret or token value, old or new, may appear anywhere in the error text.
        for (const std::string& value :
             {kClientSecret, kOldAccess, kOldRefresh, kNewAccess, kNewRefresh}) {
            EXPECT_EQ(chain.find(value), std::string::npos) << value << " in " << chain;
        }
        // One attempt, never a retry; the old token stays and the expiry is not moved.
        EXPECT_LE(oauth_.request_count(), 1u);
        // Guarded because the no-client-secret case clears the whole store, access token included.
        if (secret(kAccessTokenKey)) {
            EXPECT_EQ(secret(kAccessTokenKey), kOldAccess);
        }
        EXPECT_EQ(load_oauth_settings(profile_.text()), settings_before);
    }
}

// A refreshed token that no header could carry would break every service of the run: it is
// refused, and the whole answer with it, so the old tokens and expiry stay as they were.
TEST_F(ServeStartTest, ARefreshedTokenThatCannotBeSentIsNotStored) {
    // The NUL case is built with an explicit length of 14, ten bytes before the NUL and three
    // after, since a plain literal would end the string at the NUL.
    const struct {
        const char* name;
        std::string token;
    } cases[] = {
        {"LF", "NEW-ACCESS\ntok"},
        {"CR", "NEW-ACCESS\rtok"},
        {"CR LF and a header of its own", "NEW-ACCESS\r\nX-Evil: 1"},
        {"NUL", std::string("NEW-ACCESS\0tok", 14)},
        {"DEL", "NEW-ACCESS\x7Ftok"},
        {"SOH", "NEW-ACCESS\x01tok"},
        {"ESC", "NEW-ACCESS\x1B[0mtok"},
        {"vertical tab", "NEW-ACCESS\vtok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_.clear();
        sign_in(kNow - 1);
        const OAuthSettings settings_before = load_oauth_settings(profile_.text());
        // The answer is built as a Json document, so the token arrives as a valid JSON string and
        // the refusal below comes from the token check, not from parsing.
        oauth_.on("POST", "/token",
                  reply(200, Json{{"access_token", c.token},
                                  {"refresh_token", kNewRefresh},
                                  {"expires_in", 3600}}
                                 .dump()));
        const std::string chain = refresh_failure();
        EXPECT_EQ(chain, "Яндекс OAuth вернул недопустимый access_token");
        // Both new tokens begin with NEW-, so neither the refused token nor the new refresh token
        // may show in the message.
        EXPECT_EQ(chain.find("NEW-"), std::string::npos) << chain;
        // The new refresh token is not kept either: the whole answer is dropped.
        EXPECT_EQ(secret(kAccessTokenKey), kOldAccess);
        EXPECT_EQ(secret(kRefreshTokenKey), kOldRefresh);
        EXPECT_EQ(load_oauth_settings(profile_.text()), settings_before);
    }
}

// -1 cannot be an expiry, so reading the settings fails before any request is made.
TEST_F(ServeStartTest, BrokenOAuthSettingsAreReportedAndNothingIsSent) {
    sign_in(kNow - 1);
    write_file(oauth_settings_path(profile_), R"({"client_id":"app-id","expires_at":-1})");
    const std::string chain = refresh_failure();
    EXPECT_EQ(chain.rfind("не удалось прочитать настройки OAuth: ", 0), 0u) << chain;
    EXPECT_EQ(oauth_.request_count(), 0u);
    EXPECT_EQ(secret(kAccessTokenKey), kOldAccess);
}

// Chain parts are joined with a colon and a space, and the line ends with one newline.
TEST_F(ServeStartTest, WarningIsOneLineWithTheWholeChain) {
    const Error error("outer", Error("middle", Error("inner")));
    // Each CR and LF becomes a space, so in the next check the CR LF after <p> gives two spaces
    // and the lone LF after body gives one.
    EXPECT_EQ(refresh_warning(profile_, error),
              "Profile=work: OAuth refresh failed: outer: middle: inner\n");
    // An answer body with line breaks still gives a single line.
    EXPECT_EQ(refresh_warning(profile_, Error("label: <p>\r\nbody\n</p>")),
              "Profile=work: OAuth refresh failed: label: <p>  body </p>\n");
}

// doctor_report and build_server_state are checked against one expected report per case, so the
// report names exactly the clients the server would build.
TEST_F(ServeStartTest, ClientsBuiltAndReportedFromTheProfile) {
    using Files = std::function<void()>;
    const auto tracker = [&] {
        // Trailing slashes in the base URL are left for the config builder to strip.
        save_tracker_settings(profile_.text(), {"org-1", "yandex360", {"Q"}, "http://h/x//"});
    };
    const auto wiki = [&] { save_wiki_settings(profile_.text(), {"org-2", "cloud"}); };
    struct Case {
        const char* name;
        bool token; // a token stored and authorised for the saved client ID
        Files files;
        DoctorReport expected;
    };
    // Field order is tracker, metrica, webmaster, direct, wiki, disk, as the built report below
    // lists them. Without settings files only metrica, webmaster, direct and disk come up, since
    // they need just the token.
    const DoctorReport none{};
    const DoctorReport all{true, true, true, true, true, true};
    const DoctorReport token_only{false, true, true, true, false, true};
    const std::vector<Case> cases = {
        {"no token, no files", false, [] {}, none},
        {"no token, all settings", false,
         [&] {
             tracker();
             wiki();
         },
         none},
        {"token only", true, [] {}, token_only},
        {"token and all settings", true,
         [&] {
             tracker();
             wiki();
         },
         all},
        {"client ID changed after sign-in", true,
         [&] {
             tracker();
             wiki();
             // Overwrites the saved settings with another client ID while the authorised ID stays
             // kClientId: the stored token no longer counts and no client is built.
             save_oauth_settings(profile_.text(), {"app-2", std::nullopt, kClientId});
         },
         none},
        {"broken direct-settings.json", true,
         [&] { write_file(direct_settings_path(profile_), "{not json"); }, token_only},
        {"direct-settings.json of the wrong type", true,
         [&] { write_file(direct_settings_path(profile_), R"({"sandbox":"yes"})"); }, token_only},
        {"settings.json without organization_kind", true,
         [&] { write_file(tracker_settings_path(profile_), R"({"organization_id":"o"})"); },
         token_only},
        {"settings.json with an unknown organisation kind", true,
         [&] {
             // Kinds match exactly, so Cloud with a capital letter drops the tracker alone.
             save_tracker_settings(profile_.text(), {"o", "Cloud", {}, ""});
         },
         token_only},
        {"organisation ID that cannot be a header value", true,
         [&] {
             // A line break in either organisation ID drops that client; the token-only clients
             // stay.
             save_tracker_settings(profile_.text(), {"o\r\nX-Evil: 1", "cloud", {}, ""});
             save_wiki_settings(profile_.text(), {"o\nX", "yandex360"});
         },
         token_only},
        {"wiki-settings.json with an unknown kind",
         true,
         [&] {
             tracker();
             // An unknown wiki kind drops only the wiki client; the tracker built from its own
             // file stays.
             save_wiki_settings(profile_.text(), {"org-2", "360"});
         },
         {true, true, true, true, false, true}},
        {"wiki-settings.json with a blank organisation ID",
         true,
         [&] {
             tracker();
             // An organisation ID of spaces alone drops the wiki client as well, while the tracker
             // stays.
             save_wiki_settings(profile_.text(), {"  ", "cloud"});
         },
         {true, true, true, true, false, true}},
        {"token that cannot be a header value", true,
         [&] {
             tracker();
             wiki();
             // A token with a control byte cannot go into any Authorization header, so no client
             // is built at all.
             put_secret(kAccessTokenKey, "tok\x01en");
         },
         none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no secrets and no profile directory.
        store_.clear();
        std::filesystem::remove_all(home_.profile_dir("work"));
        if (c.token) {
            // No expiry is recorded, so nothing here is due and no refresh request can be sent.
            save_oauth_settings(profile_.text(), {kClientId, std::nullopt, kClientId});
            put_secret(kAccessTokenKey, kOldAccess);
        }
        c.files();
        const DoctorReport report = doctor_report(profile_);
        // doctor_line is streamed so a failure shows the report in readable form.
        EXPECT_EQ(report, c.expected) << doctor_line(profile_, report);
        const ServerState state = build_server_state(profile_);
        EXPECT_EQ(state.profile, profile_);
        const DoctorReport built{state.tracker.has_value(),   state.metrica.has_value(),
                                 state.webmaster.has_value(), state.direct.has_value(),
                                 state.wiki.has_value(),      state.disk.has_value()};
        EXPECT_EQ(built, c.expected) << doctor_line(profile_, built);
    }
    // Neither doctor_report nor build_server_state sent a token request in any case.
    EXPECT_EQ(oauth_.request_count(), 0u);
}

TEST_F(ServeStartTest, ClientsTakeTheirSettings) {
    save_oauth_settings(profile_.text(), {kClientId, std::nullopt, kClientId});
    put_secret(kAccessTokenKey, kOldAccess);
    save_tracker_settings(profile_.text(), {"org-1", "cloud", {"Q1", "Q2"}, "http://h/base//"});
    save_wiki_settings(profile_.text(), {"org-2", "yandex360"});
    // The client login is saved with spaces around it; the built client gets it trimmed.
    save_direct_settings(profile_.text(), {" agency-client ", true});
    const ServerState state = build_server_state(profile_);

    ASSERT_TRUE(state.tracker);
    // Both trailing slashes are stripped from the base URL.
    EXPECT_EQ(state.tracker->base_url, "http://h/base");
    EXPECT_EQ(state.tracker->allowed_queues, (std::vector<std::string>{"Q1", "Q2"}));
    EXPECT_EQ(header_value(state.tracker->http->default_headers(), "X-Cloud-Org-ID"), "org-1");
    ASSERT_TRUE(state.wiki);
    EXPECT_EQ(header_value(state.wiki->http->default_headers(), "X-Org-ID"), "org-2");
    ASSERT_TRUE(state.direct);
    // sandbox true picks the sandbox endpoint, with /json/v5 appended.
    EXPECT_EQ(state.direct->base_url, direct_sandbox_endpoint() + "/json/v5");
    EXPECT_EQ(state.direct->client_login, "agency-client");

    // A broken direct-settings.json means production without a client login.
    write_file(direct_settings_path(profile_), R"({"client_login":7})");
    // A client_login of the wrong type makes the whole file unreadable, and the Direct client
    // falls back to its defaults rather than being dropped.
    const ServerState defaults = build_server_state(profile_);
    ASSERT_TRUE(defaults.direct);
    EXPECT_EQ(defaults.direct->base_url, direct_endpoint() + "/json/v5");
    EXPECT_EQ(defaults.direct->client_login, std::nullopt);
}

TEST_F(ServeStartTest, DoctorSendsNothingAndWritesNothing) {
    sign_in(kNow - 100); // due for a refresh, which doctor must not do
    // A fake server as the tracker's base URL, so any request doctor made to the tracker would be
    // counted.
    FakeServer tracker;
    save_tracker_settings(profile_.text(), {"org-1", "yandex360", {}, tracker.url()});
    const auto files_before = load_oauth_settings(profile_.text());
    // No wiki settings were saved, so only the wiki is reported missing.
    EXPECT_EQ(doctor_report(profile_), (DoctorReport{true, true, true, true, false, true}));
    EXPECT_EQ(oauth_.request_count(), 0u);
    EXPECT_EQ(tracker.request_count(), 0u);
    EXPECT_EQ(secret(kAccessTokenKey), kOldAccess);
    // The due token was neither refreshed nor had its expiry moved.
    EXPECT_EQ(load_oauth_settings(profile_.text()), files_before);

    // A profile nobody has used yet gets no directory.
    const ProfileName fresh = profile_named("fresh");
    EXPECT_EQ(doctor_report(fresh), DoctorReport{});
    build_server_state(fresh);
    EXPECT_FALSE(std::filesystem::exists(home_.profile_dir("fresh")));
}

// The services are listed in a fixed order with true or false each, and the line always ends with
// the same closing sentence and a newline.
TEST(DoctorLineTest, NamesTheProfileAndEveryService) {
    EXPECT_EQ(doctor_line(normalize_profile_name("work"), {true, false, true, false, true, false}),
              "Profile=work: Tracker=true, Metrica=false, Webmaster=true, Direct=false, "
              "Wiki=true, Disk=false. No network request was made.\n");
    // The default profile is named default.
    EXPECT_EQ(doctor_line(ProfileName::default_profile(), {}),
              "Profile=default: Tracker=false, Metrica=false, Webmaster=false, Direct=false, "
              "Wiki=false, Disk=false. No network request was made.\n");
}

} // namespace
} // namespace tarvonel
