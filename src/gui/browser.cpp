#include "gui/browser.hpp"

#include "gui/process.hpp"

namespace tarvonel {

namespace {

// Started by name through PATH, like any other program the user could put there.
#if defined(__APPLE__)
const char* const kOpener = "open";
#else
const char* const kOpener = "xdg-open";
#endif

} // namespace

void open_in_browser(const std::string& url, std::function<void(const Error&)> on_failure) {
    auto on_exit = [url, on_failure = std::move(on_failure)](int status) {
        if (status != 0 && on_failure) {
            on_failure(Error("браузер не открыл страницу OAuth; перейдите на " + url));
        }
    };
    try {
        start_detached(kOpener, {url}, std::move(on_exit));
    } catch (const Error& cause) {
        throw Error("не удалось открыть браузер", cause);
    }
}

} // namespace tarvonel
