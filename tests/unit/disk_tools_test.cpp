// The Disk tools as an MCP client meets them: `call_tool` in-process against two fakes, the
// Disk API (where TARVONEL_MCP_DISK_URL points, so loopback transfer links are trusted) and a
// transfer host that the API's signed links point at. Every case checks what reached each of
// them: the API requests carry the token, the transfers never do.
#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "disk.hpp"
#include "fake_server.hpp"
#include "mcp/dispatcher.hpp"
#include "mcp/server.hpp"
#include "mcp/server_state.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"
#include "tool_results.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvonel {
namespace {

using testing::call;
using testing::expect_failure;
using testing::expect_value;
using testing::failure_text;

using testing::error_of;
using testing::FakeResponse;
using testing::FakeServer;
using testing::RawHttpServer;
using testing::RecordedRequest;
using testing::reply;
using testing::ScopedEnv;
using testing::sent_headers;

using QueryList = std::vector<std::pair<std::string, std::string>>;

// Expected messages are compared whole, so a change of wording in the tools must be made here too.
// kGuard is the answer of every Disk tool when the server state holds no Disk clients.
const char kGuard[] = "Диск не настроен; подключите профиль в Тарвонел MCP";
const char kPathRule[] =
    "путь Диска должен содержать от 1 до 32768 символов без управляющих символов";
const char kUntrusted[] = "API Диска вернул недоверенный URL передачи файла";
const char kNoHref[] = "API Диска не вернул href для передачи файла";
// The upload refuses anything but the JSON value true for confirm_mutation, and checks this before
// any other argument.
const char kConfirm[] = "загрузка файла требует подтверждения пользователя и confirm_mutation=true";
const char kExactlyOne[] = "укажите ровно одно из text_content и base64_content";
const char kNoSource[] = "укажите path или public_key";
const char kBadKey[] = "некорректный public_key";

// Every JSON type but the one an argument expects, for the wrong-type tables.
const std::vector<Json>& wrong_values() {
    // Two booleans, zero, a negative, a fraction, a numeric string, an empty string, an array and
    // an empty object. Callers skip the entries whose type is the one expected, so each table
    // keeps only the truly wrong types.
    static const std::vector<Json> values = {
        nullptr, true, false, 0, -1, 1.5, "5", "", Json::array({1}), Json::object()};
    return values;
}

// Concatenates `count` copies; repeated("ж", 16385) is 32770 bytes, two over the path limit.
std::string repeated(const std::string& piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// Paths, fields and keys are read only from JSON strings; this filters the wrong-value tables.
bool is_text(const Json& value) {
    return value.is_string();
}

// A whole HTTP answer for a bare listener, with or without a Content-Type.
std::string raw_answer(const std::string& body, const std::optional<std::string>& content_type) {
    // Content-Length is the body's byte count, for instance 2 for `{}`. With no content type, no
    // Content-Type line is written at all, which the fake services cannot produce.
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n";
    if (content_type) {
        answer += "Content-Type: " + *content_type + "\r\n";
    }
    return answer + "\r\n" + body;
}

// The decoded query of the last request a bare listener received, after checking its path.
QueryList last_query(const RawHttpServer& server, const std::string& path) {
    // The heads the listener recorded, in arrival order; only the last one is parsed.
    const std::vector<std::string> heads = server.heads();
    if (heads.empty()) {
        ADD_FAILURE() << "no request";
        return {};
    }
    // The request line is the head's first line, such as `GET /v1/disk/resources?path=a HTTP/1.1`.
    const std::string line = heads.back().substr(0, heads.back().find("\r\n"));
    // The target lies between the first and the last space; in `GET /a?x=1 HTTP/1.1`, start is 4
    // and the target is `/a?x=1`.
    const std::size_t start = line.find(' ') + 1;
    const std::string target = line.substr(start, line.rfind(' ') - start);
    const std::size_t question = target.find('?');
    // With no `?`, `find` returns npos and `substr(0, npos)` takes the whole target, so the path
    // is checked either way.
    EXPECT_EQ(target.substr(0, question), path);
    // The query is decoded the same way the fake services decode theirs, so results compare
    // against plain QueryLists.
    return question == std::string::npos ? QueryList{}
                                         : testing::decode_query(target.substr(question + 1));
}

bool starts_with(const std::string& text, const std::string& prefix) {
    // `rfind` starting at position 0 can only match at the start: ("abc", "ab") is true and
    // ("xab", "ab") is false.
    return text.rfind(prefix, 0) == 0;
}

class DiskToolsTest : public ::testing::Test {
  protected:
    // Every call goes through `state_`, whose Disk clients were built from the fixture's token.
    Json run(const std::string& tool, const Json& arguments) {
        return call(tool, arguments, state_);
    }

    // The sum over both fakes; a refusal must leave it unchanged, whichever host it would have
    // reached.
    std::size_t requests() const { return api_.request_count() + transfer_.request_count(); }

    // Refused before anything is asked of either host.
    void expect_refused(const std::string& tool, const Json& arguments,
                        const std::string& message) {
        // Counted before the call, so only requests made by this call would show up.
        const std::size_t before = requests();
        expect_failure(run(tool, arguments), message, tool + " " + arguments.dump());
        EXPECT_EQ(requests(), before) << tool << " " << arguments.dump();
    }

    // The API hands out a signed link `href` for uploads and downloads.
    void link_to(const std::string& href) {
        // The link answer always says GET, yet the upload test expects a PUT on the transfer host,
        // so the tools do not take the method from this answer.
        const std::string answer = Json{{"href", href}, {"method", "GET"}}.dump();
        // The same link for all three link endpoints, so any tool that asks for a link gets this
        // one.
        api_.on("GET", "/v1/disk/resources/upload", reply(200, answer));
        api_.on("GET", "/v1/disk/resources/download", reply(200, answer));
        api_.on("GET", "/v1/disk/public/resources/download", reply(200, answer));
    }

    // A file on the transfer host, behind the signed links.
    void serve_file(const std::string& bytes, const std::string& content_type = "text/plain") {
        transfer_.on("GET", "/get/file", FakeResponse{200, bytes, content_type, {}});
        // The link's `sign` query must reach the transfer host unchanged, as the upload and
        // download tests check.
        link_to(transfer_.url() + "/get/file?sign=abc");
    }

    void accept_uploads(int status = 201) {
        // The status can be set because the upload reports the transfer host's status back as
        // `http_status`.
        transfer_.on("PUT", "/put/file", FakeResponse{status, "", "", {}});
        link_to(transfer_.url() + "/put/file?sign=abc");
    }

    void expect_api_request(const RecordedRequest& request, const std::string& path,
                            const QueryList& query) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, path);
        EXPECT_EQ(request.query, query) << request.target;
        EXPECT_EQ(request.body, "");
        // The token was given as ` disk-token\n`, so this also checks that it arrives trimmed on
        // every API call.
        EXPECT_EQ(request.header("Authorization"), "OAuth disk-token");
    }

