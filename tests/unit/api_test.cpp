/*
 * Runs execute_api_request against an in-process FakeServer, and against a bare RawHttpServer
 * where the answer's headers must be written by hand. Each test builds an ApiRequest, binds it
 * through a ServiceBinding that carries the client, a label, the fake's URL and the allowed path
 * prefixes, and then checks the returned JSON (status, content_type, data, truncated) or the
 * thrown Error. After every refused request the test checks that the fake recorded no request, so
 * checks on path, limit, method and body must finish before anything is sent. The fixture answers
 * any unrouted request with 200 and "{}", and fake.clear() is called between cases so that request
 * counts apply to one case only.
 */
#include "api.hpp"
#include "core/error.hpp"
#include "core/mime.hpp"
#include "fake_server.hpp"
#include "test_helpers.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvonel {
namespace {

using testing::error_of;
using testing::reply;

using testing::FakeResponse;
using testing::FakeServer;
using testing::RecordedRequest;

// PathRules expects this exact text from every refused path, whatever the reason for refusing it.
const char kPathMessage[] = "некорректный API path; используйте относительный путь одного из "
                            "разрешённых разделов без query, fragment или '..'";
// The bytes that take the place of an invalid UTF-8 sequence, or of one cut by the response limit,
// in decoded text.
const std::string kReplacement = "\xEF\xBF\xBD";

// A prefix without a trailing slash matches only the whole path, and a prefix ending in a slash
// admits whatever follows it. With kDisk, /v1/disk and /v1/disk/resources pass, but /v1/diskette
// and /v1/dis do not.
const std::vector<std::string> kDisk{"/v1/disk", "/v1/disk/"};
const std::vector<std::string> kWiki{"/v1/"};
const std::vector<std::string> kMetrica{"/management/v1/", "/stat/v1/", "/analytics/v3/"};
const std::vector<std::string> kCollect{"/collect"};

// Only the path is set; every other field keeps its ApiRequest default, which the tests treat as a
// GET with no query and no body.
ApiRequest get(std::string path) {
    ApiRequest request;
    request.path = std::move(path);
    return request;
}

class ApiRequestTest : public ::testing::Test {
  protected:
    ApiRequestTest() {
        // The fallback lets a test that routes nothing still get status 200 for any allowed path.
        fake.otherwise([](const RecordedRequest&) { return reply(200, "{}"); });
    }

    // The label opens the text of every HTTP-status error, as ErrorStatusCarriesLabelPhraseAndBody
    // shows; the prefixes default to kDisk.
    ServiceBinding binding(std::vector<std::string> prefixes = kDisk, std::string label = "Диска") {
        // The binding holds a pointer to the fixture's client, which lives as long as the test
        // does.
        return ServiceBinding{&client, std::move(label), fake.url(), std::move(prefixes)};
    }

    Json run(const ApiRequest& request) { return execute_api_request(binding(), request); }

    // A GET of /v1/disk answered with `response`.
    Json answer(FakeResponse response, std::uint64_t limit = 1000000) {
        // The default limit of 1000000 lies inside the accepted range of 1 to 10000000, so short
        // answers such as those in DataRules come back uncut.
        fake.on("GET", "/v1/disk", std::move(response));
        ApiRequest request = get("/v1/disk");
        request.max_response_bytes = limit;
        return run(request);
    }

