// The handlers in process: which properties each one writes, and in which order, on the UI
// thread and in the continuation of its job.
#include "fake_programs.hpp"
#include "fake_server.hpp"
#include "gui/agents.hpp"
#include "gui/handlers.hpp"
#include "gui/main_window.hpp"
#include "gui/ui_thread.hpp"
#include "gui_test_support.hpp"
#include "qt_test_app.hpp"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaProperty>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvonel::testing {
namespace {

// Records "property=value" for every change the window announces, in order.
class WriteLog : public QObject {
    Q_OBJECT

  public:
    // Walks only the properties MainWindow declares itself, starting at propertyOffset so
    // QObject's own are skipped. It connects each notify signal to the one record() slot and keys
    // the property name by that signal's index. A property without a notify signal never shows up
    // in the log. Tests build the log after their setup, so earlier writes stay out of it.
    explicit WriteLog(MainWindow& window) : window_(window) {
        const QMetaObject* meta = window.metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (!property.hasNotifySignal()) {
                continue;
            }
            const QByteArray name = property.name();
            // The signals are found at run time, so the connection uses QMetaMethod objects. Every
            // property's signal ends in the same slot.
            QObject::connect(&window, property.notifySignal(), this,
                             metaObject()->method(metaObject()->indexOfSlot("record()")));
            // Keyed by the notify signal's index, because that is what senderSignalIndex() reports
            // inside record().
            names_[property.notifySignalIndex()] = name;
        }
    }
    // Hands back everything recorded so far and leaves the log empty, so each comparison covers
    // only the writes since the previous take().
    std::vector<std::string> take() { return std::exchange(entries_, {}); }

  public slots:
    // The sender's signal tells which property changed.
    void record() {
        // An unknown index gives an empty name. The value is read back from the window when the
        // signal arrives and turned into text by QVariant::toString, so flags appear as true or
        // false.
        const QByteArray name = names_.value(senderSignalIndex());
        entries_.push_back(name.toStdString() + "=" +
                           window_.property(name.constData()).toString().toStdString());
    }

  private:
    // Held by reference: every test creates the log after the fixture's window and drops it first.
    MainWindow& window_;
    QHash<int, QByteArray> names_;
    std::vector<std::string> entries_;
};

// True once outstanding_ui_work() reports nothing left queued for the UI thread. False if
// pump_until stops waiting first.
bool pump_until_idle() {
    return pump_until([] { return outstanding_ui_work() == 0; });
}

FakeResponse json_answer(int status, std::string body) {
    return FakeResponse{status, std::move(body), "application/json", {}};
}

// A service that keeps its answer until the test lets it go.
class Gate {
  public:
    // Called inside the fake service's route handler. It counts the arrival before blocking, so
    // arrived() shows the request is in flight while its answer is still held back.
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        // The predicate covers spurious wakeups and the case where open() already ran, in which
        // pass() returns at once.
        opened_.wait(lock, [&] { return open_; });
    }
    // The flag is set under the lock and the notify comes after the lock is released. The gate
    // never closes again, so every later pass() goes straight through.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    // Read by the test while pass() updates the count from the handler's side, so it takes the
    // same lock. The mutable mutex lets this stay const.
    int arrived() const {
        std::lock_guard lock(mutex_);
        return arrived_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    int arrived_ = 0;
};

// Each test gets a fresh home and a fake service. Its counters route answers three entries and
// every other route answers 500. All endpoints point at that service, and the window runs on a
// fresh profile with the real handlers connected.
class HandlersTest : public ::testing::Test {
  protected:
    HandlersTest() {
        test_app();
        services_.on("GET", "/management/v1/counters",
                     FakeResponse{200, R"({"counters":[{},{},{}]})", "application/json", {}});
        // Any route not registered answers 500, so a check the test does not configure ends in an
        // error row.
        services_.otherwise([](const RecordedRequest&) {
            return FakeResponse{500, R"({"message":"down"})", "application/json", {}};
        });
        envs_.set_all(all_endpoints_at(services_.url()));
        window_.set_active_profile(QString::fromStdString(profile_));
        // Without connected handlers the window's actions do nothing, as main_window_test shows
        // for a window that has no handler.
        connect_handlers(window_);
    }
    // No request outlives the test waiting for its answer.
    ~HandlersTest() override {
        // The destructor body runs before the members are destroyed. The gates therefore open
        // while the service still exists, and no handler is left blocked in pass().
        for (const auto& gate : gates_) {
            gate->open();
        }
    }

