/*
 * Maps a tools/call request to a tool body and turns whatever the body returns or throws into a
 * tool result. call_tool reads the name from params, finds the entry in the static table, runs the
 * entry's call guard if it has one, then hands the arguments to run_tool_body, which wraps the
 * value through the envelope functions. Failures split in two: dispatch errors (no name, unknown
 * tool, guard refusal) leave call_tool as Error, while anything a body throws becomes a result
 * with isError true.
 */
#include "mcp/dispatcher.hpp"

#include "core/error.hpp"
#include "mcp/direct_tools.hpp"
#include "mcp/disk_tools.hpp"
#include "mcp/envelope.hpp"
#include "mcp/metrica_tools.hpp"
#include "mcp/tracker_search.hpp"
#include "mcp/tracker_tools.hpp"
#include "mcp/webmaster_tools.hpp"
#include "mcp/wiki_tools.hpp"

#include <exception>
#include <string>
#include <utility>

namespace tarvonel {

// Built once, on the first call, as a function-local static, so the returned reference stays valid
// for the whole run; only some entries carry a guard, e.g. metrica_list_counters but not
// metrica_report.
const std::vector<ToolEntry>& tool_table() {
    // One entry per tool body, e.g. {"tracker_get_issue", tracker_get_issue}, or with a call
    // guard {"disk_get_info", disk_get_info, guard_disk}. The catalogue lists exactly these.
    static const std::vector<ToolEntry> table = {
        {"tracker_create_issue", tracker_create_issue},
        {"tracker_update_issue", tracker_update_issue},
        {"tracker_create_project", tracker_create_project},
        {"tracker_import_plan", tracker_import_plan},
        {"tracker_diagnose_access", tracker_diagnose_access},
        {"tracker_list_projects", tracker_list_projects},
        {"tracker_search_issues", tracker_search_issues},
        {"tracker_get_issue", tracker_get_issue},
        {"tracker_get_issue_comments", tracker_get_issue_comments},
        {"tracker_add_issue_comment", tracker_add_issue_comment},
        {"tracker_check_execution", tracker_check_execution},
        {"metrica_list_counters", metrica_list_counters, guard_metrica},
        {"metrica_get_counter", metrica_get_counter},
        {"metrica_report", metrica_report},
        {"metrica_api_request", metrica_api_request},
        {"webmaster_get_user", webmaster_get_user, guard_webmaster},
        {"webmaster_list_hosts", webmaster_list_hosts, guard_webmaster},
        {"webmaster_get_host", webmaster_get_host},
        {"webmaster_popular_queries", webmaster_popular_queries},
        {"webmaster_api_request", webmaster_api_request},
        {"direct_get_client", direct_get_client, guard_direct},
        {"direct_list_campaigns", direct_list_campaigns},
        {"direct_list_agency_clients", direct_list_agency_clients},
        {"direct_report", direct_report},
        {"wiki_get_page", wiki_get_page},
        {"wiki_list_descendants", wiki_list_descendants},
        {"wiki_api_request", wiki_api_request},
        {"disk_get_info", disk_get_info, guard_disk},
        {"disk_list_resources", disk_list_resources},
        {"disk_upload", disk_upload},
        {"disk_download", disk_download},
        {"disk_api_request", disk_api_request},
    };
    return table;
}

namespace {

// Linear scan in table order: the first entry whose name matches wins, and nullptr means no such
// tool.
const ToolEntry* find_tool(std::string_view name) {
    for (const ToolEntry& entry : tool_table()) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

Json failed_tool(const Error& error) {
    return tool_result_envelope(tool_error_value(error), true);
}

} // namespace

bool has_tool_body(std::string_view name) {
    return find_tool(name) != nullptr;
}

// Non-object params and params without "arguments" both give {}; an "arguments" of any other type,
// say an array, is passed on as it is for the body to refuse.
Json tool_arguments(const Json& params) {
    const auto arguments = params.is_object() ? params.find("arguments") : params.end();
    if (!params.is_object() || arguments == params.end()) {
        return Json::object();
    }
    return *arguments;
}

// The catch clauses are tried in order: an Error keeps its own messages, any other std::exception
// becomes "internal error" with its what() text passed along, and anything else becomes a bare
// "internal error".
Json run_tool_body(ToolBody body, Json arguments, const ServerState& state) {
    try {
        return tool_result_envelope(body(std::move(arguments), state), false);
    } catch (const Error& error) {
        return failed_tool(error);
    } catch (const std::exception& error) {
        // A fault of the program rather than of the call; still the client's answer, and the
        // server goes on with the next line.
        return failed_tool(Error("internal error", error.what()));
    } catch (...) {
        return failed_tool(Error("internal error"));
    }
}

// The guard runs before run_tool_body and outside its try, so its Error leaves call_tool; e.g.
// disk_get_info without Disk throws here instead of returning an isError result.
Json call_tool(const Json& params, const ServerState& state) {
    const auto name = params.is_object() ? params.find("name") : params.end();
    if (!params.is_object() || name == params.end() || !name->is_string()) {
        throw Error("missing tool name");
    }
    const auto& text = name->get_ref<const std::string&>();
    const ToolEntry* entry = find_tool(text);
    if (entry == nullptr) {
        throw Error("unknown tool: " + text);
    }
    if (entry->call_guard != nullptr) {
        entry->call_guard(state);
    }
    return run_tool_body(entry->body, tool_arguments(params), state);
}

} // namespace tarvonel
