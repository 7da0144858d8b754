// The desktop logic end to end: the test driver wires the real handlers to a real MainWindow
// as `gui` does, and these tests drive it over pipes against the private keyring, local fake
// services and fake programs on PATH.
#include "../secret_service/signed_in_profile.hpp"
#include "../secret_service/troubled_keyring.hpp"
#include "fake_programs.hpp"
#include "fake_server.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tarvonel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Defaults to a JSON content type; the last field of the FakeResponse is left empty.
FakeResponse reply(int status, std::string body, std::string type = "application/json") {
    return FakeResponse{status, std::move(body), std::move(type), {}};
}

// A fake program: a shell script in the test's bin directory.
void write_program(const fs::path& path, const std::string& body) {
    // The shebang lets the driver exec the script directly; owner_all gives the owner read, write
    // and execute, which is all the driver, running as the same user, needs.
    write_text(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

// One fake that answers each of the six services' checks as a working service would.
void answer_as_every_service(FakeServer& services) {
    // Routes by path alone, each answer being a small body the matching check accepts; the user_id
    // 5 from /v4/user is the one the /v4/user/5/hosts route expects next. Any other path gets 404,
    // so a check that asks an unexpected endpoint shows up as failing.
    services.otherwise([](const RecordedRequest& request) {
        if (request.path == "/v3/myself") {
            return reply(200, R"({"login":"ann"})");
        }
        if (request.path == "/management/v1/counters") {
            return reply(200, R"({"counters":[]})");
        }
        if (request.path == "/v4/user") {
            return reply(200, R"({"user_id":5})");
        }
        if (request.path == "/v4/user/5/hosts") {
            return reply(200, R"({"hosts":[]})");
        }
        if (request.path == "/json/v5/clients") {
            return reply(200, R"({"result":{"Clients":[{"Login":"l"}]}})");
        }
        if (request.path == "/v1/pages/descendants") {
            return reply(200, R"({"results":[]})");
        }
        if (request.path == "/v1/disk") {
            return reply(200, R"({"used_space":1,"total_space":2})");
        }
        return reply(404, "{}");
    });
}

// Talks to the driver process one JSON command per line on its standard input and reads one JSON
// answer line back from its standard output.
class DesktopDriver {
  public:
    explicit DesktopDriver(const ProcessOptions& options) : child_({}, options) {}
    // Without an explicit close(), standard input is closed and the child waited for, so no driver
    // is left running after the test.
    ~DesktopDriver() {
        if (!closed_) {
            child_.close_stdin();
            child_.wait();
        }
    }

    // Each command is paired with exactly one answer line; with no line, the failure is recorded
    // with the driver's error output and a null json is returned, which then fails whatever
    // comparison the caller makes.
    json send(const json& command) {
        child_.send(command.dump() + "\n");
        const auto line = child_.read_line();
        if (!line) {
            ADD_FAILURE() << "the driver gave no answer to " << command.dump() << "\n"
                          << child_.err();
            return json();
        }
        return json::parse(*line);
    }
    json dump() { return send({{"dump", true}}); }
    void set(const std::string& property, const json& value) {
        // Any answer other than {"ok": true}, such as an error object for an unknown property,
        // fails the expectation without stopping the test.
        EXPECT_EQ(send({{"set", property}, {"value", value}}), json({{"ok", true}}));
    }
    void raise(const std::string& callback, const json& args = json::array()) {
        EXPECT_EQ(send({{"raise", callback}, {"args", args}}), json({{"ok", true}}));
    }
    // Waits for the action's result, generously.
    void wait_idle() { EXPECT_EQ(send({{"wait_idle", 60000}}), json({{"idle", true}})); }
    int pid() const { return child_.pid(); }
    // Marks the driver closed so the destructor does not close and wait a second time; the child's
    // exit status is returned for the test to check.
    int close() {
        EXPECT_EQ(send({{"close", true}}), json({{"closed", true}}));
        closed_ = true;
        return child_.wait();
    }

  private:
    Child child_;
    bool closed_ = false;
};

// Each test gets a fresh temporary HOME; options_ collects the environment, so every change to it
// must come before the DesktopDriver that copies it is built.
class DesktopDriverTest : public ::testing::Test {
  protected:
    DesktopDriverTest() {
        fs::create_directories(bin());
        options_.program = TARVONEL_DESKTOP_DRIVER;
        options_.env["HOME"] = home_.path().string();
        // XDG_CONFIG_HOME is given no value, so the driver's settings land under HOME/.config, the
        // place app_dir() reads.
        options_.env["XDG_CONFIG_HOME"] = std::nullopt;
        // The fake programs first; the system's directories only for the shell's own tools.
        options_.env["PATH"] = bin().string() + ":/usr/bin:/bin";
        // The opener records every page it is asked to open.
        write_program(bin() / "xdg-open", "printf '%s\\n' \"$1\" >> \"$HOME/opened\"\n");
    }

    fs::path bin() const { return home_.path() / "bin"; }
    fs::path app_dir() const { return home_.path() / ".config" / "tarvonel-mcp"; }
    fs::path profile_dir(const std::string& name) const { return app_dir() / "profiles" / name; }
    // The file the fake opener appends each page to, one line per page.
    std::string opened() const { return read_text(home_.path() / "opened"); }

    // Points every service endpoint variable at the given fake server; like any other env change,
    // it only takes effect for drivers built afterwards.
    void point_endpoints_at(const std::string& url) {
        for (const auto& [name, value] : all_endpoints_at(url)) {
            options_.env[name] = value;
        }
    }

    // A profile signed in with client ID "cid" and the access token "token".
    void sign_in(const std::string& profile) {
        // authorized_client_id equal to client_id marks the stored token as issued for the current
        // app; the "client-changed" case below shows that a difference counts as no token.
        write_text(profile_dir(profile) / "oauth-settings.json",
                   R"({"client_id": "cid", "authorized_client_id": "cid"})");
        seed_secret(kAccessTokenKey, profile, "token");
    }

    TempDir home_;
    ProcessOptions options_;
};

TEST_F(DesktopDriverTest, OpensTheDefaultProfileAndReadsTheRegistrationState) {
    DesktopDriver driver(options_);
    const json state = driver.dump();
    EXPECT_EQ(state["active_profile"], "default");
    EXPECT_EQ(state["profile_names"], json::array({"default"}));
    EXPECT_EQ(state["tracker_status"], "Не проверено");
    EXPECT_EQ(state["status_text"], "Выберите сервис и сохраните подключение");
    EXPECT_EQ(state["codex_status"], "Команда codex не найдена в PATH");
    EXPECT_EQ(state["claude_status"], "Claude Code не найден");
    EXPECT_EQ(state["connected_agents"], 0);
    // Starting with no profile on disk creates the "default" profile directory.
    EXPECT_TRUE(fs::is_directory(profile_dir("default")));
    EXPECT_EQ(driver.close(), 0);
}

TEST_F(DesktopDriverTest, TheFirstFrameShowsTheProfileAsItIs) {
    // A signed-in profile with saved settings, and a Codex that knows another profile and has
    // this one registered.
    sign_in("default");
    seed_secret(kClientSecretKey, "default", "app-secret");
    write_text(
        profile_dir("default") / "settings.json",
        R"({"organization_id":"org-7","organization_kind":"cloud","allowed_queues":["DEV"]})");
    write_text(profile_dir("default") / "wiki-settings.json",
               R"({"organization_id":"wiki-3","organization_kind":"yandex360"})");
    write_text(profile_dir("default") / "direct-settings.json",
               R"({"client_login":"agency-1","sandbox":true})");
    // The fake answers by its first two arguments: "mcp list" reports a server running profile
    // "ops", and "mcp get" reports this very driver serving "default", which is what the
    // registration check compares against.
    write_program(bin() / "codex", R"(case "$1 $2" in
  "--version ") exit 0 ;;
  "mcp list") echo '[{"name":"o","transport":{"args":["serve","--profile","ops"]}}]'; exit 0 ;;
  "mcp get") printf '{"transport":{"command":"%s","args":["serve","--profile","default"]}}\n' \
               "$TARVONEL_TEST_DRIVER"; exit 0 ;;
esac
exit 1
)");
    // canonical resolves the driver's path, so the command the fake reports matches the running
    // program's own path.
    options_.env["TARVONEL_TEST_DRIVER"] = fs::canonical(TARVONEL_DESKTOP_DRIVER).string();
    DesktopDriver driver(options_);
    // "shown" gives the state as of the first frame; the dump after it includes what the client
    // programs reported since.
    json shown = driver.send({{"shown", true}});
    json started = driver.dump();
    EXPECT_EQ(shown["authorized"], true);
    EXPECT_EQ(shown["client_secret_saved"], true);
    EXPECT_EQ(shown["client_id_input"], "cid");
    EXPECT_EQ(shown["tracker_org_id_input"], "org-7");
    EXPECT_EQ(shown["tracker_identity_hub"], true);
    EXPECT_EQ(shown["tracker_queues_input"], "DEV");
    EXPECT_EQ(shown["wiki_org_id_input"], "wiki-3");
    EXPECT_EQ(shown["direct_sandbox"], true);
    // Only what the clients' programs tell comes after the first frame: the profiles that
    // Codex starts, and where the profile is registered.
    EXPECT_EQ(shown["profile_names"], json::array({"default"}));
    EXPECT_EQ(started["profile_names"], json::array({"default", "ops"}));
    EXPECT_EQ(started["codex_status"], "Подключён как tarvonel-mcp");
    // Once the fields that come from client programs are removed, the two states must be
    // identical, which shows the first frame already held everything read from disk and the
    // keyring.
    for (const char* later :
         {"profile_names", "codex_connected", "codex_status", "claude_connected", "claude_status",
          "cursor_connected", "vscode_connected", "windsurf_connected", "antigravity_connected",
          "cline_connected", "connected_agents"}) {
        shown.erase(later);
        started.erase(later);
    }
    EXPECT_EQ(shown, started);
    EXPECT_EQ(driver.close(), 0);
}

