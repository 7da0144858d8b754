// The one Qt application object of an in-process desktop test, and running its event loop
// until something has happened.
#pragma once

#include <QCoreApplication>
#include <chrono>

namespace tarvonel::testing {

inline QCoreApplication& test_app() {
    static int argc = 1;
    static char name[] = "desktop_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs the event loop until `done` holds; a generous bound turns a hang into a failure.
template <typename Done>
bool pump_until(Done&& done, std::chrono::seconds patience = std::chrono::seconds(60)) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QCoreApplication::processEvents();
    return true;
}

} // namespace tarvonel::testing
