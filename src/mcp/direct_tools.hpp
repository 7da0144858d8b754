// The Direct tool bodies. Three are plain calls of a Direct JSON service; `direct_report` asks
// the statistics service for a tab-separated report, handles the answer of a report that is
// still being built, and turns the table into JSON rows. All four only read.
#pragma once

#include "core/json.hpp"
#include "mcp/server_state.hpp"

namespace tarvonel {

// The call guard of `direct_get_client`: without Direct the call itself fails.
void guard_direct(const ServerState& state);

Json direct_get_client(Json arguments, const ServerState& state);
Json direct_list_campaigns(Json arguments, const ServerState& state);
Json direct_list_agency_clients(Json arguments, const ServerState& state);
Json direct_report(Json arguments, const ServerState& state);

} // namespace tarvonel
