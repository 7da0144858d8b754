// The MCP server: JSON-RPC 2.0 over newline-delimited standard input and output.
#pragma once

#include "core/json.hpp"
#include "mcp/server_state.hpp"

#include <optional>
#include <string_view>

namespace tarvonel {

// The answer to one input line, or nothing (blank lines, notifications).
std::optional<Json> handle_jsonrpc_line(std::string_view line, const ServerState& state);

Json initialize_result(const Json& request, const ProfileName& profile);
Json jsonrpc_error(const Json& id, int code, const std::string& message);

// Writes one answer as a compact JSON line and flushes it. Throws Error on failure.
void write_stdout_message(const Json& answer);

// Reads and answers lines on standard input until it ends. Throws Error on a read error,
// input that is not UTF-8, or a failed write.
void run_stdio_server(const ServerState& state);

} // namespace tarvonel
