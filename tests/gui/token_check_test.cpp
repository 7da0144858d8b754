// The token check in all six services: one fake per service, the token in the real Secret
// Service. That the six requests really run at the same time is shown without any clock:
// every fake holds its first request until all six have arrived.
#include "../secret_service/troubled_keyring.hpp"
#include "core/error.hpp"
#include "fake_server.hpp"
#include "gui/service_checks.hpp"
#include "gui/settings_savers.hpp"
#include "gui/token_check.hpp"
#include "gui_test_support.hpp"
#include "profile_store/profiles.hpp"
#include "test_helpers.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvonel::testing {
namespace {

using Statuses = std::array<std::string, 6>;

// The statuses of a run in which every service answers, in Service order; rows 1 and 4 use the
// other grammatical form of the word, exactly as the report gives them, and whole arrays are
// compared.
const Statuses kAllConnected = {"Подключён", "Подключена", "Подключён",
                                "Подключён", "Подключена", "Подключён"};

// Row indices shared by the fakes, the report's statuses and the parts' checks, so this order must
// match the order of the report's rows.
enum Service { kTracker, kMetrica, kWebmaster, kDirect, kWiki, kDisk };

// Holds each arriving request until `parties` have arrived. After a generous time-out it lets
// the request go with a failure, and so every later one at once: checks that run one after
// the other end the test instead of hanging it.
class Rendezvous {
  public:
    // `parties` is the number of arrivals that releases every waiter; the token tests use 6.
    explicit Rendezvous(int parties) : parties_(parties) {}

    // Returns true only for callers released by the last arrival; a caller that times out marks
    // the rendezvous broken, and any arrival after that skips the wait and returns false at once.
    bool arrive_and_wait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        // Wakes the earlier arrivals so they recheck the count; the last arrival finds the
        // predicate already true and does not block.
        all_here_.notify_all();
        // With a predicate, wait_for returns the predicate's value, so false means 30 seconds went
        // by with fewer than `parties` arrivals.
        if (!broken_ && !all_here_.wait_for(lock, std::chrono::seconds(30),
                                            [&] { return arrived_ >= parties_; })) {
            broken_ = true;
        }
        return !broken_;
    }

  private:
    // Guards `arrived_` and `broken_`, which every fake's thread touches.
    std::mutex mutex_;
    std::condition_variable all_here_;
    int parties_;
    int arrived_ = 0;
    bool broken_ = false;
};

// Six fake servers, one per service, each reached through its URL variable; member order builds
// the fakes before the constructor body reads their URLs.
class TokenCheckTest : public ::testing::Test {
  protected:
    TokenCheckTest() {
        envs.set("TARVONEL_MCP_TRACKER_URL", fakes[kTracker].url());
        envs.set("TARVONEL_MCP_METRICA_URL", fakes[kMetrica].url());
        envs.set("TARVONEL_MCP_WEBMASTER_URL", fakes[kWebmaster].url());
        envs.set("TARVONEL_MCP_DIRECT_URL", fakes[kDirect].url());
        envs.set("TARVONEL_MCP_WIKI_URL", fakes[kWiki].url());
        envs.set("TARVONEL_MCP_DISK_URL", fakes[kDisk].url());
        // Each call puts one check's first request behind the rendezvous and the `failing` switch.
        answer(kTracker, "GET", "/v3/myself", R"({"login":"anna"})");
        answer(kMetrica, "GET", "/management/v1/counters", R"({"counters":[]})");
        answer(kWebmaster, "GET", "/v4/user", R"({"user_id":5})");
        // The Webmaster check asks for the user first and then for the hosts of user 5 from that
        // answer. Only the first request goes through `answer`, so the rendezvous counts exactly
        // six requests.
        fakes[kWebmaster].on("GET", "/v4/user/5/hosts", reply(200, R"({"hosts":[]})"));
        answer(kDirect, "POST", "/json/v5/clients", R"({"result":{"Clients":[{"Login":"a"}]}})");
        answer(kWiki, "GET", "/v1/pages/descendants", R"({"results":[]})");
        answer(kDisk, "GET", "/v1/disk", R"({"used_space":1,"total_space":2})");
    }