TEST_F(DesktopDriverTest, ProfilesThatCodexStartsShowInTheList) {
    // With "work" chosen before start, the driver never creates a "default" profile.
    write_text(app_dir() / "active-profile", "work");
    // Of these entries the test expects only "Work" (shown as "work") and "ops" to reach the list,
    // the latter despite its other command path; the listing's exit status 3 does not stop its
    // output from being used. "mcp get" answers only for tarvonel-work, the name the status line
    // then shows.
    write_program(bin() / "codex", R"(case "$1 $2" in
  "--version ") exit 0 ;;
  "mcp list") echo '[{"name":"a","transport":{"args":["serve","--profile","Work"]}},
                     {"name":"b","transport":{"args":["serve","--profile"]}},
                     {"name":"c"},
                     {"name":"d","transport":{"args":["--profile","bad name"]}},
                     {"name":"e","transport":{"command":"/moved/tarvonel-mcp","args":["serve","--profile","ops"]}},
                     {"name":"aws-tools","transport":{"command":"/usr/bin/aws-mcp","args":["--profile","prod"]}}]'; exit 3 ;;
  "mcp get") [ "$3" = tarvonel-work ] || exit 1
             printf '{"enabled":true,"transport":{"command":"%s","args":["serve","--profile","work"]}}\n' \
               "$TARVONEL_TEST_DRIVER"; exit 0 ;;
