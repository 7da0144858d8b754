/*
 * Builds Yandex Wiki clients and sends their requests through the shared API executor. wiki_client
 * trims and checks the token and organization ID, then fixes the Authorization and organization
 * headers into an HttpClient. wiki_binding exposes that client with the Wiki endpoint and the
 * "/v1/" prefix. fetch_wiki_descendants checks its paging inputs and caps the response size.
 */
#include "wiki.hpp"

#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace tarvonel {

namespace {

constexpr std::size_t kMaxSlugBytes = 2048;
constexpr std::size_t kMaxCursorBytes = 2048;
constexpr std::uint64_t kDescendantsResponseBytes = 1000000;

} // namespace

// Returns the trimmed copy, so callers send the ID without surrounding whitespace.
std::string check_wiki_org_id(std::string_view organization_id) {
    const std::string trimmed(trim_unicode(organization_id));
    if (trimmed.empty()) {
        throw Error("ID организации Вики пуст");
    }
    with_context("ID организации содержит недопустимые символы",
                 [&] { check_header_value(trimmed); });
    return trimmed;
}

WikiClient wiki_client(std::string_view token, const WikiOrganization& organization) {
    const std::string trimmed(trim_unicode(token));
    if (trimmed.empty()) {
        throw Error("токен Вики пуст");
    }
    const std::string authorization = "OAuth " + trimmed;
    with_context("токен Вики содержит недопустимые символы",
                 [&] { check_header_value(authorization); });
    const std::string organization_id = check_wiki_org_id(organization.organization_id);
    // Cloud uses X-Cloud-Org-ID and any other kind uses X-Org-ID, the reverse default of the
    // Tracker header choice.
    const char* header =
        organization.kind == OrganizationKind::Cloud ? "X-Cloud-Org-ID" : "X-Org-ID";
    WikiClient client;
    client.http = with_context("не удалось создать HTTP-клиент Вики", [&] {
        return std::make_unique<HttpClient>(
            HttpHeaders{{"Authorization", authorization}, {header, organization_id}});
    });
    return client;
}

ServiceBinding wiki_binding(const WikiClient& client) {
    return ServiceBinding{client.http.get(), "Вики", wiki_endpoint(), {"/v1/"}};
}

Json wiki_request(const WikiClient& client, const ApiRequest& request) {
    return execute_api_request(wiki_binding(client), request);
}

Json fetch_wiki_descendants(const WikiClient& client, const std::string& slug,
                            std::uint64_t page_size, const std::optional<std::string>& cursor,
                            bool include_self) {
    // Both ends are inclusive: 1 and 100 pass, while 0 and 101 are refused.
    if (page_size < 1 || page_size > 100) {
        throw Error("page_size должен быть от 1 до 100");
    }
    // The empty slug is the Wiki root.
    if (slug.size() > kMaxSlugBytes || contains_control_character(slug)) {
        throw Error("некорректный slug страницы");
    }
    ApiRequest request;
    request.method = "GET";
    request.path = "/v1/pages/descendants";
    request.query = {{"slug", slug},
                     {"page_size", std::to_string(page_size)},
                     {"include_self", include_self ? "true" : "false"}};
    if (cursor) {
        // Unlike the slug, a cursor that is present but empty is refused. A valid cursor is
        // appended after the other three pairs.
        if (cursor->empty() || cursor->size() > kMaxCursorBytes ||
            contains_control_character(*cursor)) {
            throw Error("некорректный cursor");
        }
        request.query.emplace_back("cursor", *cursor);
    }
    // Caps the descendants answer at 1,000,000 bytes, well above the other limits in this file.
    request.max_response_bytes = kDescendantsResponseBytes;
    return wiki_request(client, request);
}

} // namespace tarvonel