    FakeServer fake;
    // This header is sent with every request; the body tests check it on the fake's side.
    HttpClient client{HttpHeaders{{"Authorization", "OAuth test-token"}}};
};

TEST_F(ApiRequestTest, PathRules) {
    struct Case {
        std::vector<std::string> prefixes;
        std::string path;
        bool allowed;
    };
    // 2048 minus the four bytes of "/v1/" gives 2044 'a's, so the first wiki path is exactly 2048
    // bytes and is accepted, while the next case adds one byte and is refused.
    const std::string long_tail(2048 - std::string("/v1/").size(), 'a');
    // A '..' is refused even inside a name (a..b), and so is an empty segment. Percent escapes are
    // decoded once before checking: %2e, %2f and %5c in either case are refused, while %252e
    // decodes only to "%2e" and passes.
    const std::vector<Case> cases = {
        {kDisk, "/v1/disk", true},
        {kDisk, "/v1/disk/resources", true},
        {kDisk, "/v1/diskette", false},
        {kDisk, "/v1/dis", false},
        {kDisk, "v1/disk", false},
        {kDisk, "", false},
        {kMetrica, "/stat/v1/data", true},
        {kMetrica, "/management/v1/counters", true},
        {kMetrica, "/analytics/v3/data/ga", true},
        {kMetrica, "/stat/v2/data", false},
        {kMetrica, "/stat/v1", false},
        {kCollect, "/collect", true},
        {kCollect, "/collect/", false},
        {kCollect, "/collectx", false},
        {kWiki, "/v1/" + long_tail, true},
        {kWiki, "/v1/" + long_tail + "a", false},
        {kWiki, "/v1/pages/../../v2/x", false},
        {kWiki, "/v1/a..b", false},
        {kWiki, "/v1/..", false},
        {kWiki, "/v1//pages", false},
        {kWiki, "/v1/pages?slug=x", false},
        {kWiki, "/v1/pages#top", false},
        {kWiki, "/v1/a\\b", false},
        {kWiki, "/v1/a\tb", false},
        {kWiki, "/v1/a\nb", false},
        {kWiki, "/v1/a\rb", false},
        {kWiki, std::string("/v1/a\0b", 7), false},
        {kWiki, "/v1/a\x7F", false},
        {kWiki, "/v1/a\xC2\x85", false}, // U+0085, a C1 control
        {kWiki, "/v1/a\xC2\xA0", true},  // U+00A0 is no control
        // Encoded dots, slashes and backslashes decode back into what the rules refuse.
        {kDisk, "/v1/disk/%2e%2e/%2e%2e/v2/x", false},
        {kWiki, "/v1/%2E%2E/x", false},
        {kWiki, "/v1/%2e/x", false},
        {kWiki, "/v1/a%2fb", false},
        {kWiki, "/v1/a%2Fb", false},
        {kWiki, "/v1/a%5cb", false},
        {kWiki, "/v1/a%5Cb", false},
        {kWiki, "/v1/a%252e", true}, // an encoded "%" followed by "2e" is harmless
        {kWiki, "/v1/a.b/c", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.path));
        // Clears what the fake recorded, keeping its routes, so that each case counts only its own
        // request.
        fake.clear();
        const ServiceBinding service = binding(c.prefixes);
        if (c.allowed) {
            const Json response = execute_api_request(service, get(c.path));
            EXPECT_EQ(response["status"], 200);
            // Exactly one request means an allowed path is sent once and not retried.
            ASSERT_EQ(fake.request_count(), 1u);
        } else {
            // A refused path must throw before sending, which the zero count then proves.
            const Error error = error_of([&] { execute_api_request(service, get(c.path)); });
            EXPECT_EQ(chain_text(error), kPathMessage);
            EXPECT_EQ(fake.request_count(), 0u);
        }
    }
}

// Spaces and non-ASCII bytes become upper-case %XX escapes. An escape already present, such as
// %20, is not encoded again, and ':', '@', ';' and '=' stay literal.
TEST_F(ApiRequestTest, PathIsSentAsAUrlParserWouldEncodeIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/v1/disk/resources", "/v1/disk/resources"}, {"/v1/disk/a b", "/v1/disk/a%20b"},
        {"/v1/disk/\xD1\x8F", "/v1/disk/%D1%8F"},     {"/v1/disk/a%20b", "/v1/disk/a%20b"},
        {"/v1/disk/x:y@z;w=1", "/v1/disk/x:y@z;w=1"},
    };
    for (const auto& [path, sent] : cases) {
        fake.clear();
        run(get(path));
        // The target is what the fake received on its request line, the path plus any query.
        EXPECT_EQ(fake.last_request().target, sent) << path;
    }
}

