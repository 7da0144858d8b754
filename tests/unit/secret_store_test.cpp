// The rules around the secret store (naming, trimming, order of checks, the client-ID tie of
// the access token), over the in-memory store. The real Secret Service has its own tests.
#include "core/error.hpp"
#include "memory_secret_store.hpp"
#include "profile_store/profiles.hpp"
#include "profile_store/secret_store.hpp"
#include "profile_store/settings.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarvonel {
namespace {

using testing::error_of;

using testing::MemorySecretStore;
using testing::TempHome;

// Before main: no test of this binary may reach the platform store by running first.
MemorySecretStore& g_store = testing::memory_secret_store();

// Fixed message texts the tests compare with word for word; kNameError matches the one in
// profiles_test.
constexpr const char* kNameError =
    "имя профиля: 1–40 символов, только латинские буквы, цифры, '-' и '_'";
constexpr const char* kEnterToken = "введите токен";
constexpr const char* kNotFound = "токен не найден в системном хранилище";
constexpr const char* kNotStored = "не удалось сохранить токен в системном хранилище";
constexpr const char* kReauthorize =
    "OAuth-профиль требует повторной авторизации после смены client_id";

// Looks at the in-memory store directly under the service name, bypassing the profile functions,
// so a test sees what was really stored; "(absent)" marks a missing item.
std::string item(const std::string& account) {
    const auto items = g_store.items();
    const auto it = items.find({kSecretService, account});
    return it == items.end() ? "(absent)" : it->second;
}

// The store is one object for the whole binary, so clearing it in both SetUp and TearDown keeps
// one test's items out of the next; home_ gives each test its own temporary home.
class SecretStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { g_store.clear(); }
    void TearDown() override { g_store.clear(); }

    // Creates the parent directories first, so a file can be put where a profile directory or
    // settings file would go.
    void write_file(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    TempHome home_;
};

// The account is the key, a colon and the normalised profile name, so " Work " and "work" share
// one item.
TEST_F(SecretStoreTest, AccountIsKeyColonNormalisedProfile) {
    EXPECT_EQ(keychain_account(kAccessTokenKey, " Work "), "profile-oauth-access-token:work");
    EXPECT_EQ(keychain_account(kRefreshTokenKey, "default"), "profile-oauth-refresh-token:default");
    EXPECT_EQ(keychain_account(kClientSecretKey, "Team_A-2"),
              "profile-oauth-client-secret:team_a-2");
    EXPECT_EQ(keychain_entry(keychain_account(kAccessTokenKey, "work")).account(),
              "profile-oauth-access-token:work");
}

TEST_F(SecretStoreTest, BadProfileNameFailsBeforeTheStoreIsTouched) {
    // A refusing store would turn any access into a store error; only the name error may show.
    g_store.set_failing(true);
    const std::vector<std::string> names = {
        "", "   ", "../x", "a/b", "a b", "a.b", std::string(41, 'a'), "профиль", "work\n1"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of([&] { keychain_account(kAccessTokenKey, name); }).message(), kNameError);
        EXPECT_EQ(error_of([&] { read_profile_secret(name, kAccessTokenKey); }).message(),
                  kNameError);
        EXPECT_EQ(error_of([&] { read_oauth_client_secret(name); }).message(), kNameError);
        EXPECT_EQ(error_of([&] { store_profile_secret(name, kAccessTokenKey, "value"); }).message(),
                  kNameError);
        // The has_ checks report false for a bad name instead of throwing.
        EXPECT_FALSE(has_oauth_client_secret(name));
        EXPECT_FALSE(has_oauth_access_token(name));
    }
    g_store.set_failing(false);
    // Nothing was written and no application directory exists, so validation ran before any store
    // or disk access.
    EXPECT_TRUE(g_store.items().empty());
    EXPECT_FALSE(std::filesystem::exists(home_.app_dir()));
}

