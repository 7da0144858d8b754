// The `serve` request loop, driven through the built binary over real pipes.
#include "core/json.hpp"
#include "core/text.hpp"
#include "mcp/catalogue.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarvonel::testing {
namespace {

// A ping with id 2, placed after other input as a marker: its answer shows the loop kept going.
const std::string kPing = R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                          "\n";
// The keys come back sorted ("id", "jsonrpc", "result"), not in the order the request used.
const std::string kPingAnswer = R"({"id":2,"jsonrpc":"2.0","result":{}})"
                                "\n";

// Reserves the final size up front, because some callers build lines of several megabytes; a count
// of 0 gives an empty string.
std::string repeated(const std::string& piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// The id is raw JSON text, so callers pass "1", "null" or "\"x\"" with its quotes. The message is
// inserted without escaping, so only messages that need none are passed.
std::string error_answer(const std::string& id, int code, const std::string& message) {
    return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message +
           R"("},"id":)" + id + R"(,"jsonrpc":"2.0"})" + "\n";
}

// The whole `initialize` answer, spelled out byte for byte: sorted keys, no blanks.
std::string initialize_answer(const std::string& id, const std::string& version,
                              const std::string& profile = "default") {
    // Keys are sorted at every level ("capabilities" before "instructions" before
    // "protocolVersion"), and the profile name appears both in the instructions and in
    // serverInfo's name.
    return R"({"id":)" + id +
           R"(,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)"
           R"("instructions":"Тарвонел MCP profile ')" +
           profile +
           "'. Always identify this profile when presenting results or confirming mutations. "
           "Use dry_run=true before bulk imports. Ask for confirmation before mutating Tracker, "
           "Metrica, Webmaster, Wiki or Disk; only then set confirm_mutation=true on generic API "
           "requests and Disk uploads. Convenience Metrica, Webmaster, Direct and Wiki tools are "
           R"(read-only.","protocolVersion":")" +
           version + R"(","serverInfo":{"name":"tarvonel-mcp-)" + profile +
           R"(","version":"0.1.0"}}})" + "\n";
}

ProcessResult serve(const std::string& input) {
    // Runs `serve` with default options, feeding the given text as standard input in one piece.
    return run_program({"serve"}, input);
}

// Every test gets a fresh HOME, so no run ever reads or writes the user's real profiles.
class ServeLoopTest : public ::testing::Test {
  protected:
    TempHome home_;
};

struct Exchange {
    const char* name;
    std::string input;
    // Compared exactly, so a missing or extra newline fails the case.
    std::string output; // all of standard output, exactly
};

void expect_exchanges(const std::vector<Exchange>& cases) {
    std::string all_input;
    std::string all_output;
    for (const auto& c : cases) {
        // First, each case runs in its own process, so a failure points to one case.
        const ProcessResult result = serve(c.input);
        EXPECT_EQ(result.out, c.output) << c.name;
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
        all_input += c.input;
        // An input without a final newline gets one before the inputs are joined; otherwise its
        // last line would merge with the next case's first line. This happens, for example, with
        // "last line without newline" in LineFraming.
        if (!c.input.empty() && c.input.back() != '\n') {
            all_input += '\n';
        }
        all_output += c.output;
    }
    // The same lines through one process: no kind of failure stops the loop or leaks into
    // the answers of the lines after it.
    const ProcessResult session = serve(all_input);
    EXPECT_EQ(session.out, all_output);
    EXPECT_EQ(session.status, 0);
    EXPECT_EQ(session.err, "");
}

