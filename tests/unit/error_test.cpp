/*
 * Checks how an Error and its causes are rendered: the full chain joined into one line, the
 * outermost message alone, and the multi-line exit report with indented causes.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace tarvonel {
namespace {

// The chain is built from the last message outward. For {"outer", "middle", "root"} it starts as
// Error("root"), which middle then outer wrap, so the first message ends up outermost.
Error chain_of(std::initializer_list<const char*> messages) {
    auto it = std::rbegin(messages);
    Error error(*it++);
    for (; it != std::rend(messages); ++it) {
        error = Error(*it, error);
    }
    return error;
}

TEST(ErrorTest, RenderingsOfAChain) {
    const Error error = chain_of({"outer", "middle", "root"});
    EXPECT_EQ(chain_text(error), "outer: middle: root");
    EXPECT_EQ(outermost_text(error), "outer");
}

// A single cause is indented four spaces with no index. Two or more causes are numbered "N: ", and
// their continuation lines line up under the text.
TEST(ErrorTest, ExitReportLayouts) {
    struct Case {
        Error error;
        const char* report;
    };
    const Case cases[] = {
        {chain_of({"alone"}), "alone"},
        {chain_of({"outer", "cause"}), "outer\n\nCaused by:\n    cause"},
        {chain_of({"outer", "first", "second"}),
         "outer\n\nCaused by:\n    0: first\n    1: second"},
        {chain_of({"outer", "line one\nline two"}),
         "outer\n\nCaused by:\n    line one\n    line two"},
        {chain_of({"outer", "a\nb", "c"}), "outer\n\nCaused by:\n    0: a\n       b\n    1: c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exit_report(c.error), c.report);
    }
}

// Twelve errors make causes 0 to 10. The indices are padded so that 9 and 10 end in the same
// column.
TEST(ErrorTest, IndicesStayRightAlignedPastNine) {
    std::vector<const char*> messages(12, "x");
    Error error("x");
    for (int i = 0; i < 11; ++i) {
        error = Error("x", error);
    }
    const std::string report = exit_report(error);
    EXPECT_NE(report.find("\n    9: x\n   10: x"), std::string::npos) << report;
}

} // namespace
} // namespace tarvonel