TEST_F(ApiRequestTest, ResponseLimitBounds) {
    fake.on("GET", "/v1/disk", reply(200, "ok", "text/plain"));
    const std::string message = "max_response_bytes должен быть от 1 до 10000000";
    // The accepted limits run from 1 to 10000000 inclusive. 0, 10000001 and UINT64_MAX are refused
    // before sending.
    for (const auto& [limit, allowed] : std::vector<std::pair<std::uint64_t, bool>>{
             {0, false}, {1, true}, {10000000, true}, {10000001, false}, {UINT64_MAX, false}}) {
        fake.clear();
        ApiRequest request = get("/v1/disk");
        request.max_response_bytes = limit;
        if (allowed) {
            const Json response = run(request);
            // With a limit of 1, the two-byte body "ok" is cut to "o" and truncated turns true;
            // with 10000000 it arrives whole.
            EXPECT_EQ(response["data"], limit == 1 ? "o" : "ok");
            EXPECT_EQ(response["truncated"], limit == 1);
        } else {
            EXPECT_EQ(chain_text(error_of([&] { run(request); })), message) << limit;
            EXPECT_EQ(fake.request_count(), 0u);
        }
    }
    // The path is judged first.
    ApiRequest both = get("/v1/diskette");
    // A bad path and a zero limit together yield the path message, so the limit is checked second.
    both.max_response_bytes = 0;
    EXPECT_EQ(chain_text(error_of([&] { run(both); })), kPathMessage);
}

TEST_F(ApiRequestTest, UnparsableBaseUrlFailsBeforeSending) {
    // A base URL with no scheme cannot form a request URL; the error holds its message plus
    // exactly one cause, and the fake is never contacted.
    ServiceBinding broken{&client, "Диска", "no scheme here", kDisk};
    const Error error = error_of([&] { execute_api_request(broken, get("/v1/disk")); });
    ASSERT_EQ(error.chain().size(), 2u);
    EXPECT_EQ(error.message(), "не удалось сформировать URL API");
}

// Pairs are form-encoded in the given order. A space becomes '+', a literal '+' becomes %2B, and
// ':', '/', '&' and '=' are escaped. An empty value still yields "empty=", and the repeated key
// "path" is sent twice.
TEST_F(ApiRequestTest, QueryPairsAreFormEncodedInOrder) {
    ApiRequest request = get("/v1/disk/resources");
    request.query = {{"path", "disk:/a&b=c"},
                     {"q", "x y+z"},
                     {"ru", "привет"},
                     {"empty", ""},
                     {"path", "second"}};
    run(request);
    const RecordedRequest sent = fake.last_request();
    // The fake's parsed query equals the request's pairs, so the encoding decodes back without
    // loss.
    EXPECT_EQ(sent.query, request.query);
    EXPECT_EQ(sent.target,
              "/v1/disk/resources?path=disk%3A%2Fa%26b%3Dc&q=x+y%2Bz&ru=%D0%BF%D1%80%D0%"
              "B8%D0%B2%D0%B5%D1%82&empty=&path=second");

    fake.clear();
    // With no pairs the target carries no '?' at all.
    run(get("/v1/disk/resources"));
    EXPECT_EQ(fake.last_request().target, "/v1/disk/resources");
}

