/*
 * Implements the Tracker tools other than search: each validates its JSON arguments, obtains the
 * client through require_tracker, and passes paths and bodies to tracker_request and the other
 * helpers of tracker.hpp. Writes go through tracker_request or create_tracker_issue; reads through
 * fetch_tracker_issue, fetch_issue_comments and fetch_tracker_myself. The two batch tools, import
 * plan and execution check, accept 1 to 100 items, and import plan parses every task before
 * creating any. Results built here keep a fixed shape, with absent members set to null.
 */
#include "mcp/tracker_tools.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "mcp/arguments.hpp"
#include "tracker.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvonel {

namespace {

// Import plans and execution checks read at most this many issues in one call.
constexpr std::size_t kMaxBatch = 100;

// Accepted values for status, compared without regard to ASCII case, so "draft" passes; the value
// is sent as given, not rewritten.
constexpr std::array<std::string_view, 4> kProjectStatuses = {"DRAFT", "IN_PROGRESS", "LAUNCHED",
                                                              "POSTPONED"};

// Lowercases both sides in ASCII only, so "Done" equals "done" but non-ASCII letters must match
// exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return ascii_lowercase(a) == ascii_lowercase(b);
}

// The member copied, or null when it is missing or `object` is not an object at all: result
// shapes keep every member so that a reader never has to ask whether it exists.
Json member_or_null(const Json& object, std::string_view name) {
    const Json* member = find_argument(object, name);
    return member == nullptr ? Json(nullptr) : *member;
}

// Example: a user {"fullAccess":true} copied with {"fullAccess","hasLicense"} gives
// {"fullAccess":true,"hasLicense":null}.
Json copy_members(const Json& source, std::initializer_list<std::string_view> names) {
    Json out = Json::object();
    for (std::string_view name : names) {
        out[std::string(name)] = member_or_null(source, name);
    }
    return out;
}

// The text at `outer`.`inner`, when both exist and the inner one is a JSON string.
std::optional<std::string> nested_text(const Json& object, std::string_view outer,
                                       std::string_view inner) {
    // Example: for {"status":{"key":"open"}} with outer "status" and inner "key" it gives "open";
    // a missing status gives nothing.
    const Json* parent = find_argument(object, outer);
    return parent == nullptr ? std::nullopt : text_argument(*parent, inner);
}

std::string issue_path(const std::string& key) {
    return "/v3/issues/" + key;
}

} // namespace

// Arguments are parsed before the client is required, so a bad issue is refused even when Tracker
// is not configured.
Json tracker_create_issue(Json arguments, const ServerState& state) {
    Json issue = parse_create_issue_arguments(std::move(arguments));
    const TrackerClient& tracker = require_tracker(state);
    return create_tracker_issue(tracker, issue);
}

Json tracker_update_issue(Json arguments, const ServerState& state) {
    const std::string key = require_argument(arguments, "key");

    const Json* found = find_argument(arguments, "fields");
    if (found == nullptr) {
        throw Error("fields is required");
    }
    if (!found->is_object()) {
        throw Error("fields must be an object");
    }
    // A copy, so the markupType default added below leaves the caller's arguments untouched.
    Json fields = *found;
    if (fields.empty()) {
        throw Error("fields cannot be empty");
    }
    // Both need operations of their own in Tracker; a plain update would be refused or, worse,
    // half applied.
    if (fields.contains("status")) {
        throw Error("status cannot be updated directly; use a Tracker status transition");
    }
    if (fields.contains("queue")) {
        throw Error("queue cannot be updated directly; use the Tracker move operation");
    }
    // summary is checked only when present in fields.
    if (const Json* summary = find_argument(fields, "summary")) {
        if (!summary->is_string()) {
            throw Error("summary must be a string");
        }
        const auto& text = summary->get_ref<const std::string&>();
        if (is_blank(text)) {
            throw Error("summary cannot be empty");
        }
        check_summary_length(text);
    }
    // A description without markupType is sent as "md"; a markupType given by the caller is kept.
    if (fields.contains("description") && !fields.contains("markupType")) {
        fields["markupType"] = "md";
    }

    std::optional<std::uint64_t> version;
    // version travels as a query parameter, not in the body; for version 7 the path becomes
    // /v3/issues/KEY?version=7.
    if (const Json* member = find_argument(arguments, "version")) {
        version = as_unsigned(*member);
        if (!version || *version == 0) {
            throw Error("version must be a positive integer");
        }
    }

    const TrackerClient& tracker = require_tracker(state);
    // The key is checked after the client is required, so on an unconfigured server the
    // not-configured error comes before a bad-key error.
    check_issue_key(key);
    std::string path = issue_path(key);
    if (version) {
        path += "?version=" + std::to_string(*version);
    }
    return tracker_request(tracker, "PATCH", path, &fields);
}

