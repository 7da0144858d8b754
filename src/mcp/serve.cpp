#include "mcp/serve.hpp"

#include "mcp/server.hpp"
#include "mcp/server_state.hpp"

namespace tarvonel {

void serve_mcp(const ProfileName& profile) {
    ServerState state;
    state.profile = profile;
    run_stdio_server(state);
}

} // namespace tarvonel
