// The tool definitions: their order, their shape, and a snapshot of each one's exact JSON, so
// that a description or schema never changes by accident. To change a definition on purpose,
// run this test once with TARVONEL_UPDATE_SNAPSHOTS=1 and review the changed files.
#include "core/files.hpp"
#include "core/json.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/dispatcher.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace tarvonel {
namespace {

const std::filesystem::path kSnapshots =
    std::filesystem::path(TARVONEL_SOURCE_DIR) / "tests" / "snapshots" / "tools";

// Every tool of the program, in the order `tools/list` gives them.
const std::vector<std::string> kCatalogueOrder = {
    "tracker_create_issue",
    "tracker_update_issue",
    "tracker_create_project",
    "tracker_import_plan",
    "tracker_diagnose_access",
    "tracker_list_projects",
    "tracker_search_issues",
    "tracker_get_issue",
    "tracker_get_issue_comments",
    "tracker_add_issue_comment",
    "tracker_check_execution",
    "metrica_list_counters",
    "metrica_get_counter",
    "metrica_report",
    "metrica_api_request",
    "webmaster_get_user",
    "webmaster_list_hosts",
    "webmaster_get_host",
    "webmaster_popular_queries",
    "webmaster_api_request",
    "wiki_get_page",
    "wiki_list_descendants",
    "wiki_api_request",
    "disk_get_info",
    "disk_list_resources",
    "disk_upload",
    "disk_download",
    "disk_api_request",
    "direct_get_client",
    "direct_list_campaigns",
    "direct_list_agency_clients",
    "direct_report",
};

std::vector<std::string> names_of(const std::vector<Json>& definitions) {
    std::vector<std::string> names;
    for (const Json& definition : definitions) {
        names.push_back(definition.at("name").get<std::string>());
    }
    return names;
}

const Json& definition_named(const std::string& name) {
    for (const Json& definition : tool_definitions()) {
        if (definition.at("name") == name) {
            return definition;
        }
    }
    ADD_FAILURE() << "no definition " << name;
    static const Json none;
    return none;
}

TEST(CatalogueTest, DefinitionsMatchTheirSnapshots) {
    const bool update = std::getenv("TARVONEL_UPDATE_SNAPSHOTS") != nullptr;
    std::set<std::string> expected_files;
    for (const Json& definition : tool_definitions()) {
        const std::string name = definition.at("name").get<std::string>();
        const std::filesystem::path file = kSnapshots / (name + ".json");
        expected_files.insert(file.filename().string());
        const std::string text = to_pretty_json(definition);
        if (update) {
            std::filesystem::create_directories(kSnapshots);
            replace_file_atomically(file, text);
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_EQ(read_text_file(file), text) << name;
    }
    // A snapshot without its definition means a tool was renamed or dropped.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(kSnapshots)) {
        files.insert(entry.path().filename().string());
    }
    EXPECT_EQ(files, expected_files);
}

TEST(CatalogueTest, DefinitionsComeInCatalogueOrder) {
    const std::vector<std::string> names = names_of(tool_definitions());
    // Every Tracker tool is there, first, in its place.
    ASSERT_GE(names.size(), 11U);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 11),
              std::vector<std::string>(kCatalogueOrder.begin(), kCatalogueOrder.begin() + 11));
    // The rest, as they are written, keep the catalogue's order and its names.
    auto next = kCatalogueOrder.begin();
    for (const std::string& name : names) {
        next = std::find(next, kCatalogueOrder.end(), name);
        ASSERT_NE(next, kCatalogueOrder.end()) << name << " is unknown, repeated or out of order";
        ++next;
    }
}

TEST(CatalogueTest, TheCatalogueListsExactlyTheToolsWithABody) {
    std::vector<Json> expected;
    for (const Json& definition : tool_definitions()) {
        if (has_tool_body(definition.at("name").get<std::string>())) {
            expected.push_back(definition);
        }
    }
    EXPECT_EQ(tool_catalogue(), expected);
    // And no body lacks its definition.
    const std::vector<std::string> defined = names_of(tool_definitions());
    for (const ToolEntry& entry : tool_table()) {
        EXPECT_NE(std::find(defined.begin(), defined.end(), entry.name), defined.end())
            << entry.name;
    }
}

