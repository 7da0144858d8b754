#include "core/error.hpp"
#include "fake_server.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"
#include "wiki.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarvonel {
namespace {

using testing::error_of;

using testing::FakeResponse;
using testing::FakeServer;
using testing::RecordedRequest;
using testing::ScopedEnv;

// Builds a WikiOrganization by braced initialisation, moving the id in, so test cases can name the
// kind and ID inline.
WikiOrganization org(OrganizationKind kind, std::string id) {
    return {kind, std::move(id)};
}

class WikiTest : public ::testing::Test {
  protected:
    WikiTest() {
        // Fallback for any request with no route of its own: a 200 JSON reply of an empty results
        // list. SendsTrimmedTokenAndTheOrganisationHeaderOfItsKind relies on it when it expects
        // response["data"] to be {"results": []}.
        fake.otherwise([](const RecordedRequest&) {
            return FakeResponse{200, R"({"results":[]})", "application/json", {}};
        });
    }

    // Builds a fresh Yandex360 client for organization "42" inside the test body, after the
    // fixture has set the endpoint variable.
    WikiClient client() { return wiki_client("token", org(OrganizationKind::Yandex360, "42")); }

    FakeServer fake;
    // Declared after fake, so fake is already constructed and fake.url() is valid when this member
    // is initialised.
    ScopedEnv endpoint{"TARVONEL_MCP_WIKI_URL", fake.url()};
};

// The builder refuses a blank token or organization ID, and one that holds forbidden characters.
// For the forbidden-character cases the error keeps a cause, giving a two-link chain. In no case
// does the rejected value show up in the chain text.
TEST_F(WikiTest, BuilderTexts) {
    struct Case {
        std::string token;
        std::string org_id;
        std::string message;
        // True when error.chain() is expected to hold two entries, the message and a cause, rather
        // than one.
        bool has_cause;
    };
    const std::string secret = "y0_secret-part";
    const std::vector<Case> cases = {
        {"", "42", "токен Вики пуст", false},
        {" \t\n\xE3\x80\x80", "42", "токен Вики пуст", false},
        {secret + "\r\nX-Evil: 1", "42", "токен Вики содержит недопустимые символы", true},
        {secret + "\x7F", "42", "токен Вики содержит недопустимые символы", true},
        {"token", "", "ID организации Вики пуст", false},
        {"token", "   ", "ID организации Вики пуст", false},
        {"token", "4\n2" + secret, "ID организации содержит недопустимые символы", true},
        {"", "", "токен Вики пуст", false}, // the token is judged first
    };
    for (const auto& c : cases) {
        // Prints both inputs escaped, so a failing iteration shows which control or multi-byte
        // input it was.
        SCOPED_TRACE(::testing::PrintToString(c.token) + " " + ::testing::PrintToString(c.org_id));
        const Error error =
            error_of([&] { wiki_client(c.token, org(OrganizationKind::Yandex360, c.org_id)); });
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.chain().size(), c.has_cause ? 2u : 1u);
        EXPECT_EQ(chain_text(error).find(secret), std::string::npos) << chain_text(error);
    }
    // check_wiki_org_id trims surrounding blanks and returns the rest: "  org-1\t" gives "org-1".
    EXPECT_EQ(check_wiki_org_id("  org-1\t"), "org-1");
    // This two-byte input is also reported as empty, so the emptiness check runs after a trim that
    // removes more than ASCII blanks.
    EXPECT_EQ(error_of([&] { check_wiki_org_id("\xC2\xA0"); }).message(),
              "ID организации Вики пуст");
}

