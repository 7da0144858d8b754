/*
 * Tests the Disk client layer against a local fake HTTP server. `disk_clients` turns a token into
 * two clients. The API client sends the trimmed token in an `OAuth` Authorization header. The
 * transfer client sends no token and returns redirects without following them. `fetch_disk_info`
 * and `disk_get` turn answers into JSON or into error chains, while `check_transfer_href` and
 * `check_disk_path` vet links and paths without any request. Tests that make requests build a
 * `DiskFixture` first, so `TARVONEL_MCP_DISK_URL` already names the fake when the clients are
 * made. The link tests set or unset that variable themselves, because which hosts are trusted
 * depends on it.
 */
#include "core/text.hpp"
#include "disk.hpp"
#include "fake_server.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

#include <gtest/gtest.h>
#include <map>

namespace tarvonel {
namespace {

using testing::error_of;
using testing::reply;
using testing::sent_headers;

using testing::FakeResponse;
using testing::FakeServer;
using testing::RecordedRequest;
using testing::ScopedEnv;

using testing::HeaderMap;
// The Disk API endpoint pointed at a local fake for the test's lifetime.
struct DiskFixture {
    FakeServer fake;
    // Declared after `fake`, so the fake's URL exists when the variable is set; members are
    // destroyed in reverse order, so `endpoint` goes away before the server it names.
    ScopedEnv endpoint{"TARVONEL_MCP_DISK_URL", fake.url()};
    std::string host = "127.0.0.1:" + std::to_string(fake.port());
};

TEST(DiskClientTest, ApiClientSendsOnlyTheTrimmedToken) {
    DiskFixture f;
    f.fake.on("GET", "/v1/disk", reply(200, R"({"total_space":10})"));
    // The token is wrapped in a space, a tab, a newline and another space; only `disk-token` may
    // reach the header, as the exact header map below requires.
    const DiskClients clients = disk_clients(" \t disk-token\n ");
    EXPECT_EQ(fetch_disk_info(clients), Json({{"total_space", 10}}));
    const RecordedRequest request = f.fake.last_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/v1/disk");
    EXPECT_TRUE(request.query.empty());
    // The whole header set is compared, not single entries, so any extra header the API client
    // adds would fail this check.
    EXPECT_EQ(
        sent_headers(request),
        (HeaderMap{{"accept", "*/*"}, {"authorization", "OAuth disk-token"}, {"host", f.host}}));
}

TEST(DiskClientTest, TransferClientCarriesNoToken) {
    DiskFixture f;
    // The PUT answers 201 with no body and no type, so the status is all the upload can be judged
    // by.
    f.fake.on("PUT", "/upload/target", FakeResponse{201, "", "", {}});
    f.fake.on("GET", "/download/target", FakeResponse{200, "file bytes", "text/plain", {}});
    const DiskClients clients = disk_clients("disk-token");

    HttpRequest upload;
    upload.method = "PUT";
    upload.url = f.fake.url() + "/upload/target";
    // Non-ASCII text checks that the body goes out byte for byte; the expected content-length is
    // its UTF-8 byte count, 20 for these ten two-byte letters, not its letter count.
    upload.body = "содержимое";
    EXPECT_EQ(clients.transfer->send(upload).status, 201);
    RecordedRequest request = f.fake.last_request();
    EXPECT_EQ(request.body, "содержимое");
    // No authorization header reaches the transfer host, although this client came from the same
    // token as the API client.
    EXPECT_EQ(sent_headers(request),
              (HeaderMap{{"accept", "*/*"},
                         {"content-length", std::to_string(std::string("содержимое").size())},
                         {"host", f.host}}));

    HttpRequest download;
    download.url = f.fake.url() + "/download/target";
    EXPECT_EQ(clients.transfer->send(download).body, "file bytes");
    request = f.fake.last_request();
    // A GET with no body sends no content-length at all, and again no authorization.
    EXPECT_EQ(sent_headers(request), (HeaderMap{{"accept", "*/*"}, {"host", f.host}}));
}

TEST(DiskClientTest, TransferClientReturnsARedirectUnfollowed) {
    DiskFixture f;
    f.fake.on("GET", "/download/moved",
              FakeResponse{302, "", "", {{"Location", f.fake.url() + "/elsewhere"}}});
    // The redirect target is routed and would answer 200, so following the redirect would succeed
    // and show up as a second request.
    f.fake.on("GET", "/elsewhere", FakeResponse{200, "followed", "text/plain", {}});
    const DiskClients clients = disk_clients("disk-token");
    HttpRequest download;
    download.url = f.fake.url() + "/download/moved";
    const HttpResponse response = clients.transfer->send(download);
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.header("Location"), f.fake.url() + "/elsewhere");
    // Only one request reached the fake, so the 302 went back to the caller unchanged with its
    // Location intact.
    EXPECT_EQ(f.fake.request_count(), 1u);
}

TEST(DiskClientTest, BuilderRefusesTokensWithoutQuotingThem) {
    struct Case {
        std::string token;
        std::vector<std::string> chain;
    };
    // Empty and blank tokens, a no-break space included, count as empty and have no cause. A CR LF
    // or another control byte is refused, with the header validator's message as the second entry
    // of the chain.
    const std::vector<Case> cases = {
        {"", {"OAuth-токен Диска пуст"}},
        {" \t\n\u00a0", {"OAuth-токен Диска пуст"}},
        {"secret\r\nX-Evil: 1",
         {"токен Диска содержит недопустимые символы", "invalid HTTP header value"}},
        {"secret\x01tail",
         {"токен Диска содержит недопустимые символы", "invalid HTTP header value"}},
    };
    for (const Case& c : cases) {
        const Error error = error_of([&] { disk_clients(c.token); });
        EXPECT_EQ(error.chain(), c.chain);
        // No entry of the chain may quote the token; the cases with bad characters start with
        // `secret`, so its absence shows the token's text is left out.
        EXPECT_EQ(chain_text(error).find("secret"), std::string::npos);
    }
}

TEST(DiskClientTest, GetSendsDecodedQueryPairsInOrder) {
    DiskFixture f;
    f.fake.on("GET", "/v1/disk/resources", reply(200, R"({"items":[]})"));
    const DiskClients clients = disk_clients("disk-token");
    // Repeated keys, an empty value, and characters that need encoding (`&`, `+`, `=`, spaces,
    // Cyrillic). The fake records the decoded query, so equality shows each pair survived in its
    // given order and none was merged or dropped.
    const QueryPairs query = {
        {"path", "disk:/Отчёты & планы/a+b=c"}, {"limit", "10"}, {"path", "второй"}, {"empty", ""}};
    EXPECT_EQ(disk_get(*clients.api, "/v1/disk/resources", query),
              Json({{"items", Json::array()}}));
    const RecordedRequest request = f.fake.last_request();
    EXPECT_EQ(request.path, "/v1/disk/resources");
    EXPECT_EQ(request.query, query);
}

TEST(DiskClientTest, AnswerFailures) {
    struct Case {
        const char* name;
        FakeResponse answer;
        std::vector<std::string> chain_start;
    };
    // Each case names only the first entry of the expected chain. Empty or blank 2xx bodies and
    // 200 levels of nesting count as bad JSON, even though the nested text is well formed. Error
    // statuses quote the body after the status line. A byte that is not valid UTF-8 shows up as
    // U+FFFD, encoded `EF BF BD`.
    const std::vector<Case> cases = {
        {"empty 2xx body", reply(200, ""), {"Диск вернул некорректный JSON"}},
        {"spaces only", reply(200, "  "), {"Диск вернул некорректный JSON"}},
        {"nested past the limit",
         reply(200,
               [] {
                   // Builds `{"a":` 200 times, then `1` and 200 closing braces, for a depth of
                   // 200.
                   std::string text;
                   for (int i = 0; i < 200; ++i) {
                       text += "{\"a\":";
                   }
                   text += "1";
                   text += std::string(200, '}');
                   return text;
               }()),
         {"Диск вернул некорректный JSON"}},
        {"404",
         reply(404, R"({"error":"DiskNotFoundError"})"),
         {"Диск вернул HTTP 404 Not Found: {\"error\":\"DiskNotFoundError\"}"}},
        {"401 with a broken byte",
         FakeResponse{401, "нет\xff", "text/plain", {}},
         {"Диск вернул HTTP 401 Unauthorized: нет\xEF\xBF\xBD"}},
    };
    for (const Case& c : cases) {
        // A fresh fixture per case, so a route registered for one case cannot answer the next.
        DiskFixture f;
        f.fake.on("GET", "/v1/disk", c.answer);
        const Error error = error_of([&] { fetch_disk_info(disk_clients("disk-token")); });
        // ASSERT rather than EXPECT, so an empty chain ends the case before `chain()[0]` is read.
        ASSERT_GE(error.chain().size(), c.chain_start.size()) << c.name;
        EXPECT_EQ(error.chain()[0], c.chain_start[0]) << c.name;
    }
}

TEST(DiskClientTest, TransportFailures) {
    // The server lives only inside the next block; its URL outlives it and then points at a port
    // with no listener.
    std::string closed;
    {
        FakeServer gone;
        closed = gone.url();
    }
    {
        ScopedEnv endpoint("TARVONEL_MCP_DISK_URL", closed);
        const Error error = error_of([&] { fetch_disk_info(disk_clients("disk-token")); });
        // A refused connection gives this outer message, with the transport's own complaint below
        // it.
        EXPECT_EQ(error.message(), "запрос к API Диска не выполнен");
        // At least two entries, because the wording of the transport's cause is not fixed here.
        EXPECT_GE(error.chain().size(), 2u);
    }
    DiskFixture f;
    // The provider announces 100 bytes, writes one and returns false, so the connection ends
    // mid-body. That must be reported as a failed read, not as bad JSON about `{`.
    f.fake.on_raw("GET", "/v1/disk", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(100, "application/json",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          sink.write("{", 1);
                                          return false;
                                      });
    });
    const Error cut = error_of([&] { fetch_disk_info(disk_clients("disk-token")); });
    EXPECT_EQ(cut.message(), "не удалось прочитать ответ API Диска");
}

