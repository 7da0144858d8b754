#include "mcp/catalogue.hpp"

namespace tarvonel {

std::vector<Json> tool_catalogue() { return {}; }

} // namespace tarvonel
