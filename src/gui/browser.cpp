#include "gui/browser.hpp"

#include "core/error.hpp"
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

void open_in_browser(const std::string& url) {
    int status = -1;
    try {
        status = run_inherited(kOpener, {url});
    } catch (const Error& cause) {
        throw Error("не удалось открыть браузер", cause);
    }
    if (status != 0) {
        throw Error("браузер не открыл страницу OAuth; перейдите на " + url);
    }
}

} // namespace tarvonel
