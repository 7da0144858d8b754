// The tools `tools/list` announces, in their fixed order.
#pragma once

#include <vector>

#include "core/json.hpp"

namespace tarvonel {

// Each entry is {"description", "inputSchema", "name"}.
std::vector<Json> tool_catalogue();

} // namespace tarvonel
