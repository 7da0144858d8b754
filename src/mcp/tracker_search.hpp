// The Tracker issue search: one of five selectors, paging through the answer's headers.
#pragma once

#include "core/json.hpp"
#include "mcp/server_state.hpp"

namespace tarvonel {

Json tracker_search_issues(Json arguments, const ServerState& state);

} // namespace tarvonel
