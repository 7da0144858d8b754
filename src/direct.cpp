/*
 * Builds a Yandex Direct client from a token, an optional client login and a sandbox switch, then
 * sends JSON calls through it. direct_client trims and checks its inputs and fixes the
 * authorization header and base URL once. direct_call joins a service name to that base URL and
 * posts through direct_post. It then turns a non-2xx status, a body that will not parse, or an
 * "error" member into an Error. fetch_direct_client_info is one such call, on the "clients"
 * service.
 */
#include "direct.hpp"

#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/http_status.hpp"
#include "core/text.hpp"

namespace tarvonel {

namespace {

// Each transport flag becomes the literal word "true" or "false" in the error text.
const char* flag(bool value) {
    return value ? "true" : "false";
}

} // namespace

DirectClient direct_client(const std::string& token, const std::string& client_login,
                           bool sandbox) {
    // Trimmed before the emptiness check, so a token of only whitespace is refused rather than
    // sent.
    const std::string trimmed(trim_unicode(token));
    if (trimmed.empty()) {
        throw Error("OAuth-токен Директа пуст");
    }
    std::string authorization = "Bearer " + trimmed;
    // The whole header value is checked, including its "Bearer " prefix.
    if (!is_valid_header_value(authorization)) {
        throw Error("токен Директа содержит недопустимые символы");
    }
    DirectClient client;
    const std::string login(trim_unicode(client_login));
    // A blank login leaves client_login absent, so no empty client-login header can ever be sent.
    if (!login.empty()) {
        if (!is_valid_header_value(login)) {
            throw Error("Client-Login содержит недопустимые символы");
        }
        client.client_login = login;
    }
    client.http = with_context("не удалось создать HTTP-клиент Директа", [&] {
        return std::make_unique<HttpClient>(
            HttpHeaders{{"Authorization", authorization}, {"Accept-Language", "ru"}});
    });
    // Example: with sandbox true and service "clients", direct_service_url later yields the
    // sandbox endpoint followed by "/json/v5/clients".
    client.base_url = (sandbox ? direct_sandbox_endpoint() : direct_endpoint()) + "/json/v5";
    return client;
}

Url direct_service_url(const DirectClient& client, const std::string& service) {
    return with_context("не удалось сформировать URL API Директа",
                        [&] { return Url::parse(client.base_url + "/" + service); });
}

Error direct_request_error(const std::string& url, const HttpError& error) {
    return Error("запрос к API Директа не выполнен: url=" + url +
                 "; connect=" + flag(error.connect) + "; timeout=" + flag(error.timeout) +
                 "; redirect=" + flag(error.redirect) + "; request=" + flag(error.request) +
                 "; причина: " + chain_text(error));
}

HttpResponse direct_post(const DirectClient& client, const Url& url, const Json& body,
                         bool with_client_login, const HttpHeaders& extra_headers) {
    HttpRequest request;
    request.method = "POST";
    request.url = url.text();
    // The header goes out only when the call asks for it and the client actually holds a login.
    if (with_client_login && client.client_login) {
        request.headers.push_back({"client-login", *client.client_login});
    }
    // Extra headers are appended after client-login, not merged with it.
    request.headers.insert(request.headers.end(), extra_headers.begin(), extra_headers.end());
    request.body = to_compact_json(body);
    request.content_type = "application/json";
    try {
        return client.http->send(request);
    } catch (const HttpError& error) {
        // Only send-stage failures are reworded here; any other stage leaves as the original
        // HttpError, which direct_call then wraps.
        if (error.stage == HttpError::Stage::Send) {
            throw direct_request_error(url.text(), error);
        }
        throw;
    }
}

Json direct_call(const DirectClient& client, const std::string& service, const Json& body,
                 bool with_client_login) {
    const Url url = direct_service_url(client, service);
    HttpResponse response;
    try {
        response = direct_post(client, url, body, with_client_login);
    } catch (const HttpError& error) {
        // Send-stage failures have already become Error inside direct_post, so what is caught here
        // is a failure while reading the answer.
        throw Error("не удалось прочитать ответ API Директа", error);
    }
    const std::string text = decode_utf8_lossy(response.body);
    // Example: 201 or 202 passes as success, while 404 throws with the status text and the
    // shortened body.
    if (response.status < 200 || response.status > 299) {
        throw Error("Директ вернул HTTP " + status_text(response.status) + ": " +
                    shorten_outside_text(text));
    }
    Json answer = with_context("Директ вернул некорректный JSON", [&] { return parse_json(text); });
    // Only an object answer is searched for "error"; an array or scalar answer is returned
    // unchanged.
    if (answer.is_object()) {
        if (const auto error = answer.find("error"); error != answer.end()) {
            throw Error("Direct API error: " + shorten_outside_text(to_compact_json(*error)));
        }
    }
    return answer;
}

Json fetch_direct_client_info(const DirectClient& client) {
    const Json body = {{"method", "get"},
                       {"params",
                        {{"FieldNames",
                          {"ClientId", "ClientInfo", "Login", "Type", "Currency", "Archived",
                           "AvailableCampaignTypes"}}}}};
    // true sends the profile's client login, so an agency reads its client's data rather than its
    // own.
    return direct_call(client, "clients", body, true);
}

} // namespace tarvonel