    FakeServer api_;
    FakeServer transfer_;
    // Both fakes are declared before this member, so they already listen when the variable is set.
    // `state_` comes after it, so its clients are built with the override in place.
    ScopedEnv endpoint_{"TARVONEL_MCP_DISK_URL", api_.url()};
    ServerState state_ = [] {
        ServerState state;
        // The surrounding space and newline test trimming once more, now through the tools.
        state.disk = disk_clients(" disk-token\n");
        return state;
    }();
};

struct Refusal {
    Json arguments;
    std::string message;
};

// A valid upload. `update` adds or replaces the members of `extra`, so each case changes only what
// it names; a null member replaces the default rather than removing it.
Json upload_arguments(Json extra = Json::object()) {
    Json arguments = {{"path", "disk:/Agent/report.md"},
                      {"text_content", "# Отчёт\n"},
                      {"confirm_mutation", true}};
    arguments.update(extra);
    return arguments;
}

// ---- without Disk ----

TEST(DiskToolsWithoutDiskTest, GetInfoFailsTheCallAndTheOthersFailAsTools) {
    const ServerState state; // a profile without Disk
    // `disk_get_info` throws without Disk, where the other tools return a failed tool result.
    const Error error = error_of([&] { call("disk_get_info", Json::object(), state); });
    EXPECT_EQ(error.chain(), std::vector<std::string>{kGuard});

    // Through the JSON-RPC layer that is an error -32602 with the guard's message.
    const auto answer = handle_jsonrpc_line(
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"disk_get_info"}})",
        state);
    ASSERT_TRUE(answer.has_value());
    // The guard's message goes into the JSON-RPC error unchanged, and the request's id is echoed.
    EXPECT_EQ(answer->at("error").at("code"), -32602);
    EXPECT_EQ(answer->at("error").at("message"), kGuard);
    EXPECT_EQ(answer->at("id"), 7);

    // The guard comes before any argument, even arguments that would be refused.
    const std::vector<std::pair<std::string, Json>> others = {
        {"disk_list_resources", Json::object()},
        {"disk_list_resources", {{"limit", 0}, {"path", ""}}},
        {"disk_download", Json::object()},
        {"disk_download", {{"max_bytes", 0}}},
        {"disk_api_request", Json::object()},
        {"disk_api_request", {{"method", "DELETE"}, {"path", "/v1/disk/resources"}}},
        {"disk_upload", upload_arguments()},
        {"disk_upload", upload_arguments({{"path", 5}})},
    };
    // Each tool answers with the guard as a failed result, even for arguments it would otherwise
    // refuse.
    for (const auto& [tool, arguments] : others) {
        expect_failure(call(tool, arguments, state), kGuard, tool + " " + arguments.dump());
    }
    // An upload checks its confirmation and its content before the guard.
    expect_failure(call("disk_upload", {{"text_content", "x"}}, state), kConfirm);
    // With confirmation but no content, the content rule still comes before the guard.
    expect_failure(call("disk_upload", {{"confirm_mutation", true}}, state), kExactlyOne);
}

// ---- disk_get_info ----

TEST_F(DiskToolsTest, GetInfoReturnsTheAnswerUnchanged) {
    // A total above the 32-bit range, so a large number must come back unchanged.
    const Json info = {{"total_space", 10737418240LL},
                       {"used_space", 5},
                       {"trash_size", 0},
                       {"user", {{"login", "me"}}}};
    api_.on("GET", "/v1/disk", reply(200, info.dump()));
    // Arguments are not read, whatever they are.
    for (const Json& arguments : {Json::object(), Json(nullptr), Json("x"), Json{{"a", 1}}}) {
        // Null, a string and unknown members are all ignored, and the API still gets a plain GET
        // with no query.
        expect_value(run("disk_get_info", arguments), info, arguments.dump());
        expect_api_request(api_.last_request(), "/v1/disk", {});
    }
    // Reading the info never touches the transfer host.
    EXPECT_EQ(transfer_.request_count(), 0u);
}

// The API answers that are not a usable JSON document, for every tool that reads one.
TEST_F(DiskToolsTest, ApiAnswerFailures) {
    struct Answer {
        FakeResponse response;
        std::string message; // the outermost message of the chain
    };
    // An empty body, a cut JSON text and an HTML page all count as bad JSON. A 404 or 503 quotes
    // its body. A 299 with `{}` is a success that carries no link.
    const std::vector<Answer> answers = {
        {reply(200, ""), "Диск вернул некорректный JSON"},
        {reply(200, "{\"href\":"), "Диск вернул некорректный JSON"},
        {reply(200, "<html><body>Service Unavailable</body></html>", "text/html"),
         "Диск вернул некорректный JSON"},
        {reply(404, R"({"error":"DiskNotFoundError"})"),
         R"(Диск вернул HTTP 404 Not Found: {"error":"DiskNotFoundError"})"},
        {reply(503, "<html>down</html>", "text/html"),
         "Диск вернул HTTP 503 Service Unavailable: <html>down</html>"},
        {reply(299, "{}"), ""}, // 2xx without a link: refused by the link check
    };
    // Every tool that reads a JSON answer from the API, with both download sources.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"disk_get_info", Json::object()},          {"disk_list_resources", Json::object()},
        {"disk_upload", upload_arguments()},        {"disk_download", {{"path", "disk:/a.txt"}}},
        {"disk_download", {{"public_key", "key"}}},
    };
    for (const Answer& answer : answers) {
        for (const auto& [tool, arguments] : calls) {
            // All five endpoints get the same answer, so whichever one a tool asks returns it.
            for (const char* path :
                 {"/v1/disk", "/v1/disk/resources", "/v1/disk/resources/upload",
                  "/v1/disk/resources/download", "/v1/disk/public/resources/download"}) {
                api_.on("GET", path, answer.response);
            }
            // The context names the tool and the body, so a failure shows which pair broke.
            const std::string context = tool + " on " + answer.response.body;
            const Json result = run(tool, arguments);
            // The message is matched as a prefix, since a cause may follow it.
            if (!answer.message.empty()) {
                const std::string text = failure_text(result);
                EXPECT_TRUE(starts_with(text, answer.message)) << context << "\n" << text;
            } else if (tool == "disk_upload" || tool == "disk_download") {
                expect_failure(result, kNoHref, context);
            } else {
                // Tools that only read the API return the empty object as given.
                expect_value(result, Json::object(), context);
            }
        }
    }
    // Every case fails before a link is used, so the transfer host is never reached.
    EXPECT_EQ(transfer_.request_count(), 0u);
}

// ---- disk_list_resources ----