// For each organization kind, the padded token is trimmed to "tok-1" and sent as "OAuth tok-1".
// The padded " 42 " is trimmed and sent only in the header that belongs to that kind. A bodyless
// GET carries no Content-Type.
TEST_F(WikiTest, SendsTrimmedTokenAndTheOrganisationHeaderOfItsKind) {
    for (const auto kind : {OrganizationKind::Yandex360, OrganizationKind::Cloud}) {
        // Drops the previous iteration's requests, so last_request() below belongs to this kind.
        fake.clear();
        const WikiClient wiki = wiki_client("  \xE2\x80\x83tok-1\n ", org(kind, " 42 "));
        ApiRequest request;
        request.path = "/v1/pages";
        request.query = {{"slug", "home"}};
        const Json response = wiki_request(wiki, request);
        // wiki_request puts the parsed reply body under "data"; here it is the fixture's fallback
        // reply.
        EXPECT_EQ(response["data"], (Json{{"results", Json::array()}}));
        const RecordedRequest sent = fake.last_request();
        EXPECT_EQ(sent.header("Authorization"), "OAuth tok-1");
        const bool cloud = kind == OrganizationKind::Cloud;
        EXPECT_EQ(sent.header(cloud ? "X-Cloud-Org-ID" : "X-Org-ID"), "42");
        EXPECT_FALSE(sent.has_header(cloud ? "X-Org-ID" : "X-Cloud-Org-ID"));
        EXPECT_FALSE(sent.has_header("Content-Type"));
    }
}

// Paths outside /v1/ are refused before anything is sent. The binding handed to the shared request
// code carries the "Вики" label, the fake's URL, the single "/v1/" prefix and the client's own
// HTTP object.
TEST_F(WikiTest, RequestsStayUnderV1) {
    const WikiClient wiki = client();
    ApiRequest request;
    request.path = "/v2/pages";
    EXPECT_EQ(error_of([&] { wiki_request(wiki, request); }).message(),
              "некорректный API path; используйте относительный путь одного из разрешённых "
              "разделов без query, fragment или '..'");
    // A percent-encoded parent segment is refused as well, so the path check does not look only
    // for a literal "..".
    request.path = "/v1/%2e%2e/v2/pages";
    EXPECT_THROW(wiki_request(wiki, request), Error);
    // Both refusals above happen before any request leaves the client.
    EXPECT_EQ(fake.request_count(), 0u);

    const ServiceBinding binding = wiki_binding(wiki);
    EXPECT_EQ(binding.label, "Вики");
    EXPECT_EQ(binding.base_url, fake.url());
    EXPECT_EQ(binding.allowed_prefixes, std::vector<std::string>{"/v1/"});
    // Compared by pointer: the binding reuses the client's HTTP object rather than holding a
    // separate one.
    EXPECT_EQ(binding.client, wiki.http.get());
}

// A non-2xx status becomes an error whose chain text joins the "Вики" label, the code, the reason
// phrase and the raw body.
TEST_F(WikiTest, ErrorStatusNamesWiki) {
    fake.on("GET", "/v1/pages",
            FakeResponse{403, R"({"error_code":"NO_ACCESS"})", "application/json", {}});
    ApiRequest request;
    request.path = "/v1/pages";
    EXPECT_EQ(chain_text(error_of([&] { wiki_request(client(), request); })),
              R"(Вики вернул HTTP 403 Forbidden: {"error_code":"NO_ACCESS"})");
}

// fetch_wiki_descendants always sends slug, page_size, include_self and then cursor, in that
// order. The recorded query holds the values unchanged even when they contain '&', '/' or spaces.
TEST_F(WikiTest, DescendantsQueryInOrder) {
    const WikiClient wiki = client();
    const Json response =
        fetch_wiki_descendants(wiki, "team/docs & notes", 50, std::string("c=1&d"), true);
    // The result also carries the HTTP status as a number, here 200.
    EXPECT_EQ(response["status"], 200);
    RecordedRequest sent = fake.last_request();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/v1/pages/descendants");
    EXPECT_EQ(sent.query,
              (std::vector<std::pair<std::string, std::string>>{{"slug", "team/docs & notes"},
                                                                {"page_size", "50"},
                                                                {"include_self", "true"},
                                                                {"cursor", "c=1&d"}}));
    // The listing is a plain GET with an empty body.
    EXPECT_EQ(sent.body, "");

    // The empty slug is the root; no cursor sends no cursor pair.
    fetch_wiki_descendants(wiki, "", 1, std::nullopt, false);
    sent = fake.last_request();
    // The raw target shows the empty slug as "slug=" and include_self spelled "false", with no
    // cursor pair at all.
    EXPECT_EQ(sent.target, "/v1/pages/descendants?slug=&page_size=1&include_self=false");
}

