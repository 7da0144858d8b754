#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "fake_server.hpp"
#include "memory_secret_store.hpp"
#include "oauth.hpp"
#include "profile_store/secret_store.hpp"
#include "profile_store/settings.hpp"
#include "temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvonel {
namespace {

using testing::FakeResponse;
using testing::FakeServer;
using testing::MemorySecretStore;
using testing::ScopedEnv;
using testing::TempHome;

const std::string kLabel = "Яндекс OAuth не выдал токен";
const std::string kId = "client-id";
const std::string kSecret = "SECRET-7f3a";

// A fake token endpoint in place of the real one, an empty secret store and a fresh home.
class OAuthTest : public ::testing::Test {
  protected:
    OAuthTest()
        : store_(testing::memory_secret_store()), endpoint_("TARVONEL_MCP_OAUTH_URL", fake_.url()) {
        store_.clear();
    }

    void answer(int status, std::string body, std::string content_type = "application/json") {
        fake_.on("POST", "/token",
                 FakeResponse{status, std::move(body), std::move(content_type), {}});
    }

    std::optional<std::string> secret(const char* key) {
        const auto items = store_.items();
        const auto it = items.find({kSecretService, keychain_account(key, "default")});
        return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    bool settings_written() const {
        return std::filesystem::exists(home_.profile_dir("default") / "oauth-settings.json");
    }

    // The chain of the error that `body` throws.
    template <typename Body> std::vector<std::string> failure(Body&& body) {
        try {
            body();
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            return error.chain();
        }
        return {};
    }

    void exchange(const std::string& code = "code-1") {
        exchange_authorization_code("default", kId, kSecret, code);
    }

    MemorySecretStore& store_;
    TempHome home_;
    FakeServer fake_;
    ScopedEnv endpoint_;
};

std::string joined(const std::vector<std::string>& chain) {
    std::string text;
    for (const auto& message : chain) {
        text += message + "\n";
    }
    return text;
}

TEST(BasicClientAuthTest, EncodesIdAndSecretAsGiven) {
    EXPECT_EQ(basic_client_auth("id", "secret"), "Basic aWQ6c2VjcmV0");
    EXPECT_EQ(basic_client_auth(" id ", "a:b%20"), "Basic " + base64_encode(" id :a:b%20"));
    EXPECT_EQ(basic_client_auth("\xD0\xB8", "s"), "Basic 0Lg6cw==");
}

TEST_F(OAuthTest, ExchangeSendsTheExactRequestAndStoresTheTokens) {
    answer(200, R"({"access_token":"AT-1","refresh_token":"RT-1","expires_in":3600,)"
                R"("token_type":"bearer","scope":"x"})");
    const std::uint64_t before = unix_now();
    exchange("  code 12&3=4  ");
    const std::uint64_t after = unix_now();

    ASSERT_EQ(fake_.request_count(), 1u);
    const auto request = fake_.last_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/token");
    EXPECT_EQ(request.header("Authorization"), "Basic Y2xpZW50LWlkOlNFQ1JFVC03ZjNh");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(request.has_header("Expect"));
    EXPECT_EQ(request.body, "grant_type=authorization_code&code=code+12%263%3D4");

    EXPECT_EQ(secret(kAccessTokenKey), "AT-1");
    EXPECT_EQ(secret(kRefreshTokenKey), "RT-1");
    const OAuthSettings settings = load_oauth_settings("default");
    EXPECT_EQ(settings.client_id, kId);
    EXPECT_EQ(settings.authorized_client_id, kId);
    ASSERT_TRUE(settings.expires_at.has_value());
    EXPECT_GE(*settings.expires_at, before + 3540);
    EXPECT_LE(*settings.expires_at, after + 3540);
}

TEST_F(OAuthTest, ClientIdWithBlanksIsSentUnchangedAndStoredTrimmed) {
    answer(200, R"({"access_token":"AT-1"})");
    const std::string id = "  spaced-id\t";
    const std::string secret_with_signs = " s:e%c+ ";
    exchange_authorization_code("default", id, secret_with_signs, "c");
    EXPECT_EQ(fake_.last_request().header("Authorization"),
              "Basic " + base64_encode(id + ":" + secret_with_signs));
    const OAuthSettings settings = load_oauth_settings("default");
    EXPECT_EQ(settings.client_id, "spaced-id");
    EXPECT_EQ(settings.authorized_client_id, "spaced-id");
    EXPECT_EQ(settings.expires_at, std::nullopt);
}

TEST_F(OAuthTest, LongestCredentialsAreAccepted) {
    answer(200, R"({"access_token":"AT-1"})");
    const std::string id(512, 'i');
    const std::string long_secret(2048, 's');
    exchange_authorization_code("default", id, long_secret, "c");
    EXPECT_EQ(fake_.last_request().header("Authorization"), basic_client_auth(id, long_secret));
}

TEST_F(OAuthTest, BadCredentialsOrCodeFailBeforeAnyRequest) {
    const std::string credentials = "укажите client_id и client_secret OAuth-приложения";
    const std::string too_long = "client_id или client_secret слишком длинный";
    const std::string no_code = "вставьте код подтверждения из Яндекс OAuth";
    struct Case {
        std::string id;
        std::string secret;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {"", kSecret, "c", credentials},
        {" \t\n", kSecret, "c", credentials},
        {kId, "", "c", credentials},
        {kId, "\xE3\x80\x80", "c", credentials}, // an ideographic space
        {std::string(600, ' '), kSecret, "c", credentials},
        {std::string(513, 'i'), kSecret, "c", too_long},
        {kId, std::string(2049, 's'), "c", too_long},
        {kId, std::string(2048, 's') + " ", "c", too_long}, // untrimmed length counts
        {std::string(513, 'i'), kSecret, "", too_long},
        {kId, kSecret, "", no_code},
        {kId, kSecret, "  \t\n ", no_code},
    };
    for (const auto& c : cases) {
        const auto chain =
            failure([&] { exchange_authorization_code("default", c.id, c.secret, c.code); });
        EXPECT_EQ(chain, std::vector<std::string>{c.message})
            << c.id.size() << "/" << c.secret.size();
        EXPECT_EQ(joined(chain).find("sss"), std::string::npos);
    }
    EXPECT_EQ(fake_.request_count(), 0u);
    EXPECT_TRUE(store_.items().empty());
    EXPECT_FALSE(settings_written());
}

TEST_F(OAuthTest, ErrorAnswers) {
    struct Case {
        int status;
        std::string body;
        std::string detail;
        std::string content_type = "application/json";
    };
    const std::string expired = "код подтверждения недействителен или истёк; запросите новый";
    const Case cases[] = {
        {400, R"({"error":"invalid_grant","error_description":"Code has expired"})",
         expired + " [invalid_grant] (HTTP 400 Bad Request)"},
        {400, R"({"error":"bad_verification_code"})",
         expired + " [bad_verification_code] (HTTP 400 Bad Request)"},
        {401, R"({"error":"invalid_client","error_description":"Wrong client secret"})",
         "проверьте Client ID и Client secret [invalid_client] (HTTP 401 Unauthorized)"},
        {400, R"({"error":"unauthorized_client"})",
         "приложение ожидает модерации, отклонено или заблокировано [unauthorized_client] "
         "(HTTP 400 Bad Request)"},
        {403, R"({"error":"access_denied"})",
         "доступ был отклонён пользователем [access_denied] (HTTP 403 Forbidden)"},
        {400, R"({"error":"invalid_scope"})",
         "права приложения изменились; начните авторизацию заново [invalid_scope] "
         "(HTTP 400 Bad Request)"},
        // Unlisted errors: the description, else the error itself without a suffix.
        {400, R"({"error":"slow_down"})", "slow_down (HTTP 400 Bad Request)"},
        {400, R"({"error":"weird","error_description":"Something odd"})",
         "Something odd [weird] (HTTP 400 Bad Request)"},
        {400, R"({"error":"weird","error_description":""})", "weird (HTTP 400 Bad Request)"},
        {400, R"({"error":"weird","error_description":null})", "weird (HTTP 400 Bad Request)"},
        {400, R"({"error":"Invalid_Grant"})", "Invalid_Grant (HTTP 400 Bad Request)"},
        {400, R"({"error_description":"only a description"})",
         "only a description (HTTP 400 Bad Request)"},
        // No usable error member: the whole body.
        {400, R"({"error":42})", R"({"error":42} (HTTP 400 Bad Request))"},
        {400, R"(["invalid_grant"])", R"(["invalid_grant"] (HTTP 400 Bad Request))"},
        {500, "<html><body>Internal error</body></html>",
         "<html><body>Internal error</body></html> (HTTP 500 Internal Server Error)", "text/html"},
        {502, "bad \xFF gateway", "bad \xEF\xBF\xBD gateway (HTTP 502 Bad Gateway)", "text/plain"},
        {503, "", " (HTTP 503 Service Unavailable)", ""},
        {599, R"({"error":"x"})", "x (HTTP 599 <unknown status code>)"},
        {302, R"({"error":"moved"})", "moved (HTTP 302 Found)"}, // no Location: not followed
    };
    for (const auto& c : cases) {
        answer(c.status, c.body, c.content_type);
        const auto chain = failure([&] { exchange(); });
        EXPECT_EQ(chain, std::vector<std::string>{kLabel + ": " + c.detail}) << c.body;
    }
    EXPECT_TRUE(store_.items().empty());
    EXPECT_FALSE(settings_written());
}

// What the endpoint says goes into the message cut to a few thousand characters, whichever
// of its members it comes from.
TEST_F(OAuthTest, LongErrorAnswersAreCut) {
    std::string page = "<html><body>";
    while (page.size() < 1600 * 1024) {
        page += "<p>Сервис временно недоступен</p>\n";
    }
    page += "</body></html>";
    const std::string long_word(5000, 'w');
    const std::string cut_page = shorten_outside_text(page);
    const std::string cut_word = shorten_outside_text(long_word);
    struct Case {
        const char* label;
        int status;
        std::string body;
        std::string content_type;
        std::string detail;
    };
    const Case cases[] = {
        {"an HTML page", 500, page, "text/html", cut_page + " (HTTP 500 Internal Server Error)"},
        {"a long description", 400,
         R"({"error":"weird","error_description":")" + long_word + R"("})", "application/json",
         cut_word + " [weird] (HTTP 400 Bad Request)"},
        {"a long error", 400, R"({"error":")" + long_word + R"("})", "application/json",
         cut_word + " (HTTP 400 Bad Request)"},
        {"a long error beside a listed-like description", 400,
         R"({"error":")" + long_word + R"(","error_description":"Something odd"})",
         "application/json", "Something odd [" + cut_word + "] (HTTP 400 Bad Request)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        answer(c.status, c.body, c.content_type);
        const auto chain = failure([&] { exchange(); });
        ASSERT_EQ(chain.size(), 1u);
        EXPECT_EQ(chain[0], kLabel + ": " + c.detail);
        EXPECT_LT(chain[0].size(), 8u * 1024);
    }
    EXPECT_TRUE(cut_page.ends_with("…"));
    EXPECT_EQ(cut_page.substr(0, cut_page.size() - std::string("…").size()),
              page.substr(0, cut_page.size() - std::string("…").size()));
    EXPECT_TRUE(store_.items().empty());
}

// The error text is read in the charset the answer declares.
TEST_F(OAuthTest, ErrorAnswersInTheirDeclaredCharset) {
    struct Case {
        std::string content_type;
        std::string body;
        std::string detail;
    };
    // "Неверный код" in windows-1251 and "Код" in KOI8-R.
    const std::string cp1251 = "\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9 \xEA\xEE\xE4";
    const std::string koi8 = "\xEB\xCF\xC4";
    std::string utf16;
    for (const char c : std::string(R"({"error":"x"})")) {
        utf16 += c;
        utf16 += '\0';
    }
    const std::string bad = " (HTTP 400 Bad Request)";
    const Case cases[] = {
        {"application/json; charset=windows-1251",
         R"({"error":"weird","error_description":")" + cp1251 + R"("})",
         "Неверный код [weird]" + bad},
        {"application/json;charset=\"CP1251\"", R"({"error_description":")" + cp1251 + R"("})",
         "Неверный код" + bad},
        {"text/plain; charset=KOI8-R", koi8, "Код" + bad},
        {"application/json; charset=utf-16le", utf16, "x" + bad},
        // Bytes the charset leaves undefined, and a character cut off at the end.
        {"text/plain; charset=windows-1251",
         "a\x98"
         "b",
         "a\xEF\xBF\xBD"
         "b" +
             bad},
        {"text/plain; charset=utf-16le", std::string("a\0b", 3), "a\xEF\xBF\xBD" + bad},
        // UTF-8 by default, and for a charset nobody knows.
        {"application/json", R"({"error_description":"Код"})", "Код" + bad},
        {"text/plain; charset=x-unheard-of", "Код \xFF", "Код \xEF\xBF\xBD" + bad},
        {"text/plain; charset=utf-8", cp1251.substr(0, 2), "\xEF\xBF\xBD\xEF\xBF\xBD" + bad},
    };
    for (const auto& c : cases) {
        answer(400, c.body, c.content_type);
        const auto chain = failure([&] { exchange(); });
        EXPECT_EQ(chain, std::vector<std::string>{kLabel + ": " + c.detail}) << c.content_type;
    }
}

// The form carries the code or the refresh token: a redirect to another scheme, host or port
// ends the request before the form goes anywhere, as a failure to send it.
TEST_F(OAuthTest, TheFormNeverFollowsARedirectElsewhere) {
    FakeServer elsewhere;
    elsewhere.otherwise([](const testing::RecordedRequest&) {
        return FakeResponse{200, R"({"access_token":"AT"})", "application/json", {}};
    });
    const std::string port = std::to_string(fake_.port());
    for (const int status : {307, 308}) {
        for (const std::string& location :
             {elsewhere.url() + "/token", "http://localhost:" + port + "/token"}) {
            const std::string label = std::to_string(status) + " " + location;
            fake_.on("POST", "/token", FakeResponse{status, "", "", {{"Location", location}}});
            fake_.clear();
            const auto chain = failure([&] { exchange(); });
            ASSERT_GE(chain.size(), 2u) << label;
            EXPECT_EQ(chain[0], "не удалось получить OAuth-токен") << label;

            HttpRequest request = token_endpoint_request();
            add_client_auth(request, kId, kSecret);
            set_token_form(request, refresh_token_form("RT-1"));
            const HttpClient client;
            const auto refresh =
                failure([&] { send_token_request(client, request, kRefreshSendContext); });
            ASSERT_GE(refresh.size(), 2u) << label;
            EXPECT_EQ(refresh[0], "не удалось обновить OAuth-токен профиля") << label;

            EXPECT_EQ(fake_.request_count(), 2u) << label;
            EXPECT_EQ(elsewhere.request_count(), 0u) << label;
        }
    }
    EXPECT_TRUE(store_.items().empty());
    EXPECT_FALSE(settings_written());

    // Within the endpoint a redirect is followed, form and all.
    fake_.on("POST", "/token", FakeResponse{307, "", "", {{"Location", "/token-2"}}});
    fake_.on("POST", "/token-2",
             FakeResponse{200, R"({"access_token":"AT-1"})", "application/json", {}});
    exchange("code-7");
    EXPECT_EQ(fake_.last_request().body, "grant_type=authorization_code&code=code-7");
    EXPECT_EQ(secret(kAccessTokenKey), "AT-1");
}

TEST_F(OAuthTest, AnEndlessAnswerIsAReadFailure) {
    fake_.on_raw("POST", "/token", [](const httplib::Request&, httplib::Response& response) {
        response.status = 400;
        response.set_chunked_content_provider("application/json",
                                              [](size_t, httplib::DataSink& sink) {
                                                  static const std::string chunk(1024 * 1024, ' ');
                                                  return sink.write(chunk.data(), chunk.size());
                                              });
    });
    EXPECT_EQ(failure([&] { exchange(); }),
              (std::vector<std::string>{"не удалось прочитать ответ Яндекс OAuth",
                                        "the answer is larger than 64 MiB"}));
    EXPECT_TRUE(store_.items().empty());
}

TEST_F(OAuthTest, MalformedSuccessAnswersNeverQuoteTheAnswer) {
    const char* const bodies[] = {
        "",
        "AT-SECRET-1",
        R"({"access_token":"AT-SECRET-1")",
        R"({})",
        R"({"refresh_token":"RT-SECRET-1"})",
        R"([{"access_token":"AT-SECRET-1"}])",
        R"({"access_token":17})",
        R"({"access_token":null})",
        R"({"access_token":"AT-SECRET-1","refresh_token":5})",
        R"({"access_token":"AT-SECRET-1","refresh_token":"RT-SECRET-1","expires_in":-1})",
        R"({"access_token":"AT-SECRET-1","expires_in":1.5})",
        R"({"access_token":"AT-SECRET-1","expires_in":"3600"})",
        R"({"access_token":"AT-SECRET-1","expires_in":18446744073709551616})",
        R"({"access_token":"AT-SECRET-1"} trailing)",
    };
    for (const int status : {200, 201}) {
        for (const char* body : bodies) {
            answer(status, body);
            const auto chain = failure([&] { exchange(); });
            ASSERT_EQ(chain.size(), 2u) << body;
            EXPECT_EQ(chain[0], kLabel + ": некорректный JSON") << body;
            EXPECT_FALSE(chain[1].empty()) << body;
            EXPECT_EQ(joined(chain).find("SECRET"), std::string::npos) << joined(chain);
        }
    }
    // Nesting beyond the parser's limit is refused the same way.
    answer(200, std::string(200, '[') + std::string(200, ']'));
    const auto deep = failure([&] { exchange(); });
    ASSERT_FALSE(deep.empty());
    EXPECT_EQ(deep[0], kLabel + ": некорректный JSON");
    EXPECT_TRUE(store_.items().empty());
    EXPECT_FALSE(settings_written());
}

TEST(ParseTokenResponseTest, OptionalMembers) {
    const auto parse = [](const std::string& body) {
        HttpResponse response;
        response.status = 200;
        response.body = body;
        return parse_token_response(response, "label");
    };
    const TokenResponse full =
        parse(R"({"access_token":"a","refresh_token":"r","expires_in":0,"other":[1]})");
    EXPECT_EQ(full.access_token, "a");
    EXPECT_EQ(full.refresh_token, "r");
    EXPECT_EQ(full.expires_in, 0u);
    const TokenResponse nulls =
        parse(R"({"access_token":"","refresh_token":null,"expires_in":null})");
    EXPECT_EQ(nulls.access_token, "");
    EXPECT_EQ(nulls.refresh_token, std::nullopt);
    EXPECT_EQ(nulls.expires_in, std::nullopt);
    const TokenResponse largest =
        parse(R"({"access_token":"a","expires_in":18446744073709551615})");
    EXPECT_EQ(largest.expires_in, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(OAuthTest, ExpiryIsAMinuteEarlyAndSaturates) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t now;
        std::optional<std::uint64_t> expires_in;
        std::optional<std::uint64_t> expires_at;
    };
    const Case cases[] = {
        {1000, 30, 1000}, {1000, 0, 1000},       {1000, 60, 1000},
        {1000, 61, 1001}, {1000, 3600, 4540},    {1000, std::nullopt, std::nullopt},
        {0, 3600, 3540},  {max - 10, 3600, max}, {5, max, max - 55},
        {100, max, max},  {max, 61, max},
    };
    for (const auto& c : cases) {
        store_oauth_tokens("default", kId, TokenResponse{"AT-1", std::nullopt, c.expires_in},
                           c.now);
        EXPECT_EQ(load_oauth_settings("default").expires_at, c.expires_at)
            << c.now << " + " << c.expires_in.value_or(0);
    }
}

TEST_F(OAuthTest, RefreshTokenIsKeptUnlessANewOneComes) {
    store_profile_secret("default", kRefreshTokenKey, "RT-old");
    for (const std::optional<std::string>& refresh :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(" \t ")}) {
        store_oauth_tokens("default", kId, TokenResponse{"AT-2", refresh, std::nullopt}, 1);
        EXPECT_EQ(secret(kRefreshTokenKey), "RT-old");
        EXPECT_EQ(secret(kAccessTokenKey), "AT-2");
    }
    store_oauth_tokens("default", kId, TokenResponse{" AT-3 ", " RT-new\n", std::nullopt}, 1);
    EXPECT_EQ(secret(kRefreshTokenKey), "RT-new");
    EXPECT_EQ(secret(kAccessTokenKey), "AT-3");

    // The same through the endpoint: an answer without a refresh token keeps the stored one.
    answer(200, R"({"access_token":"AT-4","refresh_token":""})");
    exchange();
    EXPECT_EQ(secret(kRefreshTokenKey), "RT-new");
    EXPECT_EQ(secret(kAccessTokenKey), "AT-4");
}

TEST_F(OAuthTest, EmptyAccessTokenStoresNothing) {
    for (const std::string token : {"", "  ", "\xE3\x80\x80"}) {
        const auto chain = failure([&] {
            store_oauth_tokens("default", kId, TokenResponse{token, "RT-1", 3600}, 1);
        });
        EXPECT_EQ(chain, std::vector<std::string>{"Яндекс OAuth вернул пустой access_token"});
    }
    answer(200, R"({"access_token":" ","refresh_token":"RT-1"})");
    EXPECT_EQ(failure([&] { exchange(); }),
              std::vector<std::string>{"Яндекс OAuth вернул пустой access_token"});
    EXPECT_TRUE(store_.items().empty());
    EXPECT_FALSE(settings_written());
}

// A token that no header could carry is no token: the answer is refused whole, its refresh
// token too, and the message never quotes it.
TEST_F(OAuthTest, AnExchangedTokenThatCannotBeSentStoresNothing) {
    // Each byte inside the token, where no trimming takes it away.
    const struct {
        const char* name;
        std::string token;
    } unsendable[] = {
        {"LF", "AT-SECRET\ntok"},
        {"CR", "AT-SECRET\rtok"},
        {"CR LF and a header of its own", "AT-SECRET\r\nX-Evil: 1"},
        {"NUL", std::string("AT-SECRET\0tok", 13)},
        {"DEL", "AT-SECRET\x7Ftok"},
        {"SOH", "AT-SECRET\x01tok"},
        {"ESC", "AT-SECRET\x1B[0mtok"},
        {"vertical tab", "AT-SECRET\vtok"},
        {"unit separator", "AT-SECRET\x1Ftok"},
    };
    for (const auto& c : unsendable) {
        SCOPED_TRACE(c.name);
        store_.clear();
        answer(
            200,
            Json{{"access_token", c.token}, {"refresh_token", "RT-SECRET-1"}, {"expires_in", 3600}}
                .dump());
        const auto chain = failure([&] { exchange(); });
        EXPECT_EQ(chain, std::vector<std::string>{"Яндекс OAuth вернул недопустимый access_token"});
        EXPECT_EQ(joined(chain).find("SECRET"), std::string::npos) << joined(chain);
        EXPECT_TRUE(store_.items().empty());
        EXPECT_FALSE(settings_written());
    }

    // The rule is the header's: a tab inside is sent as it is, and the blanks at the ends are
    // trimmed off before the token is stored.
    const std::pair<std::string, std::string> sendable[] = {
        {"AT\t1", "AT\t1"},
        {"AT 2", "AT 2"},
        {" AT-3\r\n", "AT-3"},
        {"\tAT-4\n", "AT-4"},
    };
    for (const auto& [token, stored] : sendable) {
        answer(200, Json{{"access_token", token}}.dump());
        exchange();
        EXPECT_EQ(secret(kAccessTokenKey), stored);
    }
}

TEST_F(OAuthTest, AFailingSecretStoreStopsBeforeTheSettings) {
    store_.set_failing(true);
    const auto chain = failure([&] {
        store_oauth_tokens("default", kId, TokenResponse{"AT-1", "RT-1", 3600}, 1);
    });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(joined(chain).find("AT-1"), std::string::npos);
    EXPECT_FALSE(settings_written());

    // A store that takes only the first writes is what a process ended between them leaves.
    // Whatever the stop, the stored refresh token is the newest one, which the endpoint may be
    // the only one to accept, and the old expiry makes the next start refresh again.
    const struct {
        std::size_t writes;
        std::string access;
        std::string refresh;
    } stops[] = {
        {0, "AT-old", "RT-old"},
        {1, "AT-old", "RT-1"},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.writes);
        store_.clear();
        store_oauth_tokens("default", kId, TokenResponse{"AT-old", "RT-old", 3600}, 1);
        const OAuthSettings before = load_oauth_settings("default");
        store_.fail_writes_after(stop.writes);
        const auto stopped = failure([&] {
            store_oauth_tokens("default", kId, TokenResponse{"AT-1", "RT-1", 7200}, 1000);
        });
        ASSERT_FALSE(stopped.empty());
        EXPECT_EQ(joined(stopped).find("T-1"), std::string::npos) << joined(stopped);
        EXPECT_EQ(secret(kAccessTokenKey), stop.access);
        EXPECT_EQ(secret(kRefreshTokenKey), stop.refresh);
        EXPECT_EQ(load_oauth_settings("default"), before);
    }
}

TEST_F(OAuthTest, TransportFailures) {
    // Nothing listens on the endpoint any more.
    int port = 0;
    {
        FakeServer gone;
        port = gone.port();
    }
    {
        const ScopedEnv endpoint("TARVONEL_MCP_OAUTH_URL",
                                 "http://127.0.0.1:" + std::to_string(port));
        const auto chain = failure([&] { exchange(); });
        ASSERT_GE(chain.size(), 2u);
        EXPECT_EQ(chain[0], "не удалось получить OAuth-токен");
        EXPECT_EQ(joined(chain).find(kSecret), std::string::npos);

        // The refresh's pieces give its own context.
        HttpRequest request = token_endpoint_request();
        add_client_auth(request, kId, kSecret);
        set_token_form(request, refresh_token_form("RT-1"));
        const HttpClient client;
        const auto refresh =
            failure([&] { send_token_request(client, request, kRefreshSendContext); });
        ASSERT_GE(refresh.size(), 2u);
        EXPECT_EQ(refresh[0], "не удалось обновить OAuth-токен профиля");
    }
    // The answer's headers promise more than comes.
    fake_.on_raw("POST", "/token", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(100, "application/json",
                                      [](size_t, size_t, httplib::DataSink& sink) {
                                          sink.write("{\"access_to", 11);
                                          return false;
                                      });
    });
    const auto cut = failure([&] { exchange(); });
    ASSERT_GE(cut.size(), 2u);
    EXPECT_EQ(cut[0], "не удалось прочитать ответ Яндекс OAuth");
    EXPECT_TRUE(store_.items().empty());
    EXPECT_FALSE(settings_written());
}