TEST(DiskClientTest, TransferLinksOfTheRealService) {
    // `std::nullopt` removes the override for the test, so only the real service's domains are
    // trusted and loopback hosts are not.
    ScopedEnv no_override("TARVONEL_MCP_DISK_URL", std::nullopt);
    const std::string untrusted = "API Диска вернул недоверенный URL передачи файла";
    const std::string invalid = "API Диска вернул некорректный href";
    const std::string missing = "API Диска не вернул href для передачи файла";
    struct Case {
        Json answer;
        std::string error; // "" when the link passes
    };
    // Only https links whose host is a subdomain of a Disk domain pass, with an explicit :443
    // allowed. These are all untrusted: plain http, ftp, the bare domains, look-alike prefixes and
    // suffixes, a domain hidden in a query, a fragment or behind a backslash, any user
    // information, and loopback. Relative, garbage and empty strings are unparsable. A href that
    // is not a string, a missing href, or an answer that is not an object counts as no href.
    const std::vector<Case> cases = {
        {{{"href", "https://uploader12.disk.yandex.net:443/upload/x?sign=1"}}, ""},
        {{{"href", "https://downloader.disk.yandex.ru/disk/x"}}, ""},
        {{{"href", "https://a.b.disk.yandex.net/x"}, {"method", "PUT"}}, ""},
        {{{"href", "http://uploader12.disk.yandex.net/upload/x"}}, untrusted},
        {{{"href", "ftp://uploader12.disk.yandex.net/upload/x"}}, untrusted},
        {{{"href", "https://evil.example.com/upload"}}, untrusted},
        {{{"href", "https://disk.yandex.net/upload"}}, untrusted},
        {{{"href", "https://disk.yandex.ru/upload"}}, untrusted},
        {{{"href", "https://evildisk.yandex.net/upload"}}, untrusted},
        {{{"href", "https://uploader.disk.yandex.net.evil.com/upload"}}, untrusted},
        {{{"href", "https://evil.com/x?.disk.yandex.net"}}, untrusted},
        {{{"href", "https://evil.com#.disk.yandex.net"}}, untrusted},
        {{{"href", "https://user@uploader.disk.yandex.net/upload"}}, untrusted},
        {{{"href", "https://user:pw@uploader.disk.yandex.net/upload"}}, untrusted},
        {{{"href", "https://:pw@uploader.disk.yandex.net/upload"}}, untrusted},
        {{{"href", "https://evil.com\\@uploader.disk.yandex.net/upload"}}, untrusted},
        {{{"href", "http://127.0.0.1:8080/upload"}}, untrusted},
        {{{"href", "https://localhost/upload"}}, untrusted},
        {{{"href", "/upload/relative"}}, invalid},
        {{{"href", "not a url at all"}}, invalid},
        {{{"href", ""}}, invalid},
        {{{"href", 42}}, missing},
        {{{"href", nullptr}}, missing},
        {{{"method", "PUT"}}, missing},
        {Json::array({"https://uploader.disk.yandex.net/x"}), missing},
        {Json("https://uploader.disk.yandex.net/x"), missing},
    };
    for (const Case& c : cases) {
        if (c.error.empty()) {
            const Url url = check_transfer_href(c.answer);
            // The only thing checked on a passing link is its scheme, since https is what every
            // passing case shares.
            EXPECT_EQ(url.scheme(), "https") << c.answer;
        } else {
            // Each failing case must match the outer message exactly, not just by prefix.
            const Error error = error_of([&] { check_transfer_href(c.answer); });
            EXPECT_EQ(error.message(), c.error) << c.answer;
            // Only the parse failure carries the parser's message as its cause.
            EXPECT_EQ(error.chain().size(), c.error == invalid ? 2u : 1u) << c.answer;
        }
    }
}

