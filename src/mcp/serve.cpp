#include "mcp/serve.hpp"

#include "mcp/serve_start.hpp"
#include "mcp/server.hpp"
#include "mcp/server_state.hpp"

namespace tarvonel {

void serve_mcp(const ProfileName& profile) {
    // The token is read after the refresh, so the clients carry the new one.
    refresh_oauth_at_start(profile);
    const ServerState state = build_server_state(profile);
    run_stdio_server(state);
}

} // namespace tarvonel