TEST_F(DiskToolsTest, ListResourcesDefaultsAndQueryOrder) {
    const Json listing = {{"path", "disk:/"}, {"_embedded", {{"items", Json::array()}}}};
    api_.on("GET", "/v1/disk/resources", reply(200, listing.dump()));

    expect_value(run("disk_list_resources", Json::object()), listing);
    // The defaults are sent in this order: path `disk:/`, limit 100, offset 0. Fields are sent
    // only when given.
    expect_api_request(api_.last_request(), "/v1/disk/resources",
                       {{"path", "disk:/"}, {"limit", "100"}, {"offset", "0"}});

    // Fields keep their surrounding spaces. The path's `&`, `+` and spaces must be encoded so they
    // come back inside the value.
    const Json full = {{"fields", " name,_embedded.items.path "},
                       {"offset", 1000000},
                       {"limit", 1000},
                       {"path", "disk:/Проекты & планы/a+b"}};
    expect_value(run("disk_list_resources", full), listing);
    // The query order is path, limit, offset, fields, whatever order the arguments had.
    expect_api_request(api_.last_request(), "/v1/disk/resources",
                       {{"path", "disk:/Проекты & планы/a+b"},
                        {"limit", "1000"},
                        {"offset", "1000000"},
                        {"fields", " name,_embedded.items.path "}});

    // A lone limit of 1, the smallest allowed, leaves the other defaults in place.
    run("disk_list_resources", {{"limit", 1}});
    expect_api_request(api_.last_request(), "/v1/disk/resources",
                       {{"path", "disk:/"}, {"limit", "1"}, {"offset", "0"}});
}

TEST_F(DiskToolsTest, ListResourcesReadsWrongTypesAsMissing) {
    // The answer `{}` is returned as is, which makes each fallback easy to see.
    api_.on("GET", "/v1/disk/resources", reply(200, "{}"));
    const QueryList defaults = {{"path", "disk:/"}, {"limit", "100"}, {"offset", "0"}};
    // Arguments that are not an object have no members.
    for (const Json& arguments : {Json(nullptr), Json::array({1}), Json("disk:/x"), Json(5)}) {
        expect_value(run("disk_list_resources", arguments), Json::object(), arguments.dump());
        expect_api_request(api_.last_request(), "/v1/disk/resources", defaults);
    }
    for (const char* name : {"path", "limit", "offset", "fields"}) {
        for (const Json& value : wrong_values()) {
            // Path and fields must be strings, limit and offset non-negative integers. For limit,
            // 0 is the right type and is skipped here, since its refusal is tested below, while
            // -1, 1.5 and "5" fall back to the default 100.
            const bool expected_type =
                (std::string(name) == "path" || std::string(name) == "fields")
                    ? is_text(value)
                    : value.is_number_unsigned() || (value.is_number_integer() && value >= 0);
            if (expected_type) {
                continue;
            }
            const Json arguments = {{name, value}};
            // A wrong type is not refused; it is read as if missing, so the defaults are sent.
            expect_value(run("disk_list_resources", arguments), Json::object(), arguments.dump());
            expect_api_request(api_.last_request(), "/v1/disk/resources", defaults);
        }
    }
}

TEST_F(DiskToolsTest, ListResourcesRefusals) {
    // The limit must lie in 1..1000. Fields must have 1..2048 characters and not be blanks only,
    // the ideographic space included.
    const std::string limit = "limit должен быть от 1 до 1000";
    const std::string fields = "fields должен содержать от 1 до 2048 символов";
    // The largest unsigned 64-bit value is refused as out of range rather than wrapped.
    // `repeated("ж", 16385)` is 32770 bytes. The last two cases fix the order of the checks.
    const std::vector<Refusal> cases = {
        {{{"limit", 0}}, limit},
        {{{"limit", 1001}}, limit},
        {{{"limit", 18446744073709551615ULL}}, limit},
        {{{"fields", ""}}, fields},
        {{{"fields", " \t\u3000"}}, fields},
        {{{"fields", std::string(2049, 'a')}}, fields},
        {{{"fields", " " + std::string(2048, 'a')}}, fields}, // counted untrimmed
        {{{"path", ""}}, kPathRule},
        {{{"path", "  "}}, kPathRule},
        {{{"path", "disk:/a\tb"}}, kPathRule},
        {{{"path", "disk:/a\nb"}}, kPathRule},
        {{{"path", "disk:/a\u0085b"}}, kPathRule},
        {{{"path", std::string(32769, 'a')}}, kPathRule},
        {{{"path", repeated("ж", 16385)}}, kPathRule}, // 32770 bytes
        // The path is checked before the limit, the limit before the fields.
        {{{"path", ""}, {"limit", 0}, {"fields", ""}}, kPathRule},
        {{{"limit", 0}, {"fields", ""}}, limit},
    };
    for (const Refusal& c : cases) {
        // Each refusal must come before any request to either host.
        expect_refused("disk_list_resources", c.arguments, c.message);
    }
}

// The fake services refuse request lines this long, so the Disk API here is a bare listener.
TEST_F(DiskToolsTest, ListResourcesAcceptsTheLongestPathAndFields) {
    // Whatever the request, the listener answers `{}` as JSON.
    RawHttpServer long_lines(raw_answer("{}", "application/json"));
    // The fixture's `state_` clients were built before this override, yet the request is expected
    // here, so the endpoint is not fixed when the clients are built.
    ScopedEnv endpoint("TARVONEL_MCP_DISK_URL", long_lines.url());
    // Both at their limits: 32768 path bytes and 2048 field characters.
    const std::string path(32768, 'p');
    const std::string fields(2048, 'f');
    expect_value(run("disk_list_resources", {{"path", path}, {"fields", fields}}), Json::object());
    // The listener's head holds the full query, which decodes back to exactly these pairs.
    EXPECT_EQ(last_query(long_lines, "/v1/disk/resources"),
              (QueryList{{"path", path}, {"limit", "100"}, {"offset", "0"}, {"fields", fields}}));
}

// ---- disk_upload ----

TEST_F(DiskToolsTest, UploadAsksForTheLinkThenPutsTheContentWithoutTheToken) {
    accept_uploads(201);
    const Json arguments =
        upload_arguments({{"overwrite", true}, {"content_type", "text/markdown; charset=utf-8"}});
    // `http_status` is the transfer host's 201, not the status of the API's link answer.
    expect_value(run("disk_upload", arguments),
                 {{"http_status", 201}, {"path", "disk:/Agent/report.md"}, {"uploaded", true}});

    // Exactly one API request, for the link, sending only the path and the overwrite flag.
    ASSERT_EQ(api_.request_count(), 1u);
    expect_api_request(api_.last_request(), "/v1/disk/resources/upload",
                       {{"path", "disk:/Agent/report.md"}, {"overwrite", "true"}});

    ASSERT_EQ(transfer_.request_count(), 1u);
    const RecordedRequest put = transfer_.last_request();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.path, "/put/file");
    // The signed query reaches the transfer host unchanged.
    EXPECT_EQ(put.query, (QueryList{{"sign", "abc"}}));
    EXPECT_EQ(put.body, "# Отчёт\n");
    const auto headers = sent_headers(put);
    // The token never reaches the transfer host; the content type given is passed on as written.
    EXPECT_EQ(headers.count("authorization"), 0u);
    EXPECT_EQ(headers.at("content-type"), "text/markdown; charset=utf-8");
    EXPECT_EQ(headers.at("content-length"), std::to_string(std::string("# Отчёт\n").size()));
}

