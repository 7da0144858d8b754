// The window's interface and the background-job plumbing, in process with QCoreApplication
// and no display.
#include "core/error.hpp"
#include "gui/jobs.hpp"
#include "gui/main_window.hpp"
#include "gui/texts.hpp"
#include "gui/ui_thread.hpp"
#include "gui_test_support.hpp"
#include "qt_test_app.hpp"

#include <QCoreApplication>
#include <QMetaProperty>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tarvonel {
namespace {

// Makes sure the shared Qt application exists before each test creates a window.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::test_app(); }
};

// Every property MainWindow declares must be listed with its default value, except profile_names,
// which is only checked for being empty. seen catches listed entries the window does not declare.
TEST_F(MainWindowTest, FreshWindowHoldsTheDefaults) {
    MainWindow window;
    const std::map<std::string, QVariant> expected = {
        {"status_text", QString("Выберите сервис и сохраните подключение")},
        {"tracker_status", QString("Не проверено")},
        {"metrica_status", QString("Не проверено")},
        {"webmaster_status", QString("Не проверено")},
        {"direct_status", QString("Не проверено")},
        {"wiki_status", QString("Не проверено")},
        {"disk_status", QString("Не проверено")},
        {"oauth_message", QString()},
        {"codex_status", QString("Проверяем…")},
        {"claude_status", QString("Проверяем…")},
        {"active_profile", QString("default")},
        {"client_id_input", QString()},
        {"client_secret_input", QString()},
        {"confirmation_code_input", QString()},
        {"tracker_org_id_input", QString()},
        {"tracker_queues_input", QString()},
        {"direct_client_login_input", QString()},
        {"wiki_org_id_input", QString()},
        {"new_profile_name", QString()},
        {"busy", false},
        {"oauth_error", false},
        {"awaiting_code", false},
        {"client_secret_saved", false},
        {"authorized", false},
        {"codex_connected", false},
        {"claude_connected", false},
        {"cursor_connected", false},
        {"vscode_connected", false},
        {"windsurf_connected", false},
        {"antigravity_connected", false},
        {"cline_connected", false},
        {"tracker_identity_hub", false},
        {"direct_sandbox", false},
        {"wiki_identity_hub", false},
        {"connected_agents", 0},
        {"current_page", 0},
        {"guide_step", 0},
    };
    const QMetaObject* meta = window.metaObject();
    std::size_t seen = 0;
    // Starts at propertyOffset, so only MainWindow's own properties are compared.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (std::string(property.name()) == "profile_names") {
            EXPECT_TRUE(window.get_profile_names().isEmpty());
            continue;
        }
        const auto found = expected.find(property.name());
        ASSERT_NE(found, expected.end()) << "unexpected property " << property.name();
        EXPECT_EQ(property.read(&window), found->second) << property.name();
        ++seen;
    }
    // Each declared property matched an entry, and equal counts leave no entry unmatched.
    EXPECT_EQ(seen, expected.size());
    // The status words are shared with the window's tests of them, byte for byte.
    EXPECT_STREQ(texts::kConnectedMasculine, "\xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBA\xD0\xBB\xD1\x8E"
                                             "\xD1\x87\xD1\x91\xD0\xBD");
    EXPECT_STREQ(texts::kChecking, "Проверка\xE2\x80\xA6");
}

// A setter emits its change signal only when the new value differs from the stored one.
TEST_F(MainWindowTest, SettersNotifyOnlyOnChange) {
    MainWindow window;
    int text_changes = 0;
    int flag_changes = 0;
    int number_changes = 0;
    QObject::connect(&window, &MainWindow::status_text_changed, [&] { ++text_changes; });
    QObject::connect(&window, &MainWindow::busy_changed, [&] { ++flag_changes; });
    QObject::connect(&window, &MainWindow::connected_agents_changed, [&] { ++number_changes; });
    // Setting each property to its default value emits nothing.
    window.set_status_text(QString::fromUtf8(texts::kInitialStatus));
    window.set_busy(false);
    window.set_connected_agents(0);
    EXPECT_EQ(text_changes + flag_changes + number_changes, 0);
    window.set_status_text("x");
    window.set_status_text("x");
    window.set_busy(true);
    window.set_busy(true);
    window.set_connected_agents(7);
    EXPECT_EQ(text_changes, 1);
    EXPECT_EQ(flag_changes, 1);
    EXPECT_EQ(number_changes, 1);
    EXPECT_EQ(window.get_status_text(), "x");
    // Writes through the property system, as QML's bindings do, take the same road.
    window.setProperty("status_text", "y");
    EXPECT_EQ(window.get_status_text(), "y");
    EXPECT_EQ(text_changes, 2);
}