esac
exit 1
)");
    options_.env["TARVONEL_TEST_DRIVER"] = fs::canonical(TARVONEL_DESKTOP_DRIVER).string();
    DesktopDriver driver(options_);
    const json state = driver.dump();
    EXPECT_EQ(state["active_profile"], "work");
    EXPECT_EQ(state["profile_names"], json::array({"ops", "work"}));
    EXPECT_EQ(state["codex_connected"], true);
    EXPECT_EQ(state["codex_status"], "Подключён как tarvonel-work");
    EXPECT_EQ(state["connected_agents"], 1);
    EXPECT_FALSE(fs::exists(profile_dir("default")));
}

TEST_F(DesktopDriverTest, CheckSavesTheFormFirstAndStopsWhenSavingFails) {
    DesktopDriver driver(options_);
    driver.set("tracker_status", "Подключён");
    // A blank organization ID makes the save fail before any check, so the status line carries the
    // error, the tracker row keeps its earlier value and nothing is written.
    driver.raise("check_tracker", {"  ", false, "dev"});
    const json state = driver.dump();
    EXPECT_EQ(state["status_text"], "Ошибка: укажите ID организации");
    EXPECT_EQ(state["tracker_status"], "Подключён");
    EXPECT_EQ(state["busy"], false);
    EXPECT_FALSE(fs::exists(profile_dir("default") / "settings.json"));
}

TEST_F(DesktopDriverTest, TrackerCheckSavesThenAsksTheServiceWithTheProfileToken) {
    FakeServer tracker;
    tracker.on("GET", "/v3/myself",
               reply(200, R"({"display":"Ann","login":"ann","id":7,"fullAccess":true,
                                    "hasLicense":false})"));
    point_endpoints_at(tracker.url());
    sign_in("default");
    DesktopDriver driver(options_);
    // The ID " org1 " is stored trimmed, true is stored as the "cloud" kind, and "ops, dev" is
    // stored upper-cased as DEV then OPS.
    driver.raise("check_tracker", {" org1 ", true, "ops, dev"});
    driver.wait_idle();
    const json state = driver.dump();
    EXPECT_EQ(state["tracker_status"], "Подключён");
    EXPECT_EQ(state["status_text"], "Tracker доступен. Пользователь: Ann; login: ann; id: не "
                                    "указано; fullAccess: true; hasLicense: false; dismissed: "
                                    "не указано");
    EXPECT_EQ(state["busy"], false);
    const auto settings = json::parse(read_text(profile_dir("default") / "settings.json"));
    EXPECT_EQ(settings["organization_id"], "org1");
    EXPECT_EQ(settings["organization_kind"], "cloud");
    EXPECT_EQ(settings["allowed_queues"], json::array({"DEV", "OPS"}));
    ASSERT_EQ(tracker.request_count(), 1u);
    // The request carries the profile's access token in the OAuth scheme and the trimmed
    // organization ID in the organization header.
    EXPECT_EQ(tracker.last_request().header("Authorization"), "OAuth token");
    EXPECT_EQ(tracker.last_request().header("X-Cloud-Org-ID"), "org1");
}

TEST_F(DesktopDriverTest, FailedCheckShowsTheServicePrefixAndTheWholeChain) {
    FakeServer services;
    // Every request fails with 503, whatever the path.
    services.otherwise([](const RecordedRequest&) { return reply(503, "{}"); });
    point_endpoints_at(services.url());
    sign_in("default");
    DesktopDriver driver(options_);
    driver.raise("check_metrica");
    driver.wait_idle();
    const json state = driver.dump();
    EXPECT_EQ(state["metrica_status"], "Ошибка");
    const std::string status = state["status_text"];
    EXPECT_EQ(status.rfind("Метрика: ", 0), 0u) << status;
    EXPECT_NE(status.find("503"), std::string::npos) << status;
    // The seeded access token is literally "token", so its absence shows the chain leaks no secret
    // into the status line.
    EXPECT_EQ(status.find("token"), std::string::npos) << status;
}

TEST_F(DesktopDriverTest, TokenCheckWithoutATokenOnlyChangesTheStatusLine) {
    DesktopDriver driver(options_);
    // Without a signed-in profile, the check stops at once: only the status line changes and no
    // job is started.
    driver.raise("check_token");
    const json state = driver.dump();
    EXPECT_EQ(state["status_text"], "OAuth: сначала подключите аккаунт для этого профиля.");
    EXPECT_EQ(state["tracker_status"], "Не проверено");
    EXPECT_EQ(state["busy"], false);
}

