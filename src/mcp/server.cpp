/*
 * Answers newline-delimited JSON-RPC messages on standard input for the MCP server.
 * run_stdio_server reads one line at a time and passes it to handle_jsonrpc_line, which parses it,
 * ignores notifications and answers initialize, ping, tools/list and tools/call. Each answer goes
 * out as one compact JSON line on standard output. Tool failures travel inside a successful
 * result, while failures to dispatch a call become JSON-RPC errors.
 */
#include "mcp/server.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/dispatcher.hpp"
#include "mcp/stdio_transport.hpp"

#include <array>
#include <unistd.h>

namespace tarvonel {

namespace {

// Supported protocol versions, newest first; the first one is the answer when the client asks for
// none or for one not listed.
constexpr std::array<const char*, 4> kProtocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                          "2024-11-05"};

// Standard JSON-RPC error codes.
constexpr int kParseError = -32700;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

Json success(const Json& id, Json result) {
    return Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

} // namespace

Json jsonrpc_error(const Json& id, int code, const std::string& message) {
    return Json{{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

// A requested version is echoed only when it equals a listed one; e.g. a missing protocolVersion
// or a number there leaves the first entry.
Json initialize_result(const Json& request, const ProfileName& profile) {
    std::string version = kProtocolVersions.front();
    const Json::json_pointer pointer("/params/protocolVersion");
    if (request.contains(pointer) && request.at(pointer).is_string()) {
        const auto& asked = request.at(pointer).get_ref<const std::string&>();
        for (const char* supported : kProtocolVersions) {
            if (asked == supported) {
                version = asked;
            }
        }
    }
    const std::string& name = profile.text();
    return Json{
        {"capabilities", {{"tools", {{"listChanged", false}}}}},
        {"instructions",
         "Тарвонел MCP profile '" + name +
             "'. Always identify this profile when presenting results or confirming mutations. "
             "Use dry_run=true before bulk imports. Ask for confirmation before mutating Tracker, "
             "Metrica, Webmaster, Wiki or Disk; only then set confirm_mutation=true on generic API "
             "requests and Disk uploads. Convenience Metrica, Webmaster, Direct and Wiki tools are "
             "read-only."},
        {"protocolVersion", version},
        {"serverInfo", {{"name", "tarvonel-mcp-" + name}, {"version", "0.1.0"}}},
    };
}

std::optional<Json> handle_jsonrpc_line(std::string_view line, const ServerState& state) {
    const std::string_view text = trim_unicode(line);
    // A blank or whitespace-only line gets no answer at all.
    if (text.empty()) {
        return std::nullopt;
    }
    Json request;
    try {
        request = parse_json(text);
    } catch (const Error& error) {
        // A line that failed to parse has no known id, so the error carries a null id.
        return jsonrpc_error(nullptr, kParseError, outermost_text(error));
    }
    // Without an id the message is a notification and gets no reply; a parsed non-object is
    // dropped the same way.
    if (!request.is_object() || !request.contains("id")) {
        return std::nullopt;
    }
    const Json& id = request["id"];
    const auto method_member = request.find("method");
    // A missing or non-string method becomes empty text and ends in method not found.
    const std::string method = method_member != request.end() && method_member->is_string()
                                   ? method_member->get<std::string>()
                                   : std::string();
    if (method == "initialize") {
        return success(id, initialize_result(request, state.profile));
    }
    if (method == "ping") {
        return success(id, Json::object());
    }
    if (method == "tools/list") {
        return success(id, Json{{"tools", tool_catalogue()}});
    }
    if (method == "tools/call") {
        const auto params = request.find("params");
        // Only dispatch errors land here; e.g. tools/call without params passes null to call_tool,
        // which throws "missing tool name", answered with code -32602 and the outermost message.
        try {
            return success(id, call_tool(params != request.end() ? *params : Json(), state));
        } catch (const Error& error) {
            return jsonrpc_error(id, kInvalidParams, outermost_text(error));
        }
    }
    return jsonrpc_error(id, kMethodNotFound, "method not found: " + method);
}

void write_stdout_message(const Json& answer) {
    write_line(STDOUT_FILENO, to_compact_json(answer));
}

void run_stdio_server(const ServerState& state) {
    LineReader reader(STDIN_FILENO);
    // Stops when next_line yields no line; a line with no answer writes nothing.
    while (const auto line = reader.next_line()) {
        if (const auto answer = handle_jsonrpc_line(*line, state)) {
            write_stdout_message(*answer);
        }
    }
}

} // namespace tarvonel
