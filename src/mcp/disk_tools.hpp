// The Disk tool bodies. File contents never pass through the Disk API itself: the API hands
// out a signed link, which is checked before the content is sent or fetched on it with the
// transfer client (no token, no redirect). Argument messages are Russian.
#pragma once

#include "core/json.hpp"
#include "mcp/server_state.hpp"

namespace tarvonel {

// The call guard of disk_get_info: without Disk the call itself fails (a JSON-RPC error).
void guard_disk(const ServerState& state);

Json disk_get_info(Json arguments, const ServerState& state);
Json disk_list_resources(Json arguments, const ServerState& state);
Json disk_upload(Json arguments, const ServerState& state);
Json disk_download(Json arguments, const ServerState& state);
Json disk_api_request(Json arguments, const ServerState& state);

} // namespace tarvonel
