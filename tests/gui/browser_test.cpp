#include "core/error.hpp"
#include "fake_programs.hpp"
#include "gui/browser.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tarvonel {
namespace {

using testing::error_of;
using testing::ScopedEnv;
using testing::TempDir;

#if defined(__APPLE__)
const char* const kOpener = "open";
#else
const char* const kOpener = "xdg-open";
#endif

TEST(OpenInBrowser, RunsTheOpenerWithTheAddressAsItsOnlyArgument) {
    TempDir bin;
    const auto log = bin.path() / "log";
    testing::write_script(bin.path() / kOpener, testing::record_arguments_line(log) +
                                                    "printf '%s\\n' \"$#\" >> '" + log.string() +
                                                    "'\n");
    ScopedEnv path("PATH", testing::path_with(bin.path()));
    const std::string url = "https://oauth.example/authorize?response_type=code&client_id=a b";
    open_in_browser(url);
    EXPECT_EQ(testing::recorded_runs(log), (std::vector<std::string>{url, "1"}));
}

TEST(OpenInBrowser, FailingOpenerNamesThePage) {
    TempDir bin;
    testing::write_script(bin.path() / kOpener, "exit 4\n");
    ScopedEnv path("PATH", testing::path_with(bin.path()));
    EXPECT_EQ(chain_text(error_of([] { open_in_browser("https://example.org/"); })),
              "браузер не открыл страницу OAuth; перейдите на https://example.org/");
}

TEST(OpenInBrowser, MissingOpenerGivesTheSystemsErrorAsCause) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    const Error error = error_of([] { open_in_browser("https://example.org/"); });
    EXPECT_EQ(error.chain(),
              (std::vector<std::string>{"не удалось открыть браузер", os_error_text(ENOENT)}));
}

} // namespace
} // namespace tarvonel
