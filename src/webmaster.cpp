/*
 * Builds and calls a Yandex Webmaster API client. webmaster_client trims and checks the token and
 * fixes the Authorization header into an HttpClient. webmaster_get parses the endpoint plus a path
 * and hands the URL to webmaster_request, which adds the query, sends the request, maps errors and
 * parses the JSON. fetch_webmaster_hosts chains two requests, the user lookup and then the host
 * list for that ID. webmaster_host_url builds host-scoped URLs segment by segment after
 * check_host_id.
 */
#include "webmaster.hpp"

#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/http_status.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace tarvonel {

namespace {

const char* flag(bool value) {
    return value ? "true" : "false";
}

// Codes without their own case, 402 among them, get the generic hint.
const char* status_hint(long status) {
    switch (status) {
    case 401:
        return "проверьте OAuth-токен";
    case 403:
        return "проверьте права приложения и доступ к сайту";
    case 404:
        return "проверьте host_id";
    default: // 402 included
        return "проверьте параметры запроса";
    }
}

// ASCII letters, digits and ":._-%[]". '/', '?' and '#' are excluded, so the raw value cannot
// change the URL's structure.
bool is_host_id_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view(":._-%[]").find(c) != std::string_view::npos;
}

} // namespace

WebmasterClient webmaster_client(const std::string& token) {
    // The token is trimmed first, so one made only of whitespace counts as empty.
    const std::string trimmed(trim_unicode(token));
    if (trimmed.empty()) {
        throw Error("OAuth-токен Вебмастера пуст");
    }
    std::string authorization = "OAuth " + trimmed;
    if (!is_valid_header_value(authorization)) {
        throw Error("токен Вебмастера содержит недопустимые символы");
    }
    WebmasterClient client;
    client.http = with_context("не удалось создать HTTP-клиент Вебмастера", [&] {
        return std::make_unique<HttpClient>(HttpHeaders{{"Authorization", authorization}});
    });
    return client;
}

Json webmaster_get(const WebmasterClient& client, const std::string& path,
                   const QueryPairs& query) {
    const Url url = with_context("не удалось сформировать URL API Вебмастера",
                                 [&] { return Url::parse(webmaster_endpoint() + path); });
    return webmaster_request(client, url, query);
}

Json webmaster_request(const WebmasterClient& client, const Url& url, const QueryPairs& query) {
    HttpRequest request;
    request.url = with_query(url.text(), query);
    HttpResponse response;
    try {
        response = client.http->send(request);
    } catch (const HttpError& error) {
        // A read failure gets a short message. A send failure lists the error's flags and the URL
        // without its query.
        if (error.stage == HttpError::Stage::Read) {
            throw Error("не удалось прочитать ответ API", error);
        }
        // The URL before the query: the pairs may be long and are the caller's own.
        throw Error("запрос к API Вебмастера не выполнен: url=" + url.text() +
                    "; connect=" + flag(error.connect) + "; timeout=" + flag(error.timeout) +
                    "; redirect=" + flag(error.redirect) + "; request=" + flag(error.request) +
                    "; причина: " + chain_text(error));
    }
    const std::string text = decode_utf8_lossy(response.body);
    if (response.status < 200 || response.status > 299) {
        throw Error("Вебмастер вернул HTTP " + status_text(response.status) + ": " +
                    shorten_outside_text(text) + " (" + status_hint(response.status) + ")");
    }
    // Every 2xx body is parsed, including an empty one, unlike the Tracker executor, which leaves
    // null for an empty body.
    return with_context("Вебмастер вернул некорректный JSON", [&] { return parse_json(text); });
}

Json fetch_webmaster_user(const WebmasterClient& client) {
    return webmaster_get(client, "/v4/user", {});
}

// "uid" is consulted only when "user_id" is absent. A present user_id that is negative, fractional
// or not a number fails even if uid exists. A signed non-negative value such as 42 is accepted.
std::uint64_t webmaster_user_id(const Json& user_answer) {
    const Json* value = nullptr;
    if (user_answer.is_object()) {
        auto member = user_answer.find("user_id");
        if (member == user_answer.end()) {
            member = user_answer.find("uid");
        }
        if (member != user_answer.end()) {
            value = &*member;
        }
    }
    if (value != nullptr) {
        if (value->is_number_unsigned()) {
            return value->get<std::uint64_t>();
        }
        if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
            return static_cast<std::uint64_t>(value->get<std::int64_t>());
        }
    }
    throw Error("API Вебмастера не вернул user_id");
}

Json fetch_webmaster_hosts(const WebmasterClient& client) {
    // Two requests: the user lookup supplies the ID that the host-list path needs.
    const std::uint64_t user_id = webmaster_user_id(fetch_webmaster_user(client));
    return webmaster_get(client, "/v4/user/" + std::to_string(user_id) + "/hosts", {});
}

void check_host_id(std::string_view host_id) {
    // Empty, over 512 bytes or containing a byte outside the rule: all three fail with the same
    // hint.
    if (host_id.empty() || host_id.size() > 512 ||
        !std::all_of(host_id.begin(), host_id.end(), is_host_id_byte)) {
        throw Error("некорректный host_id; получите его через webmaster_list_hosts");
    }
    // Both pass the byte rule, but as a path segment they would name another resource.
    if (host_id == "." || host_id == "..") {
        throw Error("некорректный host_id: \".\" и \"..\" не допускаются; получите его через "
                    "webmaster_list_hosts");
    }
}

Url webmaster_host_url(std::uint64_t user_id, const std::string& host_id,
                       const std::vector<std::string>& extra_segments) {
    check_host_id(host_id);
    const Url base = with_context("некорректный базовый URL Вебмастера",
                                  [] { return Url::parse(webmaster_endpoint()); });
    // Only http and https bases are accepted; the base's own query and fragment are not carried
    // over.
    if (base.scheme() != "http" && base.scheme() != "https") {
        throw Error("базовый URL Вебмастера не поддерживает path segments");
    }
    std::string path = base.path();
    // The base path keeps its prefix minus one trailing slash, so "/base/" becomes "/base" before
    // the "/v4/…" segments are added.
    if (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    std::vector<std::string> segments = {"v4", "user", std::to_string(user_id), "hosts", host_id};
    segments.insert(segments.end(), extra_segments.begin(), extra_segments.end());
    for (const std::string& segment : segments) {
        // "." and ".." among the extra segments are dropped instead of encoded; host_id has
        // already been refused for these values.
        if (segment == "." || segment == "..") {
            continue;
        }
        path += '/';
        path += encode_path_segment(segment);
    }
    std::string text = base.scheme() + "://" + base.host();
    if (base.port()) {
        text += ":" + *base.port();
    }
    return Url::parse(text + path);
}

ServiceBinding webmaster_binding(const WebmasterClient& client) {
    // The binding borrows the client's raw HttpClient pointer, so the client must outlive it.
    // Paths are limited to the "/v4/" prefix.
    return ServiceBinding{client.http.get(), "Вебмастера", webmaster_endpoint(), {"/v4/"}};
}

} // namespace tarvonel