// Limits checked before sending: page_size from 1 to 100, slug at most 2048 bytes with no control
// characters, and cursor, when given, from 1 to 2048 bytes with no control characters. The last
// two cases show that page_size is judged before slug and slug before cursor.
TEST_F(WikiTest, DescendantsBounds) {
    struct Case {
        std::string slug;
        std::uint64_t page_size;
        std::optional<std::string> cursor;
        // Empty when the call is expected to pass; otherwise the exact expected chain text.
        std::string message; // "" when the call passes
    };
    const std::string slug_message = "некорректный slug страницы";
    const std::string cursor_message = "некорректный cursor";
    // The boundary pairs are 0/1 and 100/101 for page_size, and 2048/2049 bytes for slug and
    // cursor. An empty cursor string is refused, while a missing cursor (nullopt) is allowed.
    const std::vector<Case> cases = {
        {"home", 0, std::nullopt, "page_size должен быть от 1 до 100"},
        {"home", 101, std::nullopt, "page_size должен быть от 1 до 100"},
        {"home", 1, std::nullopt, ""},
        {"home", 100, std::nullopt, ""},
        {std::string(2048, 's'), 10, std::nullopt, ""},
        {std::string(2049, 's'), 10, std::nullopt, slug_message},
        {"a\nb", 10, std::nullopt, slug_message},
        {"a\x7F", 10, std::nullopt, slug_message},
        {"a\xC2\x9F", 10, std::nullopt, slug_message},
        {" spaced slug ", 10, std::nullopt, ""}, // not trimmed, and no control
        {"home", 10, std::string(), cursor_message},
        {"home", 10, std::string(2049, 'c'), cursor_message},
        {"home", 10, std::string("c\td"), cursor_message},
        {"home", 10, std::string(2048, 'c'), ""},
        {std::string(2049, 's'), 0, std::string(), "page_size должен быть от 1 до 100"},
        {std::string(2049, 's'), 10, std::string(), slug_message},
    };
    const WikiClient wiki = client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + " " + std::to_string(c.slug.size()));
        fake.clear();
        if (c.message.empty()) {
            fetch_wiki_descendants(wiki, c.slug, c.page_size, c.cursor, false);
            ASSERT_EQ(fake.request_count(), 1u);
            // The first query pair is the slug exactly as given, so surrounding spaces are kept.
            EXPECT_EQ(fake.last_request().query[0].second, c.slug);
        } else {
            const Error error = error_of(
                [&] { fetch_wiki_descendants(wiki, c.slug, c.page_size, c.cursor, false); });
            EXPECT_EQ(chain_text(error), c.message);
            // Every refusal happens before the fake sees a request.
            EXPECT_EQ(fake.request_count(), 0u);
        }
    }
}

// A non-JSON reply of 1000001 bytes is cut to exactly 1000000 bytes and flagged truncated. A JSON
// reply over the same cap is cut too, then fails to parse, so the caller gets the invalid-JSON
// error instead of a partial value.
TEST_F(WikiTest, DescendantsAnswerIsCutAtOneMillionBytes) {
    const std::string big(1000001, 'x');
    fake.on("GET", "/v1/pages/descendants", FakeResponse{200, big, "text/plain", {}});
    const WikiClient wiki = client();
    const Json response = fetch_wiki_descendants(wiki, "", 10, std::nullopt, false);
    EXPECT_EQ(response["truncated"], true);
    EXPECT_EQ(response["data"].get<std::string>().size(), 1000000u);

    // The same oversized text wrapped as a JSON array of one string: after the cut the closing
    // quote and bracket are gone.
    fake.on("GET", "/v1/pages/descendants",
            FakeResponse{200, "[\"" + big + "\"]", "application/json", {}});
    EXPECT_EQ(
        error_of([&] { fetch_wiki_descendants(wiki, "", 10, std::nullopt, false); }).message(),
        "API вернул некорректный JSON");
}

} // namespace
} // namespace tarvonel
