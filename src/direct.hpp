// The Yandex Direct API v5 (JSON) client, production or sandbox: every call is a POST of
// {"method", "params"} to "{base}/{service}". It keeps the profile's optional client login,
// which a call may send for an agency's client. Messages are Russian, except
// "Direct API error: {}".
#pragma once

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/url.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tarvonel {

struct DirectClient {
    std::string base_url;                    // the endpoint followed by "/json/v5"
    std::unique_ptr<HttpClient> http;        // Authorization: Bearer <token>, Accept-Language: ru
    std::optional<std::string> client_login; // trimmed; absent when blank
};

DirectClient direct_client(const std::string& token, const std::string& client_login, bool sandbox);

Url direct_service_url(const DirectClient& client, const std::string& service);

// The send-failure error, with the transport error's flags and whole chain in its text.
Error direct_request_error(const std::string& url, const HttpError& error);

// One POST of `body` as JSON to `url` with the client's headers, `client-login` when asked for
// and kept, then `extra_headers`. A failure before the answer's headers is direct_request_error;
// a failure while reading the body is rethrown as the HttpError, for the caller to word. Any
// status is returned: the report service answers 201 and 202 with headers worth reading.
HttpResponse direct_post(const DirectClient& client, const Url& url, const Json& body,
                         bool with_client_login, const HttpHeaders& extra_headers = {});

// One JSON call with its checks; an "error" member in the answer is an error.
Json direct_call(const DirectClient& client, const std::string& service, const Json& body,
                 bool with_client_login);

Json fetch_direct_client_info(const DirectClient& client);

} // namespace tarvonel
