// Handing work back to the UI thread from any thread.
#pragma once

#include <functional>
#include <memory>

namespace tarvonel {

// Hands `closure` to the UI thread's event loop, where it runs later. Dropped silently when
// there is no application object or its event loop has ended.
void post_to_ui(std::function<void()> closure);

// Called when the event loop has returned: later posts are dropped.
void mark_event_loop_ended();

// A background action holds one of these from its start until its result has been written
// (or dropped); the test driver waits until none is left.
std::shared_ptr<void> track_ui_work();
int outstanding_ui_work();

// Starts `body` on a detached thread of its own; throws when no thread can be started.
using JobThreadStarter = std::function<void(std::function<void()> body)>;
void start_job_thread(std::function<void()> body);
// Puts `starter` in place of the real thread start (tests make it fail) and returns the one
// it replaced. Called on the UI thread only, as the jobs are started there.
JobThreadStarter replace_job_thread_starter(JobThreadStarter starter);

} // namespace tarvonel