TEST_F(ServeLoopTest, AnswersAreExactCompactLinesWithSortedKeys) {
    // The large id is the largest 64-bit unsigned value and must be echoed digit for digit. The
    // object id shows that echoed values are also re-serialised with sorted keys and no blanks.
    const std::vector<Exchange> cases = {
        {"null id",
         R"({"jsonrpc":"2.0","id":null,"method":"ping"})"
         "\n",
         R"({"id":null,"jsonrpc":"2.0","result":{}})"
         "\n"},
        {"string id",
         R"({"method":"ping","id":"a\"b\u0001ключ"})"
         "\n",
         R"({"id":"a\"b\u0001ключ","jsonrpc":"2.0","result":{}})"
         "\n"},
        {"object id gets sorted keys",
         R"({"id":{"b":[1, 2],"a":-3},"method":"ping"})"
         "\n",
         R"({"id":{"a":-3,"b":[1,2]},"jsonrpc":"2.0","result":{}})"
         "\n"},
        {"large integer id",
         R"({"id":18446744073709551615,"method":"ping"})"
         "\n",
         R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"
         "\n"},
        {"jsonrpc member is not checked",
         R"({"jsonrpc":"1.0","id":3,"method":"ping"})"
         "\n{\"id\":4,\"method\":\"ping\"}\n",
         R"({"id":3,"jsonrpc":"2.0","result":{}})"
         "\n"
         R"({"id":4,"jsonrpc":"2.0","result":{}})"
         "\n"},
        {"ping ignores its params",
         R"({"id":5,"method":"ping","params":{"z":1}})"
         "\n",
         R"({"id":5,"jsonrpc":"2.0","result":{}})"
         "\n"},
        {"tools/list",
         R"({"id":7,"method":"tools/list"})"
         "\n",
         to_compact_json(
             Json{{"id", 7}, {"jsonrpc", "2.0"}, {"result", {{"tools", tool_catalogue()}}}}) +
             "\n"},
    };
    expect_exchanges(cases);
}

TEST_F(ServeLoopTest, ToolsListWrapsTheCatalogueInOrder) {
    const ProcessResult result = serve(R"({"id":7,"method":"tools/list"})"
                                       "\n");
    // The raw prefix checks that "tools" is the only member of result and that the array starts
    // straight away.
    const std::string prefix = R"({"id":7,"jsonrpc":"2.0","result":{"tools":[)";
    ASSERT_EQ(result.out.substr(0, prefix.size()), prefix) << result.out;
    const Json tools = Json::parse(result.out)["result"]["tools"];
    // The served list must equal the catalogue element by element and in the same order, not just
    // contain the same tools.
    ASSERT_EQ(tools.size(), tool_catalogue().size());
    for (std::size_t i = 0; i < tools.size(); ++i) {
        EXPECT_EQ(tools[i], tool_catalogue()[i]) << i;
    }
    // The Tracker tools lead, whether or not the profile has Tracker.
    const std::vector<std::string> tracker_tools = {
        "tracker_create_issue",      "tracker_update_issue",    "tracker_create_project",
        "tracker_import_plan",       "tracker_diagnose_access", "tracker_list_projects",
        "tracker_search_issues",     "tracker_get_issue",       "tracker_get_issue_comments",
        "tracker_add_issue_comment", "tracker_check_execution",
    };
    // Guarantees that tools[i] is in range for every Tracker name checked below.
    ASSERT_GE(tools.size(), tracker_tools.size());
    for (std::size_t i = 0; i < tracker_tools.size(); ++i) {
        EXPECT_EQ(tools[i].at("name"), tracker_tools[i]) << i;
    }
}

TEST_F(ServeLoopTest, MessagesWithoutIdAreNeitherRunNorAnswered) {
    // Each input ends with a ping: its answer must be the first and only line written.
    const std::vector<Exchange> cases = {
        {"tools/call notification",
         R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"nope","arguments":{}}})"
         "\n" +
             kPing,
         kPingAnswer},
        {"tools/call notification without params",
         R"({"method":"tools/call"})"
         "\n" +
             kPing,
         kPingAnswer},
        {"initialize notification",
         R"({"method":"initialize"})"
         "\n" +
             kPing,
         kPingAnswer},
        {"unknown method notification",
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
         "\n" +
             kPing,
         kPingAnswer},
        {"no method either", "{}\n" + kPing, kPingAnswer},
        {"array",
         R"([{"id":1,"method":"ping"}])"
         "\n" +
             kPing,
         kPingAnswer},
        {"empty array", "[]\n" + kPing, kPingAnswer},
        {"number", "42\n" + kPing, kPingAnswer},
        {"string", "\"ping\"\n" + kPing, kPingAnswer},
        {"true", "true\n" + kPing, kPingAnswer},
        {"null", "null\n" + kPing, kPingAnswer},
    };
    expect_exchanges(cases);
}

