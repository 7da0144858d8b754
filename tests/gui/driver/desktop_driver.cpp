// Test driver: wires the real handlers to a real MainWindow exactly as `gui` does, without a
// window system, and lets a test drive it with one JSON line per command on standard input:
//   {"set": PROPERTY, "value": V}          -> {"ok": true}
//   {"raise": CALLBACK, "args": [...]}     -> {"ok": true}
//   {"wait_idle": MS}                      -> {"idle": true|false}
//   {"dump": true}                         -> every property, sorted keys
//   {"shown": true}                        -> every property as the window was first shown
//   {"close": true}                        -> {"closed": true}, then the driver ends
// TARVONEL_TEST_RUN_TIME_LIMIT_MS, when set, lowers the bound of the programs it starts.
// A bad command is answered with {"error": TEXT} and changes nothing. Only the answers go to
// the driver's standard output; everything else written to descriptor 1 goes to its standard
// error.
#include "core/error.hpp"
#include "gui/desktop.hpp"
#include "gui/main_window.hpp"
#include "gui/process.hpp"
#include "gui/ui_thread.hpp"

#include <QCoreApplication>
#include <QMetaProperty>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

using nlohmann::json;
using tarvonel::MainWindow;

namespace {

// The answer channel: the standard output the driver was started with, moved to a descriptor
// of its own at start, while descriptor 1 becomes standard error. The programs the handlers
// start (the page opener inherits our streams) then cannot write into the answers.
FILE* answers = stdout;

void take_answer_channel() {
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    FILE* channel = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (channel == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("desktop_driver: answer channel");
        std::exit(1);
    }
    answers = channel;
}

void answer(const json& value) {
    const std::string line = value.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), answers);
    std::fflush(answers);
}

QString text_arg(const json& args, std::size_t index) {
    return QString::fromStdString(args.at(index).get<std::string>());
}

bool bool_arg(const json& args, std::size_t index) {
    return args.at(index).get<bool>();
}

using Raise = std::function<void(MainWindow&, const json&)>;

const std::map<std::string, std::pair<std::size_t, Raise>>& callbacks() {
    static const std::map<std::string, std::pair<std::size_t, Raise>> table = {
        {"start_oauth",
         {2, [](MainWindow& w, const json& a) { w.start_oauth(text_arg(a, 0), text_arg(a, 1)); }}},
        {"finish_oauth", {1, [](MainWindow& w, const json& a) { w.finish_oauth(text_arg(a, 0)); }}},
        {"connect_agent",
         {1, [](MainWindow& w, const json& a) { w.connect_agent(text_arg(a, 0)); }}},
        {"open_website", {0, [](MainWindow& w, const json&) { w.open_website(); }}},
        {"open_oauth_site", {0, [](MainWindow& w, const json&) { w.open_oauth_site(); }}},
        {"save_direct",
         {2, [](MainWindow& w, const json& a) { w.save_direct(text_arg(a, 0), bool_arg(a, 1)); }}},
        {"save_oauth_app",
         {2,
          [](MainWindow& w, const json& a) { w.save_oauth_app(text_arg(a, 0), text_arg(a, 1)); }}},
        {"save_tracker",
         {3,
          [](MainWindow& w, const json& a) {
              w.save_tracker(text_arg(a, 0), bool_arg(a, 1), text_arg(a, 2));
          }}},
        {"save_wiki",
         {2, [](MainWindow& w, const json& a) { w.save_wiki(text_arg(a, 0), bool_arg(a, 1)); }}},
        {"open_profile", {1, [](MainWindow& w, const json& a) { w.open_profile(text_arg(a, 0)); }}},
        {"check_tracker",
         {3,
          [](MainWindow& w, const json& a) {
              w.check_tracker(text_arg(a, 0), bool_arg(a, 1), text_arg(a, 2));
          }}},
        {"check_direct",
         {2, [](MainWindow& w, const json& a) { w.check_direct(text_arg(a, 0), bool_arg(a, 1)); }}},
        {"check_disk", {0, [](MainWindow& w, const json&) { w.check_disk(); }}},
        {"check_metrica", {0, [](MainWindow& w, const json&) { w.check_metrica(); }}},
        {"check_token", {0, [](MainWindow& w, const json&) { w.check_token(); }}},
        {"check_webmaster", {0, [](MainWindow& w, const json&) { w.check_webmaster(); }}},
        {"check_wiki",
         {2, [](MainWindow& w, const json& a) { w.check_wiki(text_arg(a, 0), bool_arg(a, 1)); }}},
    };
    return table;
}

json dump(MainWindow& window) {
    json all = json::object();
    const QMetaObject* meta = window.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QVariant value = property.read(&window);
        const std::string name = property.name();
        if (name == "profile_names") {
            json names = json::array();
            for (const QString& entry : window.get_profile_names()) {
                names.push_back(entry.toStdString());
            }
            all[name] = names;
        } else if (value.typeId() == QMetaType::Bool) {
            all[name] = value.toBool();
        } else if (value.typeId() == QMetaType::Int) {
            all[name] = value.toInt();
        } else {
            all[name] = value.toString().toStdString();
        }
    }
    return all;
}