// Checks a schema and the schemas below it: every name in "required" is a property.
void expect_required_are_properties(const Json& schema, const std::string& where) {
    if (schema.contains("required")) {
        ASSERT_TRUE(schema.contains("properties")) << where;
        for (const Json& name : schema.at("required")) {
            EXPECT_TRUE(schema.at("properties").contains(name.get<std::string>()))
                << where << " requires " << name;
        }
    }
    if (schema.contains("properties")) {
        for (const auto& [name, property] : schema.at("properties").items()) {
            expect_required_are_properties(property, where + "." + name);
        }
    }
    if (schema.contains("items")) {
        expect_required_are_properties(schema.at("items"), where + "[]");
    }
}

TEST(CatalogueTest, EveryDefinitionHasTheProtocolShape) {
    for (const Json& definition : tool_definitions()) {
        const std::string name = definition.value("name", "");
        ASSERT_EQ(definition.size(), 3U) << name;
        ASSERT_TRUE(definition.at("name").is_string());
        EXPECT_FALSE(definition.at("description").get<std::string>().empty()) << name;
        const Json& schema = definition.at("inputSchema");
        EXPECT_EQ(schema.at("type"), "object") << name;
        EXPECT_TRUE(schema.at("properties").is_object()) << name;
        // Clients refuse a session whose tools combine schemas at the top level.
        for (const char* combinator : {"oneOf", "anyOf", "allOf"}) {
            EXPECT_FALSE(schema.contains(combinator)) << name << " has a root " << combinator;
        }
        expect_required_are_properties(schema, name);
    }
}

TEST(CatalogueTest, IssueFieldsDifferOnlyInTheRequiredQueue) {
    Json with_queue = tracker_issue_fields_schema(true);
    Json without_queue = tracker_issue_fields_schema(false);
    EXPECT_EQ(with_queue.at("required"), Json::array({"queue", "summary"}));
    EXPECT_EQ(without_queue.at("required"), Json::array({"summary"}));
    EXPECT_EQ(definition_named("tracker_create_issue").at("inputSchema"), with_queue);
    EXPECT_EQ(definition_named("tracker_import_plan")
                  .at("inputSchema")
                  .at("properties")
                  .at("tasks")
                  .at("items"),
              without_queue);
    with_queue.erase("required");
    without_queue.erase("required");
    EXPECT_EQ(with_queue, without_queue);
}

TEST(CatalogueTest, AdditionalPropertiesWhereTheToolsSayIt) {
    struct Case {
        const char* tool;
        const char* additional; // "true", "false" or "" for no member
    };
    const Case cases[] = {
        {"tracker_create_issue", "true"},        {"tracker_update_issue", "false"},
        {"tracker_create_project", "false"},     {"tracker_import_plan", ""},
        {"tracker_diagnose_access", "false"},    {"tracker_list_projects", "false"},
        {"tracker_search_issues", "false"},      {"tracker_get_issue", "false"},
        {"tracker_get_issue_comments", "false"}, {"tracker_add_issue_comment", "false"},
        {"tracker_check_execution", ""},
    };
    for (const auto& c : cases) {
        const Json& schema = definition_named(c.tool).at("inputSchema");
        if (std::string(c.additional).empty()) {
            EXPECT_FALSE(schema.contains("additionalProperties")) << c.tool;
        } else {
            EXPECT_EQ(schema.value("additionalProperties", Json()), parse_json(c.additional))
                << c.tool;
        }
    }
    EXPECT_EQ(definition_named("tracker_diagnose_access").at("inputSchema").at("properties"),
              Json::object());
}

} // namespace
} // namespace tarvonel