TEST_F(DiskToolsTest, UploadSendsDecodedBase64BytesAndNoContentTypeUnlessGiven) {
    accept_uploads(202);
    std::string bytes;
    // All 256 byte values, zero and the non-UTF-8 bytes included, must survive the Base64 decoding
    // and the upload.
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    // A content type of another type counts as missing.
    const std::vector<std::optional<Json>> content_types = {std::nullopt, 5, nullptr,
                                                            Json::array({"a/b"})};
    for (const std::optional<Json>& content_type : content_types) {
        Json arguments = {{"path", "disk:/bin/all-bytes"},
                          {"base64_content", base64_encode(bytes)},
                          {"confirm_mutation", true}};
        if (content_type) {
            arguments["content_type"] = *content_type;
        }
        // The context is the content type's JSON, or `"absent"` when none was set.
        expect_value(run("disk_upload", arguments),
                     {{"http_status", 202}, {"path", "disk:/bin/all-bytes"}, {"uploaded", true}},
                     content_type.value_or("absent").dump());
        const RecordedRequest put = transfer_.last_request();
        EXPECT_EQ(put.body, bytes);
        // No content-type header is sent unless the argument is a string, and never an
        // authorization header.
        EXPECT_EQ(sent_headers(put).count("content-type"), 0u);
        EXPECT_EQ(sent_headers(put).count("authorization"), 0u);
    }
}

TEST_F(DiskToolsTest, UploadOfAnEmptyTextSendsAnEmptyFile) {
    accept_uploads(201);
    expect_value(run("disk_upload", upload_arguments({{"text_content", ""}})),
                 {{"http_status", 201}, {"path", "disk:/Agent/report.md"}, {"uploaded", true}});
    const RecordedRequest put = transfer_.last_request();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.body, "");
    // An empty body still sends `content-length: 0`.
    EXPECT_EQ(sent_headers(put).at("content-length"), "0");

    // An empty Base64 text is an empty file too.
    run("disk_upload", {{"path", "disk:/e"}, {"base64_content", ""}, {"confirm_mutation", true}});
    EXPECT_EQ(transfer_.last_request().body, "");
    // Two PUTs in all: the empty text and the empty Base64, each as its own upload.
    EXPECT_EQ(transfer_.request_count(), 2u);
}

TEST_F(DiskToolsTest, UploadOverwritesOnlyOnTheJsonValueTrue) {
    accept_uploads(201);
    // Only JSON true sends `overwrite=true`. The string "true", 1, null and containers all send
    // false. The parameter is sent in every case, absent argument included.
    const std::vector<std::pair<std::optional<Json>, std::string>> cases = {
        {std::nullopt, "false"},
        {true, "true"},
        {false, "false"},
        {"true", "false"},
        {1, "false"},
        {nullptr, "false"},
        {Json::array({true}), "false"},
        {Json{{"a", true}}, "false"},
    };
    for (const auto& [overwrite, sent] : cases) {
        Json arguments = upload_arguments();
        if (overwrite) {
            arguments["overwrite"] = *overwrite;
        }
        run("disk_upload", arguments);
        // The path always comes before overwrite in the link request.
        EXPECT_EQ(api_.last_request().query,
                  (QueryList{{"path", "disk:/Agent/report.md"}, {"overwrite", sent}}))
            << overwrite.value_or("absent").dump();
    }
}

TEST_F(DiskToolsTest, UploadRefusalsBeforeAnyRequest) {
    accept_uploads(201);
    // The size limit is 10,000,000 bytes. A content type is checked like a header value, so CR,
    // LF, NUL and DEL are refused.
    const std::string too_big = "размер загружаемого содержимого превышает 10000000 байт";
    const std::string bad_type = "некорректный content_type: invalid HTTP header value";
    // The checks run in this order: confirmation, exactly one content, a string path, the path
    // rule, the size, then the content type. Each case keeps the earlier checks satisfied, so its
    // message shows which rule it broke.
    const std::vector<Refusal> cases = {
        {Json::object(), kConfirm},
        {nullptr, kConfirm},
        {Json::array({1}), kConfirm},
        {upload_arguments({{"confirm_mutation", "true"}}), kConfirm},
        {upload_arguments({{"confirm_mutation", 1}}), kConfirm},
        {upload_arguments({{"confirm_mutation", false}}), kConfirm},
        {upload_arguments({{"confirm_mutation", nullptr}}), kConfirm},
        // The confirmation is the very first check.
        {{{"confirm_mutation", "yes"}, {"path", 5}}, kConfirm},
        {{{"confirm_mutation", true}, {"path", "disk:/a"}}, kExactlyOne},
        {upload_arguments({{"base64_content", "eA=="}}), kExactlyOne},
        {{{"confirm_mutation", true}, {"path", "disk:/a"}, {"base64_content", 5}}, kExactlyOne},
        {{{"confirm_mutation", true}, {"text_content", nullptr}, {"base64_content", nullptr}},
         kExactlyOne},
        // The content comes before the path.
        {{{"confirm_mutation", true}, {"path", 5}}, kExactlyOne},
        {{{"confirm_mutation", true}, {"text_content", "x"}}, "path is required"},
        {upload_arguments({{"path", 5}}), "path is required"},
        {upload_arguments({{"path", nullptr}}), "path is required"},
        {upload_arguments({{"path", Json::array({"disk:/a"})}}), "path is required"},
        {upload_arguments({{"path", ""}}), kPathRule},
        {upload_arguments({{"path", " \u00a0"}}), kPathRule},
        {upload_arguments({{"path", "disk:/a\rb"}}), kPathRule},
        {upload_arguments({{"path", std::string(32769, 'a')}}), kPathRule},
        {upload_arguments({{"text_content", std::string(10000001, 'x')}}), too_big},
        {upload_arguments({{"content_type", "text/plain\r\nX-Evil: 1"}}), bad_type},
        {upload_arguments({{"content_type", "text/plain\n"}}), bad_type},
        {upload_arguments({{"content_type", "text/plain\r"}}), bad_type},
        {upload_arguments({{"content_type", std::string("a/b\0c", 5)}}), bad_type},
        {upload_arguments({{"content_type", "a/b\x7f"}}), bad_type},
        // Path, then size, then content type.
        {upload_arguments({{"path", ""}, {"text_content", std::string(10000001, 'x')}}), kPathRule},
        {upload_arguments({{"text_content", std::string(10000001, 'x')}, {"content_type", "a\nb"}}),
         too_big},
    };
    for (const Refusal& c : cases) {
        // Contexts are cut to 200 characters, because some arguments hold ten million bytes.
        const std::string context = c.arguments.dump().substr(0, 200);
        const std::size_t before = requests();
        expect_failure(run("disk_upload", c.arguments), c.message, context);
        // No refusal sends anything, not even the link request.
        EXPECT_EQ(requests(), before) << context;
    }
}

