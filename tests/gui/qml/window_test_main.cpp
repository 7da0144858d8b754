// Qt Quick Test runner for the window's content: the real MainWindow with recording handlers
// in place of the logic, offscreen with the software scene graph. Any warning from Qt or the
// QML (a binding loop, a type error, a missing property) fails the run.
#include "../offscreen_quick.hpp"
#include "gui/main_window.hpp"
#include "gui/style.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>
#include <atomic>
#include <cstdio>

namespace {

std::atomic<int> warnings{0};

void on_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Qt Quick Test reports its own results through qDebug/qInfo-level output on stdout.
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        ++warnings;
    }
    std::fprintf(stderr, "%s\n",
                 qFormatLogMessage(type, context, message).toLocal8Bit().constData());
    if (type == QtFatalMsg) {
        std::abort();
    }
}

} // namespace

// What the tests create windows with and read the raised callbacks from.
class TestSupport : public QObject {
    Q_OBJECT
  public:
    // A fresh window whose 17 callbacks record themselves as "name|arg|arg...".
    Q_INVOKABLE tarvonel::MainWindow* newWindow() {
        auto* window = new tarvonel::MainWindow(this);
        auto record = [this, window](QStringList call) {
            calls_[window].push_back(call.join(QLatin1Char('|')));
        };
        const auto b = [](bool value) { return QString(value ? "true" : "false"); };
        window->on_start_oauth([=](QString a, QString s) { record({"start_oauth", a, s}); });
        window->on_finish_oauth([=](QString c) { record({"finish_oauth", c}); });
        window->on_connect_agent([=](QString a) { record({"connect_agent", a}); });
        window->on_open_website([=] { record({"open_website"}); });
        window->on_open_oauth_site([=] { record({"open_oauth_site"}); });
        window->on_save_direct([=](QString l, bool s) { record({"save_direct", l, b(s)}); });
        window->on_save_oauth_app([=](QString a, QString s) { record({"save_oauth_app", a, s}); });
        window->on_save_tracker([=](QString o, bool h, QString q) {
            record({"save_tracker", o, b(h), q});
        });
        window->on_save_wiki([=](QString o, bool h) { record({"save_wiki", o, b(h)}); });
        window->on_open_profile([=](QString n) { record({"open_profile", n}); });
        window->on_check_tracker([=](QString o, bool h, QString q) {
            record({"check_tracker", o, b(h), q});
        });
        window->on_check_direct([=](QString l, bool s) { record({"check_direct", l, b(s)}); });
        window->on_check_disk([=] { record({"check_disk"}); });
        window->on_check_metrica([=] { record({"check_metrica"}); });
        window->on_check_token([=] { record({"check_token"}); });
        window->on_check_webmaster([=] { record({"check_webmaster"}); });
        window->on_check_wiki([=](QString o, bool h) { record({"check_wiki", o, b(h)}); });
        return window;
    }
    Q_INVOKABLE QStringList calls(tarvonel::MainWindow* window) const {
        return calls_.value(window);
    }
    Q_INVOKABLE void clearCalls(tarvonel::MainWindow* window) { calls_.remove(window); }
    // The page and guide step are the window's own; tests set them like any property.
    Q_INVOKABLE int warningCount() const { return warnings.load(); }
    // The application's clipboard (QML has no access of its own in Qt 6.4).
    Q_INVOKABLE void setClipboardText(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
    }
    Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }

  private:
    QHash<tarvonel::MainWindow*, QStringList> calls_;
};

class Setup : public QObject {
    Q_OBJECT
  public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        tarvonel::apply_light_palette();
        tarvonel::prepare_qml_engine(*engine);
        engine->rootContext()->setContextProperty("testSupport", &support_);
    }

  private:
    TestSupport support_;
};

int main(int argc, char** argv) {
    int status = 0;
    {
        const tarvonel::testing::OffscreenQuick offscreen;
        qInstallMessageHandler(on_message);
        Setup setup;
        status = quick_test_main_with_setup(argc, argv, "tarvonel_window", QUICK_TEST_SOURCE_DIR,
                                            &setup);
    }
    if (status == 0 && warnings.load() > 0) {
        std::fprintf(stderr, "FAIL: %d warning(s) during the run\n", warnings.load());
        return 1;
    }
    return status;
}

#include "window_test_main.moc"
