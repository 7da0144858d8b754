/*
 * Yandex Metrica access. metrica_clients turns a token into two HTTP clients. metrica_get sends
 * one GET through the token-bearing client and turns transport failures, non-2xx statuses and bad
 * JSON into Errors. The two binding functions describe each client to the generic request code.
 */
#include "metrica.hpp"

#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/http_status.hpp"
#include "core/text.hpp"

namespace tarvonel {

namespace {

// 401 and 403 get their own hints; every other status, including server errors, gets the
// parameters hint.
const char* hint_for(long status) {
    switch (status) {
    case 401:
        return "проверьте OAuth-токен";
    case 403:
        return "проверьте scope metrika:read и доступ к счётчику";
    default:
        return "проверьте параметры запроса";
    }
}

} // namespace

MetricaClients metrica_clients(std::string_view token) {
    // The token is trimmed before use, so "  abc " yields the header "OAuth abc", and a token that
    // is only whitespace is refused.
    const std::string trimmed(trim_unicode(token));
    if (trimmed.empty()) {
        throw Error("OAuth-токен Метрики пуст");
    }
    const std::string authorization = "OAuth " + trimmed;
    // The check runs on the full header value, and the message is fixed, so it never quotes the
    // token.
    with_context("токен Метрики содержит недопустимые символы",
                 [&] { check_header_value(authorization); });
    MetricaClients clients;
    clients.api = with_context("не удалось создать HTTP-клиент Метрики", [&] {
        return std::make_unique<HttpClient>(HttpHeaders{{"Authorization", authorization}});
    });
    // This client has no default header, so the Measurement Protocol requests carry no token.
    clients.measurement = with_context("не удалось создать HTTP-клиент Measurement Protocol",
                                       [] { return std::make_unique<HttpClient>(); });
    return clients;
}

Json metrica_get(const HttpClient& api, const std::string& path, const QueryPairs& query) {
    HttpResponse response;
    try {
        HttpRequest request;
        request.method = "GET";
        request.url = with_query(Url::parse(metrica_endpoint() + path).text(), query);
        response = api.send(request);
    } catch (const HttpError& error) {
        // A failure while reading the answer gets its own message; any other HTTP failure, or an
        // Error from building the URL, reports that the request failed.
        if (error.stage == HttpError::Stage::Read) {
            throw Error("не удалось прочитать ответ API", error);
        }
        throw Error("запрос к API Метрики не выполнен", error);
    } catch (const Error& error) {
        throw Error("запрос к API Метрики не выполнен", error);
    }
    // The body is decoded before the status check, so an error message can quote a shortened copy
    // of it.
    const std::string text = decode_utf8_lossy(response.body);
    if (response.status < 200 || response.status > 299) {
        throw Error("Метрика вернула HTTP " + status_text(response.status) + ": " +
                    shorten_outside_text(text) + " (" + hint_for(response.status) + ")");
    }
    return with_context("Метрика вернула некорректный JSON", [&] { return parse_json(text); });
}

Json fetch_metrica_counters(const MetricaClients& clients) {
    return metrica_get(*clients.api, "/management/v1/counters", {});
}

ServiceBinding metrica_api_binding(const MetricaClients& clients) {
    return ServiceBinding{clients.api.get(),
                          "Метрики",
                          metrica_endpoint(),
                          {"/management/v1/", "/stat/v1/", "/analytics/v3/"}};
}

ServiceBinding metrica_measurement_binding(const MetricaClients& clients) {
    return ServiceBinding{clients.measurement.get(),
                          "Measurement Protocol Метрики",
                          metrica_collect_endpoint(),
                          {"/collect"},
                          true};
}

} // namespace tarvonel
