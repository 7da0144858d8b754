// The arguments shared by the four generic API-request tools: their input schema and their
// parser into an `ApiRequest`, where the mutation guard lives (anything but GET needs
// confirm_mutation true).
#pragma once

#include <string>

#include "api.hpp"
#include "core/json.hpp"
#include "core/url.hpp"

namespace tarvonel {

// The input schema; `with_target` adds the Metrica "target" property.
Json api_request_schema(const std::string& path_description, bool with_target);

// Throws Error with the parser's messages; nothing is sent when it fails.
ApiRequest parse_api_request_args(const Json& arguments);

std::string query_value_to_string(const Json& value);
QueryPairs query_pairs(const Json& query);
QueryPairs multipart_field_pairs(const Json& fields);

} // namespace tarvonel
