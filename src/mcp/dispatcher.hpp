// Runs one `tools/call`: finds the tool by name and wraps its outcome as a tool result.
#pragma once

#include "core/json.hpp"
#include "mcp/server_state.hpp"

#include <string_view>
#include <vector>

namespace tarvonel {

// A tool's body: it owns its arguments (and may add members before sending them on) and only
// reads the state. It reports failure by throwing; the dispatcher turns that into a result.
using ToolBody = Json (*)(Json arguments, const ServerState& state);

// Runs before the body, outside the result envelope, so that its Error fails the call itself
// (a JSON-RPC error) rather than the tool: the service guard of the tools without arguments.
using CallGuard = void (*)(const ServerState& state);

struct ToolEntry {
    std::string_view name;
    ToolBody body = nullptr;
    CallGuard call_guard = nullptr;
};

// The tools that have a body, in dispatch order.
const std::vector<ToolEntry>& tool_table();
bool has_tool_body(std::string_view name);

// The call's "arguments", unchanged whatever their type; an empty object when there are none.
Json tool_arguments(const Json& params);

// Runs a body and wraps its value, or its failure as {"error": whole chain} with "isError"
// true. Nothing the body throws gets past this.
Json run_tool_body(ToolBody body, Json arguments, const ServerState& state);

// The tool result, also for a tool that failed inside ("isError" true). Throws Error when the
// call cannot be dispatched at all (no name, an unknown tool, a call guard that refuses).
Json call_tool(const Json& params, const ServerState& state);

} // namespace tarvonel
