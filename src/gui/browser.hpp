// Opening web pages with the platform's opener (`open` on macOS, `xdg-open` elsewhere).
#pragma once

#include "core/error.hpp"

#include <functional>
#include <string>

namespace tarvonel {

// Starts the opener and returns as soon as it runs: without a desktop environment `xdg-open`
// runs the browser itself and lasts as long as it does, so nothing waits for it. Throws "не
// удалось открыть браузер" over the system's error when it cannot be started. When it later
// ends with a failure status, `on_failure` (when given) receives "браузер не открыл страницу
// OAuth; перейдите на {url}", on a thread of its own.
void open_in_browser(const std::string& url, std::function<void(const Error&)> on_failure);

} // namespace tarvonel