TEST_F(DesktopDriverTest, TokenCheckWritesEveryServiceFromTheReport) {
    FakeServer services;
    answer_as_every_service(services);
    point_endpoints_at(services.url());
    sign_in("default");
    DesktopDriver driver(options_);
    driver.raise("check_token");
    // Right after the click every row shows the in-progress text; the job itself runs in the
    // background.
    EXPECT_EQ(driver.dump()["disk_status"], "Проверка…");
    driver.wait_idle();
    const json state = driver.dump();
    // Tracker and wiki have no organization settings here, so they show as not configured and the
    // count "4 из 4" covers only the other four services.
    EXPECT_EQ(state["tracker_status"], "Не настроен");
    EXPECT_EQ(state["metrica_status"], "Подключена");
    EXPECT_EQ(state["webmaster_status"], "Подключён");
    EXPECT_EQ(state["direct_status"], "Подключён");
    EXPECT_EQ(state["wiki_status"], "Не настроена");
    EXPECT_EQ(state["disk_status"], "Подключён");
    EXPECT_EQ(state["status_text"], "OAuth-токен проверен: доступно сервисов 4 из 4.");
    EXPECT_EQ(state["authorized"], true);
}

TEST_F(DesktopDriverTest, TokenCheckTellsAKeyringThatFailsFromAProfileWithoutAToken) {
    FakeServer services;
    services.otherwise([](const RecordedRequest&) { return reply(200, "{}"); });
    point_endpoints_at(services.url());
    const std::string no_token = "OAuth: сначала подключите аккаунт для этого профиля.";
    // The keyring answers, stops before the click, or stops the moment the token's secret is
    // asked for (the item found, its secret not handed over).
    enum Keyring { kAnswers, kStopped, kStopsAtTheSecret };
    // The keyring's time limit, five seconds, appears in the text the user sees.
    const std::string no_answer = "OAuth: токен не найден в системном хранилище: the Secret "
                                  "Service did not answer within 5 seconds";
    struct Case {
        const char* profile;
        std::function<void(const std::string&)> prepare;
        Keyring keyring;
        std::string status;
    };
    // Two profiles without a usable token (none stored, or stored for another Client ID) and two
    // with a token the keyring fails to hand over; all four must leave the service rows alone and
    // send no request.
    const std::vector<Case> cases = {
        {"none-stored",
         [&](const std::string& profile) {
             write_text(profile_dir(profile) / "oauth-settings.json",
                        R"({"client_id": "cid", "authorized_client_id": "cid"})");
         },
         kAnswers, no_token},
        {"client-changed",
         [&](const std::string& profile) {
             sign_in(profile);
             write_text(profile_dir(profile) / "oauth-settings.json",
                        R"({"client_id": "new-cid", "authorized_client_id": "cid"})");
         },
         kAnswers, no_token},
        {"keyring-stopped", [&](const std::string& profile) { sign_in(profile); }, kStopped,
         no_answer},
        {"keyring-stops-handing-over", [&](const std::string& profile) { sign_in(profile); },
         kStopsAtTheSecret, no_answer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        c.prepare(c.profile);
        // Each case makes its own profile active, so the cases do not share stored state.
        write_text(app_dir() / "active-profile", c.profile);
        // Declared before the driver, so the driver has ended before its bus goes away.
        std::optional<SlowBus> bus;
        // Each case starts without the previous case's bus address.
        options_.env.erase("DBUS_SESSION_BUS_ADDRESS");
        if (c.keyring == kStopsAtTheSecret) {
            bus.emplace();
            options_.env["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
        }
        DesktopDriver driver(options_);
        ASSERT_EQ(driver.dump()["active_profile"], c.profile);
        driver.set("tracker_status", "Подключён");
        {
            // The inner block bounds the stopped keyring to the click.
            std::optional<StoppedProcess> keyring;
            if (c.keyring == kStopped) {
                keyring.emplace(secret_service_pid());
                ASSERT_TRUE(keyring->stopped());
            }
            if (bus) {
                // The bus lets the keyring find the item but halts it once GetSecret is asked for.
                bus->stop_keyring_at("GetSecret", secret_service_pid());
            }
            driver.raise("check_token");
            if (bus) {
                // The keyring must actually have been halted during the click, or the case would
                // not test the secret's handover.
                EXPECT_TRUE(bus->keyring_stopped());
                bus->resume_keyring();
            }
        }
        const json state = driver.dump();
        EXPECT_EQ(state["status_text"], c.status);
        EXPECT_EQ(state["busy"], false);
        EXPECT_EQ(state["tracker_status"], "Подключён");
        EXPECT_EQ(state["disk_status"], "Не проверено");
        // A short wait_idle reports idle, showing no background job was left running, and the
        // service counters confirm nothing was asked.
        EXPECT_EQ(driver.send({{"wait_idle", 200}}), json({{"idle", true}}));
        EXPECT_EQ(services.request_count(), 0u);
    }
}

TEST_F(DesktopDriverTest, TokenCheckWithASlowKeyringShowsEveryServicesAnswer) {
    FakeServer services;
    answer_as_every_service(services);
    point_endpoints_at(services.url());
    sign_in("default");
    // Tracker and wiki settings make all six services configured, so the report can count 6 of 6.
    write_text(profile_dir("default") / "settings.json",
               R"({"organization_id":"o","organization_kind":"cloud","allowed_queues":[]})");
    write_text(profile_dir("default") / "wiki-settings.json",
               R"({"organization_id":"o","organization_kind":"cloud"})");
    // Declared before the driver, so the driver has ended before its bus goes away.
    SlowBus bus;
    options_.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    DesktopDriver driver(options_);
    ASSERT_EQ(driver.dump()["authorized"], true);
    // From now on every answer of the bus is 200 ms late, and a read of the keyring takes about
    // a second: slow, but answering.
    bus.set_delay(std::chrono::milliseconds(200));
    driver.raise("check_token");
    driver.wait_idle();
    const json state = driver.dump();
    EXPECT_EQ(state["status_text"], "OAuth-токен проверен: доступно сервисов 6 из 6.");
    EXPECT_EQ(state["tracker_status"], "Подключён");
    EXPECT_EQ(state["metrica_status"], "Подключена");
    EXPECT_EQ(state["webmaster_status"], "Подключён");
    EXPECT_EQ(state["direct_status"], "Подключён");
    EXPECT_EQ(state["wiki_status"], "Подключена");
    EXPECT_EQ(state["disk_status"], "Подключён");
    // The delay is lifted before closing so shutdown is not slowed by the bus.
    bus.set_delay(std::chrono::milliseconds(0));
    EXPECT_EQ(driver.close(), 0);
}

TEST_F(DesktopDriverTest, SignInSavesTheAppOpensTheAuthorizePageAndExchangesTheCode) {
    FakeServer oauth;
    oauth.on("POST", "/token",
             reply(200, R"({"access_token":"new-access","refresh_token":"new-refresh",
                                  "expires_in":3600})"));
    point_endpoints_at(oauth.url());
    DesktopDriver driver(options_);

    // Both values are trimmed before saving; busy right after the click shows saving runs as a
    // background job.
    driver.raise("save_oauth_app", {" cid ", " the-secret "});
    EXPECT_EQ(driver.dump()["busy"], true);
    driver.wait_idle();
    json state = driver.dump();
    EXPECT_EQ(state["oauth_message"], "Client ID и Client secret успешно сохранены.");
    EXPECT_EQ(state["status_text"], "Настройки OAuth-приложения сохранены.");
    EXPECT_EQ(state["client_secret_saved"], true);
    EXPECT_EQ(lookup_secret(kClientSecretKey, "default"), "the-secret");

    // A Client ID pasted with a trailing blank starts and finishes alike.
    driver.set("client_id_input", "cid ");
    // The trailing blank is trimmed, so the authorize page names client_id=cid.
    driver.raise("start_oauth", {"cid ", ""});
    driver.wait_idle();
    state = driver.dump();
    EXPECT_EQ(state["awaiting_code"], true);
    EXPECT_EQ(state["oauth_error"], false);
    EXPECT_EQ(state["oauth_message"], "Вставьте код подтверждения из открывшейся страницы.");
    // The opener runs on its own; the start did not wait for it.
    EXPECT_TRUE(eventually([&] { return !opened().empty(); }));
    // The authorize address is built on the OAuth endpoint the fixture pointed at the fake server.
    EXPECT_EQ(opened(), oauth.url() + "/authorize?response_type=code&client_id=cid\n");

    driver.set("confirmation_code_input", "12345");
    // The code is trimmed before the exchange, as the request body below shows; the code input is
    // cleared once the account is connected.
    driver.raise("finish_oauth", {" 12345 "});
    driver.wait_idle();
    state = driver.dump();
    EXPECT_EQ(state["authorized"], true) << state.dump();
    EXPECT_EQ(state["awaiting_code"], false);
    EXPECT_EQ(state["confirmation_code_input"], "");
    EXPECT_EQ(state["oauth_message"], "Аккаунт успешно подключён.");
    EXPECT_EQ(state["status_text"], "OAuth завершён. Единый токен профиля сохранён в Keychain.");
    EXPECT_EQ(lookup_secret(kAccessTokenKey, "default"), "new-access");
    EXPECT_EQ(oauth.last_request().body, "grant_type=authorization_code&code=12345");
}

TEST_F(DesktopDriverTest, FailedExchangeShowsTheErrorWithoutAnySecret) {
    FakeServer oauth;
    oauth.on("POST", "/token", reply(502, "<html><body>Bad gateway</body></html>", "text/html"));
    point_endpoints_at(oauth.url());
    // An app is saved but never authorized, so the exchange is the only step that can give a
    // token.
    write_text(profile_dir("default") / "oauth-settings.json", R"({"client_id": "cid"})");
    seed_secret(kClientSecretKey, "default", "top-secret");
    DesktopDriver driver(options_);
    driver.raise("finish_oauth", {"code-1"});
    driver.wait_idle();
    const json state = driver.dump();
    EXPECT_EQ(state["oauth_error"], true);
    EXPECT_EQ(state["authorized"], false);
    const std::string message = state["oauth_message"];
    EXPECT_EQ(message.rfind("Не удалось получить токен: ", 0), 0u) << message;
    // The status line carries the same cause as the OAuth message, only under the "OAuth: "
    // prefix.
    EXPECT_EQ(state["status_text"],
              "OAuth: " + message.substr(std::string("Не удалось получить токен: ").size()));
    // The client secret must appear nowhere in the window's state.
    EXPECT_EQ(state.dump().find("top-secret"), std::string::npos);
}

TEST_F(DesktopDriverTest, OpeningAProfileRemembersItAndReloadsTheForm) {
    write_text(
        profile_dir("work") / "settings.json",
        R"({"organization_id":"o","organization_kind":"Cloud","allowed_queues":["DEV","OPS"]})");
    DesktopDriver driver(options_);
    driver.set("tracker_status", "Подключён");
    // The name is trimmed and lower-cased, so " Work " opens the existing "work" profile and
    // resets its tracker row.
    driver.raise("open_profile", {" Work "});
    json state = driver.dump();
    EXPECT_EQ(state["status_text"], "Открыт профиль 'work'.");
    EXPECT_EQ(state["active_profile"], "work");
    EXPECT_EQ(state["tracker_queues_input"], "DEV, OPS");
    EXPECT_EQ(state["tracker_identity_hub"], false);
    EXPECT_EQ(state["tracker_status"], "Не проверено");
    EXPECT_EQ(read_text(app_dir() / "active-profile"), "work");

    // A name starting with '-' is accepted and creates a profile; the list is then sorted, with
    // "default" from the start still in it.
    driver.raise("open_profile", {"-new"});
    state = driver.dump();
    EXPECT_EQ(state["status_text"],
              "Создан новый профиль '-new'. Настройте OAuth-приложение и подключите аккаунт.");
    EXPECT_EQ(state["profile_names"], json::array({"-new", "default", "work"}));

    // An empty name is refused and the active profile stays "-new".
    driver.raise("open_profile", {""});
    state = driver.dump();
    EXPECT_EQ(state["status_text"], "Профиль: имя профиля: 1–40 символов, только латинские "
                                    "буквы, цифры, '-' и '_'");
    EXPECT_EQ(state["active_profile"], "-new");
}

TEST_F(DesktopDriverTest, RegisteringInACursorFileMarksItConnected) {
    DesktopDriver driver(options_);
    driver.raise("connect_agent", {"cursor"});
    const json state = driver.dump();
    EXPECT_EQ(state["status_text"],
              "Готово: профиль 'default' подключён к Cursor как tarvonel-mcp");
    EXPECT_EQ(state["cursor_connected"], true);
    EXPECT_EQ(state["connected_agents"], 1);
    EXPECT_EQ(state["busy"], false);
    // The cursor agent's registration is written to HOME/.cursor/mcp.json as a server running
    // serve with the active profile.
    const auto config = json::parse(read_text(home_.path() / ".cursor" / "mcp.json"));
    EXPECT_EQ(config["mcpServers"]["tarvonel-mcp"]["args"],
              json::array({"serve", "--profile", "default"}));

    // An unknown agent name changes only the status line.
    driver.raise("connect_agent", {"zed"});
    EXPECT_EQ(driver.dump()["status_text"], "MCP: неизвестный MCP-агент: zed");
}

TEST_F(DesktopDriverTest, PageThatCannotBeOpenedNamesItsAddress) {
    write_program(bin() / "xdg-open", "exit 4\n");
    struct Case {
        const char* callback;
        std::string prefix;
    };
    const Case cases[] = {
        {"open_website", "Не удалось открыть сайт: браузер не открыл страницу OAuth; перейдите на "
                         "https://velmorakindra.ru"},
        {"open_oauth_site", "Не удалось открыть Яндекс OAuth: браузер не открыл страницу OAuth; "
                            "перейдите на https://"},
    };
    DesktopDriver driver(options_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callback);
        // The status line is emptied before each click so that polling sees the new failure and
        // not the previous one.
        driver.set("status_text", "");
        driver.raise(c.callback);
        // The opener's failure comes when it ends.
        std::string status;
        EXPECT_TRUE(eventually([&] {
            status = driver.dump()["status_text"];
            return !status.empty();
        }));
        EXPECT_EQ(status.rfind(c.prefix, 0), 0u) << status;
        EXPECT_EQ(driver.dump()["busy"], false);
    }
}

// A saved OAuth application for the profile: Client ID "cid" and a client secret.
void save_app(const fs::path& profile_dir, const std::string& profile) {
    write_text(profile_dir / "oauth-settings.json", R"({"client_id": "cid"})");
    seed_secret(kClientSecretKey, profile, "s");
}

TEST_F(DesktopDriverTest, AnOpenerThatKeepsRunningHoldsNothing) {
    // xdg-open without a desktop runs the browser in the foreground until it is closed.
    write_program(bin() / "xdg-open", "echo $$ >> \"$HOME/opener.pids\"\nexec sleep 600\n");
    save_app(profile_dir("default"), "default");
    DesktopDriver driver(options_);
    driver.raise("open_website");
    driver.raise("open_oauth_site");
    // Neither opener, still running, keeps the window busy.
    EXPECT_EQ(driver.dump()["busy"], false);
    driver.raise("start_oauth", {"cid", ""});
    driver.wait_idle();
    const json state = driver.dump();
    EXPECT_EQ(state["busy"], false);
    EXPECT_EQ(state["awaiting_code"], true);
    EXPECT_EQ(state["oauth_error"], false);
    EXPECT_EQ(state["status_text"], "Разрешите доступ в браузере и вставьте полученный код.");
    // Three openers ran: the website, the OAuth site and the authorize page; all stay alive until
    // killed below.
    EXPECT_TRUE(
        eventually([&] { return recorded_runs(home_.path() / "opener.pids").size() == 3; }));
    kill_recorded(home_.path() / "opener.pids");
}

TEST_F(DesktopDriverTest, AnOpenerThatFailsLaterStillEndsTheSignInStartInItsFailure) {
    write_program(bin() / "xdg-open", "exit 4\n");
    save_app(profile_dir("default"), "default");
    DesktopDriver driver(options_);
    // The start first reports success; the opener's exit 4 comes later and must still turn the
    // start into a failure.
    driver.raise("start_oauth", {"cid", ""});
    driver.wait_idle();
    json state;
    EXPECT_TRUE(eventually([&] {
        state = driver.dump();
        return state["oauth_error"] == true;
    }));
    const std::string message = state["oauth_message"];
    EXPECT_EQ(message.rfind(
                  "Авторизация не запущена: браузер не открыл страницу OAuth; перейдите на ", 0),
              0u)
        << message;
    // The failure names the authorize page so the user can open it by hand.
    EXPECT_NE(message.find("/authorize?response_type=code&client_id=cid"), std::string::npos);
    EXPECT_EQ(state["status_text"],
              "OAuth: " + message.substr(std::string("Авторизация не запущена: ").size()));
    EXPECT_EQ(state["busy"], false);
}

TEST_F(DesktopDriverTest, AnOpenerThatFailsAfterAProfileSwitchWritesNothing) {
    // The opener fails only once the test lets it.
    write_program(bin() / "xdg-open", "echo $$ > \"$HOME/opener.pid\"\n"
                                      "while [ ! -e \"$HOME/release\" ]; do sleep 0.05; done\n"
                                      "exit 4\n");
    save_app(profile_dir("default"), "default");
    DesktopDriver driver(options_);
    driver.raise("start_oauth", {"cid", ""});
    driver.wait_idle();
    // The profile changes while the opener from the old profile's sign-in start is still running.
    driver.raise("open_profile", {"other"});
    ASSERT_TRUE(eventually([&] { return !recorded_runs(home_.path() / "opener.pid").empty(); }));
    const int opener = std::stoi(recorded_runs(home_.path() / "opener.pid").front());
    write_text(home_.path() / "release", "");
    ASSERT_TRUE(eventually([&] { return process_ended(opener); }));
    driver.dump(); // lets the opener's report, posted as it was reaped, be handled first
    const json state = driver.dump();
    EXPECT_EQ(state["active_profile"], "other");
    // The late failure belongs to the old profile's sign-in and is dropped: no OAuth error, no
    // message, and the status line still tells of the new profile.
    EXPECT_EQ(state["oauth_error"], false);
    EXPECT_EQ(state["oauth_message"], "");
    EXPECT_EQ(state["status_text"],
              "Создан новый профиль 'other'. Настройте OAuth-приложение и подключите аккаунт.");
}

TEST_F(DesktopDriverTest, ProgramsTheWindowStartsDoNotWriteIntoTheAnswers) {
    // An opener and a client that talk on standard output, one of them in the driver's own
    // answer form.
    write_program(bin() / "xdg-open", "echo 'Opening in existing browser session.'\n"
                                      "echo '{\"idle\": true}'\n"
                                      "printf '%s\\n' \"$1\" >> \"$HOME/opened\"\n");
    // The fake writes plain text to standard output and an {"ok": true} line to its error stream.
    write_program(bin() / "codex", "echo 'codex says hello'\necho '{\"ok\": true}' >&2\nexit 0\n");
    DesktopDriver driver(options_);
    driver.raise("open_website");
    ASSERT_TRUE(eventually([&] { return !opened().empty(); }));
    driver.raise("connect_agent", {"codex"});
    const json state = driver.dump();
    EXPECT_TRUE(state.is_object() && state.contains("active_profile")) << state.dump();
    EXPECT_EQ(state["busy"], false);
}

TEST_F(DesktopDriverTest, ClosingEndsTheDriverWhileAJobIsStillRunning) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    FakeServer oauth;
    // The token exchange blocks inside the server until the test releases it, so the sign-in job
    // is still running when the driver closes.
    oauth.on_raw("POST", "/token", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        response.status = 500;
    });
    point_endpoints_at(oauth.url());
    write_text(profile_dir("default") / "oauth-settings.json", R"({"client_id": "cid"})");
    seed_secret(kClientSecretKey, "default", "s");
    {
        DesktopDriver driver(options_);
        driver.raise("finish_oauth", {"code"});
        // After 200 ms the job is still running, so the driver reports not idle.
        EXPECT_EQ(driver.send({{"wait_idle", 200}}), json({{"idle", false}}));
        EXPECT_EQ(driver.dump()["busy"], true);
        // The driver must exit with status 0 even while a job is blocked in the exchange.
        EXPECT_EQ(driver.close(), 0);
    }
    {
        // Released after the driver is gone, so the handler blocked inside the server returns
        // before oauth is destroyed at the end of the test.
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
}

