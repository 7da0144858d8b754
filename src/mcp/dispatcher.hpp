// Runs one `tools/call`: finds the tool by name and wraps its outcome as a tool result.
#pragma once

#include "core/json.hpp"
#include "mcp/server_state.hpp"

namespace tarvonel {

// The tool result, also for a tool that failed inside ("isError" true). Throws Error when the
// call cannot be dispatched at all (no name, an unknown tool).
Json call_tool(const Json& params, const ServerState& state);

} // namespace tarvonel
