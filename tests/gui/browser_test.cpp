/*
 * Checks that open_in_browser starts the platform's opener, found on PATH, with the address as its
 * only argument and returns without waiting for it. Trouble is reported in two ways: a failure
 * when the opener ends goes to the callback, while an opener that cannot be started is thrown at
 * once. Each test writes a fake opener script into a temporary directory and points PATH at it.
 * LateFailure turns the late callback into a value the test can wait on.
 */
#include "core/error.hpp"
#include "fake_programs.hpp"
#include "gui/browser.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tarvonel {
namespace {

using testing::error_of;
using testing::ScopedEnv;
using testing::TempDir;

#if defined(__APPLE__)
// The fake script must carry this name for open_in_browser to find it on PATH.
const char* const kOpener = "open";
#else
const char* const kOpener = "xdg-open";
#endif

// Collects the failure an opener reports when it ends.
class LateFailure {
  public:
    std::function<void(const Error&)> callback() {
        // The lambda captures this, so the LateFailure must outlive the opener's report; a second
        // report would set the promise twice, which std::promise refuses with an exception.
        return [this](const Error& error) { promise_.set_value(error); };
    }
    // The failure, or nothing when none came within a minute.
    std::optional<Error> wait() {
        // A bounded wait makes a report that never comes fail the test instead of hanging it.
        if (future_.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            return std::nullopt;
        }
        return future_.get();
    }

  private:
    std::promise<Error> promise_;
    std::future<Error> future_ = promise_.get_future();
};

TEST(OpenInBrowser, RunsTheOpenerWithTheAddressAsItsOnlyArgument) {
    TempDir bin;
    const auto log = bin.path() / "log";
    testing::write_script(bin.path() / kOpener, testing::record_arguments_line(log) +
                                                    "printf '%s\\n' \"$#\" >> '" + log.string() +
                                                    "'\n");
    ScopedEnv path("PATH", testing::path_with(bin.path()));
    // The '?', '&' and space would be split or interpreted by a shell, so arriving as one argument
    // shows the address is passed unchanged.
    const std::string url = "https://oauth.example/authorize?response_type=code&client_id=a b";
    bool failed = false;
    open_in_browser(url, [&failed](const Error&) { failed = true; });
    // The opener runs on its own, so the test polls until the address and the argument count "1"
    // are both logged.
    ASSERT_TRUE(testing::eventually([&] { return testing::recorded_runs(log).size() == 2; }));
    EXPECT_EQ(testing::recorded_runs(log), (std::vector<std::string>{url, "1"}));
    EXPECT_FALSE(failed);
}

TEST(OpenInBrowser, FailingOpenerNamesThePageWhenItEnds) {
    TempDir bin;
    // A nonzero exit and death by a signal the script sends its own shell must give the same
    // error.
    for (const char* failure : {"exit 4", "kill -TERM $$"}) {
        SCOPED_TRACE(failure);
        testing::write_script(bin.path() / kOpener, std::string(failure) + "\n");
        ScopedEnv path("PATH", testing::path_with(bin.path()));
        LateFailure late;
        open_in_browser("https://example.org/", late.callback());
        const std::optional<Error> error = late.wait();
        ASSERT_TRUE(error);
        EXPECT_EQ(chain_text(*error),
                  "браузер не открыл страницу OAuth; перейдите на https://example.org/");
    }
}

TEST(OpenInBrowser, ReturnsWhileTheOpenerStillRuns) {
    // Without a desktop, xdg-open runs the browser in the foreground for as long as it lives.
    TempDir bin;
    const auto pids = bin.path() / "pids";
    testing::write_script(bin.path() / kOpener,
                          "echo $$ > '" + pids.string() + "'\nexec sleep 600\n");
    ScopedEnv path("PATH", testing::path_with(bin.path()));
    // On another thread, an open_in_browser that blocked shows as a timeout instead of freezing
    // the test.
    auto opened =
        std::async(std::launch::async, [] { open_in_browser("https://example.org/", {}); });
    const bool returned = opened.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    EXPECT_TRUE(returned);
    EXPECT_TRUE(testing::eventually([&] { return testing::recorded_runs(pids).size() == 1; }));
    testing::kill_recorded(pids);
    opened.get();
}

TEST(OpenInBrowser, MissingOpenerGivesTheSystemsErrorAsCause) {
    TempDir empty;
    // Only an empty directory is on PATH, so the opener cannot start and the error is thrown
    // rather than given to the callback.
    ScopedEnv path("PATH", empty.path().string());
    const Error error = error_of([] { open_in_browser("https://example.org/", {}); });
    EXPECT_EQ(error.chain(),
              (std::vector<std::string>{"не удалось открыть браузер", os_error_text(ENOENT)}));
}

} // namespace
} // namespace tarvonel