TEST_F(DiskToolsTest, UploadRefusesBase64ThatDoesNotDecode) {
    // The decoder's own message follows as the cause.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"eA=", "Base64 length 3 is not a multiple of 4"},
        {"eA", "Base64 length 2 is not a multiple of 4"},
        {"e===", "misplaced Base64 padding at byte 1"},
        {"eA==eA==", "misplaced Base64 padding at byte 2"},
        {"eA= ", "misplaced Base64 padding at byte 2"},
        {"e-8_", "invalid Base64 character at byte 1"},
        {" eA=", "invalid Base64 character at byte 0"},
        {"eA==\n", "Base64 length 5 is not a multiple of 4"},
        {"eB==", "non-canonical Base64: unused bits before the padding are not zero"},
    };
    for (const auto& [text, cause] : cases) {
        // The text is set to null so that base64_content is the only content. The message joins
        // the tool's text and the decoder's message with a colon.
        expect_failure(run("disk_upload",
                           upload_arguments({{"text_content", nullptr}, {"base64_content", text}})),
                       "base64_content содержит некорректный Base64: " + cause, text);
    }
    // Nothing was sent in this test, so the counts stay at zero since the fixture began.
    EXPECT_EQ(requests(), 0u);
}

TEST_F(DiskToolsTest, UploadOfTheLargestContentPasses) {
    accept_uploads(201);
    // Exactly 10,000,000 bytes, the largest upload allowed.
    const std::string content(10000000, 'z');
    expect_value(run("disk_upload", upload_arguments({{"text_content", content}})),
                 {{"http_status", 201}, {"path", "disk:/Agent/report.md"}, {"uploaded", true}});
    EXPECT_EQ(transfer_.last_request().body.size(), content.size());
    EXPECT_EQ(transfer_.last_request().body, content);

    // The limit counts decoded bytes: 10,000,000 bytes are a longer Base64 text.
    const std::string base64 = base64_encode(content);
    // 4 × ceil(10,000,000 / 3) = 13,333,336 Base64 characters pass, because the decoded 10,000,000
    // bytes are what is counted.
    run("disk_upload", upload_arguments({{"text_content", nullptr}, {"base64_content", base64}}));
    EXPECT_EQ(transfer_.last_request().body.size(), content.size());
    // One transfer for the text and one for the Base64 form.
    EXPECT_EQ(transfer_.request_count(), 2u);
}

TEST_F(DiskToolsTest, UploadWhenTheTransferHostRefuses) {
    transfer_.on("PUT", "/put/file", FakeResponse{507, "нет места", "text/plain", {}});
    // This link has no query, and the upload needs none.
    link_to(transfer_.url() + "/put/file");
    // The transfer host's status line and body follow the tool's own message.
    expect_failure(run("disk_upload", upload_arguments()),
                   "Диск не принял файл: HTTP 507 Insufficient Storage: нет места");

    transfer_.on("PUT", "/put/file", FakeResponse{599, "", "", {}});
    // A status with no known phrase is named `<unknown status code>`; an empty body leaves nothing
    // after the last colon.
    expect_failure(run("disk_upload", upload_arguments()),
                   "Диск не принял файл: HTTP 599 <unknown status code>: ");

    // A redirect is the transfer host's answer, not a way elsewhere.
    transfer_.on("PUT", "/put/file",
                 FakeResponse{302, "moved", "text/plain", {{"Location", transfer_.url() + "/b"}}});
    transfer_.on("PUT", "/b", FakeResponse{201, "", "", {}});
    // `clear` comes after the routes are set and keeps them; it only resets what was recorded, so
    // the count below covers just this upload.
    transfer_.clear();
    expect_failure(run("disk_upload", upload_arguments()),
                   "Диск не принял файл: HTTP 302 Found: moved");
    // Only the first PUT was made; the 302 and its body became the failure, and the routed `/b`
    // was never asked.
    ASSERT_EQ(transfer_.request_count(), 1u);
    EXPECT_EQ(transfer_.last_request().path, "/put/file");
}

TEST_F(DiskToolsTest, UploadWhenTheTransferHostIsGone) {
    std::string closed;
    {
        // The listener closes when this block ends, leaving a URL nobody answers.
        FakeServer gone;
        closed = gone.url();
    }
    link_to(closed + "/put/file");
    const std::string error = failure_text(run("disk_upload", upload_arguments()));
    // Only the prefix is fixed; the transport's cause after it varies.
    EXPECT_TRUE(starts_with(error, "не удалось загрузить файл на Диск: ")) << error;
}

// Links that must never get a transfer, for both directions.
TEST_F(DiskToolsTest, UntrustedLinksAreRefusedBeforeAnyTransfer) {
    // Any route answers 200, so a transfer made by mistake would succeed, and only the count at
    // the end would catch it.
    transfer_.otherwise([](const RecordedRequest&) { return FakeResponse{200, "x", "", {}}; });
    const std::string port = std::to_string(transfer_.port());
    const std::vector<std::pair<Json, std::string>> answers = {
        {Json::object(), kNoHref},
        {{{"href", nullptr}}, kNoHref},
        {{{"href", 5}}, kNoHref},
        {Json::array({{{"href", transfer_.url()}}}), kNoHref},
        {{{"href", "https://uploader1.disk.yandex.net/upload"}}, kUntrusted},
        {{{"href", "https://evil.example.com:" + port + "/get/file"}}, kUntrusted},
        {{{"href", "http://user@127.0.0.1:" + port + "/get/file"}}, kUntrusted},
        {{{"href", "http://user:pw@127.0.0.1:" + port + "/get/file"}}, kUntrusted},
        {{{"href", "http://:pw@127.0.0.1:" + port + "/get/file"}}, kUntrusted},
        {{{"href", "ftp://127.0.0.1:" + port + "/get/file"}}, kUntrusted},
        {{{"href", "http://127.0.0.1.evil.com:" + port + "/get/file"}}, kUntrusted},
    };
    for (const auto& [answer, message] : answers) {
        for (const char* path : {"/v1/disk/resources/upload", "/v1/disk/resources/download",
                                 "/v1/disk/public/resources/download"}) {
            // Every link endpoint gives this answer, so upload and both download sources see it.
            api_.on("GET", path, reply(200, answer.dump()));
        }
        for (const auto& [tool, arguments] :
             std::vector<std::pair<std::string, Json>>{{"disk_upload", upload_arguments()},
                                                       {"disk_download", {{"path", "disk:/a"}}},
                                                       {"disk_download", {{"public_key", "k"}}}}) {
            expect_failure(run(tool, arguments), message, tool + " " + answer.dump());
        }
    }
    // A link that is not a URL at all names the parser's complaint as cause.
    link_to("not a url");
    // A link that cannot be parsed gives its own message, followed by the parser's complaint.
    EXPECT_TRUE(starts_with(failure_text(run("disk_download", {{"path", "disk:/a"}})),
                            "API Диска вернул некорректный href: "));
    // No link in this test ever reached the transfer host.
    EXPECT_EQ(transfer_.request_count(), 0u);
}