// The checks run in a fixed order: multipart mixed with json_body, text_body or content_type
// first, even when a field name is also bad; then multipart names; then a blank file name; then
// the file's content type; then json_body with text_body; then the text content type. Only the two
// content-type checks chain a cause, which comes from parsing the MIME type.
TEST_F(ApiRequestTest, BodyChoiceErrors) {
    struct Case {
        const char* name;
        ApiRequest request;
        std::string message;
        bool has_cause;
    };
    // Each case starts from a POST to /v1/disk and applies its own change.
    const auto with = [](auto change) {
        ApiRequest request = get("/v1/disk");
        request.method = "POST";
        change(request);
        return request;
    };
    const std::string combined =
        "multipart нельзя сочетать с json_body, text_body или content_type";
    const std::string field = "некорректное имя multipart-поля";
    // The template file has no content type, so only the cases that set one reach the MIME check.
    const MultipartFile file{"file", "a.txt", "content", std::nullopt};
    const std::vector<Case> cases = {
        {"fields and json", with([](ApiRequest& r) {
             r.multipart_fields = {{"a", "1"}};
             r.json_body = Json::object();
         }),
         combined, false},
        {"fields and text", with([](ApiRequest& r) {
             r.multipart_fields = {{"a", "1"}};
             r.text_body = "x";
         }),
         combined, false},
        {"fields and content type", with([](ApiRequest& r) {
             r.multipart_fields = {{"a", "1"}};
             r.content_type = "text/plain";
         }),
         combined, false},
        {"file and content type", with([&](ApiRequest& r) {
             r.multipart_file = file;
             r.content_type = "text/plain";
         }),
         combined, false},
        {"combination before names", with([](ApiRequest& r) {
             r.multipart_fields = {{"bad name", "1"}};
             r.text_body = "x";
         }),
         combined, false},
        {"field with a space", with([](ApiRequest& r) {
             r.multipart_fields = {{"a b", "1"}};
         }),
         field, false},
        {"empty field name", with([](ApiRequest& r) {
             r.multipart_fields = {{"", "1"}};
         }),
         field, false},
        {"field name of 129 bytes", with([](ApiRequest& r) {
             r.multipart_fields = {{std::string(129, 'a'), "1"}};
         }),
         field, false},
        {"second field bad", with([](ApiRequest& r) {
             r.multipart_fields = {{"good", "1"}, {"bad\"", "2"}};
         }),
         field, false},
        {"file field name", with([&](ApiRequest& r) {
             r.multipart_file = file;
             // A slash in the file's field name fails the same name check as a bad field name.
             r.multipart_file->field_name = "a/b";
         }),
         field, false},
        {"blank file name", with([&](ApiRequest& r) {
             r.multipart_file = file;
             // A file name made only of blank characters counts as empty; the same name with other
             // text around it is sent untrimmed, as a later test shows.
             r.multipart_file->filename = " \t\xE3\x80\x80";
         }),
         "multipart_file.filename не может быть пустым", false},
        {"file content type without subtype", with([&](ApiRequest& r) {
             r.multipart_file = file;
             r.multipart_file->content_type = "text";
         }),
         "некорректный multipart_file.content_type", true},
        {"file content type with a line break", with([&](ApiRequest& r) {
             r.multipart_file = file;
             r.multipart_file->content_type = "text/plain\r\nX-Evil: 1";
         }),
         "некорректный multipart_file.content_type", true},
        {"json and text", with([](ApiRequest& r) {
             r.json_body = Json::object();
             r.text_body = "x";
         }),
         "укажите только один из json_body и text_body", false},
        {"text with a bad content type", with([](ApiRequest& r) {
             r.text_body = "x";
             r.content_type = "text/plain\r\nX-Evil: 1";
         }),
         "некорректный content_type", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Error error = error_of([&] { run(c.request); });
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.chain().size(), c.has_cause ? 2u : 1u) << chain_text(error);
    }
    // No case in the table reaches the network.
    EXPECT_EQ(fake.request_count(), 0u);
}

// The JSON body is dumped compactly with object keys in sorted order, and non-ASCII text stays raw
// UTF-8. The given text/csv is replaced by application/json, and no Expect header is added.
TEST_F(ApiRequestTest, JsonBodyIsCompactAndIgnoresAGivenContentType) {
    ApiRequest request = get("/v1/disk/resources");
    request.method = "PUT";
    request.json_body = Json{{"name", "отчёт"}, {"list", {1, 2}}, {"nested", {{"b", 1}, {"a", 2}}}};
    request.content_type = "text/csv";
    run(request);
    const RecordedRequest sent = fake.last_request();
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.body, R"({"list":[1,2],"name":"отчёт","nested":{"a":2,"b":1}})");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Authorization"), "OAuth test-token");
    EXPECT_FALSE(sent.has_header("Expect"));
}

// A text body is sent byte for byte, CR LF included, under exactly the given type with no charset
// appended; without a type, no Content-Type header is sent at all.
TEST_F(ApiRequestTest, TextBodyKeepsItsContentTypeOrSendsNone) {
    ApiRequest request = get("/v1/disk/resources");
    request.method = "POST";
    request.text_body = "a,b\r\n1,\"2\"\n";
    request.content_type = "text/csv";
    run(request);
    RecordedRequest sent = fake.last_request();
    EXPECT_EQ(sent.body, "a,b\r\n1,\"2\"\n");
    EXPECT_EQ(sent.header("Content-Type"), "text/csv"); // no charset added

    request.content_type.reset();
    run(request);
    sent = fake.last_request();
    EXPECT_EQ(sent.body, "a,b\r\n1,\"2\"\n");
    EXPECT_FALSE(sent.has_header("Content-Type"));
    EXPECT_FALSE(sent.has_header("Expect"));
}