void set_property(MainWindow& window, const std::string& name, const json& value) {
    const QMetaObject* meta = window.metaObject();
    const int index = meta->indexOfProperty(name.c_str());
    if (index < meta->propertyOffset() || !meta->property(index).isWritable()) {
        throw std::runtime_error("no such writable property: " + name);
    }
    const QMetaProperty property = meta->property(index);
    QVariant variant;
    if (property.typeId() == QMetaType::Bool) {
        variant = value.get<bool>();
    } else if (property.typeId() == QMetaType::Int) {
        variant = value.get<int>();
    } else {
        variant = QString::fromStdString(value.get<std::string>());
    }
    property.write(&window, variant);
}

class Driver {
  public:
    Driver(QCoreApplication& app, MainWindow& window, json shown)
        : app_(app), window_(window), shown_(std::move(shown)) {
        poll_.setInterval(5);
        QObject::connect(&poll_, &QTimer::timeout, [this] { check_idle(); });
    }

    void receive(json command) {
        queue_.push_back(std::move(command));
        run_queue();
    }

  private:
    bool idle() const { return !window_.get_busy() && tarvonel::outstanding_ui_work() == 0; }

    void run_queue() {
        while (!waiting_ && !closed_ && !queue_.empty()) {
            json command = std::move(queue_.front());
            queue_.pop_front();
            try {
                run(command);
            } catch (const std::exception& error) {
                answer({{"error", error.what()}});
            }
        }
    }

    void run(const json& command) {
        if (!command.is_object()) {
            throw std::runtime_error("a command is a JSON object");
        }
        if (command.contains("set")) {
            set_property(window_, command.at("set").get<std::string>(), command.at("value"));
            answer({{"ok", true}});
        } else if (command.contains("raise")) {
            const std::string name = command.at("raise").get<std::string>();
            const json args = command.value("args", json::array());
            const auto found = callbacks().find(name);
            if (found == callbacks().end()) {
                throw std::runtime_error("no such callback: " + name);
            }
            if (!args.is_array() || args.size() != found->second.first) {
                throw std::runtime_error("wrong arguments for " + name);
            }
            found->second.second(window_, args);
            answer({{"ok", true}});
        } else if (command.contains("wait_idle")) {
            deadline_ = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(command.at("wait_idle").get<int>());
            waiting_ = true;
            poll_.start();
            check_idle();
        } else if (command.contains("dump")) {
            answer(dump(window_));
        } else if (command.contains("shown")) {
            answer(shown_);
        } else if (command.contains("close")) {
            closed_ = true;
            answer({{"closed", true}});
            app_.quit();
        } else {
            throw std::runtime_error("unknown command");
        }
    }

    void check_idle() {
        if (!waiting_) {
            return;
        }
        const bool now_idle = idle();
        if (now_idle || std::chrono::steady_clock::now() >= deadline_) {
            poll_.stop();
            waiting_ = false;
            answer({{"idle", now_idle}});
            run_queue();
        }
    }

    QCoreApplication& app_;
    MainWindow& window_;
    const json shown_;
    std::deque<json> queue_;
    QTimer poll_;
    bool waiting_ = false;
    bool closed_ = false;
    std::chrono::steady_clock::time_point deadline_;
};

} // namespace

int main(int argc, char** argv) {
    take_answer_channel();
    // Only the program name reaches Qt, as in `gui`.
    int qt_argc = 1;
    char* qt_argv[] = {argc > 0 ? argv[0] : const_cast<char*>("desktop_driver"), nullptr};
    QCoreApplication app(qt_argc, qt_argv);
    // A test of programs that do not answer need not wait the window's 30 s for each.
    if (const char* limit = std::getenv("TARVONEL_TEST_RUN_TIME_LIMIT_MS")) {
        tarvonel::set_run_time_limit_for_tests(std::chrono::milliseconds(std::atol(limit)));
    }
    MainWindow window;
    try {
        tarvonel::prepare_desktop(window);
    } catch (const tarvonel::Error& error) {
        std::fprintf(stderr, "Error: %s\n", tarvonel::chain_text(error).c_str());
        return 1;
    }
    // What `gui` shows in its first frame; the rest of the start comes after it, as there,
    // and before any command.
    Driver driver(app, window, dump(window));
    QMetaObject::invokeMethod(
        &app, [&window] { tarvonel::finish_desktop(window); }, Qt::QueuedConnection);
    std::thread([&app, &driver] {
        std::string line;
        while (std::getline(std::cin, line)) {
            json command = json::parse(line, nullptr, false);
            QMetaObject::invokeMethod(
                &app,
                [&driver, command = std::move(command)]() mutable {
                    if (command.is_discarded()) {
                        answer({{"error", "not JSON"}});
                    } else {
                        driver.receive(std::move(command));
                    }
                },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            &app,
            [&driver] {
                driver.receive({{"close", true}});
            },
            Qt::QueuedConnection);
    }).detach();
    app.exec();
    tarvonel::mark_event_loop_ended();
    // As `gui` does: jobs still running are abandoned with the process.
    std::fflush(answers);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}
