/*
 * Lets worker threads hand closures to the Qt event loop, counts outstanding UI work, and starts
 * detached job threads through a starter that can be replaced. Once mark_event_loop_ended sets the
 * flag, later posts and any queued closures that have not yet run do nothing.
 */
#include "gui/ui_thread.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <thread>
#include <utility>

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

JobThreadStarter& job_thread_starter() {
    // The default starter detaches, so nothing waits on the job thread.
    static JobThreadStarter starter = [](std::function<void()> body) {
        std::thread(std::move(body)).detach();
    };
    return starter;
}

} // namespace

void post_to_ui(std::function<void()> closure) {
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object, or after the loop has ended, the closure is dropped without
    // running.
    if (app == nullptr || loop_ended.load()) {
        return;
    }
    // A refused post is the same as no event loop: the closure is dropped.
    QMetaObject::invokeMethod(
        app,
        [closure = std::move(closure)] {
            // Checked again because the loop may end between the post and the run.
            if (loop_ended.load()) {
                return;
            }
            try {
                closure();
            } catch (...) {
                // A closure reports its own failures; nothing may unwind into the event loop.
            }
        },
        Qt::QueuedConnection);
}

void mark_event_loop_ended() {
    loop_ended.store(true);
}

// The count rises when the token is made and falls when the last shared_ptr copy is destroyed.
std::shared_ptr<void> track_ui_work() {
    return std::make_shared<WorkToken>();
}

int outstanding_ui_work() {
    return outstanding.load();
}

void start_job_thread(std::function<void()> body) {
    job_thread_starter()(std::move(body));
}

// Returns the previous starter so the caller can put it back.
JobThreadStarter replace_job_thread_starter(JobThreadStarter starter) {
    return std::exchange(job_thread_starter(), std::move(starter));
}

} // namespace tarvonel
