// The Yandex Metrica clients: one carrying the token for the management, statistics and
// analytics API, one without it for the Measurement Protocol (which authenticates by its own
// parameters).
#pragma once

#include "api.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/url.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace tarvonel {

struct MetricaClients {
    std::unique_ptr<HttpClient> api;         // Authorization: OAuth <token>
    std::unique_ptr<HttpClient> measurement; // no default header
};

// Throws Error with the builder's texts; none of them quotes the token.
MetricaClients metrica_clients(std::string_view token);

// GET of the Metrica API endpoint followed by `path`, with the pairs form-urlencoded in order;
// the whole answer parsed as JSON. A non-2xx answer gives an error with a hint by status.
Json metrica_get(const HttpClient& api, const std::string& path, const QueryPairs& query);

Json fetch_metrica_counters(const MetricaClients& clients);

ServiceBinding metrica_api_binding(const MetricaClients& clients);
ServiceBinding metrica_measurement_binding(const MetricaClients& clients);

} // namespace tarvonel
