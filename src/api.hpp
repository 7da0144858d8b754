// The guarded generic request: one call to any allowed endpoint of a service, its answer
// shaped as {status, content_type, truncated, data}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/url.hpp"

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
};

inline constexpr std::uint64_t kMaxApiResponseBytes = 10000000;

// Returns the ApiResponse object. Throws Error with the texts of the generic request.
Json execute_api_request(const ServiceBinding& binding, const ApiRequest& request);

void check_multipart_field_name(const std::string& name);

} // namespace tarvonel