    // The service's (first) request is answered with `body`, or with a failure while the
    // service is in `failing`; under a rendezvous it waits for the other five first.
    void answer(Service service, const char* method, const char* path, std::string body) {
        // Captures `this` so the handler reads `rendezvous` and `failing` when a request comes in,
        // which lets a test set them after construction.
        fakes[service].on(method, path, [this, service, body](const RecordedRequest&) {
            // The rendezvous comes before the failure switch, so a failing row still counts as one
            // of the six arrivals.
            if (rendezvous && !rendezvous->arrive_and_wait()) {
                return reply(503, R"({"error":"the six requests did not arrive together"})");
            }
            if (failing.count(service) > 0) {
                return reply(500, R"({"error":"broken"})");
            }
            return reply(200, body);
        });
    }

    // Tracker and Wiki are counted as configured only with their settings saved, so either can be
    // left out to get a "not configured" row.
    std::string configured_profile(bool tracker = true, bool wiki = true) {
        const std::string profile = fresh_profile("token-check");
        sign_in(profile);
        if (tracker) {
            save_tracker_settings(profile, "org-1", false, "");
        }
        if (wiki) {
            save_wiki_settings(profile, "org-1", false);
        }
        return profile;
    }

    // What the check of `service` alone reports: the detail the token check must quote.
    static std::string detail_of(const char* name,
                                 const std::function<std::string(const std::string&)>& check,
                                 const std::string& profile) {
        // Runs the single-service check against the same fakes while `failing` is still set. The
        // expected detail is then whatever the lone check fails with, not a fixed text.
        return std::string(name) + ": " + chain_text(error_of([&] { check(profile); }));
    }

    TempHome home;
    // Indexed by Service.
    std::array<FakeServer, 6> fakes;
    ScopedEnvs envs;
    // Null unless a test sets it; without it the handlers answer at once.
    std::unique_ptr<Rendezvous> rendezvous;
    // Holds Service values as ints; read on the fakes' threads during a check.
    std::set<int> failing;
};

// If the checks ran one after another, the first request would wait 30 seconds and get 503, and
// every later one would fail at once, so this passes only when all six are in flight together.
TEST_F(TokenCheckTest, TheSixRequestsRunAtTheSameTime) {
    const std::string profile = configured_profile();
    rendezvous = std::make_unique<Rendezvous>(6);
    const TokenCheckReport report = check_all_services(profile, kTestToken);
    EXPECT_EQ(report.statuses, kAllConnected) << report.message;
    EXPECT_EQ(report.message, "OAuth-токен проверен: доступно сервисов 6 из 6.");
}

