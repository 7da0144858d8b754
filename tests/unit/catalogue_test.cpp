// The tool definitions: their order, their shape, and a snapshot of each one's exact JSON, so
// that a description or schema never changes by accident. To change a definition on purpose,
// run this test once with TARVONEL_UPDATE_SNAPSHOTS=1 and review the changed files.
#include "core/files.hpp"
#include "core/json.hpp"
#include "mcp/api_request_arguments.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/dispatcher.hpp"
#include "temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvonel {
namespace {

using testing::ScopedEnv;

// TARVONEL_SOURCE_DIR puts the snapshots in the source tree, not the build directory, so an update
// run writes files that can be committed.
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

// Collects the "name" of each definition in the given order, so the result can be compared with
// kCatalogueOrder element by element.
std::vector<std::string> names_of(const std::vector<Json>& definitions) {
    std::vector<std::string> names;
    for (const Json& definition : definitions) {
        names.push_back(definition.at("name").get<std::string>());
    }
    return names;
}

// Scans the definitions for the tool of that name. If none matches, it records a non-fatal failure
// and returns an empty Json, so the test goes on and its later lookups fail as well.
Json definition_named(const std::string& name) {
    for (const Json& definition : tool_definitions()) {
        if (definition.at("name") == name) {
            return definition;
        }
    }
    ADD_FAILURE() << "no definition " << name;
    return Json();
}

// The endpoints that the descriptions name, with the variables that replace them in tests.
const char* const kNamedEndpointVariables[] = {
    "TARVONEL_MCP_WIKI_URL",
    "TARVONEL_MCP_DISK_URL",
    "TARVONEL_MCP_WEBMASTER_URL",
};

// The public endpoints for as long as it lives, whatever the environment of the test run.
class DefaultEndpoints {
  public:
    // Holds one ScopedEnv per variable, built with std::nullopt, so that no endpoint override from
    // the environment of the run reaches the descriptions while this object lives.
    DefaultEndpoints() {
        for (const char* variable : kNamedEndpointVariables) {
            cleared_.push_back(std::make_unique<ScopedEnv>(variable, std::nullopt));
        }
    }