    // `method` `path` answers `response` once the returned gate is opened.
    std::shared_ptr<Gate> hold(const char* method, const char* path, FakeResponse response) {
        // Shared with the route's handler, which can outlive this call. Keeping it in gates_ lets
        // the destructor release it.
        auto gate = std::make_shared<Gate>();
        gates_.push_back(gate);
        // The response is captured by value, so the handler can still answer after hold() has
        // returned.
        services_.on(method, path, [gate, response](const RecordedRequest&) {
            gate->pass();
            return response;
        });
        return gate;
    }

    std::string status() const { return window_.get_status_text().toStdString(); }

    // Members are built in declaration order: home_, services_ and envs_ exist before profile_ and
    // window_ are created. window_ is destroyed first.
    std::vector<std::shared_ptr<Gate>> gates_;
    TempHome home_;
    FakeServer services_;
    ScopedEnvs envs_;
    std::string profile_ = fresh_profile("handlers");
    MainWindow window_;
};

// The check writes busy, its row word and the status line synchronously, in that order. The job's
// continuation then clears busy first and writes the row and the status line. The count of 3 comes
// from the fixture's counters answer.
TEST_F(HandlersTest, CheckWritesBusyWordAndLineThenTheResultInThatOrder) {
    sign_in(profile_);
    WriteLog log(window_);
    window_.check_metrica();
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"busy=true", "metrica_status=Подключение…",
                                        "status_text=Проверяем доступ к счётчикам Метрики…"}));
    // Runs the event loop until the job's result has been posted and applied.
    ASSERT_TRUE(pump_until_idle());
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"busy=false", "metrica_status=Подключена",
                                        "status_text=Метрика доступна. Найдено счётчиков: 3."}));
}

// A blank organisation ID fails the save on the UI thread. Only the status line is written, busy
// is never set, nothing is queued and the service sees no request.
TEST_F(HandlersTest, SaveFailureBeforeACheckStartsNoJob) {
    WriteLog log(window_);
    window_.check_wiki("   ", true);
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"status_text=Вики: укажите ID организации Вики"}));
    EXPECT_EQ(outstanding_ui_work(), 0);
    EXPECT_EQ(services_.request_count(), 0u);
}

// Both flags start true. The start clears only the error. The fresh profile has no saved client
// ID, so the job sets the error again and never writes awaiting_code, which stays true.
TEST_F(HandlersTest, FailedOAuthStartWritesTheErrorAndKeepsAwaitingCode) {
    window_.set_awaiting_code(true);
    window_.set_oauth_error(true);
    WriteLog log(window_);
    window_.start_oauth(" nothing-saved ", "");
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "busy=true", "oauth_error=false",
                              "oauth_message=Открываем страницу Яндекс OAuth…",
                              "status_text=Открываем страницу подтверждения Яндекс OAuth…"}));
    ASSERT_TRUE(pump_until_idle());
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "busy=false", "oauth_error=true",
                              "oauth_message=Авторизация не запущена: сначала сохраните Client ID",
                              "status_text=OAuth: сначала сохраните Client ID"}));
    EXPECT_TRUE(window_.get_awaiting_code());
}