// ---- disk_download ----

TEST_F(DiskToolsTest, DownloadOfAPrivateFile) {
    // A content type with a charset parameter is passed on as given.
    serve_file("Привет, Диск!", "text/plain; charset=utf-8");
    // A download gives the bytes as Base64 and, in these tests, as text too when they are valid
    // UTF-8. `size` counts bytes, not letters.
    expect_value(run("disk_download", {{"path", "disk:/Docs/hello.txt"}}),
                 {{"base64", base64_encode("Привет, Диск!")},
                  {"content_type", "text/plain; charset=utf-8"},
                  {"path", "disk:/Docs/hello.txt"},
                  {"public_resource", false},
                  {"size", std::string("Привет, Диск!").size()},
                  {"text", "Привет, Диск!"},
                  {"truncated", false}});
    ASSERT_EQ(api_.request_count(), 1u);
    // The private link request sends only the path.
    expect_api_request(api_.last_request(), "/v1/disk/resources/download",
                       {{"path", "disk:/Docs/hello.txt"}});
    ASSERT_EQ(transfer_.request_count(), 1u);
    const RecordedRequest get = transfer_.last_request();
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.path, "/get/file");
    EXPECT_EQ(get.query, (QueryList{{"sign", "abc"}}));
    // The signed GET carries no token.
    EXPECT_EQ(sent_headers(get).count("authorization"), 0u);
}

TEST_F(DiskToolsTest, DownloadOfAPublicResource) {
    serve_file("{\"a\":1}", "application/json");
    // A key with its own `?`, `&` and `=` is sent as one value and not split.
    const std::string key = "https://disk.yandex.ru/d/AbC-123?x=1&y=2";
    expect_value(run("disk_download", {{"public_key", key}, {"path", "/inner/a.json"}}),
                 {{"base64", base64_encode("{\"a\":1}")},
                  {"content_type", "application/json"},
                  {"path", "/inner/a.json"},
                  {"public_resource", true},
                  {"size", 7},
                  {"text", "{\"a\":1}"},
                  {"truncated", false}});
    // The key comes before the path in the query.
    expect_api_request(api_.last_request(), "/v1/disk/public/resources/download",
                       {{"public_key", key}, {"path", "/inner/a.json"}});

    // Without a path the result says null; a path of another type counts as missing.
    for (const Json& path : wrong_values()) {
        if (is_text(path)) {
            continue;
        }
        // The key's leading space is kept, unlike the token's, and sent as given.
        const Json result = run("disk_download", {{"public_key", " " + key}, {"path", path}});
        // A path that is not a string is read as missing: null in the result and absent from the
        // query.
        EXPECT_EQ(result.at("structuredContent").at("path"), nullptr) << path.dump();
        EXPECT_EQ(result.at("structuredContent").at("public_resource"), true);
        expect_api_request(api_.last_request(), "/v1/disk/public/resources/download",
                           {{"public_key", " " + key}});
    }
}

TEST_F(DiskToolsTest, DownloadReadsWrongTypesAsMissing) {
    serve_file("abc");
    // A public key of another type: the private path is used.
    for (const Json& key : wrong_values()) {
        if (is_text(key)) {
            continue;
        }
        const Json result = run("disk_download", {{"path", "disk:/f"}, {"public_key", key}});
        // A key that is not a string falls back to the private path.
        EXPECT_EQ(result.at("structuredContent").at("public_resource"), false) << key.dump();
        expect_api_request(api_.last_request(), "/v1/disk/resources/download",
                           {{"path", "disk:/f"}});
        // And without a path there is no source at all.
        expect_refused("disk_download", {{"public_key", key}}, kNoSource);
    }
    // A max_bytes that is not an unsigned integer means the default.
    for (const Json& max_bytes : wrong_values()) {
        // Non-negative integers are skipped, since they are valid limits; 0 is refused in the next
        // test.
        if (max_bytes.is_number_integer() && max_bytes >= 0) {
            continue;
        }
        // Every other type means the default limit, and the three-byte file comes back whole.
        expect_value(run("disk_download", {{"path", "disk:/f"}, {"max_bytes", max_bytes}}),
                     {{"base64", "YWJj"},
                      {"content_type", "text/plain"},
                      {"path", "disk:/f"},
                      {"public_resource", false},
                      {"size", 3},
                      {"text", "abc"},
                      {"truncated", false}},
                     max_bytes.dump());
    }
    // Arguments that are not an object have no members and so no source.
    for (const Json& arguments : {Json(nullptr), Json::array({"disk:/f"}), Json("disk:/f")}) {
        expect_refused("disk_download", arguments, kNoSource);
    }
}

TEST_F(DiskToolsTest, DownloadRefusalsBeforeAnyRequest) {
    serve_file("abc");
    // max_bytes must lie in 1..10,000,000.
    const std::string max = "max_bytes должен быть от 1 до 10000000";
    // max_bytes is checked before the source. A key must not be blanks only, including U+2003,
    // must hold no control characters, and must be at most 8192 bytes. The key is checked before
    // the path.
    const std::vector<Refusal> cases = {
        {{{"path", "disk:/f"}, {"max_bytes", 0}}, max},
        {{{"path", "disk:/f"}, {"max_bytes", 10000001}}, max},
        {{{"max_bytes", 0}}, max}, // before the source
        {Json::object(), kNoSource},
        {{{"max_bytes", 5}}, kNoSource},
        {{{"public_key", ""}}, kBadKey},
        {{{"public_key", " \t "}}, kBadKey},
        {{{"public_key", "\u2003"}}, kBadKey},
        {{{"public_key", "abc\ndef"}}, kBadKey},
        {{{"public_key", "abc\x7f"}}, kBadKey},
        {{{"public_key", "abc\u0085"}}, kBadKey},
        {{{"public_key", std::string(8193, 'k')}}, kBadKey},
        {{{"public_key", "k"}, {"path", ""}}, kPathRule},
        {{{"public_key", "k"}, {"path", std::string(32769, 'a')}}, kPathRule},
        {{{"public_key", ""}, {"path", ""}}, kBadKey}, // the key is checked first
        {{{"path", ""}}, kPathRule},
        {{{"path", "\t"}}, kPathRule},
        {{{"path", std::string(32769, 'a')}}, kPathRule},
    };
    for (const Refusal& c : cases) {
        expect_refused("disk_download", c.arguments, c.message);
    }
}

