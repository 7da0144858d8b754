// Background actions: the slow work of a handler runs on a detached thread of its own, and
// its outcome comes back to the UI thread, where the continuation writes the window.
#pragma once

#include "core/error.hpp"
#include "gui/main_window.hpp"
#include "gui/outcome.hpp"
#include "gui/texts.hpp"
#include "gui/ui_thread.hpp"

#include <functional>
#include <memory>
#include <system_error>
#include <thread>

namespace tarvonel {

// The continuation's common start: the window, if it still exists, with `busy` cleared.
template <typename T>
void continue_on_ui(const WindowHandle& handle, const Outcome<T>& outcome,
                    const std::function<void(MainWindow&, const Outcome<T>&)>& show) {
    MainWindow* window = handle.get();
    if (window == nullptr) {
        return;
    }
    window->set_busy(false);
    show(*window, outcome);
}

// Starts `work` on a detached thread and posts its outcome to `show` on the UI thread. A
// thread that cannot be started is reported at once through `show`, so `busy` never stays set.
template <typename T>
void spawn_job(const WindowHandle& handle, std::function<T()> work,
               std::function<void(MainWindow&, const Outcome<T>&)> show) {
    auto token = track_ui_work();
    try {
        std::thread([handle, work = std::move(work), show, token]() mutable {
            auto outcome = std::make_shared<Outcome<T>>(run_caught(work));
            work = nullptr; // the captured values go with the work, before the hand-off
            try {
                post_to_ui(
                    [handle, outcome, show, token] { continue_on_ui(handle, *outcome, show); });
            } catch (...) {
                // Nothing can be reported from here: the result is dropped.
            }
        }).detach();
    } catch (const std::system_error& error) {
        token.reset();
        continue_on_ui<T>(handle, Error(texts::kJobNotStarted, error.what()), show);
    }
}

} // namespace tarvonel
