// Checks of tool results shared by the tool tests.
#pragma once

#include "core/json.hpp"
#include "mcp/dispatcher.hpp"
#include "mcp/server_state.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tarvonel::testing {

// The envelope of a finished tool, member by member: one text item holding the value as
// two-space pretty JSON, and the value as structured content only when it is an object.
inline void expect_envelope(const Json& result, const Json& value, bool is_error,
                            const std::string& context = "") {
    ASSERT_TRUE(result.is_object()) << context;
    EXPECT_EQ(result.at("isError"), is_error) << context << "\n" << result.dump(2);
    ASSERT_EQ(result.at("content").size(), 1u) << context;
    EXPECT_EQ(result.at("content")[0], (Json{{"text", value.dump(2)}, {"type", "text"}}))
        << context;
    if (value.is_object()) {
        EXPECT_EQ(result.size(), 3u) << context;
        EXPECT_EQ(result.value("structuredContent", Json()), value) << context;
    } else {
        EXPECT_EQ(result.size(), 2u) << context;
        EXPECT_FALSE(result.contains("structuredContent")) << context;
    }
}

inline void expect_value(const Json& result, const Json& value, const std::string& context = "") {
    expect_envelope(result, value, false, context);
}

inline void expect_failure(const Json& result, const std::string& message,
                           const std::string& context = "") {
    expect_envelope(result, Json{{"error", message}}, true, context);
}

// The error text of a failed tool, for messages that end in a library's own words.
inline std::string failure_text(const Json& result) {
    EXPECT_EQ(result.value("isError", false), true) << result.dump(2);
    return result.value("structuredContent", Json::object()).value("error", "");
}

inline Json call(const std::string& tool, const Json& arguments, const ServerState& state) {
    return call_tool(Json{{"name", tool}, {"arguments", arguments}}, state);
}

} // namespace tarvonel::testing