TEST_F(DesktopDriverTest, BadCommandsAreRefusedAndChangeNothing) {
    DesktopDriver driver(options_);
    // An unknown callback, a callback given no arguments, a list property given a string and a
    // flag given a string are each refused with an error object.
    EXPECT_TRUE(driver.send({{"raise", "no_such"}}).contains("error"));
    EXPECT_TRUE(
        driver.send({{"raise", "open_profile"}, {"args", json::array()}}).contains("error"));
    EXPECT_TRUE(driver.send({{"set", "profile_names"}, {"value", "x"}}).contains("error"));
    EXPECT_TRUE(driver.send({{"set", "busy"}, {"value", "yes"}}).contains("error"));
    EXPECT_EQ(driver.dump()["busy"], false);
}

// The peak resident memory of a process (VmHWM), in bytes.
std::size_t peak_memory(int pid) {
    // A line reads like "VmHWM:    2048 kB": substr(6) leaves the padded number, stoul skips the
    // blanks and stops at " kB", and 2048 * 1024 gives 2097152 bytes.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoul(line.substr(6)) * 1024;
        }
    }
    // Without a VmHWM line the test fails and 0 is returned.
    ADD_FAILURE() << "no VmHWM for " << pid;
    return 0;
}

TEST_F(DesktopDriverTest, AProgramThatFloodsItsOutputKeepsTheWindowsMemoryBounded) {
    if (!fs::exists("/proc/self/status")) {
        GTEST_SKIP() << "no /proc here";
    }
    // 100 MB on each stream from `mcp add`, then a refusal.
    write_program(bin() / "codex", R"(case "$1 $2" in
  "--version ") exit 0 ;;
  "mcp add") yes 'codex flood' | head -c 100000000; yes 'codex flood' | head -c 100000000 >&2
             exit 1 ;;