TEST_F(DiskToolsTest, DownloadLongestKeyAndPath) {
    transfer_.on("GET", "/get/file", FakeResponse{200, "abc", "text/plain", {}});
    // The API is a bare listener that answers every request with a link to `transfer_`, so long
    // request lines reach an API that accepts them while the file still comes from the fake.
    RawHttpServer long_lines(
        raw_answer(Json{{"href", transfer_.url() + "/get/file"}}.dump(), "application/json"));
    ScopedEnv endpoint("TARVONEL_MCP_DISK_URL", long_lines.url());
    // The longest key and path allowed: 8192 and 32768 bytes.
    const std::string key(8192, 'k');
    const std::string path(32768, 'p');
    EXPECT_EQ(run("disk_download", {{"public_key", key}, {"path", path}})
                  .at("structuredContent")
                  .at("text"),
              "abc");
    EXPECT_EQ(last_query(long_lines, "/v1/disk/public/resources/download"),
              (QueryList{{"public_key", key}, {"path", path}}));
    run("disk_download", {{"path", path}});
    EXPECT_EQ(last_query(long_lines, "/v1/disk/resources/download"), (QueryList{{"path", path}}));
    // Two downloads, one per source, both served by the transfer fake.
    EXPECT_EQ(transfer_.request_count(), 2u);

    // One byte over either limit is refused before any request.
    EXPECT_EQ(failure_text(run("disk_download", {{"path", path + "p"}})), kPathRule);
    EXPECT_EQ(failure_text(run("disk_download", {{"public_key", key + "k"}})), kBadKey);
    // The listener still holds only the two heads from before.
    EXPECT_EQ(long_lines.heads().size(), 2u);
}

TEST_F(DiskToolsTest, DownloadIsCutAtItsLimit) {
    struct Case {
        std::string file;
        std::uint64_t max_bytes;
        std::string kept;
        bool truncated;
        bool text; // whether the kept bytes come back as text too
    };
    // `жжж` is six bytes. A limit of 3 keeps one letter and half of the next, so text is null,
    // while 4 keeps two whole letters. A limit at or above the file size is not truncated, and an
    // empty file with a limit of 1 is not either.
    const std::vector<Case> cases = {
        {"hello", 3, "hel", true, true},    {"hello", 5, "hello", false, true},
        {"hello", 6, "hello", false, true}, {"hello", 1, "h", true, true},
        {"жжж", 3, "ж\xD0", true, false}, // cut inside a character
        {"жжж", 4, "жж", true, true},       {"", 1, "", false, true},
    };
    for (const Case& c : cases) {
        // Each case re-registers the route, replacing the previous file.
        serve_file(c.file);
        const Json result = run("disk_download", {{"path", "disk:/f"}, {"max_bytes", c.max_bytes}});
        const std::string context = c.file + " / " + std::to_string(c.max_bytes);
        // `size` is the count of bytes kept, not the file's length.
        expect_value(result,
                     {{"base64", base64_encode(c.kept)},
                      {"content_type", "text/plain"},
                      {"path", "disk:/f"},
                      {"public_resource", false},
                      {"size", c.kept.size()},
                      {"text", c.text ? Json(c.kept) : Json(nullptr)},
                      {"truncated", c.truncated}},
                     context);
    }
}

TEST_F(DiskToolsTest, DownloadOfALargeFileKeepsOnlyTheLimit) {
    std::string file(5000000, 'a');
    // The marker sits at index 999999, the last byte kept by default, so a cut one byte off would
    // change the result.
    file[999999] = 'Z';
    serve_file(file, "application/octet-stream");
    // Without max_bytes, 1,000,000 bytes are kept out of the 5,000,000.
    const Json result = run("disk_download", {{"path", "disk:/big.bin"}});
    const Json& value = result.at("structuredContent");
    EXPECT_EQ(value.at("size"), 1000000);
    EXPECT_EQ(value.at("truncated"), true);
    EXPECT_EQ(value.at("base64"), base64_encode(file.substr(0, 1000000)));
    EXPECT_EQ(value.at("text"), file.substr(0, 1000000));

    // At the largest limit, the whole 5,000,000 bytes come back untruncated.
    const Json whole = run("disk_download", {{"path", "disk:/big.bin"}, {"max_bytes", 10000000}});
    EXPECT_EQ(whole.at("structuredContent").at("size"), file.size());
    EXPECT_EQ(whole.at("structuredContent").at("truncated"), false);
}

TEST_F(DiskToolsTest, DownloadOfBinaryAndUntypedFiles) {
    // 11 bytes with an embedded zero, so the length must be given to the string.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\xff\xfe", 11);
    // A bare listener: the fake services always name a type.
    RawHttpServer untyped(raw_answer(bytes, std::nullopt));
    link_to(untyped.url() + "/get/file");
    // A missing Content-Type becomes `application/octet-stream`, and bytes that are not UTF-8 give
    // null text.
    expect_value(run("disk_download", {{"path", "disk:/p.png"}}),
                 {{"base64", base64_encode(bytes)},
                  {"content_type", "application/octet-stream"},
                  {"path", "disk:/p.png"},
                  {"public_resource", false},
                  {"size", 11},
                  {"text", nullptr},
                  {"truncated", false}});
    ASSERT_EQ(untyped.heads().size(), 1u);
    // The raw head is read header by header, so the absence of the token is checked in any letter
    // case.
    for (const auto& [name, value] : untyped.last_headers()) {
        EXPECT_NE(ascii_lowercase(name), "authorization");
    }

    // A type that is not plain text is not passed on either.
    RawHttpServer odd(raw_answer("x", "text/plain; name=\xD0\xB6"));
    // A content type with a non-ASCII byte in a parameter is also replaced by
    // `application/octet-stream`.
    link_to(odd.url() + "/get/file");
    EXPECT_EQ(
        run("disk_download", {{"path", "disk:/p"}}).at("structuredContent").at("content_type"),
        "application/octet-stream");
}

TEST_F(DiskToolsTest, DownloadWhenTheTransferHostRefuses) {
    link_to(transfer_.url() + "/get/file");
    // The link has no query, and the transfer host answers 404 with a text body.
    transfer_.on("GET", "/get/file", FakeResponse{404, "файл не найден", "text/plain", {}});
    // The error's text is read whole, whatever max_bytes says about the content.
    expect_failure(run("disk_download", {{"path", "disk:/f"}, {"max_bytes", 2}}),
                   "Диск не отдал файл: HTTP 404 Not Found: файл не найден");

    transfer_.on("GET", "/get/file",
                 FakeResponse{302, "", "", {{"Location", transfer_.url() + "/elsewhere"}}});
    transfer_.on("GET", "/elsewhere", FakeResponse{200, "followed", "text/plain", {}});
    // Routes stay and the record is reset, so the count below covers only this download.
    transfer_.clear();
    // The redirect's body is empty, so the message ends after the colon.
    expect_failure(run("disk_download", {{"path", "disk:/f"}}),
                   "Диск не отдал файл: HTTP 302 Found: ");
    // One GET only: the 302 is the answer, and `/elsewhere` is never asked.
    ASSERT_EQ(transfer_.request_count(), 1u);
    EXPECT_EQ(transfer_.last_request().path, "/get/file");
}