TEST_F(ServeLoopTest, MethodErrors) {
    // Code -32601 carries the method text verbatim after "method not found: ". When method is
    // missing, null or not a string, nothing follows the colon, and a leading blank in " ping"
    // shows as two blanks.
    const std::vector<Exchange> cases = {
        {"no method", "{\"id\":1}\n", error_answer("1", -32601, "method not found: ")},
        {"method not a string",
         R"({"id":1,"method":5})"
         "\n",
         error_answer("1", -32601, "method not found: ")},
        {"method null",
         R"({"id":1,"method":null})"
         "\n",
         error_answer("1", -32601, "method not found: ")},
        {"unknown method",
         R"({"id":"x","method":"resources/list"})"
         "\n",
         error_answer(R"("x")", -32601, "method not found: resources/list")},
        {"methods compare exactly",
         R"({"id":1,"method":"Ping"})"
         "\n"
         R"({"id":2,"method":" ping"})"
         "\n"
         R"({"id":3,"method":"tools/List"})"
         "\n",
         error_answer("1", -32601, "method not found: Ping") +
             error_answer("2", -32601, "method not found:  ping") +
             error_answer("3", -32601, "method not found: tools/List")},
        {"notification method with an id is a request",
         R"({"id":1,"method":"notifications/initialized"})"
         "\n",
         error_answer("1", -32601, "method not found: notifications/initialized")},
        {"null id still answered",
         R"({"id":null,"method":"nope"})"
         "\n",
         error_answer("null", -32601, "method not found: nope")},
    };
    expect_exchanges(cases);
}

TEST_F(ServeLoopTest, ToolsCallDispatchErrors) {
    // Builds a tools/call request with id 9; the argument is the raw text of a params member,
    // including its leading comma, or empty for no params.
    const auto call = [](const std::string& params_member) {
        return R"({"id":9,"method":"tools/call")" + params_member + "}\n";
    };
    // "missing tool name" covers every params that is not an object with a string name. A string
    // name that matches no tool is echoed unchanged, blanks and case included.
    const std::string missing = error_answer("9", -32602, "missing tool name");
    const std::vector<Exchange> cases = {
        {"no params", call(""), missing},
        {"params null", call(R"(,"params":null)"), missing},
        {"params an array", call(R"(,"params":["nope"])"), missing},
        {"params a string", call(R"(,"params":"nope")"), missing},
        {"no name", call(R"(,"params":{"arguments":{}})"), missing},
        {"name a number", call(R"(,"params":{"name":5})"), missing},
        {"unknown tool", call(R"(,"params":{"name":"nope"})"),
         error_answer("9", -32602, "unknown tool: nope")},
        {"empty name", call(R"(,"params":{"name":""})"),
         error_answer("9", -32602, "unknown tool: ")},
        {"name used unchanged", call(R"(,"params":{"name":" TRACKER_GET_ISSUE "})"),
         error_answer("9", -32602, "unknown tool:  TRACKER_GET_ISSUE ")},
    };
    expect_exchanges(cases);
}

