// The Webmaster tool bodies. Site resources hang under the token owner's numeric user ID, so
// the site tools ask "/v4/user" for it first (it is not cached: every call asks again).
#pragma once

#include "core/json.hpp"
#include "mcp/server_state.hpp"

namespace tarvonel {

// The call guard of webmaster_get_user and webmaster_list_hosts: without Webmaster the call
// itself fails.
void guard_webmaster(const ServerState& state);

Json webmaster_get_user(Json arguments, const ServerState& state);
Json webmaster_list_hosts(Json arguments, const ServerState& state);
Json webmaster_get_host(Json arguments, const ServerState& state);
Json webmaster_popular_queries(Json arguments, const ServerState& state);
Json webmaster_api_request(Json arguments, const ServerState& state);

} // namespace tarvonel
