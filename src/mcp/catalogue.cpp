/*
 * Builds the JSON definitions of the MCP tools. Each builder returns a name, a description and an
 * input schema. build_definitions gathers them in listing order, and tool_catalogue keeps only
 * those names for which has_tool_body reports a body. Most schemas go through closed_object, which
 * marks every unlisted member as disallowed. The import plan, the execution check and the Tracker
 * issue fields leave extra members open. The generic-request tools share api_request_schema, and
 * three descriptions embed the host of the endpoint configured at call time, so the definitions
 * are rebuilt on each request.
 */
#include "mcp/catalogue.hpp"

#include "core/endpoints.hpp"
#include "core/url.hpp"
#include "mcp/api_request_arguments.hpp"
#include "mcp/dispatcher.hpp"

#include <string>
#include <utility>

namespace tarvonel {

namespace {

// No schema here has a root "oneOf", "anyOf" or "allOf": some clients refuse every request of
// a session that lists such a tool. Rules of the form "exactly one of" live in the bodies.

Json definition(const char* name, const std::string& description, Json input_schema) {
    // The name set here is the text tool_catalogue passes to has_tool_body, so it decides whether
    // the tool is listed at all.
    return Json{
        {"name", name}, {"description", description}, {"inputSchema", std::move(input_schema)}};
}

// Returns a fresh array-of-strings schema on each call, so a caller can add minItems, maxItems or
// a description to its copy without changing other tools.
Json string_array() {
    return Json{{"type", "array"}, {"items", {{"type", "string"}}}};
}

// An input schema that names every argument the tool reads ("additionalProperties": false).
Json closed_object(Json properties, Json required) {
    // closed_object({}, []) gives {"type":"object","properties":{},"additionalProperties":false},
    // a schema that admits only an empty object.
    Json schema = Json{
        {"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    // An empty required list is left out, so tools with no required argument carry no "required"
    // member.
    if (!required.empty()) {
        schema["required"] = std::move(required);
    }
    return schema;
}

// Queue and summary are required, and any other Tracker field is allowed through, because the
// shared issue schema is open.
Json tracker_create_issue() {
    return definition("tracker_create_issue",
                      "Create one Yandex Tracker issue. This mutates Tracker; confirm the intended "
                      "fields with the user first.",
                      tracker_issue_fields_schema(true));
}

Json tracker_update_issue() {
    // Type lists shared by several properties below; the nullable form lets the schema accept null
    // for parent and assignee.
    const Json text_or_object = Json::array({"string", "object"});
    const Json nullable_reference = Json::array({"string", "object", "null"});
    // minProperties 1 makes the schema refuse an empty update. additionalProperties true lets any
    // Tracker field through; the listed properties only narrow the types of the common ones.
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
    // Only key and fields are required; version, when given, must be an integer of at least 1.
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
    // name and queues are required. lead takes a string or an integer, and status is limited to
    // four values.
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
    // Built by hand rather than through closed_object, so the root allows members it does not
    // list. Each task uses the issue schema without a required queue, with a top-level queue given
    // instead, and there are 1 to 100 tasks. The dry_run default of true matches its reading
    // through flag_unless_false.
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
    // Takes no arguments: empty properties, no required list, and every member disallowed.
    return definition("tracker_diagnose_access",
                      "Read the current Tracker user and expose access diagnostics such as "
                      "fullAccess, hasLicense, and dismissed. This does not mutate Tracker.",
                      closed_object(Json::object(), Json::array()));
}

Json tracker_list_projects() {
    // Also takes no arguments; its description points callers to the numeric project ID that the
    // issue schema's project.primary expects.
    return definition("tracker_list_projects",
                      "List Tracker projects visible to the current API user, including project "
                      "IDs and associated queues. Use the selected numeric ID as project.primary "
                      "when creating an issue. This does not mutate Tracker.",
                      closed_object(Json::object(), Json::array()));
}

Json tracker_search_issues() {
    // Both keys and fields allow 1 to 100 strings; each gets its own copy of string_array before
    // its limits are added.
    Json keys = string_array();
    keys["minItems"] = 1;
    keys["maxItems"] = 100;
    Json fields = string_array();
    fields["minItems"] = 1;
    fields["maxItems"] = 100;
    fields["description"] = "Optional issue fields to return. Omit for the standard full response.";
    // No argument is required. The description of queue says it cannot be combined with the other
    // search selectors, but the schema itself does not enforce that. expand allows at most three
    // unique values out of three.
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
    // include_comments defaults to false; only key is required.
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
    // A single required key; nothing else is accepted.
    return definition(
        "tracker_get_issue_comments",
        "Read all comments of a Yandex Tracker issue using GET /v3/issues/{issue}/comments. "
        "Read-only.",
        closed_object({{"key", {{"type", "string"}, {"description", "Issue key or ID"}}}},
                      Json::array({"key"})));
}

Json tracker_add_issue_comment() {
    // text has minLength 1, so the schema refuses an empty comment; key and text are both
    // required.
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
    // Also built by hand, so the root is not closed. keys allows 1 to 100 entries, done_statuses
    // has no bounds, and include_comments defaults to false.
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

// The host name of a configured endpoint (no scheme, no port), as the generic-request
// descriptions name it: read at every call, so a test endpoint shows there too.
std::string endpoint_host(const std::string& endpoint) {
    return Url::parse(endpoint + "/").host();
}

// integer_range(1, 500, 100) gives {"type":"integer","minimum":1,"maximum":500,"default":100}.
// Every call here passes a default within its own range.
Json integer_range(long long minimum, long long maximum, long long fallback) {
    return Json{
        {"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}, {"default", fallback}};
}

// ---- Metrica ----

Json metrica_list_counters() {
    // Takes no arguments.
    return definition(
        "metrica_list_counters",
        "List Yandex Metrica counters available to the configured OAuth user. Read-only.",
        closed_object(Json::object(), Json::array()));
}

Json metrica_get_counter() {
    // counter_id must be an integer of at least 1, which is also the rule positive_counter_id
    // checks.
    return definition("metrica_get_counter",
                      "Get configuration and metadata for one Yandex Metrica counter. Read-only.",
                      closed_object({{"counter_id", {{"type", "integer"}, {"minimum", 1}}}},
                                    Json::array({"counter_id"})));
}

Json metrica_report() {
    // One date schema, copied into both date1 and date2.
    const Json date = {{"type", "string"},
                       {"description", "YYYY-MM-DD, today, yesterday or NdaysAgo"}};
    // counter_id and metrics are required; limit runs from 1 to 100000 and defaults to 100.
    return definition(
        "metrica_report",
        "Build a read-only Yandex Metrica table report. Metrics and dimensions use official ym: "
        "identifiers.",
        closed_object(
            {
                {"counter_id", {{"type", "integer"}, {"minimum", 1}}},
                {"metrics",
                 {{"type", "string"},
                  {"description", "Comma-separated metrics, for example ym:s:visits,ym:s:users"}}},
                {"dimensions",
                 {{"type", "string"},
                  {"description", "Comma-separated dimensions, for example ym:s:date"}}},
                {"date1", date},
                {"date2", date},
                {"filters", {{"type", "string"}}},
                {"sort", {{"type", "string"}}},
                {"accuracy", {{"type", "string"}}},
                {"limit", integer_range(1, 100000, 100)},
            },
            Json::array({"counter_id", "metrics"})));
}

Json metrica_api_request() {
    // The only caller passing true, so "target" appears in this tool's schema and in no other
    // generic-request tool.
    return definition(
        "metrica_api_request",
        "Call any current Yandex Metrica endpoint: Management and data import/Logs "
        "(/management/v1/*), all Reporting formats (/stat/v1/*), Analytics (/analytics/v3/*), and "
        "Measurement Protocol (/collect with target=measurement). Supports "
        "GET/POST/PUT/PATCH/DELETE, query, JSON, text and multipart uploads. Use an official "
        "relative path. Mutations require prior user confirmation and confirm_mutation=true.",
        api_request_schema("Metrica API path, for example /management/v1/counter/123/goals, "
                           "/management/v1/counter/123/logrequests, /stat/v1/data/bytime or "
                           "/collect",
                           true));
}

// ---- Webmaster ----

Json webmaster_get_user() {
    // Takes no arguments.
    return definition("webmaster_get_user",
                      "Get the current Yandex Webmaster API user ID. Read-only.",
                      closed_object(Json::object(), Json::array()));
}

Json webmaster_list_hosts() {
    // Takes no arguments; it supplies the host_id values the other Webmaster tools require.
    return definition("webmaster_list_hosts",
                      "List sites available to the configured Yandex Webmaster user, including "
                      "host_id values. Read-only.",
                      closed_object(Json::object(), Json::array()));
}

Json webmaster_get_host() {
    // A single required host_id string.
    return definition("webmaster_get_host",
                      "Get information about one Yandex Webmaster site. Use host_id from "
                      "webmaster_list_hosts. Read-only.",
                      closed_object({{"host_id", {{"type", "string"}}}}, Json::array({"host_id"})));
}

Json webmaster_popular_queries() {
    // host_id is required. order_by defaults to TOTAL_SHOWS, offset starts at 0, and limit runs
    // from 1 to 500 with a default of 100.
    return definition(
        "webmaster_popular_queries",
        "Get popular Yandex Search queries for a site, sorted by impressions or clicks. "
        "Read-only.",
        closed_object(
            {
                {"host_id", {{"type", "string"}}},
                {"order_by",
                 {{"type", "string"},
                  {"enum", Json::array({"TOTAL_SHOWS", "TOTAL_CLICKS"})},
                  {"default", "TOTAL_SHOWS"}}},
                {"query_indicator",
                 {{"type", "string"},
                  {"description",
                   "Comma-separated: "
                   "TOTAL_SHOWS,TOTAL_CLICKS,AVG_SHOW_POSITION,AVG_CLICK_POSITION"}}},
                {"device_type_indicator",
                 {{"type", "string"},
                  {"enum",
                   Json::array({"ALL", "DESKTOP", "MOBILE_AND_TABLET", "MOBILE", "TABLET"})}}},
                {"date_from", {{"type", "string"}, {"format", "date"}}},
                {"date_to", {{"type", "string"}, {"format", "date"}}},
                {"offset", {{"type", "integer"}, {"minimum", 0}}},
                {"limit", integer_range(1, 500, 100)},
            },
            Json::array({"host_id"})));
}

Json webmaster_api_request() {
    // The description is concatenated with the configured host when this runs, so changing the
    // endpoint changes the text the next time definitions are built.
    return definition(
        "webmaster_api_request",
        "Call any current Yandex Webmaster API 4.1 endpoint on " +
            endpoint_host(webmaster_endpoint()) +
            ", including hosts, verification, indexing/search history and samples, diagnostics, "
            "links, sitemaps, recrawl, feeds, important URLs, SQI, and search queries. Use "
            "{user_id} in the relative path to resolve the configured OAuth user automatically. "
            "Non-GET requests require prior user confirmation and confirm_mutation=true.",
        api_request_schema(
            "Webmaster API path, for example /v4/user/{user_id}/hosts/{host_id}/summary", false));
}

// ---- Wiki ----

Json wiki_get_page() {
    // slug runs from 1 to 2048 characters and is required; fields is a free comma-separated text.
    return definition(
        "wiki_get_page",
        "Get a Yandex Wiki page by slug. Add fields such as content, attributes, breadcrumbs, "
        "access_policy, access_lists or owner when needed. Read-only.",
        closed_object(
            {
                {"slug",
                 {{"type", "string"},
                  {"minLength", 1},
                  {"maxLength", 2048},
                  {"description", "Page address, for example team/onboarding"}}},
                {"fields",
                 {{"type", "string"},
                  {"description", "Comma-separated additional response blocks, for example "
                                  "content,attributes,breadcrumbs"}}},
            },
            Json::array({"slug"})));
}

Json wiki_list_descendants() {
    // slug may be empty and defaults to "", which lists from the root. page_size runs from 1 to
    // 100 and defaults to 50.
    return definition(
        "wiki_list_descendants",
        "List Yandex Wiki descendants by parent page slug. An empty slug lists pages from the "
        "Wiki root. Read-only and cursor-paginated.",
        closed_object(
            {
                {"slug", {{"type", "string"}, {"maxLength", 2048}, {"default", ""}}},
                {"page_size", integer_range(1, 100, 50)},
                {"cursor", {{"type", "string"}}},
                {"include_self", {{"type", "boolean"}, {"default", false}}},
            },
            Json::array()));
}

Json wiki_api_request() {
    // Embeds the configured Wiki host, like the Webmaster tool.
    return definition(
        "wiki_api_request",
        "Call any current Yandex Wiki Public API v1 endpoint on " + endpoint_host(wiki_endpoint()) +
            ", including pages, attachments, access, resources, comments, dynamic tables, users, "
            "uploads, operations and page recovery. Use an official relative /v1/* path. Non-GET "
            "requests require prior user confirmation and confirm_mutation=true.",
        api_request_schema(
            "Wiki API path, for example /v1/pages, /v1/pages/123/comments or /v1/pages/descendants",
            false));
}

// ---- Disk ----

Json disk_get_info() {
    // Takes no arguments.
    return definition("disk_get_info",
                      "Get Yandex Disk account storage information, including total, used and "
                      "trash space. Read-only.",
                      closed_object(Json::object(), Json::array()));
}

Json disk_list_resources() {
    // Nothing is required. path defaults to disk:/, limit runs from 1 to 1000 with a default of
    // 100, and offset defaults to 0.
    return definition(
        "disk_list_resources",
        "Read a Yandex Disk file or directory and optionally list its children. Supports "
        "pagination and field projection. Read-only.",
        closed_object(
            {
                {"path",
                 {{"type", "string"},
                  {"default", "disk:/"},
                  {"description", "Disk path, for example disk:/Projects"}}},
                {"limit", integer_range(1, 1000, 100)},
                {"offset", {{"type", "integer"}, {"minimum", 0}, {"default", 0}}},
                {"fields",
                 {{"type", "string"}, {"description", "Comma-separated response fields"}}},
            },
            Json::array()));
}

// "Exactly one of text_content and base64_content" is the body's rule: a root "oneOf" here
// would make some clients refuse the whole session.
Json disk_upload() {
    // confirm_mutation is both required and fixed to true, so the schema alone admits only a
    // confirmed call. The generic tools instead default it to false and leave enforcement to the
    // parser. overwrite defaults to false.
    return definition(
        "disk_upload",
        "Upload UTF-8 text or Base64-encoded binary content to Yandex Disk using its signed "
        "upload URL flow. This mutates Disk; confirm the exact path, overwrite behavior and "
        "content with the user first, then set confirm_mutation=true.",
        closed_object(
            {
                {"path",
                 {{"type", "string"},
                  {"description", "Destination path, for example disk:/Agent/report.md"}}},
                {"text_content", {{"type", "string"}}},
                {"base64_content",
                 {{"type", "string"}, {"description", "Binary file encoded as standard Base64"}}},
                {"content_type", {{"type", "string"}}},
                {"overwrite", {{"type", "boolean"}, {"default", false}}},
                {"confirm_mutation", {{"type", "boolean"}, {"const", true}}},
            },
            Json::array({"path", "confirm_mutation"})));
}

// "path or public_key" is likewise the body's rule, not a root "oneOf".
Json disk_download() {
    // No required list, so a call naming neither path nor public_key passes the schema and is left
    // for the body to refuse. max_bytes runs from 1 to 10000000 and defaults to 1000000.
    return definition(
        "disk_download",
        "Download a private or public Yandex Disk file through its signed download URL. For a "
        "private file specify path; for a public resource specify public_key and optionally an "
        "inner path. Returns UTF-8 text when possible and always returns Base64. Read-only; "
        "response size is bounded.",
        closed_object(
            {
                {"path",
                 {{"type", "string"},
                  {"description",
                   "Private Disk path, or an inner path when public_key points to a folder"}}},
                {"public_key",
                 {{"type", "string"}, {"description", "Public resource key or public URL"}}},
                {"max_bytes", integer_range(1, 10000000, 1000000)},
            },
            Json::array()));
}

Json disk_api_request() {
    // Embeds the configured Disk host and points callers to the dedicated upload and download
    // tools for signed transfers.
    return definition(
        "disk_api_request",
        "Call any Yandex Disk REST API endpoint on " + endpoint_host(disk_endpoint()) +
            " under /v1/disk, including resources, trash, public resources, last-uploaded files "
            "and asynchronous operations. Covers create, copy, move, delete, publish, unpublish, "
            "remote-URL upload and trash restore. Non-GET requests require prior user "
            "confirmation and confirm_mutation=true. Use disk_upload and disk_download for "
            "signed file transfer flows.",
        api_request_schema("Disk API path, for example /v1/disk, /v1/disk/resources, "
                           "/v1/disk/trash/resources or /v1/disk/operations/{id}",
                           false));
}

// ---- Direct ----

Json direct_get_client() {
    // Takes no arguments.
    return definition("direct_get_client",
                      "Get the current Yandex Direct advertiser or agency account and its "
                      "available campaign types. Read-only.",
                      closed_object(Json::object(), Json::array()));
}

// The paging of both Direct list tools.
Json direct_paging() {
    // Returns a property map rather than a whole schema; the two Direct list tools each wrap their
    // own copy in closed_object.
    return Json{
        {"limit", integer_range(1, 10000, 100)},
        {"offset", {{"type", "integer"}, {"minimum", 0}, {"default", 0}}},
    };
}

Json direct_list_campaigns() {
    // Takes only limit (1 to 10000, default 100) and offset (default 0).
    return definition(
        "direct_list_campaigns",
        "List Yandex Direct campaigns with IDs, names, types and statuses. Read-only.",
        closed_object(direct_paging(), Json::array()));
}

Json direct_list_agency_clients() {
    // Same paging as the campaign list, with no other arguments.
    return definition("direct_list_agency_clients",
                      "List advertiser accounts belonging to the current Yandex Direct agency. "
                      "Call without Client-Login. Read-only and agency-only.",
                      closed_object(direct_paging(), Json::array()));
}

Json direct_report() {
    // field_names allows 1 to 50 strings and is required together with report_type.
    Json field_names = string_array();
    field_names["minItems"] = 1;
    field_names["maxItems"] = 50;
    field_names["description"] = "Fields supported by the selected report type, for example "
                                 "Date,CampaignId,CampaignName,Impressions,Clicks,Cost";
    // include_vat defaults to true and include_discount to false, matching their reading through
    // flag_unless_false and flag_only_true. max_rows runs from 1 to 10000 with a default of 1000,
    // and report_name is limited to 255 characters.
    return definition(
        "direct_report",
        "Request a read-only Yandex Direct statistics report. Offline reports return ready=false "
        "and retry_in_seconds; repeat the identical call after that delay.",
        closed_object(
            {
                {"report_type",
                 {{"type", "string"},
                  {"description",
                   "For example CAMPAIGN_PERFORMANCE_REPORT or SEARCH_QUERY_PERFORMANCE_REPORT"}}},
                {"field_names", std::move(field_names)},
                {"date_range_type",
                 {{"type", "string"},
                  {"default", "LAST_30_DAYS"},
                  {"description", "Use CUSTOM_DATE together with date_from and date_to"}}},
                {"date_from", {{"type", "string"}, {"format", "date"}}},
                {"date_to", {{"type", "string"}, {"format", "date"}}},
                {"report_name",
                 {{"type", "string"},
                  {"maxLength", 255},
                  {"description", "Keep unchanged when polling an offline report"}}},
                {"include_vat", {{"type", "boolean"}, {"default", true}}},
                {"include_discount", {{"type", "boolean"}, {"default", false}}},
                {"max_rows",
                 {{"type", "integer"},
                  {"minimum", 1},
                  {"maximum", 10000},
                  {"default", 1000},
                  {"description", "Maximum report rows returned to the AI agent"}}},
            },
            Json::array({"report_type", "field_names"})));
}

// Returns 32 definitions: 11 Tracker, 4 Metrica, 5 Webmaster, 3 Wiki, 5 Disk and 4 Direct.
// tool_catalogue keeps this order, so it is the order clients see.
std::vector<Json> build_definitions() {
    return {
        tracker_create_issue(),
        tracker_update_issue(),
        tracker_create_project(),
        tracker_import_plan(),
        tracker_diagnose_access(),
        tracker_list_projects(),
        tracker_search_issues(),
        tracker_get_issue(),
        tracker_get_issue_comments(),
        tracker_add_issue_comment(),
        tracker_check_execution(),
        metrica_list_counters(),
        metrica_get_counter(),
        metrica_report(),
        metrica_api_request(),
        webmaster_get_user(),
        webmaster_list_hosts(),
        webmaster_get_host(),
        webmaster_popular_queries(),
        webmaster_api_request(),
        wiki_get_page(),
        wiki_list_descendants(),
        wiki_api_request(),
        disk_get_info(),
        disk_list_resources(),
        disk_upload(),
        disk_download(),
        disk_api_request(),
        direct_get_client(),
        direct_list_campaigns(),
        direct_list_agency_clients(),
        direct_report(),
    };
}

} // namespace

// Shared by the create tool, which passes true, and the import plan's tasks, which pass false.
// summary's maxLength of 255 matches kMaxSummaryLength. additionalProperties true passes any other
// Tracker field through.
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
    // Decides only whether queue is required; summary is required in both variants.
    schema["required"] =
        require_queue ? Json::array({"queue", "summary"}) : Json::array({"summary"});
    return schema;
}

std::vector<Json> tool_definitions() {
    // Built afresh each time: three descriptions name the endpoint configured now.
    return build_definitions();
}

// Copies each definition whose name has a body, keeping build order, so a definition without a
// body is left out of the listing. get_ref assumes "name" is a string, which definition always
// sets.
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