// The second call replaces the whole list, and the model's row count follows it.
TEST_F(MainWindowTest, ProfileListIsReplacedWhole) {
    MainWindow window;
    window.set_profile_names({"a", "b"});
    window.set_profile_names({"default"});
    EXPECT_EQ(window.get_profile_names(), QStringList{"default"});
    EXPECT_EQ(window.profile_names_model()->rowCount(), 1);
}

// With no handler the call does nothing. Registering a handler replaces the previous one, and the
// arguments arrive untrimmed.
TEST_F(MainWindowTest, CallbacksRunTheirOneHandlerWithUntrimmedArguments) {
    MainWindow window;
    window.start_oauth(" id ", "secret"); // no handler: nothing happens
    std::vector<std::string> calls;
    window.on_start_oauth([&](const QString& id, const QString& secret) {
        calls.push_back("first " + id.toStdString() + "|" + secret.toStdString());
    });
    window.on_start_oauth([&](const QString& id, const QString& secret) {
        calls.push_back("second " + id.toStdString() + "|" + secret.toStdString());
    });
    window.start_oauth(" id ", " s ");
    ASSERT_EQ(calls.size(), 1u);
    // "second " plus " id ", then "|", then " s " gives the double space and the spaces around the
    // bar.
    EXPECT_EQ(calls[0], "second  id | s ");
}

// Each callback guards against running inside its own handler. A different callback still runs,
// and the guard is released when the handler returns.
TEST_F(MainWindowTest, CallbackRaisedFromItsOwnHandlerDoesNothing) {
    MainWindow window;
    int checks = 0;
    int saves = 0;
    window.on_check_disk([&] {
        ++checks;
        window.check_disk();               // its own callback: ignored
        window.save_direct("login", true); // another callback: runs
    });
    window.on_save_direct([&](const QString&, bool) { ++saves; });
    window.check_disk();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(saves, 1);
    window.check_disk(); // the guard is released afterwards
    EXPECT_EQ(checks, 2);
}

// An exception from a handler stops inside the call, and the handler can still be replaced
// afterwards.
TEST_F(MainWindowTest, ThrowingHandlerDoesNotUnwindIntoTheCaller) {
    MainWindow window;
    window.on_check_metrica([] { throw std::runtime_error("boom"); });
    EXPECT_NO_THROW(window.check_metrica());
    int runs = 0;
    window.on_check_metrica([&] { ++runs; });
    window.check_metrica();
    EXPECT_EQ(runs, 1);
}

// get() returns the window only on the UI thread, and only while the window exists. A worker
// thread, or any caller after destruction, gets nullptr.
TEST_F(MainWindowTest, WeakHandleOnlyUpgradesOnTheUiThreadWhileTheWindowLives) {
    auto window = std::make_unique<MainWindow>();
    const WindowHandle handle(*window);
    EXPECT_EQ(handle.get(), window.get());
    MainWindow* from_other_thread = window.get();
    std::thread([&] { from_other_thread = handle.get(); }).join();
    EXPECT_EQ(from_other_thread, nullptr);
    window.reset();
    EXPECT_EQ(handle.get(), nullptr);
}

