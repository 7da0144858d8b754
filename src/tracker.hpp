// The Yandex Tracker API v3 client: fixed headers (token, JSON content type, organisation),
// one request executor with status hints, and the issue-key and allowed-queue rules that the
// tools share. Its messages are English.
#pragma once

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "profile_store/settings.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvonel {

struct TrackerClient {
    std::string base_url;                    // no trailing "/"
    std::vector<std::string> allowed_queues; // empty: every queue is allowed
    std::unique_ptr<HttpClient> http;
};

// A parsed answer together with what the issue search reads beside it (X-Total-Count,
// X-Total-Pages, Link).
struct TrackerResponse {
    long status = 0;
    Json value; // null for an empty 2xx answer
    HttpHeaders headers;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// Authorization, Content-Type and X-Org-ID or X-Cloud-Org-ID, in that order.
HttpHeaders tracker_default_headers(const TrackerConfig& config);
TrackerClient tracker_client(const TrackerConfig& config);

// One request to base_url + path; `body`, when given, goes as compact JSON. A non-2xx answer
// is an error with the body and a hint.
TrackerResponse tracker_request_with_headers(const TrackerClient& client, const std::string& method,
                                             const std::string& path, const Json* body = nullptr);
Json tracker_request(const TrackerClient& client, const std::string& method,
                     const std::string& path, const Json* body = nullptr);

Json create_tracker_issue(const TrackerClient& client, const Json& issue);
Json fetch_tracker_issue(const TrackerClient& client, const std::string& key,
                         bool include_comments);
Json fetch_issue_comments(const TrackerClient& client, const std::string& key);
Json fetch_tracker_myself(const TrackerClient& client);

void check_allowed_queue(const std::vector<std::string>& allowed_queues, std::string_view queue);
void check_issue_key(std::string_view key);

} // namespace tarvonel
