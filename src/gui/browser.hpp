// Opening web pages with the platform's opener (`open` on macOS, `xdg-open` elsewhere).
#pragma once

#include <string>

namespace tarvonel {

// Waits for the opener. Throws "не удалось открыть браузер" over the system's error when it
// cannot be started, and "браузер не открыл страницу OAuth; перейдите на {url}" when it
// fails.
void open_in_browser(const std::string& url);

} // namespace tarvonel