esac
exit 1
)");
    DesktopDriver driver(options_);
    // The fake answers --version, so it is found but not yet registered.
    EXPECT_EQ(driver.dump()["codex_status"], "Пока не подключён");
    const std::size_t before = peak_memory(driver.pid());
    driver.raise("connect_agent", {"codex"});
    const json state = driver.dump();
    const std::string text = state["status_text"];
    // The status line starts with the program's output, so some of it is kept.
    EXPECT_EQ(text.rfind("MCP: не удалось зарегистрировать MCP: codex flood\ncodex flood", 0), 0u);
    EXPECT_EQ(state["busy"], false);
    const std::size_t after = peak_memory(driver.pid());
    // 16 << 20 is 16 MiB: the peak may grow by less than that while 200 MB pass through, so the
    // output cannot have been kept whole.
    EXPECT_LT(after, before + (std::size_t{16} << 20)) << before << " -> " << after;
}

TEST_F(DesktopDriverTest, AProgramThatHangsIsWaitedForOnceUntilAClick) {
    struct Case {
        const char* hangs; // the runs that hang: their first argument
        std::string click_failed;
    };
    const std::vector<Case> cases = {
        {"--version",
         "MCP: не удалось запустить codex --version: программа не завершилась за 500 мс"},
        // It answers --version; Codex's discovery is the start's only wait.
        {"mcp", "MCP: не удалось запустить codex mcp get: программа не завершилась за 500 мс"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hangs);
        fs::remove(home_.path() / "codex.log");
        // Every run logs all its arguments; a run whose first argument equals hangs sleeps,
        // --version answers, anything else fails.
        write_program(bin() / "codex", std::string(R"(printf '%s\n' "$*" >> "$HOME/codex.log"
case "$1" in )") + c.hangs + R"() exec sleep 600 ;; --version) exit 0 ;; esac
exit 1
)");
        // 500 ms is the run limit, the figure that also shows up in the expected failure text.
        options_.env["TARVONEL_TEST_RUN_TIME_LIMIT_MS"] = "500";
        // Counts the logged runs whose first word is the hanging argument, which is how many times
        // the driver waited.
        const auto waits = [&] {
            std::istringstream runs(read_text(home_.path() / "codex.log"));
            int count = 0;
            for (std::string line; std::getline(runs, line);) {
                count += line.substr(0, line.find(' ')) == c.hangs ? 1 : 0;
            }
            return count;
        };
        DesktopDriver driver(options_);
        // The window's start (Codex's profiles, then every row) and two profile switches.
        EXPECT_EQ(driver.dump()["codex_status"], "Codex не отвечает");
        driver.raise("open_profile", {"other"});
        EXPECT_EQ(driver.dump()["codex_status"], "Codex не отвечает");
        driver.raise("open_profile", {"default"});
        // Only one hanging run over the start and two profile switches: once a run has hung, no
        // later refresh waits on it again.
        EXPECT_EQ(waits(), 1);
        // A click looks once more and names the step that did not answer.
        driver.raise("connect_agent", {"codex"});
        const json state = driver.dump();
        EXPECT_EQ(state["status_text"], c.click_failed);
        EXPECT_EQ(state["codex_status"], "Codex не отвечает");
        EXPECT_EQ(state["busy"], false);
        EXPECT_EQ(waits(), 2);
        EXPECT_EQ(driver.close(), 0);
    }
}