// spawn_job runs the work on another thread and posts the outcome back. The continuation then runs
// on the UI thread after busy has already been cleared.
TEST_F(MainWindowTest, JobResultIsWrittenOnTheUiThreadAndClearsBusy) {
    MainWindow window;
    window.set_busy(true);
    std::atomic<bool> ran_off_ui{false};
    const auto ui_thread = std::this_thread::get_id();
    spawn_job<std::string>(
        WindowHandle(window), "default",
        [&] {
            ran_off_ui = std::this_thread::get_id() != ui_thread;
            return std::string("result");
        },
        [&](MainWindow& shown, const Outcome<std::string>& outcome) {
            EXPECT_EQ(std::this_thread::get_id(), ui_thread);
            EXPECT_FALSE(shown.get_busy()); // cleared before the result is written
            shown.set_status_text(QString::fromStdString(std::get<std::string>(outcome)));
        });
    ASSERT_TRUE(testing::pump_until([&] { return outstanding_ui_work() == 0; }));
    EXPECT_TRUE(ran_off_ui);
    EXPECT_EQ(window.get_status_text(), "result");
    EXPECT_FALSE(window.get_busy());
}

// A thrown Error becomes its chain joined with ": ". A std::exception becomes its what() text.
// Anything else becomes a generic message.
TEST_F(MainWindowTest, JobThatThrowsBecomesItsErrorText) {
    struct Case {
        std::function<std::string()> work;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {[]() -> std::string { throw Error("outer", Error("inner")); }, "outer: inner"},
        {[]() -> std::string { throw std::runtime_error("plain failure"); }, "plain failure"},
        {[]() -> std::string { throw 42; }, "непредвиденная ошибка"},
    };
    for (const Case& c : cases) {
        // A fresh window per case, so busy and the status line start over each time.
        MainWindow window;
        window.set_busy(true);
        spawn_job<std::string>(
            WindowHandle(window), "default", c.work,
            [](MainWindow& shown, const Outcome<std::string>& outcome) {
                shown.set_status_text(QString::fromStdString(chain_text(std::get<Error>(outcome))));
            });
        ASSERT_TRUE(testing::pump_until([&] { return outstanding_ui_work() == 0; }));
        EXPECT_EQ(window.get_status_text().toStdString(), c.expected);
        EXPECT_FALSE(window.get_busy());
    }
}

// The window is destroyed while the work is held back by the spin loop. The posted result then
// finds no window and the continuation never runs.
TEST_F(MainWindowTest, ResultArrivingAfterTheWindowIsGoneIsDropped) {
    auto window = std::make_unique<MainWindow>();
    std::atomic<bool> release{false};
    bool shown = false;
    spawn_job<std::string>(
        WindowHandle(*window), "default",
        [&] {
            // Spins until release is set, so the job cannot finish before the window is reset.
            while (!release) {
                std::this_thread::yield();
            }
            return std::string("late");
        },
        [&](MainWindow&, const Outcome<std::string>&) { shown = true; });
    window.reset();
    release = true;
    ASSERT_TRUE(testing::pump_until([&] { return outstanding_ui_work() == 0; }));
    EXPECT_FALSE(shown);
}

// The active profile changes before the loop delivers the result. The continuation is skipped for
// a profile no longer shown, but busy is still cleared.
TEST_F(MainWindowTest, ResultForAProfileNoLongerShownOnlyClearsBusy) {
    MainWindow window;
    window.set_busy(true);
    bool shown = false;
    spawn_job<std::string>(
        WindowHandle(window), "default", [] { return std::string("for default"); },
        [&](MainWindow&, const Outcome<std::string>&) { shown = true; });
    // Switched before the result arrives: results reach the window only through the loop.
    window.set_active_profile("work");
    ASSERT_TRUE(testing::pump_until([&] { return outstanding_ui_work() == 0; }));
    EXPECT_FALSE(shown);
    EXPECT_FALSE(window.get_busy());
}