// The value is trimmed with the same white-space set as names before the blank check. A blank
// value gives a one-entry error with no store cause, because the store is never reached.
TEST_F(SecretStoreTest, BlankValueIsRefusedAndTouchesNothing) {
    g_store.set_failing(true); // a store access would show as a store error
    // Tab, line breaks, U+00A0, U+2003 and U+3000 are all blanks.
    for (const std::string blank : {"", " ", " \t\r\n ", "\xC2\xA0\xE2\x80\x83\xE3\x80\x80"}) {
        SCOPED_TRACE(blank);
        const Error error =
            error_of([&] { store_profile_secret("fresh", kAccessTokenKey, blank); });
        EXPECT_EQ(error.message(), kEnterToken);
        EXPECT_EQ(error.chain().size(), 1u);
    }
    g_store.set_failing(false);
    EXPECT_TRUE(g_store.items().empty());
    EXPECT_FALSE(std::filesystem::exists(home_.profile_dir("fresh")));
    EXPECT_FALSE(std::filesystem::exists(home_.app_dir()));
}

TEST_F(SecretStoreTest, StoringTrimsAndCreatesTheProfileDirectoryFirst) {
    ASSERT_FALSE(std::filesystem::exists(home_.profile_dir("work")));
    // Surrounding blanks, including U+00A0 and the newline, are stripped from the value while the
    // inner space stays.
    store_profile_secret(" Work ", kAccessTokenKey, "\xC2\xA0 tok en \n");
    EXPECT_TRUE(std::filesystem::is_directory(home_.profile_dir("work")));
    EXPECT_EQ(item("profile-oauth-access-token:work"), "tok en");
    EXPECT_EQ(read_profile_secret("work", kAccessTokenKey), "tok en");

    // When the directory cannot be made, the secret is not stored either.
    write_file(home_.profile_dir("blocked"), "a file where the directory should be");
    // Creating the directory comes first, so its failure stops before the store write, and the
    // secret appears neither in the store nor in the error text.
    const Error blocked =
        error_of([] { store_profile_secret("blocked", kAccessTokenKey, "blocked-secret"); });
    EXPECT_EQ(blocked.message(), "не удалось создать каталог профиля");
    EXPECT_EQ(chain_text(blocked).find("blocked-secret"), std::string::npos);
    EXPECT_EQ(item("profile-oauth-access-token:blocked"), "(absent)");
}

TEST_F(SecretStoreTest, ReadReturnsTheStoredTextUnchanged) {
    // Written by another program without trimming: handed back as it is.
    g_store.write(kSecretService, "profile-oauth-client-secret:work", "  padded  ");
    EXPECT_EQ(read_oauth_client_secret("work"), "  padded  ");
    EXPECT_TRUE(has_oauth_client_secret("work"));
}

// With the store refusing, both reading and writing put the store's cause under a fixed message;
// the secret value must not appear anywhere in the chain.
TEST_F(SecretStoreTest, StoreFailuresCarryTheCauseButNeverTheSecret) {
    store_profile_secret("work", kRefreshTokenKey, "old-secret");
    g_store.set_failing(true);
    const Error read = error_of([] { read_profile_secret("work", kRefreshTokenKey); });
    EXPECT_EQ(read.message(), kNotFound);
    ASSERT_EQ(read.chain().size(), 2u);
    EXPECT_EQ(read.chain()[1], "the test store refuses access");
    EXPECT_EQ(chain_text(read).find("old-secret"), std::string::npos);

    const Error store = error_of([] { store_profile_secret("work", kRefreshTokenKey, "new-one"); });
    EXPECT_EQ(store.message(), kNotStored);
    ASSERT_EQ(store.chain().size(), 2u);
    EXPECT_EQ(store.chain()[1], "the test store refuses access");
    EXPECT_EQ(chain_text(store).find("new-one"), std::string::npos);
    // has_oauth_client_secret answers false rather than throwing when the store fails.
    EXPECT_FALSE(has_oauth_client_secret("work"));
    g_store.set_failing(false);
    // The refused write left the earlier value in place.
    EXPECT_EQ(item("profile-oauth-refresh-token:work"), "old-secret");

    // An item that was never stored gives the same message and chain length as a refused read.
    const Error absent = error_of([] { read_oauth_client_secret("work"); });
    EXPECT_EQ(absent.message(), kNotFound);
    EXPECT_EQ(absent.chain().size(), 2u);
}

