// The Tracker tool bodies (all but the issue search, which has its own file). Each checks its
// arguments and reaches Tracker through the server state's client in a fixed order of its own,
// so that a client always sees the same first complaint; every failure is an Error, which the
// dispatcher turns into an "isError" result.
#pragma once

#include "core/json.hpp"
#include "mcp/server_state.hpp"

namespace tarvonel {

Json tracker_create_issue(Json arguments, const ServerState& state);
Json tracker_update_issue(Json arguments, const ServerState& state);
Json tracker_create_project(Json arguments, const ServerState& state);
Json tracker_import_plan(Json arguments, const ServerState& state);
Json tracker_diagnose_access(Json arguments, const ServerState& state);
Json tracker_list_projects(Json arguments, const ServerState& state);
Json tracker_get_issue(Json arguments, const ServerState& state);
Json tracker_get_issue_comments(Json arguments, const ServerState& state);
Json tracker_add_issue_comment(Json arguments, const ServerState& state);
Json tracker_check_execution(Json arguments, const ServerState& state);

} // namespace tarvonel