// These two write busy and their block's message up front but leave the status line to the result.
// The finish fails for lack of a saved client ID, the save for lack of a secret.
TEST_F(HandlersTest, FinishAndSaveWriteNoStatusLineBeforeTheirResult) {
    WriteLog log(window_);
    window_.finish_oauth("code");
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "busy=true", "oauth_message=Обмениваем код на OAuth-токен…"}));
    ASSERT_TRUE(pump_until_idle());
    EXPECT_EQ(window_.get_status_text().toStdString(), "OAuth: сначала сохраните Client ID");
    // Discards the finish's continuation writes, so the next take() covers only save_oauth_app.
    log.take();

    window_.save_oauth_app("id", "");
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"busy=true", "oauth_error=false",
                                        "oauth_message=Сохраняем настройки и Client secret…"}));
    ASSERT_TRUE(pump_until_idle());
    EXPECT_FALSE(window_.get_busy());
    EXPECT_EQ(window_.get_status_text().toStdString(),
              "OAuth: укажите client_secret OAuth-приложения");
}

// The token route answers with tokens, and a PATH opener exits 0, so every start succeeds in the
// signed-in profile. In each case the continuation writes busy first and the status line last,
// with the block's message just before it.
TEST_F(HandlersTest, OAuthContinuationsWriteTheBlocksMessageBeforeTheStatusLine) {
    services_.on("POST", "/token",
                 json_answer(200, R"({"access_token":"new-access","refresh_token":"r",)"
                                  R"("expires_in":60})"));
    // An opener that opens nothing and ends well.
    const auto bin = home_.path() / "bin";
    // Placed first on PATH, so the sign-in start finds an opener that ends well without opening
    // anything.
    write_script(bin / "xdg-open", "exit 0\n");
    envs_.set("PATH", path_with(bin));
    // Case::profile is a reference, so these two strings must outlive cases.
    const std::string signing_in = profile_;
    const std::string empty = fresh_profile("nothing-saved");
    struct Case {
        const char* label;
        const std::string& profile;
        std::function<void(MainWindow&)> start;
        std::vector<std::string> writes; // of the continuation
    };
    const std::vector<Case> cases = {
        {"saving the application",
         signing_in,
         [](MainWindow& w) {
             // The secret is also typed into the field, so the continuation's emptying of it shows
             // up as a write.
             w.set_client_secret_input("app-secret");
             w.save_oauth_app(qtext(kTestClientId), "app-secret");
         },
         {"busy=false", "client_secret_input=", "client_secret_saved=true",
          "oauth_message=Client ID и Client secret успешно сохранены.",
          "status_text=Настройки OAuth-приложения сохранены."}},
        {"starting the sign-in",
         signing_in,
         [](MainWindow& w) { w.start_oauth(qtext(kTestClientId), ""); },
         {"busy=false", "awaiting_code=true",
          "oauth_message=Вставьте код подтверждения из открывшейся страницы.",
          "status_text=Разрешите доступ в браузере и вставьте полученный код."}},
        {"finishing the sign-in",
         signing_in,
         [](MainWindow& w) {
             // The client ID, the waiting flag and the code are set first, so the continuation's
             // clearing of each one is logged.
             w.set_client_id_input(qtext(kTestClientId));
             w.set_awaiting_code(true);
             w.set_confirmation_code_input("4321");
             w.finish_oauth("4321");
         },
         {"busy=false", "authorized=true", "awaiting_code=false",
          "confirmation_code_input=", "oauth_message=Аккаунт успешно подключён.",
          "status_text=OAuth завершён. Единый токен профиля сохранён в Keychain."}},
        {"saving without a secret",
         empty,
         [](MainWindow& w) { w.save_oauth_app("id", ""); },
         {"busy=false", "oauth_error=true",
          "oauth_message=Не удалось сохранить: укажите client_secret OAuth-приложения",
          "status_text=OAuth: укажите client_secret OAuth-приложения"}},
        {"starting with nothing saved",
         empty,
         [](MainWindow& w) { w.start_oauth("id", ""); },
         {"busy=false", "oauth_error=true",
          "oauth_message=Авторизация не запущена: сначала сохраните Client ID",
          "status_text=OAuth: сначала сохраните Client ID"}},
        {"finishing with nothing saved",
         empty,
         [](MainWindow& w) {
             w.set_client_id_input("id");
             w.finish_oauth("4321");
         },
         {"busy=false", "oauth_error=true",
          "oauth_message=Не удалось получить токен: сначала сохраните Client ID",
          "status_text=OAuth: сначала сохраните Client ID"}},
    };
    // The profile is opened before the start so the job belongs to it. The log is created after
    // the start so only the continuation's writes are compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        window_.open_profile(qtext(c.profile));
        // Prints the status line on failure to show why the switch did not take.
        ASSERT_EQ(window_.get_active_profile().toStdString(), c.profile) << status();
        c.start(window_);
        // A start that failed synchronously would already have cleared busy. This asserts a job is
        // really in flight.
        ASSERT_TRUE(window_.get_busy());
        WriteLog log(window_);
        ASSERT_TRUE(pump_until_idle());
        EXPECT_EQ(log.take(), c.writes);
    }
}

