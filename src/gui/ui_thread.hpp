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

} // namespace tarvonel
