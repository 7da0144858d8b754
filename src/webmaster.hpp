// The Yandex Webmaster API v4 client. Most resources hang under the current user
// ("/v4/user/{user_id}"), so besides a plain JSON GET it offers the user-ID lookup, the host
// list, the host_id rule and the builder of host-scoped URLs. Messages are Russian.
#pragma once

#include "api.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/url.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvonel {

struct WebmasterClient {
    std::unique_ptr<HttpClient> http; // Authorization: OAuth <token>
};

WebmasterClient webmaster_client(const std::string& token);

// GET of the Webmaster endpoint followed by `path`.
Json webmaster_get(const WebmasterClient& client, const std::string& path, const QueryPairs& query);
// GET of `url` with the pairs form-urlencoded in order.
Json webmaster_request(const WebmasterClient& client, const Url& url, const QueryPairs& query);

Json fetch_webmaster_user(const WebmasterClient& client);
// "user_id" when the answer has it, else "uid"; an unsigned 64-bit JSON integer.
std::uint64_t webmaster_user_id(const Json& user_answer);
Json fetch_webmaster_hosts(const WebmasterClient& client);

void check_host_id(std::string_view host_id);
// The endpoint with "/v4/user/{user_id}/hosts/{host_id}" and the extra segments appended, each
// percent-encoded as one segment. No query.
Url webmaster_host_url(std::uint64_t user_id, const std::string& host_id,
                       const std::vector<std::string>& extra_segments);

ServiceBinding webmaster_binding(const WebmasterClient& client);

} // namespace tarvonel
