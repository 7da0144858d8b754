// The one place where tool results are shaped: the value as pretty JSON text for every client,
// and as structured content where the protocol allows it.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

namespace tarvonel {

// {"content": [{"text": the value as two-space pretty JSON, "type": "text"}], "isError": ...,
// "structuredContent": the value}. The protocol defines structured content as an object, and
// clients reject anything else there, so an array, text, number or null value is carried by
// the text alone.
Json tool_result_envelope(Json value, bool is_error);

// The value of a failed tool: {"error": the whole chain, outermost message first}.
Json tool_error_value(const Error& error);

} // namespace tarvonel
