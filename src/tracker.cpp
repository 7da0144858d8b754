/*
 * Builds Yandex Tracker API clients from a TrackerConfig and runs their requests. tracker_client
 * checks the default headers once and fixes them into an HttpClient. Every call then goes through
 * tracker_request_with_headers, which joins base_url and path, sends the request, turns a non-2xx
 * answer into an error with a status hint and parses a non-empty body as JSON. The issue helpers
 * check keys and queues locally before anything is sent.
 */
#include "tracker.hpp"

#include "core/error.hpp"
#include "core/http_status.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

#include <algorithm>

namespace tarvonel {

namespace {

// Only ASCII capitals are folded, with 'A' (65) becoming 'a' (97). UTF-8 bytes stay as they are,
// so Cyrillic names compare case-sensitively.
char fold_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads a.size() elements from b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return fold_ascii(x) == fold_ascii(y);
           });
}

const char* status_hint(long status) {
    switch (status) {
    case 401:
        return "check the token and authorization type in the app";
    case 403:
        return "check organization ID and Tracker permissions";
    case 409:
        return "an issue with this unique value probably already exists";
    default:
        return "see the Tracker API response";
    }
}

} // namespace

// A linear scan that returns the first match, so a repeated header's later values are never seen.
std::optional<std::string> TrackerResponse::header(std::string_view name) const {
    for (const auto& entry : headers) {
        if (equals_ascii_ignoring_case(entry.name, name)) {
            return entry.value;
        }
    }
    return std::nullopt;
}

HttpHeaders tracker_default_headers(const TrackerConfig& config) {
    HttpHeaders headers;
    // The Authorization value is built and checked before anything is pushed, so a bad token gets
    // its own context message.
    std::string authorization = "OAuth " + config.token;
    try {
        check_header_value(authorization);
    } catch (const Error& cause) {
        throw Error("token contains invalid header characters", cause);
    }
    headers.push_back({"Authorization", std::move(authorization)});
    headers.push_back({"Content-Type", "application/json"});
    // The header library's own error, without a context message.
    check_header_value(config.organization_id);
    // Yandex360 uses X-Org-ID; any other kind uses X-Cloud-Org-ID.
    headers.push_back(
        {config.organization_kind == OrganizationKind::Yandex360 ? "X-Org-ID" : "X-Cloud-Org-ID",
         config.organization_id});
    return headers;
}

TrackerClient tracker_client(const TrackerConfig& config) {
    HttpHeaders headers = tracker_default_headers(config);
    TrackerClient client{config.base_url, config.allowed_queues, nullptr};
    // http starts as null and is filled here; construction errors are wrapped with context.
    client.http = with_context("failed to build HTTP client",
                               [&] { return std::make_unique<HttpClient>(std::move(headers)); });
    return client;
}

TrackerResponse tracker_request_with_headers(const TrackerClient& client, const std::string& method,
                                             const std::string& path, const Json* body) {
    HttpRequest request;
    request.method = method;
    // Plain concatenation: each path starts with "/", and tracker_config has already removed
    // trailing slashes from base_url.
    request.url = client.base_url + path;
    if (body != nullptr) {
        request.body = to_compact_json(*body);
    }
    // base_url comes from a settings file as it is; a NUL in it would cut the URL short.
    with_context("Yandex Tracker request failed", [&] { check_url_bytes(request.url); });
    HttpResponse response;
    try {
        response = client.http->send(request);
    } catch (const HttpError& error) {
        // The error stage decides the message: Send means the request failed, and any other stage
        // is treated as a read failure.
        throw Error(error.stage == HttpError::Stage::Send ? "Yandex Tracker request failed"
                                                          : "failed to read Tracker response",
                    error);
    }
    const std::string text = decode_utf8_lossy(response.body);
    // Any status outside 200–299 is an error, 1xx and 3xx included. The lossily decoded body is
    // shortened into the message.
    if (response.status < 200 || response.status > 299) {
        throw Error("Tracker returned HTTP " + status_text(response.status) + ": " +
                    shorten_outside_text(text) + " (" + status_hint(response.status) + ")");
    }
    TrackerResponse result{response.status, nullptr, std::move(response.headers)};
    // An empty 2xx body, such as a 204 answer, leaves value as null instead of failing the parse.
    if (!text.empty()) {
        result.value =
            with_context("Tracker returned invalid JSON", [&] { return parse_json(text); });
    }
    return result;
}

Json tracker_request(const TrackerClient& client, const std::string& method,
                     const std::string& path, const Json* body) {
    return tracker_request_with_headers(client, method, path, body).value;
}

Json create_tracker_issue(const TrackerClient& client, const Json& issue) {
    // Only a string queue member is checked against the local list; other shapes are sent as they
    // are.
    if (issue.is_object()) {
        const auto queue = issue.find("queue");
        if (queue != issue.end() && queue->is_string()) {
            check_allowed_queue(client.allowed_queues, queue->get_ref<const std::string&>());
        }
    }
    return tracker_request(client, "POST", "/v3/issues/", &issue);
}

Json fetch_tracker_issue(const TrackerClient& client, const std::string& key,
                         bool include_comments) {
    // The key is checked before it is placed in the path, so it cannot add path segments or a
    // query.
    check_issue_key(key);
    Json issue = tracker_request(client, "GET", "/v3/issues/" + key);
    if (!include_comments) {
        return issue;
    }
    // Comments are fetched in a second request. The object check runs after it, just before the
    // comments are attached.
    Json comments = fetch_issue_comments(client, key);
    if (!issue.is_object()) {
        throw Error("Tracker issue response must be an object");
    }
    issue["comments"] = std::move(comments);
    return issue;
}

Json fetch_issue_comments(const TrackerClient& client, const std::string& key) {
    check_issue_key(key);
    return tracker_request(client, "GET", "/v3/issues/" + key + "/comments");
}

Json fetch_tracker_myself(const TrackerClient& client) {
    return tracker_request(client, "GET", "/v3/myself");
}

void check_allowed_queue(const std::vector<std::string>& allowed_queues, std::string_view queue) {
    // An empty list allows every queue.
    if (allowed_queues.empty()) {
        return;
    }
    const bool allowed =
        std::any_of(allowed_queues.begin(), allowed_queues.end(), [&](const std::string& entry) {
            // The comparison ignores ASCII case only, so "dev" matches "DEV".
            return equals_ascii_ignoring_case(entry, queue);
        });
    if (!allowed) {
        throw Error("queue '" + std::string(queue) + "' is not in the locally allowed queue list");
    }
}

void check_issue_key(std::string_view key) {
    // Between 1 and 100 bytes of ASCII letters, digits, '-' and '_'. '/', '?' and '.' are
    // excluded, which keeps the key a single path segment.
    const bool valid =
        !key.empty() && key.size() <= 100 && std::all_of(key.begin(), key.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_';
        });
    if (!valid) {
        throw Error("invalid issue key");
    }
}

} // namespace tarvonel