Json tracker_create_project(Json arguments, const ServerState& state) {
    if (!arguments.is_object()) {
        throw Error("project must be an object");
    }
    const std::string name = require_argument(arguments, "name");
    // queues is read as one text value and must pass the client's allowed-queue check before the
    // project is created.
    const std::string queues = require_argument(arguments, "queues");
    if (is_blank(name) || is_blank(queues)) {
        throw Error("name and queues cannot be empty");
    }
    if (const auto status = text_argument(arguments, "status")) {
        bool known = false;
        for (std::string_view candidate : kProjectStatuses) {
            known = known || equals_ignoring_ascii_case(*status, candidate);
        }
        if (!known) {
            throw Error("invalid project status");
        }
    }
    const TrackerClient& tracker = require_tracker(state);
    check_allowed_queue(tracker.allowed_queues, queues);
    // The whole argument object is the request body, so members beyond name, queues and status
    // pass through as given.
    return tracker_request(tracker, "POST", "/v3/projects/", &arguments);
}

Json tracker_import_plan(Json arguments, const ServerState& state) {
    const std::string queue = require_argument(arguments, "queue");
    const bool dry_run = flag_unless_false(arguments, "dry_run");
    const Json* tasks = array_argument(arguments, "tasks");
    if (tasks == nullptr) {
        throw Error("tasks must be an array");
    }
    if (tasks->empty() || tasks->size() > kMaxBatch) {
        throw Error("tasks must contain 1..=100 items");
    }

    // Every task is checked before the first one is created, so a bad plan creates nothing.
    Json issues = Json::array();
    for (const Json& task : *tasks) {
        if (!task.is_object()) {
            throw Error("every task must be an object");
        }
        // The plan's queue overrides any queue a task names.
        Json issue = task;
        issue["queue"] = queue;
        issues.push_back(parse_create_issue_arguments(std::move(issue)));
    }

    Json result = Json::object();
    // A dry run returns the parsed issues without requiring the client, so it works with Tracker
    // unconfigured.
    if (dry_run) {
        result["count"] = issues.size();
        result["dry_run"] = true;
        result["issues"] = std::move(issues);
        return result;
    }

    Json created = Json::array();
    // Issues are created one by one in plan order; on a failure at index 2, items 0 and 1 are in
    // created and failed_at is 2.
    for (std::size_t index = 0; index < issues.size(); ++index) {
        const TrackerClient& tracker = require_tracker(state);
        try {
            created.push_back(create_tracker_issue(tracker, issues[index]));
        } catch (const Error& error) {
            // What was created stays created: report how far the plan got rather than fail.
            result["created"] = std::move(created);
            result["dry_run"] = false;
            result["error"] = outermost_text(error);
            result["failed_at"] = index;
            return result;
        }
    }
    result["created"] = std::move(created);
    result["dry_run"] = false;
    return result;
}

// Arguments are ignored; checks repeats three members of the user answer, null where absent, next
// to the whole user.
Json tracker_diagnose_access(Json, const ServerState& state) {
    const TrackerClient& tracker = require_tracker(state);
    Json user = fetch_tracker_myself(tracker);
    Json result = Json::object();
    result["checks"] = copy_members(user, {"fullAccess", "hasLicense", "dismissed"});
    result["note"] = "Creating and editing issues requires fullAccess=true. hasLicense and "
                     "dismissed can also explain read-only access.";
    result["user"] = std::move(user);
    return result;
}