// An access token counts only when the settings record the client it was obtained with and that
// equals the current client_id byte for byte, with no trimming and no case folding. Otherwise
// reading throws kReauthorize with no cause, although the item exists.
TEST_F(SecretStoreTest, AccessTokenCountsOnlyForTheClientThatObtainedIt) {
    struct Case {
        const char* label;
        std::optional<OAuthSettings> settings; // nullopt: no oauth-settings.json
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"never signed in", std::nullopt, false},
        {"client set, not authorised", OAuthSettings{"app-1", std::nullopt, std::nullopt}, false},
        {"client changed since sign-in", OAuthSettings{"app-2", 1700000000, "app-1"}, false},
        {"differs by a blank", OAuthSettings{"app-1 ", std::nullopt, "app-1"}, false},
        {"differs by case", OAuthSettings{"App-1", std::nullopt, "app-1"}, false},
        {"signed in with this client", OAuthSettings{"app-1", 1700000000, "app-1"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_store.clear();
        // Removing the application directory drops the previous case's oauth-settings.json, so a
        // nullopt case really has no settings file.
        std::filesystem::remove_all(home_.app_dir());
        if (c.settings) {
            save_oauth_settings("work", *c.settings);
        }
        // The item exists in every case: only the settings decide.
        store_profile_secret("work", kAccessTokenKey, "access-token");
        if (c.accepted) {
            EXPECT_EQ(read_oauth_access_token("work"), "access-token");
            EXPECT_TRUE(has_oauth_access_token(" WORK "));
        } else {
            const Error error = error_of([] { read_oauth_access_token("work"); });
            EXPECT_EQ(error.message(), kReauthorize);
            EXPECT_EQ(error.chain().size(), 1u);
            EXPECT_FALSE(has_oauth_access_token("work"));
        }
    }

    // Authorised, but there is no token.
    g_store.clear();
    // With matching clients but no item, the error is kNotFound rather than kReauthorize.
    save_oauth_settings("other", {"app-1", std::nullopt, "app-1"});
    EXPECT_EQ(error_of([] { read_oauth_access_token("other"); }).message(), kNotFound);
    EXPECT_FALSE(has_oauth_access_token("other"));
}

// find_oauth_access_token returns nullopt for a missing item, missing settings or a changed
// client. It still throws when the store fails, and the chain text joins the store's cause after a
// colon.
TEST_F(SecretStoreTest, FindingTheAccessTokenTellsNoTokenFromAStoreThatFailed) {
    struct Case {
        const char* label;
        std::optional<OAuthSettings> settings; // nullopt: no oauth-settings.json
        bool stored;
        bool store_fails;
        std::optional<std::string> found; // when it does not throw
        std::string failure;              // when it throws: the whole chain
    };
    const OAuthSettings signed_in{"app-1", std::nullopt, "app-1"};
    const std::vector<Case> cases = {
        {"signed in", signed_in, true, false, "access-token", ""},
        {"no item", signed_in, false, false, std::nullopt, ""},
        {"never signed in", std::nullopt, true, false, std::nullopt, ""},
        {"client changed since sign-in", OAuthSettings{"app-2", std::nullopt, "app-1"}, true, false,
         std::nullopt, ""},
        {"store fails", signed_in, true, true, std::nullopt,
         std::string(kNotFound) + ": the test store refuses access"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_store.clear();
        std::filesystem::remove_all(home_.app_dir());
        if (c.settings) {
            save_oauth_settings("work", *c.settings);
        }
        if (c.stored) {
            store_profile_secret("work", kAccessTokenKey, "access-token");
        }
        g_store.set_failing(c.store_fails);
        if (c.failure.empty()) {
            // The padded, capitalised name shows that find normalises the profile like the other
            // calls.
            EXPECT_EQ(find_oauth_access_token(" Work "), c.found);
        } else {
            const Error error = error_of([] { find_oauth_access_token("work"); });
            EXPECT_EQ(chain_text(error), c.failure);
        }
        g_store.set_failing(false);
    }

    // A settings file that cannot be read is no answer either.
    store_profile_secret("work", kAccessTokenKey, "access-token");
    // A truncated JSON object makes settings loading fail, and that error propagates instead of
    // becoming nullopt.
    write_file(oauth_settings_path(normalize_profile_name("work")), "{");
    EXPECT_TRUE(error_of([] { find_oauth_access_token("work"); })
                    .message()
                    .starts_with("не удалось прочитать настройки OAuth"));
}

TEST_F(SecretStoreTest, BrokenOAuthSettingsGiveTheirLoadError) {
    store_profile_secret("work", kAccessTokenKey, "access-token");
    // Malformed JSON, a wrong top-level type, a non-string client_id or invalid UTF-8 must surface
    // a settings load error, never kReauthorize, since a broken file cannot show which client
    // signed in.
    for (const std::string text : {"{", "[]", R"({"client_id": 5})", "\xFF\xFE"}) {
        SCOPED_TRACE(text);
        write_file(oauth_settings_path(normalize_profile_name("work")), text);
        const Error error = error_of([] { read_oauth_access_token("work"); });
        EXPECT_NE(error.message(), kReauthorize);
        EXPECT_TRUE(error.message().starts_with("не удалось прочитать настройки OAuth") ||
                    error.message().starts_with("настройки OAuth не найдены"))
            << chain_text(error);
        EXPECT_FALSE(has_oauth_access_token("work"));
    }
    // The client secret does not depend on that file.
    store_profile_secret("work", kClientSecretKey, "client-secret");
    EXPECT_TRUE(has_oauth_client_secret("work"));
}

// Eight threads released together by the latch mix writes and reads on one shared profile and
// three own profiles. Every value read must be one that some thread wrote, which a torn or mixed
// value would not be.
TEST_F(SecretStoreTest, ConcurrentReadersAndWritersAreSafe) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    save_oauth_settings("shared", {"app", std::nullopt, "app"});
    store_profile_secret("shared", kAccessTokenKey, "initial");
    // written is filled before any thread starts and only read afterwards, so the threads consult
    // it without a lock.
    std::set<std::string> written = {"initial"};
    for (int t = 0; t < kThreads; ++t) {
        for (int r = 0; r < kRounds; ++r) {
            written.insert("v-" + std::to_string(t) + "-" + std::to_string(r));
        }
    }

    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    std::latch start(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread also makes profiles of its own, so directory creation races too.
            const std::string own = "own-" + std::to_string(t % 3);
            try {
                for (int r = 0; r < kRounds; ++r) {
                    const std::string value = "v-" + std::to_string(t) + "-" + std::to_string(r);
                    // Only even threads overwrite the shared token; odd ones only read it.
                    if (t % 2 == 0) {
                        store_profile_secret("shared", kAccessTokenKey, value);
                    }
                    store_profile_secret(own, kRefreshTokenKey, value);
                    if (written.count(read_oauth_access_token("shared")) == 0 ||
                        written.count(read_profile_secret(own, kRefreshTokenKey)) == 0) {
                        // Each thread writes only its own slot of failures, so no lock is needed;
                        // the first problem ends that thread.
                        failures[t] = "read a value nobody wrote";
                        return;
                    }
                    if (!has_oauth_access_token("shared")) {
                        failures[t] = "token disappeared";
                        return;
                    }
                }
            } catch (const Error& error) {
                failures[t] = chain_text(error);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
    }
    // After all joins, the final shared token must still be one of the written values.
    EXPECT_EQ(written.count(read_oauth_access_token("shared")), 1u);
    for (int p = 0; p < 3; ++p) {
        EXPECT_TRUE(std::filesystem::is_directory(home_.profile_dir("own-" + std::to_string(p))));
    }
}

} // namespace
} // namespace tarvonel