// A continuation that throws on success is called again with what it threw as an Error outcome. If
// that failure branch throws too, nothing more is shown and the status line keeps its earlier
// text. busy ends false either way.
TEST_F(MainWindowTest, ContinuationThatThrowsShowsWhatItThrewAsTheJobsError) {
    struct Case {
        const char* label;
        std::function<void()> fail_on_success;
        bool fail_on_error;
        std::string expected;
    };
    const std::string before = "before";
    const std::vector<Case> cases = {
        {"error value", [] { throw Error("outer", Error("inner")); }, false,
         "failed: outer: inner"},
        {"standard exception", [] { throw std::runtime_error("plain failure"); }, false,
         "failed: plain failure"},
        {"anything else", [] { throw 42; }, false, "failed: непредвиденная ошибка"},
        {"the failure branch throws too", [] { throw 42; }, true, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MainWindow window;
        window.set_busy(true);
        window.set_status_text(QString::fromStdString(before));
        spawn_job<std::string>(
            WindowHandle(window), "default", [] { return std::string("result"); },
            [&c](MainWindow& shown, const Outcome<std::string>& outcome) {
                if (std::holds_alternative<std::string>(outcome)) {
                    c.fail_on_success();
                }
                if (c.fail_on_error) {
                    throw std::runtime_error("again");
                }
                shown.set_status_text(
                    QString::fromStdString("failed: " + chain_text(std::get<Error>(outcome))));
            });
        // Nothing a continuation throws escapes the event loop into the test.
        ASSERT_NO_THROW(
            ASSERT_TRUE(testing::pump_until([&] { return outstanding_ui_work() == 0; })));
        EXPECT_EQ(window.get_status_text().toStdString(), c.expected);
        EXPECT_FALSE(window.get_busy());
    }
}

// Under NoJobThreads the thread cannot be created. The continuation receives the start failure
// synchronously, busy is cleared, nothing is queued, and the work never runs.
TEST_F(MainWindowTest, JobWhoseThreadCannotStartIsShownAsItsErrorAtOnce) {
    MainWindow window;
    window.set_busy(true);
    testing::NoJobThreads no_threads;
    bool worked = false;
    spawn_job<std::string>(
        WindowHandle(window), "default",
        [&] {
            worked = true;
            return std::string("result");
        },
        [](MainWindow& shown, const Outcome<std::string>& outcome) {
            shown.set_status_text(QString::fromStdString(chain_text(std::get<Error>(outcome))));
        });
    EXPECT_EQ(window.get_status_text().toStdString(),
              std::string("не удалось запустить фоновую задачу: ") +
                  testing::no_thread_error().what());
    EXPECT_FALSE(window.get_busy());
    EXPECT_EQ(outstanding_ui_work(), 0);
    EXPECT_FALSE(worked);
}

// Each message in the chain is cut to kOutsideTextLimit characters plus an ellipsis, then joined
// with ": " after the prefix. Short messages pass through unchanged.
TEST_F(MainWindowTest, ErrorTextCutsEveryMessageOfTheChain) {
    const std::string huge(1600000, 'x');
    const std::string text = error_text("Ошибка: ", Error(huge, Error("middle", Error(huge))));
    const std::string cut = std::string(kOutsideTextLimit, 'x') + "…";
    EXPECT_EQ(text, "Ошибка: " + cut + ": middle: " + cut);
    EXPECT_EQ(error_text("OAuth: ", Error("short", Error("cause"))), "OAuth: short: cause");
}

// Last: ending the event loop cannot be undone in this process.
TEST_F(MainWindowTest, ZzPostsAfterTheEventLoopEndedAreDropped) {
    // After mark_event_loop_ended, spawn_job's result is dropped rather than posted. The
    // outstanding count still returns to zero, and an extra processEvents shows nothing applied
    // late.
    MainWindow window;
    mark_event_loop_ended();
    spawn_job<std::string>(
        WindowHandle(window), "default", [] { return std::string("after"); },
        [](MainWindow& shown, const Outcome<std::string>&) { shown.set_status_text("after"); });
    ASSERT_TRUE(testing::pump_until([&] { return outstanding_ui_work() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_NE(window.get_status_text(), "after");
}

} // namespace
} // namespace tarvonel
