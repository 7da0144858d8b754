/*
 * Webmaster tool bodies: each takes the Webmaster client from the server state through
 * require_webmaster, checks its arguments, and either returns a fetched document or sends one
 * request built from a host URL and query pairs. The host tools first ask fetch_webmaster_user for
 * the numeric user ID and only then build the host URL, so each such call makes two requests. Most
 * tools ask for the client before reading any argument. webmaster_popular_queries checks every
 * argument first, so a bad argument is reported even when Webmaster is not set up.
 */
#include "mcp/webmaster_tools.hpp"

#include "api.hpp"
#include "core/error.hpp"
#include "mcp/api_request_arguments.hpp"
#include "mcp/arguments.hpp"
#include "webmaster.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvonel {

namespace {

// Inclusive bounds for limit: 500 passes and 501 throws.
constexpr std::uint64_t kMaxPopularQueriesLimit = 500;
constexpr std::string_view kUserIdPlaceholder = "{user_id}";

// Added to the popular-queries query after "order_by", in this order.
constexpr std::array<std::string_view, 4> kPopularQueriesParameters = {
    "query_indicator", "device_type_indicator", "date_from", "date_to"};

std::uint64_t current_user_id(const WebmasterClient& client) {
    return webmaster_user_id(fetch_webmaster_user(client));
}

// The next search starts after the inserted text, so a replacement that itself holds `from` is not
// scanned again. For example, "/user/{user_id}/hosts" with "42" becomes "/user/42/hosts".
std::string replace_all(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

} // namespace

// The client is requested only for the error it throws when Webmaster is not set up, and is then
// discarded.
void guard_webmaster(const ServerState& state) {
    require_webmaster(state);
}

Json webmaster_get_user(Json, const ServerState& state) {
    return fetch_webmaster_user(require_webmaster(state));
}

Json webmaster_list_hosts(Json, const ServerState& state) {
    return fetch_webmaster_hosts(require_webmaster(state));
}

Json webmaster_get_host(Json arguments, const ServerState& state) {
    const WebmasterClient& webmaster = require_webmaster(state);
    const std::string host_id = require_argument(arguments, "host_id");
    // The host ID is checked before the user request, so a malformed ID costs no network call.
    check_host_id(host_id);
    const std::uint64_t user_id = current_user_id(webmaster);
    return webmaster_request(webmaster, webmaster_host_url(user_id, host_id, {}), {});
}

Json webmaster_popular_queries(Json arguments, const ServerState& state) {
    const std::string host_id = require_argument(arguments, "host_id");

    // A missing order_by falls back to TOTAL_SHOWS, and any other value is refused before the
    // query is built.
    const std::string order_by = text_argument(arguments, "order_by").value_or("TOTAL_SHOWS");
    if (order_by != "TOTAL_SHOWS" && order_by != "TOTAL_CLICKS") {
        throw Error("order_by должен быть TOTAL_SHOWS или TOTAL_CLICKS");
    }
    // Fixed query order: order_by, then the four optional strings in array order, then offset and
    // limit.
    QueryPairs query = {{"order_by", order_by}};
    for (std::string_view name : kPopularQueriesParameters) {
        optional_query_string(arguments, query, name);
    }
    if (const auto offset = unsigned_argument(arguments, "offset")) {
        query.emplace_back("offset", std::to_string(*offset));
    }
    if (const auto limit = unsigned_argument(arguments, "limit")) {
        // A limit of 0 also fails here, because unsigned_argument cannot give a negative value.
        if (*limit < 1 || *limit > kMaxPopularQueriesLimit) {
            throw Error("limit должен быть от 1 до 500");
        }
        query.emplace_back("limit", std::to_string(*limit));
    }

    const WebmasterClient& webmaster = require_webmaster(state);
    check_host_id(host_id);
    const std::uint64_t user_id = current_user_id(webmaster);
    return webmaster_request(
        webmaster, webmaster_host_url(user_id, host_id, {"search-queries", "popular"}), query);
}

Json webmaster_api_request(Json arguments, const ServerState& state) {
    const WebmasterClient& webmaster = require_webmaster(state);
    ApiRequest request = parse_api_request_args(arguments);
    // Only a path that contains the placeholder triggers the user request, and every occurrence is
    // replaced by the same ID.
    if (request.path.find(kUserIdPlaceholder) != std::string::npos) {
        request.path = replace_all(request.path, kUserIdPlaceholder,
                                   std::to_string(current_user_id(webmaster)));
    }
    return execute_api_request(webmaster_binding(webmaster), request);
}

} // namespace tarvonel
