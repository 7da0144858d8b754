// Waiting in a test for something that happens on its own (a program's end, a window's
// redraw): polls until it holds. The bound only turns a hang into a failure.
#pragma once

#include <chrono>
#include <thread>

namespace tarvonel::testing {

template <typename Done>
bool eventually(Done&& done, std::chrono::seconds patience = std::chrono::seconds(60)) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace tarvonel::testing
