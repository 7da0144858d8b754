#include "mcp/catalogue.hpp"

#include "mcp/dispatcher.hpp"

#include <string>
#include <utility>

namespace tarvonel {

namespace {

// No schema here has a root "oneOf", "anyOf" or "allOf": some clients refuse every request of
// a session that lists such a tool. Rules of the form "exactly one of" live in the bodies.

Json definition(const char* name, const char* description, Json input_schema) {
    return Json{
        {"name", name}, {"description", description}, {"inputSchema", std::move(input_schema)}};
}

Json string_array() {
    return Json{{"type", "array"}, {"items", {{"type", "string"}}}};
}

// An input schema that names every argument the tool reads ("additionalProperties": false).
Json closed_object(Json properties, Json required) {
    Json schema = Json{
        {"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    if (!required.empty()) {
        schema["required"] = std::move(required);
    }
    return schema;
}

Json tracker_create_issue() {
    return definition("tracker_create_issue",
                      "Create one Yandex Tracker issue. This mutates Tracker; confirm the intended "
                      "fields with the user first.",
                      tracker_issue_fields_schema(true));
}

Json tracker_update_issue() {
    const Json text_or_object = Json::array({"string", "object"});
    const Json nullable_reference = Json::array({"string", "object", "null"});
    Json fields = {
        {"type", "object"},
        {"minProperties", 1},
        {"additionalProperties", true},
        {"description", "Fields to update. Supports Tracker field values and update operators "
                        "such as set, add and remove."},
        {"properties",
         {
             {"summary", {{"type", "string"}, {"minLength", 1}, {"maxLength", 255}}},
             {"description", {{"type", "string"}}},
             {"markupType", {{"type", "string"}}},
             {"parent", {{"type", nullable_reference}}},
             {"assignee", {{"type", nullable_reference}}},
             {"type", {{"type", text_or_object}}},
             {"priority", {{"type", text_or_object}}},
             {"tags",
              {{"type", Json::array({"array", "object"})}, {"items", {{"type", "string"}}}}},
             {"followers", {{"type", Json::array({"array", "object"})}}},
             {"project", {{"type", Json::array({"object", "null"})}}},
         }},
    };
    return definition(
        "tracker_update_issue",
        "Update fields of an existing Yandex Tracker issue. This mutates Tracker; confirm the "
        "intended fields with the user first. Status changes and moving between queues require "
        "separate Tracker operations.",
        closed_object(
            {
                {"key", {{"type", "string"}, {"description", "Issue key, for example FITDEV-2"}}},
                {"version",
                 {{"type", "integer"},
                  {"minimum", 1},
                  {"description",
                   "Optional current issue version for optimistic concurrency control"}}},
                {"fields", std::move(fields)},
            },
            Json::array({"key", "fields"})));
}

Json tracker_create_project() {
    return definition(
        "tracker_create_project",
        "Create a Yandex Tracker project. This mutates Tracker; confirm the fields with the user "
        "first.",
        closed_object(
            {
                {"name", {{"type", "string"}}},
                {"queues",
                 {{"type", "string"}, {"description", "Queue key associated with the project"}}},
                {"description", {{"type", "string"}}},
                {"lead", {{"type", Json::array({"string", "integer"})}}},
                {"status",
                 {{"type", "string"},
                  {"enum", Json::array({"DRAFT", "IN_PROGRESS", "LAUNCHED", "POSTPONED"})}}},
                {"startDate", {{"type", "string"}, {"format", "date"}}},
                {"endDate", {{"type", "string"}, {"format", "date"}}},
            },
            Json::array({"name", "queues"})));
}

Json tracker_import_plan() {
    return definition(
        "tracker_import_plan",
        "Preview or create up to 100 issues from a project plan. dry_run defaults to true. Import "
        "is sequential and reports partial success.",
        {
            {"type", "object"},
            {"properties",
             {
                 {"queue", {{"type", "string"}}},
                 {"dry_run", {{"type", "boolean"}, {"default", true}}},
                 {"tasks",
                  {{"type", "array"},
                   {"items", tracker_issue_fields_schema(false)},
                   {"minItems", 1},
                   {"maxItems", 100}}},
             }},
            {"required", Json::array({"queue", "tasks"})},
        });
}

Json tracker_diagnose_access() {
    return definition("tracker_diagnose_access",
                      "Read the current Tracker user and expose access diagnostics such as "
                      "fullAccess, hasLicense, and dismissed. This does not mutate Tracker.",
                      closed_object(Json::object(), Json::array()));
}

Json tracker_list_projects() {
    return definition("tracker_list_projects",
                      "List Tracker projects visible to the current API user, including project "
                      "IDs and associated queues. Use the selected numeric ID as project.primary "
                      "when creating an issue. This does not mutate Tracker.",
                      closed_object(Json::object(), Json::array()));
}

Json tracker_search_issues() {
    Json keys = string_array();
    keys["minItems"] = 1;
    keys["maxItems"] = 100;
    Json fields = string_array();
    fields["minItems"] = 1;
    fields["maxItems"] = 100;
    fields["description"] = "Optional issue fields to return. Omit for the standard full response.";
    return definition(
        "tracker_search_issues",
        "Search Yandex Tracker issues by queue, keys, field filter, saved filter ID, or Tracker "
        "query language. Returns pagination metadata and can include comments, attachments, or "
        "transitions. Read-only.",
        closed_object(
            {
                {"queue",
                 {{"type", "string"},
                  {"minLength", 1},
                  {"description",
                   "Queue key. Cannot be combined with keys, filter, filter_id, or query."}}},
                {"keys", std::move(keys)},
                {"filter",
                 {{"type", "object"},
                  {"minProperties", 1},
                  {"additionalProperties", true},
                  {"description", "Tracker issue fields and values, for example queue, createdAt, "
                                  "status, or assignee."}}},
                {"filter_id",
                 {{"type", "integer"},
                  {"minimum", 1},
                  {"description", "Saved Tracker filter ID."}}},
                {"query",
                 {{"type", "string"},
                  {"minLength", 1},
                  {"maxLength", 10000},
                  {"description", "Tracker query language expression; include sorting in the "
                                  "expression when needed."}}},
                {"order",
                 {{"type", "string"},
                  {"description", "Sort for filter searches only, in +field or -field form."}}},
                {"fields", std::move(fields)},
                {"expand",
                 {{"type", "array"},
                  {"items",
                   {{"type", "string"},
                    {"enum", Json::array({"transitions", "attachments", "comments"})}}},
                  {"minItems", 1},
                  {"maxItems", 3},
                  {"uniqueItems", true}}},
                {"per_page",
                 {{"type", "integer"}, {"minimum", 1}, {"maximum", 100}, {"default", 50}}},
                {"page",
                 {{"type", "integer"},
                  {"minimum", 1},
                  {"description", "Page number for keys, filter, filter_id, or query searches."}}},
                {"page_id",
                 {{"type", "string"}, {"description", "Opaque next_page_id for queue searches."}}},
            },
            Json::array()));
}

Json tracker_get_issue() {
    return definition(
        "tracker_get_issue",
        "Read a Yandex Tracker issue by key. When include_comments is true, comments are loaded "
        "from GET /v3/issues/{issue}/comments and returned in the comments field.",
        closed_object(
            {
                {"key", {{"type", "string"}}},
                {"include_comments", {{"type", "boolean"}, {"default", false}}},
            },
            Json::array({"key"})));
}

Json tracker_get_issue_comments() {
    return definition(
        "tracker_get_issue_comments",
        "Read all comments of a Yandex Tracker issue using GET /v3/issues/{issue}/comments. "
        "Read-only.",
        closed_object({{"key", {{"type", "string"}, {"description", "Issue key or ID"}}}},
                      Json::array({"key"})));
}

Json tracker_add_issue_comment() {
    return definition(
        "tracker_add_issue_comment",
        "Add a comment to a Yandex Tracker issue using POST /v3/issues/{issue}/comments. This "
        "mutates Tracker; confirm the target issue and exact comment text with the user first. "
        "Do not update the issue description instead.",
        closed_object(
            {
                {"key", {{"type", "string"}, {"description", "Issue key or ID"}}},
                {"text",
                 {{"type", "string"}, {"minLength", 1}, {"description", "Complete comment text"}}},
            },
            Json::array({"key", "text"})));
}

Json tracker_check_execution() {
    Json keys = string_array();
    keys["minItems"] = 1;
    keys["maxItems"] = 100;
    return definition(
        "tracker_check_execution",
        "Read multiple issues and summarize workflow completion. The AI should separately verify "
        "acceptance criteria against code or other evidence.",
        {
            {"type", "object"},
            {"properties",
             {
                 {"keys", std::move(keys)},
                 {"done_statuses", string_array()},
                 {"include_comments", {{"type", "boolean"}, {"default", false}}},
             }},
            {"required", Json::array({"keys"})},
        });
}

std::vector<Json> build_definitions() {
    return {
        tracker_create_issue(),      tracker_update_issue(),    tracker_create_project(),
        tracker_import_plan(),       tracker_diagnose_access(), tracker_list_projects(),
        tracker_search_issues(),     tracker_get_issue(),       tracker_get_issue_comments(),
        tracker_add_issue_comment(), tracker_check_execution(),
    };
}

} // namespace

Json tracker_issue_fields_schema(bool require_queue) {
    Json schema = {
        {"type", "object"},
        {"properties",
         {
             {"queue", {{"type", "string"}, {"description", "Queue key"}}},
             {"summary", {{"type", "string"}, {"maxLength", 255}}},
             {"description", {{"type", "string"}}},
             {"parent", {{"type", "string"}}},
             {"assignee", {{"type", "string"}}},
             {"type", {{"type", "string"}}},
             {"priority", {{"type", "string"}}},
             {"tags", string_array()},
             {"unique",
              {{"type", "string"},
               {"description", "Idempotency value unique within the organization"}}},
             {"project",
              {{"type", "object"},
               {"properties",
                {
                    {"primary", {{"type", "integer"}}},
                    {"secondary", {{"type", "array"}, {"items", {{"type", "integer"}}}}},
                }}}},
         }},
        {"additionalProperties", true},
    };
    schema["required"] =
        require_queue ? Json::array({"queue", "summary"}) : Json::array({"summary"});
    return schema;
}

const std::vector<Json>& tool_definitions() {
    static const std::vector<Json> definitions = build_definitions();
    return definitions;
}

std::vector<Json> tool_catalogue() {
    std::vector<Json> listed;
    for (const Json& entry : tool_definitions()) {
        if (has_tool_body(entry["name"].get_ref<const std::string&>())) {
            listed.push_back(entry);
        }
    }
    return listed;
}

} // namespace tarvonel