// The Tracker tools are reached through the loop; a fresh HOME has no Tracker, so each answer
// is the tool's own result, not a JSON-RPC error.
TEST_F(ServeLoopTest, TrackerToolsAnswerWithToolResults) {
    const auto call = [](int id, const std::string& name, const Json& arguments) {
        // to_compact_json is the same serialiser the expected answers use, so the request text has
        // sorted keys.
        return to_compact_json(Json{{"id", id},
                                    {"method", "tools/call"},
                                    {"params", {{"name", name}, {"arguments", arguments}}}}) +
               "\n";
    };
    // Expected tool result: content holds one text item with the value dumped at two-space
    // indentation, plus isError. structuredContent is added only when the value is an object;
    // every value passed here is one.
    const auto result = [](int id, const Json& value, bool is_error) {
        Json envelope = {{"content", Json::array({{{"text", value.dump(2)}, {"type", "text"}}})},
                         {"isError", is_error}};
        if (value.is_object()) {
            envelope["structuredContent"] = value;
        }
        return to_compact_json(Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", envelope}}) + "\n";
    };
    // The Tracker guard's message: what a Tracker tool returns when the profile has no Tracker
    // connection.
    const Json guard = {{"error", "Tracker не настроен; сохраните подключение в Тарвонел MCP"}};
    const Json tasks = Json::array({{{"summary", "Первая"}}});
    const std::vector<Exchange> cases = {
        {"guard first", call(1, "tracker_get_issue", Json::object()), result(1, guard, true)},
        {"arguments first", call(2, "tracker_add_issue_comment", {{"key", "A-1"}}),
         result(2, Json{{"error", "text is required"}}, true)},
        {"guard after the arguments",
         call(3, "tracker_add_issue_comment", {{"key", "A-1"}, {"text", "t"}}),
         result(3, guard, true)},
        {"a preview needs no Tracker",
         call(4, "tracker_import_plan", {{"queue", "DEV"}, {"tasks", tasks}}),
         result(
             4,
             Json{{"count", 1},
                  {"dry_run", true},
                  {"issues",
                   Json::array({{{"markupType", "md"}, {"queue", "DEV"}, {"summary", "Первая"}}})}},
             false)},
        {"names compare exactly", call(5, "Tracker_get_issue", Json::object()),
         error_answer("5", -32602, "unknown tool: Tracker_get_issue")},
    };
    expect_exchanges(cases);
}

TEST_F(ServeLoopTest, InitializeChoosesTheProtocolVersion) {
    struct Case {
        const char* params_member;
        const char* version;
    };
    // Each of the four supported versions is echoed back. Anything else (an unsupported or padded
    // string, a non-string value, missing params, or params that are not an object) gets the first
    // version listed, the newest.
    const Case cases[] = {
        {R"(,"params":{"protocolVersion":"2025-11-25"})", "2025-11-25"},
        {R"(,"params":{"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"(,"params":{"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"(,"params":{"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"(,"params":{"protocolVersion":"2024-10-07"})", "2025-11-25"},
        {R"(,"params":{"protocolVersion":"2026-01-01"})", "2025-11-25"},
        {R"(,"params":{"protocolVersion":"2025-03-26 "})", "2025-11-25"},
        {R"(,"params":{"protocolVersion":20250326})", "2025-11-25"},
        {R"(,"params":{"protocolVersion":null})", "2025-11-25"},
        {R"(,"params":{"protocolVersion":["2025-03-26"]})", "2025-11-25"},
        {R"(,"params":{"capabilities":{}})", "2025-11-25"},
        {R"(,"params":{})", "2025-11-25"},
        {R"(,"params":null)", "2025-11-25"},
        {R"(,"params":"2025-03-26")", "2025-11-25"},
        {R"(,"params":["2025-03-26"])", "2025-11-25"},
        {"", "2025-11-25"},
    };
    std::vector<Exchange> exchanges;
    for (const auto& c : cases) {
        // The params text doubles as the case name, so a failure shows which params were sent.
        exchanges.push_back({c.params_member,
                             std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize")") +
                                 c.params_member + "}\n",
                             initialize_answer("1", c.version)});
    }
    expect_exchanges(exchanges);
}

TEST_F(ServeLoopTest, LineFraming) {
    const std::string ping = R"({"id":1,"method":"ping"})";
    const std::string answer = R"({"id":1,"jsonrpc":"2.0","result":{}})"
                               "\n";
    const std::vector<Exchange> cases = {
        {"empty input", "", ""},
        {"empty lines", "\n\n\n", ""},
        {"a lone carriage return", "\r\n", ""},
        {"a carriage return at end of input", "\r", ""},
        {"blanks and tabs", " \t  \t\r\n", ""},
        {"CRLF ending", ping + "\r\n", answer},
        {"last line without newline", ping, answer},
        {"last line with only CR", ping + "\r", answer},
        {"blank lines around", "\n \n" + ping + "\n\r\n\n", answer},
        {"white space around the JSON", " \t" + ping + " \t\r\n", answer},
        {"carriage return inside the JSON", "{\"id\":1,\r\"method\":\"ping\"}\n", answer},
    };
    expect_exchanges(cases);
}