TEST_F(ApiRequestTest, NoBodyMeansNoContentType) {
    // For each of the five methods, an empty body means no Content-Type header, even when
    // content_type is set.
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
        ApiRequest request = get("/v1/disk/resources");
        request.method = method;
        request.content_type = "text/plain"; // ignored without a text body
        run(request);
        const RecordedRequest sent = fake.last_request();
        EXPECT_EQ(sent.method, method);
        EXPECT_EQ(sent.body, "") << method;
        EXPECT_FALSE(sent.has_header("Content-Type")) << method;
        EXPECT_EQ(sent.header("Authorization"), "OAuth test-token");
    }
}

TEST_F(ApiRequestTest, RefusesAMethodOutsideTheFive) {
    // Methods are compared case-sensitively with the five: lower-case "get", HEAD, a method with
    // CR LF in it and the empty string all throw, and nothing is sent.
    for (const char* method : {"get", "HEAD", "GET /x HTTP/1.1\r\nX:", ""}) {
        ApiRequest request = get("/v1/disk");
        request.method = method;
        EXPECT_THROW(run(request), Error) << method;
    }
    EXPECT_EQ(fake.request_count(), 0u);
}

// httplib parses a multipart body into the request's files (and refuses a malformed one with
// 400); the route keeps them.
struct ParsedMultipart {
    std::string content_type;
    std::string content_length;
    httplib::MultipartFormDataMap files;
};

// Four 64-bit values as 16 lower-case hexadecimal digits each, joined by "-".
bool is_boundary(const std::string& text) {
    if (text.size() != 4 * 16 + 3) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = i % 17 == 16 ? c == '-' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Sends the same request twice and checks three things. The two boundaries differ, so a fresh one
// is made per request. The file name's quote, backslash, CR and LF arrive as %22, %5C, %0D and
// %0A. A line inside the content that merely looks like a delimiter does not split the part.
TEST_F(ApiRequestTest, MultipartBodyParsesBack) {
    std::mutex mutex;
    std::vector<ParsedMultipart> parsed;
    fake.on_raw("POST", "/v1/disk/upload",
                [&](const httplib::Request& req, httplib::Response& res) {
                    std::lock_guard lock(mutex);
                    parsed.push_back({req.get_header_value("Content-Type"),
                                      req.get_header_value("Content-Length"), req.files});
                    res.set_content("{}", "application/json");
                });

    ApiRequest request = get("/v1/disk/upload");
    request.method = "POST";
    request.multipart_fields = {{"title", "Отчёт"}, {"note", "two\r\nlines"}, {"empty", ""}};
    const std::string content = "col1,col2\r\n--not-a-boundary\r\nя,\"x\"";
    request.multipart_file =
        MultipartFile{"upload_1", "a\"b\\c\r\nd.csv", content, "text/csv; charset=utf-8"};
    run(request);
    run(request);

    std::lock_guard lock(mutex);
    ASSERT_EQ(parsed.size(), 2u);
    const std::string prefix = "multipart/form-data; boundary=";
    // An rfind from position 0 that returns 0 means the text starts with the prefix.
    ASSERT_EQ(parsed[0].content_type.rfind(prefix, 0), 0u) << parsed[0].content_type;
    ASSERT_EQ(parsed[1].content_type.rfind(prefix, 0), 0u);
    const std::string boundary = parsed[0].content_type.substr(prefix.size());
    EXPECT_TRUE(is_boundary(boundary)) << boundary;
    EXPECT_NE(boundary, parsed[1].content_type.substr(prefix.size()));

    const auto& files = parsed[0].files;
    // The map has four entries, the three fields and the file; field parts carry no filename and
    // no Content-Type.
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files.find("title")->second.content, "Отчёт");
    EXPECT_EQ(files.find("title")->second.filename, "");
    EXPECT_EQ(files.find("note")->second.content, "two\r\nlines");
    EXPECT_EQ(files.find("empty")->second.content, "");
    const auto& file = files.find("upload_1")->second;
    EXPECT_EQ(file.filename, "a%22b%5Cc%0D%0Ad.csv");
    EXPECT_EQ(file.content_type, "text/csv; charset=utf-8");
    EXPECT_EQ(file.content, content);

    // The body holds exactly the parts and nothing else.
    const std::string expected =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nОтчёт\r\n"
        "--" +
        boundary +
        "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\ntwo\r\nlines\r\n"
        "--" +
        boundary +
        "\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n"
        "--" +
        boundary +
        "\r\nContent-Disposition: form-data; name=\"upload_1\"; "
        "filename=\"a%22b%5Cc%0D%0Ad.csv\"\r\nContent-Type: text/csv; "
        "charset=utf-8\r\n\r\n" +
        content + "\r\n--" + boundary + "--\r\n";
    // Content-Length matching the hand-built body shows that no other bytes were sent besides
    // these parts and the closing delimiter.
    EXPECT_EQ(parsed[0].content_length, std::to_string(expected.size()));
    EXPECT_FALSE(fake.last_request().has_header("Expect"));
}