TEST(DiskClientTest, LoopbackLinksAreTrustedOnlyWhileTheEndpointIsLocal) {
    // Four ways to write loopback: IPv4 with and without a port, `localhost`, and bracketed IPv6.
    const std::vector<std::string> loopback = {"http://127.0.0.1:8080/upload",
                                               "https://127.0.0.1/upload", "http://localhost:1/x",
                                               "http://[::1]:9000/x"};
    {
        // Without the override, loopback links are refused like any other foreign host.
        ScopedEnv no_override("TARVONEL_MCP_DISK_URL", std::nullopt);
        for (const std::string& href : loopback) {
            EXPECT_THROW(check_transfer_href({{"href", href}}), Error) << href;
        }
    }
    FakeServer fake;
    // Pointing the endpoint at a loopback fake is what switches loopback links to trusted, for
    // http as well as https.
    ScopedEnv local("TARVONEL_MCP_DISK_URL", fake.url());
    for (const std::string& href : loopback) {
        EXPECT_NO_THROW(check_transfer_href({{"href", href}})) << href;
    }
    // The local trust replaces the Disk domains and still refuses user information.
    for (const char* href : {"http://user@127.0.0.1:8080/upload", "http://u:p@127.0.0.1/upload",
                             "https://uploader.disk.yandex.net/upload", "http://10.0.0.1/upload",
                             "ftp://127.0.0.1/upload"}) {
        // A Disk domain is refused here too, and so are a private address that is not loopback and
        // a non-http scheme.
        const Error error = error_of([&] { check_transfer_href({{"href", href}}); });
        EXPECT_EQ(error.message(), "API Диска вернул недоверенный URL передачи файла") << href;
    }
    // The fake's own URL with a query passes, and the parsed Url splits it into host and port, the
    // port being a string.
    const Url url = check_transfer_href({{"href", fake.url() + "/upload?sign=1"}});
    EXPECT_EQ(url.host(), "127.0.0.1");
    EXPECT_EQ(url.port(), std::to_string(fake.port()));
}

