#include "mcp/dispatcher.hpp"

#include "core/error.hpp"

namespace tarvonel {

Json call_tool(const Json& params, const ServerState& /*state*/) {
    const auto name = params.is_object() ? params.find("name") : params.end();
    if (!params.is_object() || name == params.end() || !name->is_string()) {
        throw Error("missing tool name");
    }
    throw Error("unknown tool: " + name->get<std::string>());
}

} // namespace tarvonel
