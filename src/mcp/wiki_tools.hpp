// The Wiki tool bodies. Every Wiki call goes through the generic request, so each tool returns
// its ApiResponse {content_type, data, status, truncated}. Each asks for the Wiki client first,
// before it reads any argument.
#pragma once

#include "core/json.hpp"
#include "mcp/server_state.hpp"

namespace tarvonel {

Json wiki_get_page(Json arguments, const ServerState& state);
Json wiki_list_descendants(Json arguments, const ServerState& state);
// Any /v1/ endpoint; anything but GET needs confirm_mutation true.
Json wiki_api_request(Json arguments, const ServerState& state);

} // namespace tarvonel