TEST(DiskClientTest, Paths) {
    // 16385 copies of a two-byte letter make 32770 bytes, two over the limit; `substr(2)` drops
    // one letter and leaves exactly 32768.
    std::string cyrillic;
    for (int i = 0; i < 16385; ++i) {
        cyrillic += "ж";
    }
    struct Case {
        const char* name;
        std::string path;
        bool passes;
    };
    // The limit counts bytes: 32768 one-byte letters pass, and so do 16384 two-byte ones. Blanks
    // around a path are kept, but a path of blanks only fails, no-break spaces included. A tab, a
    // newline, DEL and the C1 control U+0085 also fail.
    const std::vector<Case> cases = {
        {"32768 ASCII bytes", std::string(32768, 'a'), true},
        {"32769 ASCII bytes", std::string(32769, 'a'), false},
        {"16384 Cyrillic letters", cyrillic.substr(2), true},
        {"16385 Cyrillic letters", cyrillic, false},
        {"a plain path", "disk:/Документы/отчёт.txt", true},
        {"surrounding blanks kept", "  disk:/a  ", true},
        {"empty", "", false},
        {"spaces only", "    ", false},
        {"no-break spaces only", "\u00a0\u00a0", false},
        {"a tab", "disk:/a\tb", false},
        {"a line break", "disk:/a\nb", false},
        {"DEL", "disk:/a\x7f", false},
        {"a C1 control", "disk:/a\u0085b", false},
    };
    for (const Case& c : cases) {
        if (c.passes) {
            EXPECT_NO_THROW(check_disk_path(c.path)) << c.name;
        } else {
            const Error error = error_of([&] { check_disk_path(c.path); });
            // Each refusal has this one-entry chain with no cause below it, whichever rule it
            // broke.
            EXPECT_EQ(error.chain(),
                      std::vector<std::string>{"путь Диска должен содержать от 1 до 32768 символов "
                                               "без управляющих символов"})
                << c.name;
        }
    }
}

TEST(DiskClientTest, Binding) {
    DiskFixture f;
    const DiskClients clients = disk_clients("disk-token");
    const ServiceBinding binding = disk_binding(clients);
    // The binding holds the API client as a raw pointer, so `clients` must outlive any use of
    // `binding`.
    EXPECT_EQ(binding.client, clients.api.get());
    EXPECT_EQ(binding.label, "Диска");
    // The base URL comes from the override, so it equals the fake's URL without a trailing path.
    EXPECT_EQ(binding.base_url, f.fake.url());
    // The allowed prefixes are given both without and with a trailing slash.
    EXPECT_EQ(binding.allowed_prefixes, (std::vector<std::string>{"/v1/disk", "/v1/disk/"}));
}

} // namespace
} // namespace tarvonel