// A file part sent without a content type carries no Content-Type line, so the parsed type is
// empty, and its file name, spaces included, arrives untrimmed.
TEST_F(ApiRequestTest, MultipartFileAloneHasNoContentTypeUnlessGiven) {
    httplib::MultipartFormDataMap files;
    std::mutex mutex;
    fake.on_raw("POST", "/v1/disk/upload",
                [&](const httplib::Request& req, httplib::Response& res) {
                    std::lock_guard lock(mutex);
                    files = req.files;
                    res.set_content("{}", "application/json");
                });
    ApiRequest request = get("/v1/disk/upload");
    request.method = "POST";
    request.multipart_file = MultipartFile{"file", " report.txt ", "hello", std::nullopt};
    run(request);
    std::lock_guard lock(mutex);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, "file");
    EXPECT_EQ(files.begin()->second.filename, " report.txt "); // sent untrimmed
    EXPECT_EQ(files.begin()->second.content_type, "");
    EXPECT_EQ(files.begin()->second.content, "hello");
}

TEST(MimeTypeTest, ParsesTypeSubtypeAndParameters) {
    // The type and subtype come back lower-cased, parameter values keep their case, white space
    // around ';' is skipped, and a quoted value loses its quotes and backslash escapes.
    const MimeType mime = parse_mime_type("Text/CSV;charset=UTF-8 ;  name=\"a \\\"b\\\" c\"");
    EXPECT_EQ(mime.type, "text");
    EXPECT_EQ(mime.subtype, "csv");
    ASSERT_EQ(mime.parameters.size(), 2u);
    EXPECT_EQ(mime.parameters[0], (std::pair<std::string, std::string>{"charset", "UTF-8"}));
    EXPECT_EQ(mime.parameters[1], (std::pair<std::string, std::string>{"name", "a \"b\" c"}));

    for (const char* valid : {"application/octet-stream", "image/svg+xml", "a/b;c=d",
                              "application/vnd.ms-excel; q=\"\""}) {
        EXPECT_NO_THROW(parse_mime_type(valid)) << valid;
    }
    // Refused: a missing type or subtype, white space around the slash or at either end, a
    // trailing ';', a parameter without '=', without a name or without a value, an unterminated
    // quote, a space in an unquoted value, '@' in a token, CR LF, a newline inside quotes, and
    // non-ASCII text.
    for (const char* invalid :
         {"", "text", "text/", "/plain", "text /plain", "text/ plain", " text/plain", "text/plain ",
          "text/plain;", "text/plain; charset", "text/plain; charset=", "text/plain; =x",
          "text/plain; a=\"unterminated", "text/plain; a=b c", "text/pl@in", "text/plain\r\n",
          "text/plain; a=\"x\ny\"", "тип/подтип"}) {
        EXPECT_THROW(parse_mime_type(invalid), Error)
            << ::testing::PrintToString(std::string(invalid));
    }
}

TEST_F(ApiRequestTest, TextAnswerCutAtTheLimit) {
    // 999 ASCII bytes, then "я" (two bytes) across the limit of 1,000.
    const std::string body = std::string(999, 'a') + "\xD1\x8F" + std::string(1499, 'b');
    ASSERT_EQ(body.size(), 2500u);
    // The content type comes back verbatim, parameters included.
    const Json response = answer(reply(200, body, "text/plain; charset=utf-8"), 1000);
    EXPECT_EQ(response["truncated"], true);
    EXPECT_EQ(response["data"], std::string(999, 'a') + kReplacement);
    EXPECT_EQ(response["content_type"], "text/plain; charset=utf-8");
    EXPECT_EQ(response["status"], 200);
}