// Two jobs run at once. The disk requests fall to the fixture's 500 route while the counters
// succeed. Each continuation writes only its own row, and busy ends false after both.
TEST_F(HandlersTest, TwoChecksAtOnceEachEndWithTheirOwnResult) {
    sign_in(profile_);
    window_.check_metrica();
    window_.check_disk();
    ASSERT_TRUE(pump_until_idle());
    EXPECT_FALSE(window_.get_busy());
    EXPECT_EQ(window_.get_metrica_status().toStdString(), "Подключена");
    EXPECT_EQ(window_.get_disk_status().toStdString(), "Ошибка");
}

// Each case starts a job for one profile and holds its answer until the request arrives. It then
// switches to another profile, types into two inputs and releases the answer. The continuation may
// only clear busy: nothing the shown profile holds may change.
TEST_F(HandlersTest, ResultLandsOnlyOnTheProfileItWasStartedFor) {
    struct Case {
        const char* label;
        std::function<void(const std::string& profile)> prepare;
        const char* method;
        const char* path;
        FakeResponse answer;
        std::function<void(MainWindow&)> start;
    };
    const auto signed_in = [](const std::string& profile) { sign_in(profile); };
    const std::vector<Case> cases = {
        {"token check", signed_in, "GET", "/management/v1/counters",
         json_answer(200, R"({"counters":[]})"), [](MainWindow& w) { w.check_token(); }},
        {"single check", signed_in, "GET", "/management/v1/counters",
         json_answer(200, R"({"counters":[]})"), [](MainWindow& w) { w.check_metrica(); }},
        {"OAuth finish",
         [](const std::string& profile) {
             // Gives the started-for profile a client ID and a client secret, so finish_oauth gets
             // as far as the token request.
             save_oauth_settings(profile, OAuthSettings{kTestClientId, std::nullopt, std::nullopt});
             seed_secret(kClientSecretKey, profile, "app-secret");
         },
         "POST", "/token",
         json_answer(200, R"({"access_token":"new-access","refresh_token":"r","expires_in":60})"),
         [](MainWindow& w) {
             w.set_client_id_input(qtext(kTestClientId));
             w.finish_oauth("4321");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh profile per case, so no case sees what an earlier one saved.
        const std::string started_for = fresh_profile("started-for");
        c.prepare(started_for);
        window_.set_active_profile(qtext(started_for));
        const auto gate = hold(c.method, c.path, c.answer);
        c.start(window_);
        ASSERT_TRUE(window_.get_busy());
        // Waits until the service holds the request. The switch then happens while the job is in
        // flight rather than before it sends anything.
        ASSERT_TRUE(pump_until([&] { return gate->arrived() > 0; }));

        const std::string other = fresh_profile("switched-to");
        window_.open_profile(qtext(other));
        ASSERT_EQ(window_.get_active_profile().toStdString(), other) << status();
        window_.set_client_secret_input("typed secret");
        window_.set_confirmation_code_input("typed code");
        WriteLog log(window_);
        gate->open();
        ASSERT_TRUE(pump_until_idle());
        // busy is the only write, because the result belongs to a profile that is no longer shown.
        EXPECT_EQ(log.take(), (std::vector<std::string>{"busy=false"}));
        EXPECT_FALSE(window_.get_busy());
        EXPECT_FALSE(window_.get_authorized());
        EXPECT_EQ(window_.get_client_secret_input().toStdString(), "typed secret");
        EXPECT_EQ(window_.get_confirmation_code_input().toStdString(), "typed code");
        // Every row keeps the unchecked word of the newly opened profile.
        for (const QString& row : {window_.get_tracker_status(), window_.get_metrica_status(),
                                   window_.get_webmaster_status(), window_.get_direct_status(),
                                   window_.get_wiki_status(), window_.get_disk_status()}) {
            EXPECT_EQ(row.toStdString(), "Не проверено");
        }
    }
}

// While NoJobThreads lives, job threads cannot start, so the failure is applied inside the call
// itself. busy goes true and back to false, every row marked as checking turns to error, and
// nothing is queued or sent.
TEST_F(HandlersTest, JobThatCannotStartShowsItsFailureInEveryRowItMarked) {
    sign_in(profile_);
    // Built the same way spawn_job words a failed thread start; the handler prefixes it with its
    // block's label.
    const std::string cause =
        std::string("не удалось запустить фоновую задачу: ") + no_thread_error().what();
    NoJobThreads no_threads;
    WriteLog log(window_);
    window_.check_token();
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{
                  "busy=true", "tracker_status=Проверка…", "metrica_status=Проверка…",
                  "webmaster_status=Проверка…", "direct_status=Проверка…", "wiki_status=Проверка…",
                  "disk_status=Проверка…", "status_text=Проверяем единый OAuth-токен во всех API…",
                  "busy=false", "tracker_status=Ошибка", "metrica_status=Ошибка",
                  "webmaster_status=Ошибка", "direct_status=Ошибка", "wiki_status=Ошибка",
                  "disk_status=Ошибка", "status_text=OAuth: " + cause}));

    // A single check marks and fails only its own row.
    window_.check_disk();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"busy=true", "disk_status=Подключение…",
                                                    "status_text=Проверяем доступ к Яндекс Диску…",
                                                    "busy=false", "disk_status=Ошибка",
                                                    "status_text=Диск: " + cause}));
    EXPECT_EQ(outstanding_ui_work(), 0);
    EXPECT_EQ(services_.request_count(), 0u);
}

