// Background actions: the slow work of a handler runs on a detached thread of its own, and
// its outcome comes back to the UI thread, where the continuation writes the window.
#pragma once

#include "core/error.hpp"
#include "gui/main_window.hpp"
#include "gui/outcome.hpp"
#include "gui/texts.hpp"
#include "gui/ui_thread.hpp"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tarvonel {

// Writes a job's outcome into the window.
template <typename T> using ShowOutcome = std::function<void(MainWindow&, const Outcome<T>&)>;

// The continuation's common start: the window, if it still exists, with `busy` cleared; then
// the outcome, but only while the window still shows the profile the job was started for.
// A `show` that throws is run again with what it threw, so its failure branch writes the
// texts; if that throws too, the outcome is dropped. Nothing unwinds into the event loop.
template <typename T>
void continue_on_ui(const WindowHandle& handle, const std::string& profile,
                    const Outcome<T>& outcome, const ShowOutcome<T>& show) noexcept {
    try {
        MainWindow* window = handle.get();
        if (window == nullptr) {
            return;
        }
        window->set_busy(false);
        if (window->get_active_profile() != QString::fromStdString(profile)) {
            return;
        }
        std::optional<Error> failure;
        try {
            show(*window, outcome);
        } catch (...) {
            failure = current_error();
        }
        if (failure) {
            if (MainWindow* still = handle.get()) {
                show(*still, Outcome<T>(std::in_place_type<Error>, std::move(*failure)));
            }
        }
    } catch (...) {
        // Not even the failure could be written.
    }
}

// Starts `work` on a detached thread and posts its outcome to `show` on the UI thread.
// `profile` is the one the action was started for. A thread that cannot be started is
// reported at once through `show`, so `busy` never stays set.
template <typename T>
void spawn_job(const WindowHandle& handle, std::string profile, std::function<T()> work,
               ShowOutcome<T> show) {
    auto token = track_ui_work();
    try {
        start_job_thread([handle, profile, work = std::move(work), show, token]() mutable noexcept {
            try {
                auto outcome = std::make_shared<Outcome<T>>(run_caught(work));
                work = nullptr; // the captured values go with the work, before the hand-off
                post_to_ui([handle, profile, outcome, show, token] {
                    continue_on_ui(handle, profile, *outcome, show);
                });
            } catch (...) {
                // Nothing can be reported from here: the result is dropped.
            }
        });
    } catch (...) {
        token.reset();
        continue_on_ui<T>(handle, profile, Error(texts::kJobNotStarted, current_error()), show);
    }
}

} // namespace tarvonel