  private:
    // Owns the overrides. They end when the object is destroyed at the end of the enclosing test.
    std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

// With no update requested, each definition's pretty-printed JSON must equal its "<name>.json"
// file byte for byte.
TEST(CatalogueTest, DefinitionsMatchTheirSnapshots) {
    // The snapshots name the public hosts.
    const DefaultEndpoints defaults;
    // Only presence is checked, so any value, even empty or "0", switches the test into writing
    // the snapshots.
    const bool update = std::getenv("TARVONEL_UPDATE_SNAPSHOTS") != nullptr;
    std::set<std::string> expected_files;
    for (const Json& definition : tool_definitions()) {
        const std::string name = definition.at("name").get<std::string>();
        const std::filesystem::path file = kSnapshots / (name + ".json");
        expected_files.insert(file.filename().string());
        const std::string text = to_pretty_json(definition);
        // Update mode rewrites every snapshot and skips the comparison. It deletes nothing, so a
        // stale file for a removed tool still fails the directory check below until it is deleted
        // by hand.
        if (update) {
            std::filesystem::create_directories(kSnapshots);
            replace_file_atomically(file, text);
            continue;
        }
        // ASSERT ends the whole test at the first missing snapshot, so a new tool needs an update
        // run before the test can pass.
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        // 1 << 20 is 1,048,576, the limit handed to read_text_file for each snapshot.
        EXPECT_EQ(read_text_file(file, 1 << 20), text) << name;
    }
    // A snapshot without its definition means a tool was renamed or dropped.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(kSnapshots)) {
        files.insert(entry.path().filename().string());
    }
    // The comparison covers every file name in the folder, so any extra file fails, not only stray
    // .json snapshots.
    EXPECT_EQ(files, expected_files);
}

TEST(CatalogueTest, DefinitionsComeInCatalogueOrder) {
    // Vector equality is ordered, so a reordering of tool_definitions fails this test as surely as
    // a missing tool does.
    EXPECT_EQ(names_of(tool_definitions()), kCatalogueOrder);
}

// The catalogue must be exactly the definitions that have a body, in definition order, and every
// entry of tool_table must have a definition.
TEST(CatalogueTest, TheCatalogueListsExactlyTheToolsWithABody) {
    std::vector<Json> expected;
    for (const Json& definition : tool_definitions()) {
        // has_tool_body decides by name alone, and it filters the definitions into the list
        // tool_catalogue is expected to return.
        if (has_tool_body(definition.at("name").get<std::string>())) {
            expected.push_back(definition);
        }
    }
    EXPECT_EQ(tool_catalogue(), expected);
    // And no body lacks its definition.
    const std::vector<std::string> defined = names_of(tool_definitions());
    // This is the reverse direction: a tool_table entry whose name has no definition fails here.
    for (const ToolEntry& entry : tool_table()) {
        EXPECT_NE(std::find(defined.begin(), defined.end(), entry.name), defined.end())
            << entry.name;
    }
}

// Checks a schema and the schemas below it: every name in "required" is a property.
void expect_required_are_properties(const Json& schema, const std::string& where) {
    // Recurses through "properties" and "items". An ASSERT in this void helper returns only from
    // the current call, so sibling schemas are still checked.
    if (schema.contains("required")) {
        ASSERT_TRUE(schema.contains("properties")) << where;
        for (const Json& name : schema.at("required")) {
            EXPECT_TRUE(schema.at("properties").contains(name.get<std::string>()))
                << where << " requires " << name;
        }
    }
    if (schema.contains("properties")) {
        for (const auto& [name, property] : schema.at("properties").items()) {
            // The path grows with each level, for example "tracker_import_plan.tasks[]" for the
            // items of an array property, so a failure names where it happened.
            expect_required_are_properties(property, where + "." + name);
        }
    }
    if (schema.contains("items")) {
        expect_required_are_properties(schema.at("items"), where + "[]");
    }
}

// Each definition must have exactly name, description and inputSchema. The root of inputSchema
// must be an object schema with a properties object.
TEST(CatalogueTest, EveryDefinitionHasTheProtocolShape) {
    for (const Json& definition : tool_definitions()) {
        // value() with a default keeps the failure messages printable even when "name" is missing.
        const std::string name = definition.value("name", "");
        // Exactly three members, so any extra key such as a title or annotations fails.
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

// tracker_issue_fields_schema(true) is the create-issue schema, and (false) is the schema of each
// imported task. The two differ only in whether "queue" is required.
TEST(CatalogueTest, IssueFieldsDifferOnlyInTheRequiredQueue) {
    Json with_queue = tracker_issue_fields_schema(true);
    Json without_queue = tracker_issue_fields_schema(false);
    // The arrays are compared in order, so "queue" must come before "summary".
    EXPECT_EQ(with_queue.at("required"), Json::array({"queue", "summary"}));
    EXPECT_EQ(without_queue.at("required"), Json::array({"summary"}));
    EXPECT_EQ(definition_named("tracker_create_issue").at("inputSchema"), with_queue);
    EXPECT_EQ(definition_named("tracker_import_plan")
                  .at("inputSchema")
                  .at("properties")
                  .at("tasks")
                  .at("items"),
              without_queue);
    // Once "required" is erased from both, the remainder must be identical, so the shared fields
    // cannot drift apart.
    with_queue.erase("required");
    without_queue.erase("required");
    EXPECT_EQ(with_queue, without_queue);
}

// An empty "additional" means the schema must have no additionalProperties member at all.
// Otherwise the member must parse equal to the text given.
TEST(CatalogueTest, AdditionalPropertiesWhereTheToolsSayIt) {
    struct Case {
        const char* tool;
        const char* additional; // "true", "false" or "" for no member
    };
    const Case cases[] = {
        {"tracker_create_issue", "true"},
        {"tracker_update_issue", "false"},
        {"tracker_create_project", "false"},
        {"tracker_import_plan", ""},
        {"tracker_diagnose_access", "false"},
        {"tracker_list_projects", "false"},
        {"tracker_search_issues", "false"},
        {"tracker_get_issue", "false"},
        {"tracker_get_issue_comments", "false"},
        {"tracker_add_issue_comment", "false"},
        {"tracker_check_execution", ""},
        {"metrica_list_counters", "false"},
        {"metrica_get_counter", "false"},
        {"metrica_report", "false"},
        {"metrica_api_request", "false"},
        {"webmaster_get_user", "false"},
        {"webmaster_list_hosts", "false"},
        {"webmaster_get_host", "false"},
        {"webmaster_popular_queries", "false"},
        {"webmaster_api_request", "false"},
        {"wiki_get_page", "false"},
        {"wiki_list_descendants", "false"},
        {"wiki_api_request", "false"},
        {"disk_get_info", "false"},
        {"disk_list_resources", "false"},
        {"disk_upload", "false"},
        {"disk_download", "false"},
        {"disk_api_request", "false"},
        {"direct_get_client", "false"},
        {"direct_list_campaigns", "false"},
        {"direct_list_agency_clients", "false"},
        {"direct_report", "false"},
    };
    // Only the count is checked against the catalogue, so adding a tool forces a row here.
    ASSERT_EQ(std::size(cases), kCatalogueOrder.size());
    for (const auto& c : cases) {
        const Json schema = definition_named(c.tool).at("inputSchema");
        if (std::string(c.additional).empty()) {
            EXPECT_FALSE(schema.contains("additionalProperties")) << c.tool;
        } else {
            // value() yields a null Json when the member is missing, and null never equals the
            // parsed true or false.
            EXPECT_EQ(schema.value("additionalProperties", Json()), parse_json(c.additional))
                << c.tool;
        }
    }
    // Tools that take no arguments must still declare an empty properties object rather than omit
    // it.
    for (const char* tool :
         {"tracker_diagnose_access", "tracker_list_projects", "metrica_list_counters",
          "webmaster_get_user", "webmaster_list_hosts", "disk_get_info", "direct_get_client"}) {
        EXPECT_EQ(definition_named(tool).at("inputSchema").at("properties"), Json::object())
            << tool;
    }
}

// The four generic request tools must each equal api_request_schema built from their own path
// description. Only Metrica's has the target property.
TEST(CatalogueTest, GenericRequestsShareOneSchema) {
    struct Case {
        const char* tool;
        bool with_target;
    };
    const Case cases[] = {{"metrica_api_request", true},
                          {"webmaster_api_request", false},
                          {"wiki_api_request", false},
                          {"disk_api_request", false}};
    for (const auto& c : cases) {
        Json schema = definition_named(c.tool).at("inputSchema");
        EXPECT_EQ(schema.at("properties").contains("target"), c.with_target) << c.tool;
        const Json path = schema.at("properties").at("path");
        // Rebuilding the schema from the definition's own path description means only that text
        // may differ between the tools.
        EXPECT_EQ(schema,
                  api_request_schema(path.at("description").get<std::string>(), c.with_target))
            << c.tool;
        // Apart from the path's description and Metrica's target, the four are the same.
        schema["properties"].erase("target");
        // With target and the path description removed, each schema must match a reference built
        // with an empty description and no target.
        schema["properties"]["path"].erase("description");
        Json reference = api_request_schema("", false);
        reference["properties"]["path"].erase("description");
        EXPECT_EQ(schema, reference) << c.tool;
    }
    // The target property of Metrica's schema must offer "api" and "measurement", with "api" as
    // the default.
    const Json target =
        definition_named("metrica_api_request").at("inputSchema").at("properties").at("target");
    EXPECT_EQ(target.at("enum"), Json::array({"api", "measurement"}));
    EXPECT_EQ(target.at("default"), "api");
}

TEST(CatalogueTest, TheGenericRequestSchemaSpellsOutItsTypes) {
    const Json schema = api_request_schema("the path", false);
    EXPECT_EQ(schema.at("required"), Json::array({"method", "path"}));
    EXPECT_EQ(schema.at("additionalProperties"), false);
    const Json& properties = schema.at("properties");
    // Exactly ten properties, so adding a field to the generic schema requires updating this
    // count.
    EXPECT_EQ(properties.size(), 10U);
    EXPECT_EQ(properties.at("path").at("description"), "the path");
    // A body of any JSON type, named in full: a missing type reads as "string" to some clients.
    EXPECT_EQ(properties.at("json_body").at("type"),
              Json::array({"object", "array", "string", "number", "boolean", "null"}));
    EXPECT_EQ(properties.at("method").at("enum"),
              Json::array({"GET", "POST", "PUT", "PATCH", "DELETE"}));
    // The response limit is accepted from 1 to 10,000,000 bytes, and is 1,000,000 when omitted.
    const Json& limit = properties.at("max_response_bytes");
    EXPECT_EQ(limit.at("minimum"), 1);
    EXPECT_EQ(limit.at("maximum"), 10000000);
    EXPECT_EQ(limit.at("default"), 1000000);
    // The file part needs filename and content, refuses other members, and names its form field
    // "file" by default.
    const Json& file = properties.at("multipart_file");
    EXPECT_EQ(file.at("required"), Json::array({"filename", "content"}));
    EXPECT_EQ(file.at("additionalProperties"), false);
    EXPECT_EQ(file.at("properties").at("field_name").at("default"), "file");
}

// Neither transfer schema uses oneOf or not, so any rule that one of two arguments must be given
// is left to the tool bodies to enforce.
TEST(CatalogueTest, DiskTransfersLeaveTheirEitherOrRuleToTheBodies) {
    const Json upload = definition_named("disk_upload").at("inputSchema");
    EXPECT_EQ(upload.at("required"), Json::array({"path", "confirm_mutation"}));
    EXPECT_EQ(upload.at("properties").at("confirm_mutation"),
              Json({{"type", "boolean"}, {"const", true}}));
    const Json download = definition_named("disk_download").at("inputSchema");
    EXPECT_FALSE(download.contains("required"));
    // The root-combinator check above covers oneOf only at the root. This also pins "not" for
    // these two schemas.
    for (const Json& schema : {upload, download}) {
        EXPECT_FALSE(schema.contains("oneOf"));
        EXPECT_FALSE(schema.contains("not"));
    }
    // The only "const" of the catalogue.
    for (const Json& definition : tool_definitions()) {
        // A plain text search of the compact JSON for the quoted word "const". Any occurrence
        // counts, in any tool, at any depth.
        const bool has_const =
            to_compact_json(definition.at("inputSchema")).find("\"const\"") != std::string::npos;
        EXPECT_EQ(has_const, definition.at("name") == "disk_upload") << definition.at("name");
    }
}

// The two list tools must accept exactly the same arguments.
TEST(CatalogueTest, TheDirectListsPageAlike) {
    EXPECT_EQ(definition_named("direct_list_campaigns").at("inputSchema"),
              definition_named("direct_list_agency_clients").at("inputSchema"));
}

// The three descriptions that name a host, with the public host each names by default.
struct NamedHost {
    // The generic request tool whose description is checked.
    const char* tool;
    // The environment variable that overrides that tool's endpoint.
    const char* variable;
    const char* default_host;
    // The text that must directly follow the host in the description, so the host is shown at the
    // right spot.
    const char* after_host; // what the description goes on with
};
// Every row must hold a distinct tool and variable, because the test below expects each override
// to change only its own row.
const NamedHost kNamedHosts[] = {
    {"wiki_api_request", "TARVONEL_MCP_WIKI_URL", "api.wiki.yandex.net", ", including pages"},
    {"disk_api_request", "TARVONEL_MCP_DISK_URL", "cloud-api.yandex.net", " under /v1/disk"},
    {"webmaster_api_request", "TARVONEL_MCP_WEBMASTER_URL", "api.webmaster.yandex.net",
     ", including hosts"},
};

std::string description_of(const std::string& tool) {
    return definition_named(tool).at("description").get<std::string>();
}

// With defaults in force, each description must read " on <host><after_host>".
TEST(CatalogueTest, GenericRequestDescriptionsNameTheConfiguredHost) {
    const DefaultEndpoints defaults;
    for (const auto& named : kNamedHosts) {
        EXPECT_NE(description_of(named.tool)
                      .find(std::string(" on ") + named.default_host + named.after_host),
                  std::string::npos)
            << named.tool;
        EXPECT_EQ(description_of(named.tool).find("127.0.0.1"), std::string::npos) << named.tool;
    }
    // Each override shows in its own description, without scheme or port, and nowhere else.
    const std::string before = to_compact_json(tool_definitions());
    for (const auto& named : kNamedHosts) {
        const ScopedEnv local(named.variable, "http://127.0.0.1:4321");
        const std::string description = description_of(named.tool);
        // The default host must be gone. The checks below also rule out the port "4321" and any
        // "http" scheme.
        EXPECT_EQ(description.find(named.default_host), std::string::npos) << named.tool;
        EXPECT_NE(description.find(std::string(" on 127.0.0.1") + named.after_host),
                  std::string::npos)
            << named.tool;
        EXPECT_EQ(description.find("4321"), std::string::npos) << named.tool;
        EXPECT_EQ(description.find("http"), std::string::npos) << named.tool;
        for (const auto& other : kNamedHosts) {
            // The address comparison picks the other two rows, whose descriptions must still name
            // their default hosts.
            if (&other != &named) {
                EXPECT_NE(description_of(other.tool).find(other.default_host), std::string::npos)
                    << other.tool << " under " << named.variable;
            }
        }
    }
    // And once the override is gone, the public host is back.
    EXPECT_EQ(to_compact_json(tool_definitions()), before);
}

} // namespace
} // namespace tarvonel