// Every row is marked as checking up front. The report then writes busy, the six rows and the
// summary, eight writes in all. Tracker and wiki are not configured and only the counters call
// succeeds, so one service of four answers.
TEST_F(HandlersTest, TokenCheckMarksEveryRowCheckingThenWritesTheReport) {
    sign_in(profile_);
    WriteLog log(window_);
    window_.check_token();
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "busy=true", "tracker_status=Проверка…", "metrica_status=Проверка…",
                              "webmaster_status=Проверка…", "direct_status=Проверка…",
                              "wiki_status=Проверка…", "disk_status=Проверка…",
                              "status_text=Проверяем единый OAuth-токен во всех API…"}));
    ASSERT_TRUE(pump_until_idle());
    std::vector<std::string> result = log.take();
    ASSERT_EQ(result.size(), 8u);
    // The summary ends with the webmaster failure text, which is not fixed. Only its prefix is
    // compared, using rfind at position 0.
    EXPECT_EQ(result.back().rfind("status_text=OAuth-токен: доступно 1 из 4. Вебмастер: ", 0), 0u)
        << result.back();
    result.pop_back();
    EXPECT_EQ(result, (std::vector<std::string>{"busy=false", "tracker_status=Не настроен",
                                                "metrica_status=Подключена",
                                                "webmaster_status=Ошибка", "direct_status=Ошибка",
                                                "wiki_status=Не настроена", "disk_status=Ошибка"}));
}

