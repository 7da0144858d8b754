// The `gui` command: the window on the main thread, filled and wired by the desktop start, and
// the event loop until the window is closed.
#include "gui/desktop_entry.hpp"

#include "core/error.hpp"
#include "gui/desktop.hpp"
#include "gui/main_window.hpp"
#include "gui/style.hpp"
#include "gui/ui_thread.hpp"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void write_error_report(const std::string& report) {
    const std::string text = "Error: " + report + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

// Until the window is up Qt's messages are held back: without a display they are the
// report's causes, and standard error must start with the report itself.
std::mutex held_mutex;
bool window_up = false;
std::vector<std::string> held_lines;
// What the platform said first before giving up ("could not connect to display").
QString platform_warning;

void write_text(const std::string& text) {
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

// Qt ends the process on a fatal message (no display, no platform plugin); the command must
// end with its own report and status 1 instead of an abort.
void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const std::string reason = message.section(QLatin1Char('\n'), 0, 0).toStdString();
        QString warning;
        {
            std::lock_guard lock(held_mutex);
            warning = platform_warning;
        }
        const tarvonel::Error cause =
            warning.isEmpty() ? tarvonel::Error(reason)
                              : tarvonel::Error(warning.trimmed().toStdString(), reason);
        write_error_report(
            tarvonel::exit_report(tarvonel::Error("the window cannot be shown", cause)));
        ::_exit(1);
    }
    const std::string line = qFormatLogMessage(type, context, message).toStdString() + "\n";
    std::lock_guard lock(held_mutex);
    if (window_up) {
        write_text(line);
        return;
    }
    if (type == QtWarningMsg && context.category != nullptr &&
        std::string(context.category).rfind("qt.qpa", 0) == 0 && platform_warning.isEmpty()) {
        platform_warning = message;
    }
    held_lines.push_back(line);
}

// From now on Qt's messages go to standard error as they come, after the ones held so far.
void release_held_messages() {
    std::lock_guard lock(held_mutex);
    window_up = true;
    for (const std::string& line : held_lines) {
        write_text(line);
    }
    held_lines.clear();
}

[[noreturn]] void end_process(int status) {
    // Jobs still inside libcurl or libsecret are abandoned with the process; no static
    // destructor may run under them.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

} // namespace

int tarvonel_run_gui() {
    using namespace tarvonel;
    qInstallMessageHandler(on_qt_message);
    // Qt sees only the program's name: a profile name such as "-reverse" is no Qt option.
    static int argc = 1;
    static char name[] = "tarvonel-mcp";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Тарвонел MCP"));
    apply_light_palette();

    MainWindow window;
    QQmlApplicationEngine engine;
    prepare_qml_engine(engine);
    engine.setInitialProperties({{QStringLiteral("mainWindow"), QVariant::fromValue(&window)}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tarvonel/ui/Main.qml")));
    auto* native = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (native == nullptr) {
        write_error_report("the window's description could not be loaded");
        // What the QML engine said about it comes after the report.
        release_held_messages();
        end_process(1);
    }

    // The first frame shows the profile as it is: its files and secrets are read, and the
    // callbacks connected, before the window is shown.
    try {
        prepare_desktop(window);
    } catch (const Error& error) {
        write_error_report(exit_report(error));
        release_held_messages();
        end_process(1);
    }
    // The MCP clients' programs can take long (a login shell to start, a program that does not
    // answer): they run once the window's first frame is on the screen.
    QObject::connect(
        native, &QQuickWindow::frameSwapped, &window, [&window] { finish_desktop(window); },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    native->show();
    release_held_messages();
    app.exec();
    mark_event_loop_ended();
    end_process(0);
}
