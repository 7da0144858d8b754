// The handlers in process: which properties each one writes, and in which order, on the UI
// thread and in the continuation of its job.
#include "fake_server.hpp"
#include "gui/handlers.hpp"
#include "gui/main_window.hpp"
#include "gui/ui_thread.hpp"
#include "gui_test_support.hpp"
#include "qt_test_app.hpp"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaProperty>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarvonel::testing {
namespace {

// Records "property=value" for every change the window announces, in order.
class WriteLog : public QObject {
    Q_OBJECT

  public:
    explicit WriteLog(MainWindow& window) : window_(window) {
        const QMetaObject* meta = window.metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (!property.hasNotifySignal()) {
                continue;
            }
            const QByteArray name = property.name();
            QObject::connect(&window, property.notifySignal(), this,
                             metaObject()->method(metaObject()->indexOfSlot("record()")));
            names_[property.notifySignalIndex()] = name;
        }
    }
    std::vector<std::string> take() { return std::exchange(entries_, {}); }

  public slots:
    // The sender's signal tells which property changed.
    void record() {
        const QByteArray name = names_.value(senderSignalIndex());
        entries_.push_back(name.toStdString() + "=" +
                           window_.property(name.constData()).toString().toStdString());
    }

  private:
    MainWindow& window_;
    QHash<int, QByteArray> names_;
    std::vector<std::string> entries_;
};

bool pump_until_idle() {
    return pump_until([] { return outstanding_ui_work() == 0; });
}

class HandlersTest : public ::testing::Test {
  protected:
    HandlersTest() {
        test_app();
        services_.on("GET", "/management/v1/counters",
                     FakeResponse{200, R"({"counters":[{},{},{}]})", "application/json", {}});
        services_.otherwise([](const RecordedRequest&) {
            return FakeResponse{500, R"({"message":"down"})", "application/json", {}};
        });
        envs_.set_all(all_endpoints_at(services_.url()));
        window_.set_active_profile(QString::fromStdString(profile_));
        connect_handlers(window_);
    }

    TempHome home_;
    FakeServer services_;
    ScopedEnvs envs_;
    std::string profile_ = fresh_profile("handlers");
    MainWindow window_;
};

TEST_F(HandlersTest, CheckWritesBusyWordAndLineThenTheResultInThatOrder) {
    sign_in(profile_);
    WriteLog log(window_);
    window_.check_metrica();
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"busy=true", "metrica_status=Подключение…",
                                        "status_text=Проверяем доступ к счётчикам Метрики…"}));
    ASSERT_TRUE(pump_until_idle());
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"busy=false", "metrica_status=Подключена",
                                        "status_text=Метрика доступна. Найдено счётчиков: 3."}));
}

TEST_F(HandlersTest, SaveFailureBeforeACheckStartsNoJob) {
    WriteLog log(window_);
    window_.check_wiki("   ", true);
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"status_text=Вики: укажите ID организации Вики"}));
    EXPECT_EQ(outstanding_ui_work(), 0);
    EXPECT_EQ(services_.request_count(), 0u);
}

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

TEST_F(HandlersTest, FinishAndSaveWriteNoStatusLineBeforeTheirResult) {
    WriteLog log(window_);
    window_.finish_oauth("code");
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "busy=true", "oauth_message=Обмениваем код на OAuth-токен…"}));
    ASSERT_TRUE(pump_until_idle());
    EXPECT_EQ(window_.get_status_text().toStdString(), "OAuth: сначала сохраните Client ID");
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

TEST_F(HandlersTest, TwoChecksAtOnceEachEndWithTheirOwnResult) {
    sign_in(profile_);
    window_.check_metrica();
    window_.check_disk();
    ASSERT_TRUE(pump_until_idle());
    EXPECT_FALSE(window_.get_busy());
    EXPECT_EQ(window_.get_metrica_status().toStdString(), "Подключена");
    EXPECT_EQ(window_.get_disk_status().toStdString(), "Ошибка");
}

} // namespace
} // namespace tarvonel::testing

#include "handlers_test.moc"
