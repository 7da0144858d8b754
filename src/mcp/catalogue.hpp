// The tools `tools/list` announces, in their fixed order, with the descriptions and argument
// schemas the assistant reads. The schemas describe; the tool bodies enforce their own rules.
#pragma once

#include "core/json.hpp"

#include <vector>

namespace tarvonel {

// Each entry is {"description", "inputSchema", "name"}: the tools that have a body, in
// catalogue order.
std::vector<Json> tool_catalogue();

// Every tool definition, in catalogue order, whether or not its body exists yet. The
// descriptions of the generic requests to Wiki, Disk and Webmaster name the host of the
// endpoint configured at the time of the call.
std::vector<Json> tool_definitions();

// The fields of one Tracker issue: the whole input of `tracker_create_issue` (queue required)
// and one task of `tracker_import_plan` (the plan gives the queue).
Json tracker_issue_fields_schema(bool require_queue);

} // namespace tarvonel
