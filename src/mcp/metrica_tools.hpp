// The Metrica tool bodies. The counter and report tools read through the API client with the
// token; the generic request runs on the API or, for hits, on the Measurement Protocol client,
// which carries no token.
#pragma once

#include "core/json.hpp"
#include "mcp/server_state.hpp"

namespace tarvonel {

// The call guard of metrica_list_counters: without Metrica the call itself fails.
void guard_metrica(const ServerState& state);

Json metrica_list_counters(Json arguments, const ServerState& state);
Json metrica_get_counter(Json arguments, const ServerState& state);
Json metrica_report(Json arguments, const ServerState& state);
Json metrica_api_request(Json arguments, const ServerState& state);

} // namespace tarvonel