TEST_F(ServeLoopTest, ParseErrorsNameTheirPositionAndCarryIdNull) {
    const std::string deep_params = R"({"id":1,"method":"ping","params":)";
    struct Case {
        const char* name;
        std::string line;
        int column;
    };
    // Columns count characters: in the ключ line the stray '}' is character 14, but it would be
    // byte 18. The depth limit is 128 levels, so the opening bracket that would start level 129 is
    // reported. That is column 161 (33 characters of prefix plus 128 '['), column 129 for bare
    // arrays, and 641 (128 × 5 + 1) for the "{"a":" chain.
    const Case cases[] = {
        {"plain words", "hello world", 1},
        {"not quite a literal", "nul", 3},
        {"single quotes", "{'id':1}", 2},
        {"trailing comma", R"({"id":1,"method":"ping",})", 25},
        {"two values on a line", R"({"id":1} {"id":2})", 10},
        {"unterminated object", R"({"id":1,"method":"ping")", 23},
        {"columns count characters, not bytes", R"({"id":"ключ",})", 14},
        {"lone surrogate", R"({"id":1,"method":"\ud800"})", 24},
        {"129 levels", deep_params + repeated("[", 128) + repeated("]", 128) + "}", 161},
        {"10,000 open arrays", repeated("[", 10000), 129},
        {"10,000 open objects", repeated(R"({"a":)", 10000), 641},
        {"10,000 balanced arrays", repeated("[", 10000) + repeated("]", 10000), 129},
        {"5 MB of words", repeated("word ", 1'000'000), 1},
    };
    for (const auto& c : cases) {
        // Each bad line is followed by kPing, so the output must be exactly one parse error and
        // then the ping answer.
        const ProcessResult result = serve(c.line + "\n" + kPing);
        const std::string prefix = R"({"error":{"code":-32700,"message":")";
        const std::string suffix = " at line 1 column " + std::to_string(c.column) +
                                   R"("},"id":null,"jsonrpc":"2.0"})" + "\n" + kPingAnswer;
        // Makes sure the two substr calls below stay in range, and that there is a message between
        // the prefix and the suffix.
        ASSERT_GT(result.out.size(), prefix.size() + suffix.size()) << c.name;
        EXPECT_EQ(result.out.substr(0, prefix.size()), prefix) << c.name;
        EXPECT_EQ(result.out.substr(result.out.size() - suffix.size()), suffix) << c.name;
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
        // The message names the problem, never quotes the input.
        EXPECT_LT(result.out.size(), 200u) << c.name;
    }
}

TEST_F(ServeLoopTest, DeepButValidRequestsAreAnswered) {
    // 127 nested arrays inside the request object make 128 levels, one below the limit the parse
    // error tests cross.
    const std::string arrays = repeated("[", 127) + repeated("]", 127);
    const std::string objects = repeated(R"({"a":)", 127) + "1" + repeated("}", 127);
    const std::vector<Exchange> cases = {
        {"params 127 arrays deep", R"({"id":1,"method":"ping","params":)" + arrays + "}\n",
         R"({"id":1,"jsonrpc":"2.0","result":{}})"
         "\n"},
        {"params 127 objects deep", R"({"id":1,"method":"ping","params":)" + objects + "}\n",
         R"({"id":1,"jsonrpc":"2.0","result":{}})"
         "\n"},
        {"an id 127 levels deep is echoed", R"({"method":"ping","id":)" + objects + "}\n",
         R"({"id":)" + objects + R"(,"jsonrpc":"2.0","result":{}})" + "\n"},
    };
    expect_exchanges(cases);
}

TEST_F(ServeLoopTest, LinesOfSeveralMegabytes) {
    // A 5 MiB payload, far larger than the read buffer.
    const std::string big = repeated("x", 5 * 1024 * 1024);
    // Three-byte characters straddle every phase of the 8 KiB read buffer's boundaries.
    const std::string euros = repeated("€", 10000);
    const std::vector<Exchange> cases = {
        {"5 MB string in params", R"({"id":1,"method":"ping","params":{"s":")" + big + "\"}}\n",
         R"({"id":1,"jsonrpc":"2.0","result":{}})"
         "\n"},
        {"5 MB answer", R"({"id":1,"method":")" + big + "\"}\n",
         error_answer("1", -32601, "method not found: " + big)},
        {"multi-byte characters across reads", R"({"id":1,"method":")" + euros + "\"}\n",
         error_answer("1", -32601, "method not found: " + euros)},
    };
    expect_exchanges(cases);
}