TEST_F(OAuthTest, RefreshRequestPieces) {
    const HttpRequest bare = token_endpoint_request();
    EXPECT_EQ(bare.method, "POST");
    EXPECT_EQ(bare.url, fake_.url() + "/token");
    EXPECT_TRUE(bare.headers.empty());
    EXPECT_EQ(bare.body, std::nullopt);

    answer(200, R"({"access_token":"AT-9","refresh_token":"RT-9","expires_in":120})");
    HttpRequest request = token_endpoint_request();
    add_client_auth(request, kId, kSecret);
    set_token_form(request, refresh_token_form("RT-1+/="));
    const HttpClient client;
    const HttpResponse response = send_token_request(client, request, kRefreshSendContext);
    store_oauth_tokens("default", kId, parse_token_response(response, kRefreshLabel), 100);

    const auto seen = fake_.last_request();
    EXPECT_EQ(seen.header("Authorization"), basic_client_auth(kId, kSecret));
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.body, "grant_type=refresh_token&refresh_token=RT-1%2B%2F%3D");
    EXPECT_EQ(secret(kAccessTokenKey), "AT-9");
    EXPECT_EQ(secret(kRefreshTokenKey), "RT-9");
    EXPECT_EQ(load_oauth_settings("default").expires_at, 160u);

    answer(400, R"({"error":"invalid_grant"})");
    const auto chain = failure([&] {
        parse_token_response(send_token_request(client, request, kRefreshSendContext),
                             kRefreshLabel);
    });
    EXPECT_EQ(chain, std::vector<std::string>{
                         "Яндекс OAuth не обновил токен: код подтверждения недействителен или "
                         "истёк; запросите новый [invalid_grant] (HTTP 400 Bad Request)"});
}

TEST_F(OAuthTest, EndpointOverrideOffTheMachineIsRefused) {
    const ScopedEnv endpoint("TARVONEL_MCP_OAUTH_URL", "https://oauth.example.com");
    const auto chain = failure([&] { exchange(); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain[0].rfind("TARVONEL_MCP_OAUTH_URL", 0), 0u);
    EXPECT_EQ(fake_.request_count(), 0u);
    EXPECT_TRUE(store_.items().empty());
}

} // namespace
} // namespace tarvonel
