// The `serve` command: refresh an expired token, build the server's state once, then answer
// MCP requests until standard input ends.
#pragma once

#include "profile_store/profiles.hpp"

namespace tarvonel {

void serve_mcp(const ProfileName& profile);

} // namespace tarvonel