TEST_F(DiskToolsTest, DownloadTransportAndReadFailures) {
    std::string closed;
    {
        FakeServer gone;
        closed = gone.url();
    }
    link_to(closed + "/get/file");
    std::string error = failure_text(run("disk_download", {{"path", "disk:/f"}}));
    // A dead transfer host gives this prefix, with the transport's cause after it.
    EXPECT_TRUE(starts_with(error, "не удалось скачать файл с Диска: ")) << error;

    link_to(transfer_.url() + "/get/cut");
    // The provider announces 100 bytes but writes three and stops, so the body is cut short.
    transfer_.on_raw("GET", "/get/cut", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(100, "text/plain",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          sink.write("abc", 3);
                                          return false;
                                      });
    });
    error = failure_text(run("disk_download", {{"path", "disk:/f"}}));
    // A body cut short is reported as a failed read, not as a truncated download.
    EXPECT_TRUE(starts_with(error, "не удалось прочитать файл: ")) << error;
}

// ---- disk_api_request ----

TEST_F(DiskToolsTest, ApiRequestRunsOnTheDiskBinding) {
    api_.on("GET", "/v1/disk/resources", reply(200, R"({"name":"disk"})"));
    // The method is matched in any case. The query is a JSON object whose number values are sent
    // as text.
    expect_value(run("disk_api_request", {{"method", "get"},
                                          {"path", "/v1/disk/resources"},
                                          {"query", {{"path", "disk:/"}, {"limit", 5}}}}),
                 {{"content_type", "application/json"},
                  {"data", {{"name", "disk"}}},
                  {"status", 200},
                  {"truncated", false}});
    // The query arrives in key order, limit before path, because the arguments' JSON object keeps
    // its keys sorted.
    expect_api_request(api_.last_request(), "/v1/disk/resources",
                       {{"limit", "5"}, {"path", "disk:/"}});

    api_.on("DELETE", "/v1/disk/resources", FakeResponse{204, "", "", {}});
    // DELETE needs confirm_mutation. A 204 with no body gives null data and an empty content type.
    expect_value(run("disk_api_request", {{"method", "DELETE"},
                                          {"path", "/v1/disk/resources"},
                                          {"query", {{"path", "disk:/old"}}},
                                          {"confirm_mutation", true}}),
                 {{"content_type", ""}, {"data", nullptr}, {"status", 204}, {"truncated", false}});
    const RecordedRequest request = api_.last_request();
    EXPECT_EQ(request.method, "DELETE");
    // A mutation also goes out with the token.
    EXPECT_EQ(request.header("Authorization"), "OAuth disk-token");

    api_.on("GET", "/v1/disk", reply(200, R"({"total_space":1})"));
    expect_value(run("disk_api_request", {{"method", "GET"}, {"path", "/v1/disk"}}),
                 {{"content_type", "application/json"},
                  {"data", {{"total_space", 1}}},
                  {"status", 200},
                  {"truncated", false}});
    // This tool never uses the transfer host.
    EXPECT_EQ(transfer_.request_count(), 0u);
}

TEST_F(DiskToolsTest, ApiRequestRefusals) {
    const std::string path_rule = "некорректный API path; используйте относительный путь одного "
                                  "из разрешённых разделов без query, fragment или '..'";
    const std::string confirm = "для изменяющего запроса сначала подтвердите действие с "
                                "пользователем, затем передайте confirm_mutation=true";
    // Missing or non-string method and path are refused first. Lowercase `put` is still a
    // mutation, and the string "true" does not confirm it. The path must stay under `/v1/disk`: a
    // longer segment, `..`, a full URL or another version are refused. A response limit of 0 is
    // refused.
    const std::vector<Refusal> cases = {
        {Json::object(), "method is required"},
        {nullptr, "method is required"},
        {{{"method", 5}, {"path", "/v1/disk"}}, "method is required"},
        {{{"method", "GET"}}, "path is required"},
        {{{"method", "GET"}, {"path", 5}}, "path is required"},
        {{{"method", "POST"}, {"path", "/v1/disk/resources/copy"}}, confirm},
        {{{"method", "put"}, {"path", "/v1/disk/resources"}, {"confirm_mutation", "true"}},
         confirm},
        {{{"method", "GET"}, {"path", "/v1/diskette"}}, path_rule},
        {{{"method", "GET"}, {"path", "/v1/disk/../oauth"}}, path_rule},
        {{{"method", "GET"}, {"path", "https://cloud-api.yandex.net/v1/disk"}}, path_rule},
        {{{"method", "GET"}, {"path", "/v2/disk"}}, path_rule},
        {{{"method", "GET"}, {"path", "/v1/disk"}, {"max_response_bytes", 0}},
         "max_response_bytes должен быть от 1 до 10000000"},
    };
    for (const Refusal& c : cases) {
        expect_refused("disk_api_request", c.arguments, c.message);
    }
}

TEST_F(DiskToolsTest, ApiRequestAnswers) {
    api_.on("GET", "/v1/disk/resources",
            reply(404, R"({"error":"DiskNotFoundError","description":"Не найдено"})"));
    // This message is built from the binding's label `Диска`, so its first word differs from the
    // one in the tools that read the API directly.
    expect_failure(
        run("disk_api_request", {{"method", "GET"}, {"path", "/v1/disk/resources"}}),
        R"(Диска вернул HTTP 404 Not Found: {"error":"DiskNotFoundError","description":"Не найдено"})");

    api_.on("GET", "/v1/disk/resources", reply(200, "<html>hi</html>", "text/html"));
    // A body that is not JSON is returned as a text string in `data`.
    expect_value(run("disk_api_request", {{"method", "GET"}, {"path", "/v1/disk/resources"}}),
                 {{"content_type", "text/html"},
                  {"data", "<html>hi</html>"},
                  {"status", 200},
                  {"truncated", false}});

    api_.on("GET", "/v1/disk/resources", reply(200, "{\"a\":"));
    // A JSON answer that is cut off is a failure here, not text.
    EXPECT_TRUE(starts_with(
        failure_text(run("disk_api_request", {{"method", "GET"}, {"path", "/v1/disk/resources"}})),
        "API вернул некорректный JSON"));

    api_.on("GET", "/v1/disk/resources", reply(200, std::string(5000, 'x'), "text/plain"));
    // The body is cut at `max_response_bytes`, 1000 of its 5000 bytes, and flagged as truncated.
    expect_value(
        run("disk_api_request",
            {{"method", "GET"}, {"path", "/v1/disk/resources"}, {"max_response_bytes", 1000}}),
        {{"content_type", "text/plain"},
         {"data", std::string(1000, 'x')},
         {"status", 200},
         {"truncated", true}});
}

} // namespace
} // namespace tarvonel
