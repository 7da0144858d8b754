/*
 * Builds the tools/call result object: the value always as pretty JSON text, and also as
 * structuredContent when it is an object.
 */
#include "mcp/envelope.hpp"

#include <utility>

namespace tarvonel {

Json tool_result_envelope(Json value, bool is_error) {
    Json text_item = Json::object();
    // The text is rendered here, before value is moved into structuredContent below.
    text_item["text"] = to_pretty_json(value);
    text_item["type"] = "text";
    Json result = Json::object();
    result["content"] = Json::array({std::move(text_item)});
    result["isError"] = is_error;
    if (value.is_object()) {
        result["structuredContent"] = std::move(value);
    }
    return result;
}

Json tool_error_value(const Error& error) {
    Json value = Json::object();
    value["error"] = chain_text(error);
    return value;
}

} // namespace tarvonel