Json tracker_list_projects(Json, const ServerState& state) {
    const TrackerClient& tracker = require_tracker(state);
    // Each project is cut down to the listed members, each present or null.
    const Json answer = tracker_request(tracker, "GET", "/v3/projects?expand=queues");
    if (!answer.is_array()) {
        throw Error("Tracker projects response must be an array");
    }
    Json projects = Json::array();
    for (const Json& project : answer) {
        projects.push_back(copy_members(
            project, {"id", "key", "name", "status", "lead", "startDate", "endDate", "queues"}));
    }
    Json result = Json::object();
    result["count"] = projects.size();
    result["projects"] = std::move(projects);
    return result;
}

// Here the client is required before the key is read, so an unconfigured server is reported ahead
// of a missing key.
Json tracker_get_issue(Json arguments, const ServerState& state) {
    const TrackerClient& tracker = require_tracker(state);
    const std::string key = require_argument(arguments, "key");
    return fetch_tracker_issue(tracker, key, flag_only_true(arguments, "include_comments"));
}

Json tracker_get_issue_comments(Json arguments, const ServerState& state) {
    const TrackerClient& tracker = require_tracker(state);
    const std::string key = require_argument(arguments, "key");
    return fetch_issue_comments(tracker, key);
}

Json tracker_add_issue_comment(Json arguments, const ServerState& state) {
    const std::string key = require_argument(arguments, "key");
    std::string text = require_argument(arguments, "text");
    if (is_blank(text)) {
        throw Error("comment text cannot be empty");
    }
    const TrackerClient& tracker = require_tracker(state);
    check_issue_key(key);
    Json body = Json::object();
    body["text"] = std::move(text);
    return tracker_request(tracker, "POST", issue_path(key) + "/comments", &body);
}

Json tracker_check_execution(Json arguments, const ServerState& state) {
    const Json* keys = array_argument(arguments, "keys");
    if (keys == nullptr) {
        throw Error("keys must be an array");
    }
    if (keys->empty() || keys->size() > kMaxBatch) {
        throw Error("keys must contain 1..=100 issue keys");
    }
    std::vector<std::string> done_statuses;
    // A done_statuses array replaces the defaults entirely; its non-string items are dropped, so
    // an array holding only numbers marks no issue complete.
    if (const Json* given = array_argument(arguments, "done_statuses")) {
        for (const Json& status : *given) {
            if (status.is_string()) {
                done_statuses.push_back(status.get<std::string>());
            }
        }
    } else {
        done_statuses = {"closed", "resolved", "done"};
    }
    const bool include_comments = flag_only_true(arguments, "include_comments");

    std::vector<Json> fetched;
    // All issues are fetched before any is judged; one failed fetch or non-string key throws, and
    // no partial result is returned.
    for (const Json& key : *keys) {
        if (!key.is_string()) {
            throw Error("every key must be a string");
        }
        const TrackerClient& tracker = require_tracker(state);
        fetched.push_back(
            fetch_tracker_issue(tracker, key.get_ref<const std::string&>(), include_comments));
    }

    Json issues = Json::array();
    std::size_t completed = 0;
    for (const Json& issue : fetched) {
        // An issue is complete when any done status matches its status key or display, ignoring
        // ASCII case; without a display the key is used for both, and without a status both are ""
        // and match only a done status of "".
        const std::string status_key = nested_text(issue, "status", "key").value_or("");
        const std::string status_display =
            nested_text(issue, "status", "display").value_or(status_key);
        bool complete = false;
        for (const std::string& done : done_statuses) {
            complete = complete || equals_ignoring_ascii_case(done, status_key) ||
                       equals_ignoring_ascii_case(done, status_display);
        }
        Json entry = copy_members(issue, {"key", "summary", "description", "status", "assignee",
                                          "updatedAt", "comments"});
        entry["complete"] = complete;
        issues.push_back(std::move(entry));
        completed += complete ? 1 : 0;
    }

    Json result = Json::object();
    // incomplete is total minus completed, counting entries rather than distinct keys, so a key
    // listed twice counts twice.
    result["total"] = keys->size();
    result["completed"] = completed;
    result["incomplete"] = keys->size() - completed;
    result["issues"] = std::move(issues);
    result["note"] = "Status proves workflow completion only; the AI agent should compare the "
                     "issue acceptance criteria with implementation evidence.";
    return result;
}

} // namespace tarvonel