TEST_F(ApiRequestTest, TruncatedOnlyPastTheLimit) {
    const std::string body(1000, 'x');
    for (const auto& [limit, truncated] :
         std::vector<std::pair<std::uint64_t, bool>>{{999, true}, {1000, false}, {1001, false}}) {
        const Json response = answer(reply(200, body, "text/plain"), limit);
        EXPECT_EQ(response["truncated"], truncated) << limit;
        EXPECT_EQ(response["data"].get<std::string>().size(), std::min<std::uint64_t>(limit, 1000));
    }
}

TEST_F(ApiRequestTest, JsonAnswerCutAtTheLimitIsInvalid) {
    // The body is over 5000 bytes long. Cut to 100 bytes, it is no longer valid JSON, so an
    // application/json answer fails with a chained parse error instead of falling back to text.
    const std::string body = R"({"items":[")" + std::string(5000, 'x') + R"("]})";
    const Error error = error_of([&] { answer(reply(200, body, "application/json"), 100); });
    EXPECT_EQ(error.message(), "API вернул некорректный JSON");
    EXPECT_EQ(error.chain().size(), 2u);
}

TEST_F(ApiRequestTest, DataRules) {
    struct Case {
        const char* name;
        FakeResponse response;
        Json data;
        std::string content_type;
    };
    // 200 levels of nesting: the text case keeps it as a string, while BrokenJsonAnswers shows the
    // same body refused under application/json.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // JSON and +json types are parsed. Text types are parsed too when the whole body is valid
    // JSON, so "[1, 2]" becomes an array and "42" a number. Otherwise the body stays a string with
    // invalid bytes replaced; that is why "\"a\xFF\"" stays text. An empty 200 yields null.
    const std::vector<Case> cases = {
        {"json", reply(200, R"({"b":1,"a":[true,null]})", "application/json"),
         Json{{"a", {true, nullptr}}, {"b", 1}}, "application/json"},
        {"problem json", reply(200, R"({"title":"x"})", "application/problem+json"),
         Json{{"title", "x"}}, "application/problem+json"},
        {"plain text holding json", reply(200, "[1, 2]", "text/plain"), Json{1, 2}, "text/plain"},
        {"plain text", reply(200, "hello, world", "text/plain"), "hello, world", "text/plain"},
        {"plain number", reply(200, "42", "text/csv"), 42, "text/csv"},
        {"invalid utf-8 as text",
         reply(200,
               "a\xFF"
               "b",
               "text/plain"),
         "a" + kReplacement + "b", "text/plain"},
        {"invalid utf-8 inside a json string in text", reply(200, "\"a\xFF\"", "text/plain"),
         "\"a" + kReplacement + "\"", "text/plain"},
        {"empty 200", reply(200, "", "application/json"), nullptr, "application/json"},
        {"201 with json", reply(201, R"({"id":7})", "application/json"), Json{{"id", 7}},
         "application/json"},
        {"a too deep answer as text", reply(200, deep, "text/plain"), deep, "text/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json response = answer(c.response);
        EXPECT_EQ(response["data"], c.data);
        EXPECT_EQ(response["content_type"], c.content_type);
        EXPECT_EQ(response["status"], c.response.status);
        EXPECT_EQ(response["truncated"], false);
        // The answer has exactly four members, with nothing beyond status, content_type, data and
        // truncated.
        EXPECT_EQ(response.size(), 4u);
    }
}

// httplib always names a type for a body, so these answers come from a bare listener.
TEST(ApiResponseTest, ContentTypeIsEmptyWhenAbsentOrNotPlainAscii) {
    // A Content-Type holding non-ASCII bytes is reported as "", and the body is then handled as if
    // no type had been given: JSON is parsed when it is valid, and "oops" stays text instead of
    // failing. A tab inside an ASCII type is kept.
    struct Case {
        std::string header; // the Content-Type line, or "" for none
        std::string body;
        std::string content_type;
        Json data;
    };
    const std::vector<Case> cases = {
        {"", R"({"a":1})", "", Json{{"a", 1}}},
        {"", "hello", "", "hello"},
        {"Content-Type: text/plain; name=\xD1\x8F\r\n", "hi", "", "hi"},
        {"Content-Type: application/json; x=\xD1\x8F\r\n", "oops", "", "oops"}, // not judged JSON
        {"Content-Type: text/plain;\tcharset=utf-8\r\n", "hi", "text/plain;\tcharset=utf-8", "hi"},
        {"Content-Type: application/json\r\n", "[]", "application/json", Json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // The reply is written verbatim, with a matching Content-Length and Connection: close, so
        // that the client reads exactly the body.
        testing::RawHttpServer raw("HTTP/1.1 200 OK\r\n" + c.header +
                                   "Content-Length: " + std::to_string(c.body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + c.body);
        // A client with no default headers is enough, since this listener ignores the request.
        HttpClient client;
        const ServiceBinding service{&client, "Вики", raw.url(), kWiki};
        const Json response = execute_api_request(service, get("/v1/pages"));
        EXPECT_EQ(response["content_type"], c.content_type);
        EXPECT_EQ(response["data"], c.data);
    }
}

TEST_F(ApiRequestTest, NoContentAnswer) {
    // A 204 with an empty body yields null data and an empty type, with truncated false.
    const Json response = answer(reply(204, "", ""));
    EXPECT_EQ(
        response,
        (Json{{"content_type", ""}, {"data", nullptr}, {"status", 204}, {"truncated", false}}));
}

TEST_F(ApiRequestTest, BrokenJsonAnswers) {
    // Under application/json, each of these is refused with a chained cause: nesting too deep, an
    // unfinished value, an invalid UTF-8 byte inside a string, and text after the value.
    for (const std::string& body :
         {std::string(200, '[') + std::string(200, ']'), std::string("{\"a\":"),
          std::string("{\"a\":\"\xFF\"}"), std::string("{} x")}) {
        const Error error = error_of([&] { answer(reply(200, body, "application/json")); });
        EXPECT_EQ(error.message(), "API вернул некорректный JSON");
        EXPECT_EQ(error.chain().size(), 2u);
    }
}

TEST_F(ApiRequestTest, ErrorStatusCarriesLabelPhraseAndBody) {
    const std::string body = R"({"error":"DiskNotFoundError","description":"Resource not found."})";
    Error error = error_of([&] { answer(reply(404, body, "application/json")); });
    // The text is the label, the status code, its reason phrase, and then the whole body after a
    // colon.
    EXPECT_EQ(chain_text(error), "Диска вернул HTTP 404 Not Found: " + body);

    error = error_of([&] { answer(reply(599, "oops", "text/plain")); });
    // A code outside the known set takes a fixed placeholder phrase.
    EXPECT_EQ(chain_text(error), "Диска вернул HTTP 599 <unknown status code>: oops");

    // The text is cut at the limit too, a broken character replaced.
    error = error_of(
        [&] { answer(reply(500, "abc\xD1\x8F" + std::string(100, 'z'), "text/plain"), 4); });
    EXPECT_EQ(chain_text(error), "Диска вернул HTTP 500 Internal Server Error: abc" + kReplacement);
}

TEST_F(ApiRequestTest, TransportFailureNamesTheService) {
    // The inner block destroys the server, leaving a URL that nothing listens on, so the
    // connection fails.
    std::string closed;
    {
        FakeServer gone;
        closed = gone.url();
    }
    ServiceBinding service{&client, "Вебмастера", closed, {"/v4/"}};
    const Error error = error_of([&] { execute_api_request(service, get("/v4/user")); });
    // The transport error names the service by its label and keeps at least one cause below it.
    EXPECT_EQ(error.message(), "запрос к API Вебмастера не выполнен");
    EXPECT_GE(error.chain().size(), 2u);
}

TEST_F(ApiRequestTest, AnswerEndingEarlyIsAReadFailure) {
    fake.on_raw("GET", "/v1/disk", [](const httplib::Request&, httplib::Response& res) {
        // The provider announces 1000 bytes but delivers 13, so the client sees a body that ends
        // early; that is reported as a read failure and not as an HTTP status.
        res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("only a little", 13);
            return false; // drops the connection mid-body
        });
    });
    const Error error = error_of([&] { run(get("/v1/disk")); });
    EXPECT_EQ(error.message(), "не удалось прочитать ответ API");
    EXPECT_GE(error.chain().size(), 2u);
}

} // namespace
} // namespace tarvonel