TEST_F(ServeLoopTest, InvalidUtf8EndsServeAfterTheLinesBeforeIt) {
    const std::string ping = R"({"id":1,"method":"ping"})"
                             "\n";
    const std::string answer = R"({"id":1,"jsonrpc":"2.0","result":{}})"
                               "\n";
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    // Invalid UTF-8 anywhere, even inside a JSON string or surrounded only by blanks, ends serve
    // with status 1 and this one report. Lines before it are answered, and nothing from that line
    // on is. A sequence cut short by the end of input counts as invalid too.
    const Case cases[] = {
        {"a stray byte", ping + "\xff\n" + kPing, answer},
        {"inside a JSON string", "{\"id\":1,\"method\":\"p\xc3ing\"}\n" + kPing, ""},
        {"overlong encoding", "{\"id\":\"\xc0\xaf\",\"method\":\"ping\"}\n", ""},
        {"encoded surrogate", "{\"id\":\"\xed\xa0\x80\",\"method\":\"ping\"}\n", ""},
        {"beyond U+10FFFF", "{\"id\":\"\xf4\x90\x80\x80\",\"method\":\"ping\"}\n", ""},
        {"in a line that is not JSON", "\xfe\xfe\n", ""},
        {"cut short at end of input", ping + "\"\xe2\x82", answer},
        {"after white space only", " \x80 \n", ""},
    };
    for (const auto& c : cases) {
        const ProcessResult result = serve(c.input);
        EXPECT_EQ(result.out, c.output) << c.name;
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.err, "Error: stream did not contain valid UTF-8\n") << c.name;
    }
}

TEST_F(ServeLoopTest, StandardInputThatIsNotAPipe) {
    {
        // A regular file: read to its end, every line answered.
        const auto path = home_.path() / "requests.jsonl";
        // The last request "[]" has no newline; it is read anyway, and as a non-object it gets no
        // answer.
        std::ofstream(path, std::ios::binary) << R"({"id":1,"method":"ping"})"
                                                 "\n"
                                              << kPing << "[]";
        ProcessOptions options;
        options.stdin_path = path.string();
        const ProcessResult result = run_program({"serve"}, "", options);
        EXPECT_EQ(result.out, R"({"id":1,"jsonrpc":"2.0","result":{}})"
                              "\n" +
                                  kPingAnswer);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
    }
    {
        // A directory opens but cannot be read: a read error ends serve with the report.
        ProcessOptions options;
        // The temporary home directory itself serves as standard input.
        options.stdin_path = home_.path().string();
        const ProcessResult result = run_program({"serve"}, "", options);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
        // The read error gives exactly one report line, and standard output stays empty.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
}

TEST_F(ServeLoopTest, EachAnswerArrivesBeforeTheNextLineIsSent) {
    // A reply that waited in a buffer would block read_line for ever here.
    Child child({"serve"});
    child.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":)"
               R"({"protocolVersion":"2025-06-18","capabilities":{},)"
               R"("clientInfo":{"name":"test","version":"1"}}})"
               "\n");
    // read_line returns the line without its newline, so one is added to compare with
    // initialize_answer.
    EXPECT_EQ(child.read_line().value_or("<none>") + "\n", initialize_answer("0", "2025-06-18"));
    // A notification is never answered, so the next line read must already be the tools/list
    // answer.
    child.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
               "\n");
    child.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
               "\n");
    EXPECT_EQ(child.read_line().value_or("<none>"),
              to_compact_json(
                  Json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", {{"tools", tool_catalogue()}}}}));
    // Four pings in a row, each answered before the next is sent.
    for (int id = 2; id < 6; ++id) {
        child.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                   R"(,"method":"ping"})"
                   "\n");
        EXPECT_EQ(child.read_line().value_or("<none>"),
                  R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})");
    }
    // A line in pieces is answered once it is whole.
    child.send(R"({"id":6,"meth)");
    child.send(R"(od":"ping"})");
    child.send("\n");
    EXPECT_EQ(child.read_line().value_or("<none>"), R"({"id":6,"jsonrpc":"2.0","result":{}})");
    // No per-client state: a second initialize is answered like the first.
    child.send(R"({"id":7,"method":"initialize"})"
               "\n");
    // A second initialize without params gets the default (newest) version, as it would in a fresh
    // process.
    EXPECT_EQ(child.read_line().value_or("<none>") + "\n", initialize_answer("7", "2025-11-25"));
    // Closing standard input ends the loop: read_line reports end of output, the exit status is 0
    // and standard error stays empty.
    child.close_stdin();
    EXPECT_EQ(child.read_line(), std::nullopt);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.err(), "");
}

