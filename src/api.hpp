// The guarded generic request: one call to any allowed endpoint of a service, its answer
// shaped as {status, content_type, truncated, data}.
#pragma once

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/url.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvonel {

struct MultipartFile {
    std::string field_name = "file";
    std::string filename;
    std::string content;
    std::optional<std::string> content_type;
};

struct ApiRequest {
    std::string method = "GET";
    std::string path;
    QueryPairs query;
    std::optional<Json> json_body;
    std::optional<std::string> text_body;
    std::optional<std::string> content_type;
    QueryPairs multipart_fields;
    std::optional<MultipartFile> multipart_file;
    std::uint64_t max_response_bytes = 1000000;
};

// What the executor needs of a service: its client (whose default headers carry the token),
// a label for messages, the base URL and the path prefixes it allows. A prefix ending in "/"
// admits every path below it; one without admits only itself.
struct ServiceBinding {
    const HttpClient* client;
    std::string label;
    std::string base_url;
    std::vector<std::string> allowed_prefixes;
    // Its bodies hold credentials of their own (a Measurement Protocol hit carries the
    // counter's secret), so they never follow a redirect to another host.
    bool secret_bodies = false;
};

inline constexpr std::uint64_t kMaxApiResponseBytes = 10000000;

// Returns the ApiResponse object {content_type, data, status, truncated}. Its content_type is
// the answer's header, or "" when there is none or it holds anything but tab, space and
// visible ASCII. Throws Error with the texts of the generic request; nothing is sent when the
// path, the limit or the body is refused.
Json execute_api_request(const ServiceBinding& binding, const ApiRequest& request);

// Throws Error("некорректное имя multipart-поля") unless the name is 1 to 128 bytes of
// A-Z, a-z, 0-9, ".", "_" and "-".
void check_multipart_field_name(const std::string& name);

// Whether UTF-8 text holds a control character: U+0000..U+001F, U+007F..U+009F.
bool contains_control_character(std::string_view text);

} // namespace tarvonel
