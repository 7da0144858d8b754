#include "gui/ui_thread.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>

namespace tarvonel {

namespace {

std::atomic<bool> loop_ended{false};
std::atomic<int> outstanding{0};

struct WorkToken {
    WorkToken() { ++outstanding; }
    ~WorkToken() { --outstanding; }
    WorkToken(const WorkToken&) = delete;
    WorkToken& operator=(const WorkToken&) = delete;
};

} // namespace

void post_to_ui(std::function<void()> closure) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || loop_ended.load()) {
        return;
    }
    // A refused post is the same as no event loop: the closure is dropped.
    QMetaObject::invokeMethod(
        app,
        [closure = std::move(closure)] {
            if (!loop_ended.load()) {
                closure();
            }
        },
        Qt::QueuedConnection);
}

void mark_event_loop_ended() {
    loop_ended.store(true);
}

std::shared_ptr<void> track_ui_work() {
    return std::make_shared<WorkToken>();
}

int outstanding_ui_work() {
    return outstanding.load();
}

} // namespace tarvonel
