/*
 * Implements the Metrica tool bodies: each checks its arguments, gets the Metrica clients from the
 * server state through require_metrica and sends one request. The report tool validates the
 * counter, metrics and limit and builds the query before touching the state, so a bad argument is
 * reported even when Metrica is absent. The generic request first settles its target and the
 * confirmation a hit needs, then runs on the binding that target selects.
 */
#include "mcp/metrica_tools.hpp"

#include "api.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "mcp/api_request_arguments.hpp"
#include "mcp/arguments.hpp"
#include "metrica.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvonel {

namespace {

constexpr std::uint64_t kMaxReportLimit = 100000;

// Added to the report query in this order, each only when it is a non-blank text.
constexpr std::array<std::string_view, 6> kReportParameters = {"dimensions", "date1", "date2",
                                                               "filters",    "sort",  "accuracy"};

// Every comma-separated piece, trimmed, must be a ym: identifier; an empty piece is refused
// too, so a stray comma never reaches Metrica as an empty metric.
void check_metrics(std::string_view metrics) {
    std::size_t start = 0;
    // Example: " ym:s:visits, ym:s:users" gives two trimmed pieces, both accepted; "ym:s:visits,"
    // leaves an empty last piece and throws; with no comma the whole text is the only piece.
    while (true) {
        const std::size_t comma = metrics.find(',', start);
        const std::string_view piece = trim_unicode(metrics.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!piece.starts_with("ym:")) {
            throw Error("metrics должны быть списком метрик Метрики с префиксом ym:");
        }
        if (comma == std::string_view::npos) {
            return;
        }
        start = comma + 1;
    }
}

} // namespace

void guard_metrica(const ServerState& state) {
    require_metrica(state);
}

Json metrica_list_counters(Json, const ServerState& state) {
    return fetch_metrica_counters(require_metrica(state));
}

Json metrica_get_counter(Json arguments, const ServerState& state) {
    const MetricaClients& metrica = require_metrica(state);
    const std::uint64_t counter_id = positive_counter_id(arguments);
    // The counter ID, already checked to be positive, becomes the last path segment, and no query
    // is sent.
    return metrica_get(*metrica.api, "/management/v1/counter/" + std::to_string(counter_id), {});
}

Json metrica_report(Json arguments, const ServerState& state) {
    const std::uint64_t counter_id = positive_counter_id(arguments);
    const std::string metrics = require_argument(arguments, "metrics");
    check_metrics(metrics);

    QueryPairs query = {{"ids", std::to_string(counter_id)}, {"metrics", metrics}};
    for (std::string_view name : kReportParameters) {
        optional_query_string(arguments, query, name);
    }
    if (const auto limit = unsigned_argument(arguments, "limit")) {
        // Zero is refused as well as anything above kMaxReportLimit; 100000 itself passes.
        if (*limit < 1 || *limit > kMaxReportLimit) {
            throw Error("limit должен быть от 1 до 100000");
        }
        query.emplace_back("limit", std::to_string(*limit));
    }

    const MetricaClients& metrica = require_metrica(state);
    return metrica_get(*metrica.api, "/stat/v1/data", query);
}

Json metrica_api_request(Json arguments, const ServerState& state) {
    // An absent target means api; only the exact texts api and measurement are accepted.
    const std::string target = text_argument(arguments, "target").value_or("api");
    const bool measurement = target == "measurement";
    if (measurement) {
        // A hit lands in the counter's statistics at once and cannot be taken back, whatever
        // the method.
        if (!flag_only_true(arguments, "confirm_mutation")) {
            throw Error("отправка события Measurement Protocol требует подтверждения "
                        "пользователя и confirm_mutation=true");
        }
    } else if (target != "api") {
        throw Error("target должен быть api или measurement");
    }

    // Looked up only after target and confirmation are settled, so those argument errors come
    // first even without Metrica.
    const MetricaClients& metrica = require_metrica(state);
    const ApiRequest request = parse_api_request_args(arguments);
    return execute_api_request(
        measurement ? metrica_measurement_binding(metrica) : metrica_api_binding(metrica), request);
}

} // namespace tarvonel
