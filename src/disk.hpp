// The Yandex Disk clients: the API client, which carries the token, and the transfer client,
// which carries nothing and follows no redirect, for the signed upload and download links the
// API hands out. Messages are Russian.
#pragma once

#include "api.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/url.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace tarvonel {

struct DiskClients {
    std::unique_ptr<HttpClient> api;      // Authorization: OAuth <token>
    std::unique_ptr<HttpClient> transfer; // no default header, redirects off
};

DiskClients disk_clients(const std::string& token);

// GET of the Disk endpoint followed by `path`, with the pairs form-urlencoded in order.
Json disk_get(const HttpClient& api, const std::string& path, const QueryPairs& query);
Json fetch_disk_info(const DiskClients& clients);

// The "href" of a Disk API answer, parsed and checked: https, a host below one of the Disk
// transfer domains, no user information. Only such a link may be handed to the transfer client.
Url check_transfer_href(const Json& answer);

// At most 32768 bytes, not blank, no control character.
void check_disk_path(std::string_view path);

ServiceBinding disk_binding(const DiskClients& clients);

} // namespace tarvonel
