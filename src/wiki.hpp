// The Yandex Wiki client: an HTTP client carrying the token and the organisation header.
// Every Wiki call goes through the generic request, so answers come back as ApiResponse.
#pragma once

#include "api.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "profile_store/settings.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvonel {

struct WikiClient {
    std::unique_ptr<HttpClient> http;
};

// Throws Error with the builder's texts; none of them quotes the refused value.
WikiClient wiki_client(std::string_view token, const WikiOrganization& organization);

// The trimmed organisation ID, checked as a header value.
std::string check_wiki_org_id(std::string_view organization_id);

ServiceBinding wiki_binding(const WikiClient& client);

Json wiki_request(const WikiClient& client, const ApiRequest& request);

// GET /v1/pages/descendants with slug, page_size, include_self and the cursor when given.
Json fetch_wiki_descendants(const WikiClient& client, const std::string& slug,
                            std::uint64_t page_size, const std::optional<std::string>& cursor,
                            bool include_self);

} // namespace tarvonel
