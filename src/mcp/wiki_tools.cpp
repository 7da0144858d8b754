/*
 * Wiki tool bodies. wiki_get_page and wiki_api_request each build an ApiRequest and hand it to
 * wiki_request. wiki_list_descendants passes its arguments to fetch_wiki_descendants with defaults
 * filled in.
 */
#include "mcp/wiki_tools.hpp"

#include "api.hpp"
#include "core/error.hpp"
#include "mcp/api_request_arguments.hpp"
#include "mcp/arguments.hpp"
#include "wiki.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvonel {

namespace {

// These caps are measured with size(), so they count bytes rather than characters: 1024 two-byte
// Cyrillic letters already reach 2048.
constexpr std::size_t kMaxSlugBytes = 2048;
constexpr std::size_t kMaxFieldsBytes = 1024;
constexpr std::uint64_t kPageResponseBytes = 1000000;
constexpr std::uint64_t kDefaultPageSize = 50;

} // namespace

Json wiki_get_page(Json arguments, const ServerState& state) {
    const WikiClient& client = require_wiki(state);
    const std::string slug = require_argument(arguments, "slug");
    const std::optional<std::string> fields = text_argument(arguments, "fields");
    // A blank slug, an over-long slug and a slug with a control character all get the same
    // message.
    if (is_blank(slug) || slug.size() > kMaxSlugBytes || contains_control_character(slug)) {
        throw Error("slug страницы должен содержать от 1 до 2048 символов");
    }
    // fields is optional; when it is given, it must be non-blank and within its own byte cap.
    if (fields && (is_blank(*fields) || fields->size() > kMaxFieldsBytes)) {
        throw Error("fields должен содержать от 1 до 1024 символов");
    }
    ApiRequest request;
    request.method = "GET";
    request.path = "/v1/pages";
    request.query = {{"slug", slug}};
    if (fields) {
        request.query.emplace_back("fields", *fields);
    }
    // Caps the page response at 1,000,000 bytes.
    request.max_response_bytes = kPageResponseBytes;
    return wiki_request(client, request);
}

// A missing slug is passed as an empty string and a missing page_size as 50. include_self is
// passed as whatever flag_only_true returns for it.
Json wiki_list_descendants(Json arguments, const ServerState& state) {
    const WikiClient& client = require_wiki(state);
    // The client checks slug, page size and cursor itself.
    return fetch_wiki_descendants(
        client, text_argument(arguments, "slug").value_or(""),
        unsigned_argument(arguments, "page_size").value_or(kDefaultPageSize),
        text_argument(arguments, "cursor"), flag_only_true(arguments, "include_self"));
}

Json wiki_api_request(Json arguments, const ServerState& state) {
    const WikiClient& client = require_wiki(state);
    return wiki_request(client, parse_api_request_args(arguments));
}

} // namespace tarvonel