TEST_F(HandlersTest, AHugeAnswerEndsInABoundedText) {
    // 1.6 MB of a page where an answer was expected; nothing on the way cuts it but the window.
    const std::string page = "<html><body>" + std::string(1600000, 'x') + "</body></html>";
    // A 500 whose body is an HTML page, so the error text carries the raw body.
    const FakeResponse huge{500, page, "text/html", {}};
    services_.on("GET", "/management/v1/counters", huge);
    // Sent in the finish case below, which reaches the token request because the client ID and
    // secret are set first.
    services_.on("POST", "/token", huge);
    // A success can carry as much: the service's own name for the user.
    services_.on(
        "GET", "/v3/myself",
        FakeResponse{
            200, R"({"display":")" + std::string(1600000, 'x') + R"("})", "application/json", {}});
    // Every route not named above answers the huge page too, including those hit by the token
    // check.
    services_.otherwise([huge](const RecordedRequest&) { return huge; });
    sign_in(profile_);
    // Together with the client ID typed below, lets finish_oauth get as far as the token request.
    seed_secret(kClientSecretKey, profile_, "app-secret");
    window_.set_client_id_input(qtext(kTestClientId));

    struct Case {
        const char* label;
        std::function<void(MainWindow&)> start;
        bool oauth;
    };
    const std::vector<Case> cases = {
        {"single check", [](MainWindow& w) { w.check_metrica(); }, false},
        {"single check's success", [](MainWindow& w) { w.check_tracker("org", false, ""); }, false},
        {"token check", [](MainWindow& w) { w.check_token(); }, false},
        {"OAuth finish", [](MainWindow& w) { w.finish_oauth("4321"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.start(window_);
        ASSERT_TRUE(pump_until_idle());
        // The OAuth case also writes the block's message, so both texts are checked.
        std::vector<QString> texts{window_.get_status_text()};
        if (c.oauth) {
            texts.push_back(window_.get_oauth_message());
        }
        for (const QString& text : texts) {
            // Each text must stay under 20000 characters and show the cut as an x followed by an
            // ellipsis.
            EXPECT_LT(text.size(), 20000) << text.left(200).toStdString();
            EXPECT_TRUE(text.contains(QString::fromUtf8("x…"))) << text.left(200).toStdString();
        }
    }
}

// Savers work synchronously: each writes only the status line and queues nothing.
TEST_F(HandlersTest, SaversWriteTheirStatusLineOnly) {
    struct Case {
        const char* label;
        std::function<void(MainWindow&)> save;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"Tracker", [](MainWindow& w) { w.save_tracker(" org-1 ", true, "dev"); },
         "Настройки Tracker сохранены."},
        {"Direct", [](MainWindow& w) { w.save_direct("client-login", true); },
         "Настройки Директа сохранены."},
        {"Wiki", [](MainWindow& w) { w.save_wiki("org-1", true); }, "Настройки Вики сохранены."},
        {"Tracker refused", [](MainWindow& w) { w.save_tracker(" ", false, ""); },
         "Ошибка: укажите ID организации"},
        {"Wiki refused", [](MainWindow& w) { w.save_wiki(" ", false); },
         "Вики: укажите ID организации Вики"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Setters notify only on change, so the line is set to something else first. The saver's
        // text then always shows as a write.
        window_.set_status_text("before");
        WriteLog log(window_);
        c.save(window_);
        EXPECT_EQ(log.take(), (std::vector<std::string>{"status_text=" + c.status}));
        EXPECT_EQ(outstanding_ui_work(), 0);
    }
}

// An unknown agent fails with a fixed message. The config file holds broken JSON, whose parse
// error varies, so only its prefix is checked. Both runs write busy, the status line and busy
// again, all inside the call.
TEST_F(HandlersTest, FailedRegistrationClearsBusy) {
    const auto cursor_file = home_.path() / ".cursor" / "mcp.json";
    write_file(cursor_file, "{ not json");
    struct Case {
        const char* agent;
        std::string status_prefix;
    };
    const std::vector<Case> cases = {
        {"zed", "status_text=MCP: неизвестный MCP-агент: zed"},
        {"cursor", "status_text=MCP: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent);
        WriteLog log(window_);
        window_.connect_agent(c.agent);
        const std::vector<std::string> writes = log.take();
        ASSERT_EQ(writes.size(), 3u);
        EXPECT_EQ(writes[0], "busy=true");
        EXPECT_EQ(writes[1].rfind(c.status_prefix, 0), 0u) << writes[1];
        EXPECT_EQ(writes[2], "busy=false");
    }
    // A failed registration leaves the unreadable config byte for byte as it was.
    EXPECT_EQ(read_file(cursor_file), "{ not json");
}

// With only an empty directory on PATH, no opener can be found. The failure arrives later, so the
// test pumps for up to 30 seconds until the status line has the prefix and some cause after it.
TEST_F(HandlersTest, OAuthSiteThatCannotBeOpenedSaysSo) {
    const auto empty_bin = home_.path() / "empty-bin";
    std::filesystem::create_directories(empty_bin);
    envs_.set("PATH", empty_bin.string());
    window_.open_oauth_site();
    const std::string prefix = "Не удалось открыть Яндекс OAuth: ";
    ASSERT_TRUE(
        pump_until([&] { return status().rfind(prefix, 0) == 0; }, std::chrono::seconds(30)))
        << status();
    EXPECT_GT(status().size(), prefix.size());
}

TEST_F(HandlersTest, SavedApplicationEmptiesTheSecretField) {
    window_.set_client_secret_input("the-app-secret");
    window_.save_oauth_app(qtext(kTestClientId), "the-app-secret");
    ASSERT_TRUE(pump_until_idle());
    EXPECT_EQ(status(), "Настройки OAuth-приложения сохранены.");
    EXPECT_EQ(window_.get_client_secret_input().toStdString(), "");
    // After saving, the typed secret is emptied and the window shows that a secret is stored.
    EXPECT_TRUE(window_.get_client_secret_saved());
}

// Opening a profile, even the one already active, drops a sign-in that is waiting for its code and
// empties the typed code.
TEST_F(HandlersTest, OpeningAProfileEndsASignInWaitingForItsCode) {
    window_.set_awaiting_code(true);
    window_.set_confirmation_code_input("12345");
    window_.open_profile(qtext(profile_));
    EXPECT_EQ(window_.get_active_profile().toStdString(), profile_) << status();
    EXPECT_FALSE(window_.get_awaiting_code());
    EXPECT_EQ(window_.get_confirmation_code_input().toStdString(), "");
}

// The config registers this executable for the profile named work. Opening work finds it, opening
// the fixture profile does not, and reopening work reads the file again rather than keeping the
// earlier result.
TEST_F(HandlersTest, OpeningAProfileReadsItsRegistrationsAgain) {
    write_file(home_.path() / ".cursor" / "mcp.json",
               R"({"mcpServers":{"tarvonel-work":{"command":")" + current_exe_path().string() +
                   R"(","args":["serve","--profile","work"]}}})");
    window_.open_profile("work");
    EXPECT_TRUE(window_.get_cursor_connected()) << status();
    EXPECT_EQ(window_.get_connected_agents(), 1);
    window_.open_profile(qtext(profile_));
    EXPECT_FALSE(window_.get_cursor_connected()) << status();
    EXPECT_EQ(window_.get_connected_agents(), 0);
    window_.open_profile("work");
    EXPECT_TRUE(window_.get_cursor_connected()) << status();
}

} // namespace
} // namespace tarvonel::testing

#include "handlers_test.moc"