TEST_F(TokenCheckTest, StatusesAndMessage) {
    struct Case {
        const char* label;
        bool tracker_configured;
        bool wiki_configured;
        std::set<int> failing;
        Statuses statuses;
        // The counts' part of the message; the details follow in row order.
        std::string counts;
    };
    // An unconfigured service sends no request and is left out of the total: 4 of 4 without
    // Tracker and Wiki, and 0 of 5 when every fake fails but Wiki is not configured.
    const std::vector<Case> cases = {
        {"all six answer",
         true,
         true,
         {},
         kAllConnected,
         "OAuth-токен проверен: доступно сервисов 6 из 6."},
        {"Tracker and Wiki without settings",
         false,
         false,
         {},
         {"Не настроен", "Подключена", "Подключён", "Подключён", "Не настроена", "Подключён"},
         "OAuth-токен проверен: доступно сервисов 4 из 4."},
        {"Metrica fails",
         true,
         true,
         {kMetrica},
         {"Подключён", "Ошибка", "Подключён", "Подключён", "Подключена", "Подключён"},
         "OAuth-токен: доступно 5 из 6. "},
        {"two fail, details in row order",
         true,
         true,
         {kDisk, kWebmaster},
         {"Подключён", "Подключена", "Ошибка", "Подключён", "Подключена", "Ошибка"},
         "OAuth-токен: доступно 4 из 6. "},
        {"every service fails",
         true,
         true,
         {0, 1, 2, 3, 4, 5},
         {"Ошибка", "Ошибка", "Ошибка", "Ошибка", "Ошибка", "Ошибка"},
         "OAuth-токен: доступно 0 из 6. "},
        {"every configured service fails, Wiki not configured",
         true,
         false,
         {0, 1, 2, 3, 4, 5},
         {"Ошибка", "Ошибка", "Ошибка", "Ошибка", "Не настроена", "Ошибка"},
         "OAuth-токен: доступно 0 из 5. "},
    };
    // Row-ordered prefixes of the details in the message.
    const char* const names[] = {"Tracker", "Метрика", "Вебмастер", "Директ", "Вики", "Диск"};
    const std::function<std::string(const std::string&)> checks[] = {
        check_tracker_access, check_metrica_access, check_webmaster_access,
        check_direct_account, check_wiki_access,    check_disk_access};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string profile = configured_profile(c.tracker_configured, c.wiki_configured);
        // Must be set before the check, since the handlers read it per request.
        failing = c.failing;
        const TokenCheckReport report = check_all_services(profile, kTestToken);
        EXPECT_EQ(report.statuses, c.statuses);

        std::string details;
        for (int i = 0; i < 6; ++i) {
            // A service that is failing but unconfigured, such as Wiki in the last case, gives no
            // detail. With {kDisk, kWebmaster} the loop emits Вебмастер (row 2) and then Диск (row
            // 5), joined by "; ".
            if (c.failing.count(i) > 0 && c.statuses[i] == "Ошибка") {
                details += (details.empty() ? "" : "; ") + detail_of(names[i], checks[i], profile);
            }
        }
        EXPECT_EQ(report.message, c.counts + details);
        // The message must never contain the token.
        EXPECT_EQ(report.message.find(kTestToken), std::string::npos);
    }
}

// A settings file that is not valid JSON, and one that holds only an organization kind, both leave
// their row "not configured", and neither fake sees a request.
TEST_F(TokenCheckTest, UnreadableSettingsCountAsNotConfigured) {
    const std::string profile = configured_profile(false, false);
    const ProfileName name = normalize_profile_name(profile);
    write_text(tracker_settings_path(name), "{");
    write_text(wiki_settings_path(name), R"({"organization_kind":"cloud"})");
    const TokenCheckReport report = check_all_services(profile, kTestToken);
    EXPECT_EQ(report.statuses[kTracker], "Не настроен");
    EXPECT_EQ(report.statuses[kWiki], "Не настроена");
    EXPECT_EQ(report.message, "OAuth-токен проверен: доступно сервисов 4 из 4.");
    EXPECT_EQ(fakes[kTracker].request_count() + fakes[kWiki].request_count(), 0u);
}

TEST_F(TokenCheckTest, TheRowsUseTheHandedTokenAndNeverTheStore) {
    // The caller read the token once; a keyring that stops answering since then fails no row,
    // and the token the services see is the one handed in.
    const std::string profile = configured_profile();
    // Stops the Secret Service process; the assertion makes sure it really stopped before the
    // check runs.
    StoppedProcess keyring(secret_service_pid());
    ASSERT_TRUE(keyring.stopped());
    const TokenCheckReport report = check_all_services(profile, "handed-token");
    // Resumed right after the check, before any assertion below can end the test early.
    keyring.resume();
    EXPECT_EQ(report.statuses, kAllConnected) << report.message;
    EXPECT_EQ(report.message, "OAuth-токен проверен: доступно сервисов 6 из 6.");
    // Each fake's last request must carry the handed token after a scheme word, which ends_with
    // accepts whatever the scheme is; "(none)" makes a missing header fail with a readable value.
    for (const FakeServer& fake : fakes) {
        ASSERT_GT(fake.request_count(), 0u);
        const std::string authorization =
            fake.last_request().header("Authorization").value_or("(none)");
        EXPECT_TRUE(authorization.ends_with(" handed-token")) << authorization;
    }
}