TEST_F(ServeLoopTest, ClientClosingOurStdoutMakesTheNextAnswerFail) {
    {
        Child child({"serve"});
        // Standard output is closed before any request, so writing the first answer fails.
        child.close_stdout();
        child.send(kPing);
        // 1 from the failed write, not 128 + SIGPIPE.
        EXPECT_EQ(child.wait(), 1);
        EXPECT_EQ(child.err().rfind("Error: ", 0), 0u) << child.err();
        EXPECT_EQ(child.err().find('\n'), child.err().size() - 1) << child.err();
    }
    {
        Child child({"serve"});
        child.send(kPing);
        // One answer arrives first, and the failure comes only with the write after the close.
        EXPECT_EQ(child.read_line().value_or("<none>") + "\n", kPingAnswer);
        child.close_stdout();
        child.send(kPing);
        EXPECT_EQ(child.wait(), 1);
        EXPECT_EQ(child.err().rfind("Error: ", 0), 0u) << child.err();
    }
    {
        // Lines that need no answer write nothing, so nothing fails.
        Child child({"serve"});
        child.close_stdout();
        // A blank line, a JSON array and a notification: none of them is answered, so nothing is
        // written to the closed standard output.
        child.send("\n[1]\n"
                   R"({"method":"ping"})"
                   "\n");
        child.close_stdin();
        EXPECT_EQ(child.wait(), 0);
        EXPECT_EQ(child.err(), "");
    }
}

TEST_F(ServeLoopTest, StdoutCarriesOnlyProtocolLines) {
    // A bit of everything, including every error road.
    const std::string input = "\n"
                              R"({"id":1,"method":"initialize"})"
                              "\nnot json\n[]\n"
                              R"({"id":2})"
                              "\n"
                              R"({"id":3,"method":"tools/call"})"
                              "\n"
                              R"({"id":4,"method":"tools/call","params":{"name":"nope"}})"
                              "\n"
                              R"({"id":5,"method":"tools/list"})"
                              "\n"
                              R"({"method":"ping"})"
                              "\n"
                              R"({"id":6,"method":"ping"})";
    const ProcessResult result = serve(input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_FALSE(result.out.empty());
    ASSERT_EQ(result.out.back(), '\n');
    std::vector<Json> ids;
    std::size_t start = 0;
    while (start < result.out.size()) {
        const std::size_t end = result.out.find('\n', start);
        // The last character is a newline, as asserted above, so find always succeeds and every
        // slice is a whole line.
        const std::string line = result.out.substr(start, end - start);
        start = end + 1;
        ASSERT_TRUE(is_valid_utf8(line));
        const Json message = Json::parse(line);
        ASSERT_TRUE(message.is_object()) << line;
        EXPECT_EQ(message.value("jsonrpc", ""), "2.0") << line;
        EXPECT_NE(message.contains("result"), message.contains("error")) << line;
        // Exactly three members: id, jsonrpc, and one of result or error.
        EXPECT_EQ(message.size(), 3u) << line;
        // Serialising again must reproduce the line byte for byte, which shows it is already
        // compact with sorted keys.
        EXPECT_EQ(to_compact_json(message), line);
        ids.push_back(message["id"]);
    }
    EXPECT_EQ(ids, (std::vector<Json>{1, nullptr, 2, 3, 4, 5, 6}));
}

} // namespace
} // namespace tarvonel::testing