TEST_F(DesktopDriverTest, EachClientsProgramIsLookedUpOnceForTheWholeRun) {
    // Both programs record each run; `mcp get` knows nothing, `mcp add` succeeds.
    for (const std::string name : {"codex", "claude"}) {
        // Each fake logs its arguments, answers --version and "mcp add", and fails everything
        // else.
        write_program(bin() / name, "printf '%s\\n' \"$*\" >> \"$HOME/" + name + R"(.log"
case "$1 $2" in
  "--version ") exit 0 ;;
  "mcp add") exit 0 ;;
esac
exit 1
)");
    }
    DesktopDriver driver(options_);
    // The window's start (Codex's profiles, then every row), two clicks, a profile switch.
    driver.raise("connect_agent", {"codex"});
    driver.raise("connect_agent", {"claude"});
    driver.raise("open_profile", {"other"});
    driver.raise("connect_agent", {"claude"});
    EXPECT_EQ(driver.dump()["busy"], false);
    for (const std::string name : {"codex", "claude"}) {
        SCOPED_TRACE(name);
        std::istringstream runs(read_text(home_.path() / (name + ".log")));
        int lookups = 0;
        int all = 0;
        // Counts the --version lookups and, separately, every logged run.
        for (std::string line; std::getline(runs, line); ++all) {
            lookups += line == "--version" ? 1 : 0;
        }
        // Exactly one lookup per program for the whole run, while more than four runs in all shows
        // the programs were used many times.
        EXPECT_EQ(lookups, 1);
        EXPECT_GT(all, 4);
    }
}

} // namespace
} // namespace tarvonel::testing