// What no real service or system produces on demand: a check that throws something other
// than an Error, and threads that cannot be started.
class TokenCheckPartsTest : public ::testing::Test {
  protected:
    // Every check is replaced by one that verifies its arguments and records its thread, so no
    // sign-in is needed. Tracker and Wiki settings are saved so all six rows count and a clean run
    // reports 6 of 6.
    TokenCheckPartsTest() {
        profile = fresh_profile("token-parts");
        save_tracker_settings(profile, "org-1", false, "");
        save_wiki_settings(profile, "org-1", false);
        for (int i = 0; i < 6; ++i) {
            // Captures `this`: `profile` is assigned above and read when the check runs.
            parts.checks[i] = [this, i](const std::string& checked, const std::string& token) {
                EXPECT_EQ(checked, profile);
                EXPECT_EQ(token, kTestToken);
                // Checks run on several threads at once, so `ran_on` is written under the lock.
                std::lock_guard lock(mutex);
                ran_on[i] = std::this_thread::get_id();
                return std::string("fine");
            };
        }
        parts.start_thread = [](std::function<void()> body) { return std::thread(body); };
    }

    TempHome home;
    std::string profile;
    TokenCheckParts parts = token_check_parts();
    std::mutex mutex;
    // A default id means the row never ran.
    std::array<std::thread::id, 6> ran_on{};
};

// Three kinds of throw: a standard exception, a non-exception value and a system_error. The
// expected Disk detail is built from the same system_error's what(), since its wording comes from
// the library.
TEST_F(TokenCheckPartsTest, AnUnexpectedExceptionBecomesItsRowsError) {
    parts.checks[kMetrica] = [](const std::string&, const std::string&) -> std::string {
        throw std::bad_alloc();
    };
    parts.checks[kDirect] = [](const std::string&, const std::string&) -> std::string { throw 42; };
    parts.checks[kDisk] = [](const std::string&, const std::string&) -> std::string {
        throw std::system_error(std::make_error_code(std::errc::io_error), "disk");
    };
    const TokenCheckReport report = check_all_services(profile, kTestToken, parts);
    EXPECT_EQ(report.statuses,
              Statuses({"Подключён", "Ошибка", "Подключён", "Ошибка", "Подключена", "Ошибка"}));
    EXPECT_EQ(report.message,
              "OAuth-токен: доступно 3 из 6. Метрика: std::bad_alloc; Директ: непредвиденная "
              "ошибка; Диск: " +
                  std::string(
                      std::system_error(std::make_error_code(std::errc::io_error), "disk").what()));
}

TEST_F(TokenCheckPartsTest, RowsWhoseThreadCannotStartRunOnTheCallingThread) {
    struct Case {
        const char* label;
        std::set<int> refused;
    };
    const std::vector<Case> cases = {
        {"none refused", {}},
        {"three refused", {kTracker, kWebmaster, kDisk}},
        {"all refused", {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Reset per case so an earlier case's ids cannot pass a later one.
        ran_on = {};
        int started = 0;
        // `started` counts start_thread calls, so the test relies on call k starting row k; listed
        // calls throw instead of starting a thread.
        parts.start_thread = [&](std::function<void()> body) {
            if (c.refused.count(started++) > 0) {
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
            }
            return std::thread(body);
        };
        const TokenCheckReport report = check_all_services(profile, kTestToken, parts);
        EXPECT_EQ(report.statuses, kAllConnected);
        EXPECT_EQ(report.message, "OAuth-токен проверен: доступно сервисов 6 из 6.");
        for (int i = 0; i < 6; ++i) {
            // A row ran on the test's own thread exactly when its thread was refused.
            EXPECT_EQ(ran_on[i] == std::this_thread::get_id(), c.refused.count(i) > 0)
                << "row " << i;
            EXPECT_NE(ran_on[i], std::thread::id()) << "row " << i << " did not run";
        }
    }
}

} // namespace
} // namespace tarvonel::testing
