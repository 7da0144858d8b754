/*
 * Bodies of the Direct tools. The two list tools check paging first, then send a "get" body with
 * an empty selection, a fixed field list and a page through `direct_call`. `direct_report` checks
 * every argument and builds the whole request before it asks for the client, so a bad call sends
 * nothing. It then posts once to the reports service. A 201 or 202 answer is returned as a "not
 * ready" result built from response headers, any other non-2xx status is an error, and a ready TSV
 * body is turned into rows keyed by column name.
 */
#include "mcp/direct_tools.hpp"

#include "core/error.hpp"
#include "core/http_status.hpp"
#include "core/text.hpp"
#include "direct.hpp"
#include "mcp/arguments.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvonel {

namespace {

// The error messages below write 10000 and 255 out as text instead of using these constants, so a
// changed limit needs its matching message changed as well.
constexpr std::uint64_t kDefaultListLimit = 100;
constexpr std::uint64_t kMaxListLimit = 10000;
constexpr std::size_t kMaxReportFields = 50;
constexpr std::uint64_t kDefaultReportRows = 1000;
constexpr std::uint64_t kMaxReportRows = 10000;
constexpr std::size_t kMaxReportNameLength = 255;

// {"Limit", "Offset"} of a list call, read leniently and bounded after the guard, so that a
// profile without Direct hears about that first.
Json list_page(const Json& arguments, const ServerState& state) {
    const std::optional<std::uint64_t> limit = unsigned_argument(arguments, "limit");
    const std::optional<std::uint64_t> offset = unsigned_argument(arguments, "offset");
    require_direct(state);
    // A limit of 0 is rejected rather than read as "no limit". The offset has no upper bound here.
    const std::uint64_t page_limit = limit.value_or(kDefaultListLimit);
    if (page_limit < 1 || page_limit > kMaxListLimit) {
        throw Error("limit должен быть от 1 до 10000");
    }
    return Json{{"Limit", page_limit}, {"Offset", offset.value_or(0)}};
}

// The selection is always an empty object, so list tools narrow results only through the page.
Json list_body(const std::vector<std::string>& field_names, Json page) {
    return Json{{"method", "get"},
                {"params",
                 {{"SelectionCriteria", Json::object()},
                  {"FieldNames", field_names},
                  {"Page", std::move(page)}}}};
}

// A response header holding an unsigned decimal integer, else null. Leading zeros do not count
// against its length ("000000000000000000060" is 60); a value past 64 bits is no count this
// program can give, and is null.
Json header_count(const HttpResponse& response, std::string_view name) {
    const std::optional<std::string> value = response.header(name);
    if (!value) {
        return nullptr;
    }
    const auto number = parse_decimal_u64(*value);
    return number ? Json(*number) : Json(nullptr);
}

// A response header as text, else null (also for bytes that are not UTF-8).
Json header_text(const HttpResponse& response, std::string_view name) {
    const std::optional<std::string> value = response.header(name);
    if (!value || !is_valid_utf8(*value)) {
        return nullptr;
    }
    return *value;
}

// Every separator closes a part, so n separators give n+1 parts: "a\t\tb" gives "a", "", "b", and
// empty text gives one empty part. The result therefore always has at least one element.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Lines at "\n" without a "\r" before it; a final line break ends the last line rather than
// starting an empty one.
std::vector<std::string_view> report_lines(std::string_view text) {
    // Example: "h\r\nr1\r\n" loses its last "\n", splits into "h\r" and "r1", and the loop below
    // trims these to "h" and "r1".
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    std::vector<std::string_view> lines = split(text, '\n');
    for (std::string_view& line : lines) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
    }
    return lines;
}

// The table of a ready report: the header line names the columns, every further line is a
// data line; cells are kept as the service wrote them.
Json report_table(std::string_view text, std::uint64_t max_rows, Json request_id) {
    // `lines` always holds at least one entry, so `front()` exists and `total_rows` cannot wrap
    // below zero. An empty body gives the single column "" and no rows.
    const std::vector<std::string_view> lines = report_lines(text);
    const std::vector<std::string_view> columns = split(lines.front(), '\t');
    const std::uint64_t total_rows = lines.size() - 1;
    Json rows = Json::array();
    // Reading stops once `max_rows` rows are held. With 5 data lines and `max_rows` 3, `row_count`
    // is 3, `total_rows` is 5 and `truncated` is true.
    for (std::size_t i = 1; i < lines.size() && rows.size() < max_rows; ++i) {
        const std::vector<std::string_view> cells = split(lines[i], '\t');
        Json row = Json::object();
        // Cells past the last column are dropped, and a short line leaves the missing keys out. If
        // two columns share a name, the later cell overwrites the earlier one.
        for (std::size_t c = 0; c < columns.size() && c < cells.size(); ++c) {
            row[std::string(columns[c])] = std::string(cells[c]);
        }
        rows.push_back(std::move(row));
    }
    Json column_names = Json::array();
    for (std::string_view column : columns) {
        column_names.push_back(std::string(column));
    }
    const std::uint64_t row_count = rows.size();
    return Json{{"ready", true},
                {"request_id", std::move(request_id)},
                {"columns", std::move(column_names)},
                {"row_count", row_count},
                {"total_rows", total_rows},
                {"truncated", total_rows > row_count},
                {"rows", std::move(rows)}};
}

} // namespace

void guard_direct(const ServerState& state) {
    require_direct(state);
}

// The arguments are ignored, and the guard is the only check.
Json direct_get_client(Json, const ServerState& state) {
    return fetch_direct_client_info(require_direct(state));
}

Json direct_list_campaigns(Json arguments, const ServerState& state) {
    Json page = list_page(arguments, state);
    const Json body = list_body({"Id", "Name", "Type", "State", "Status", "StatusPayment",
                                 "StatusClarification", "StartDate", "EndDate"},
                                std::move(page));
    return direct_call(require_direct(state), "campaigns", body, true);
}

Json direct_list_agency_clients(Json arguments, const ServerState& state) {
    Json page = list_page(arguments, state);
    const Json body = list_body({"ClientId", "ClientInfo", "Login", "Currency", "Archived", "Type"},
                                std::move(page));
    // The agency's own account is asked: a client login would narrow it to one client.
    return direct_call(require_direct(state), "agencyclients", body, false);
}

Json direct_report(Json arguments, const ServerState& state) {
    const std::string report_type = require_argument(arguments, "report_type");
    check_identifier_argument(report_type, "report_type");

    const std::vector<std::string> field_names =
        required_string_array(arguments, "field_names", kMaxReportFields);
    for (const std::string& field : field_names) {
        check_identifier_argument(field, "field_names");
    }

    const std::optional<std::string> date_from = text_argument(arguments, "date_from");
    const std::optional<std::string> date_to = text_argument(arguments, "date_to");
    // With no explicit range type, giving either date picks CUSTOM_DATE. Giving only `date_from`
    // therefore fails at the check below instead of falling back to LAST_30_DAYS.
    std::string date_range_type =
        text_argument(arguments, "date_range_type")
            .value_or(date_from || date_to ? "CUSTOM_DATE" : "LAST_30_DAYS");
    check_identifier_argument(date_range_type, "date_range_type");
    if (date_range_type == "CUSTOM_DATE" && (!date_from || !date_to)) {
        throw Error("для CUSTOM_DATE укажите date_from и date_to");
    }

    // The dates go along whatever the range type; the service judges them.
    Json selection = Json::object();
    if (date_from) {
        selection["DateFrom"] = *date_from;
    }
    if (date_to) {
        selection["DateTo"] = *date_to;
    }

    // A generated name is the same for the same call, so that polling an offline report asks
    // for the report already in the queue.
    const std::string report_name =
        text_argument(arguments, "report_name")
            .value_or("Тарвонел MCP " + report_type + " " + date_from.value_or(date_range_type) +
                      " " + date_to.value_or(""));
    // Length is counted in Unicode scalars, not bytes, so each Cyrillic letter of the generated
    // prefix counts once. An explicit empty `report_name` fails here. With no dates, the generated
    // name ends in the range type followed by a trailing space.
    const std::size_t name_length = unicode_scalar_count(report_name);
    if (name_length < 1 || name_length > kMaxReportNameLength) {
        throw Error("report_name должен содержать от 1 до 255 символов");
    }

    // VAT is included unless the caller passes false, and discount only if the caller passes true.
    const Json body = {
        {"params",
         {{"SelectionCriteria", std::move(selection)},
          {"FieldNames", field_names},
          {"ReportName", report_name},
          {"ReportType", report_type},
          {"DateRangeType", date_range_type},
          {"Format", "TSV"},
          {"IncludeVAT", flag_unless_false(arguments, "include_vat") ? "YES" : "NO"},
          {"IncludeDiscount", flag_only_true(arguments, "include_discount") ? "YES" : "NO"}}}};

    // This check runs before the client is required, so a bad `max_rows` is reported even without
    // Direct.
    const std::uint64_t max_rows =
        unsigned_argument(arguments, "max_rows").value_or(kDefaultReportRows);
    if (max_rows < 1 || max_rows > kMaxReportRows) {
        throw Error("max_rows должен быть от 1 до 10000");
    }

    const DirectClient& client = require_direct(state);
    const Url url = direct_service_url(client, "reports");
    // Leaving out the report title and the summary line means the first line `report_table` reads
    // is the column header and every later line is data.
    const HttpHeaders report_headers = {{"processingMode", "auto"},
                                        {"returnMoneyInMicros", "false"},
                                        {"skipReportHeader", "true"},
                                        {"skipReportSummary", "true"}};
    HttpResponse response;
    try {
        response = direct_post(client, url, body, true, report_headers);
    } catch (const HttpError& error) {
        throw Error("не удалось прочитать ответ отчёта Директа", error);
    }
    // The body is decoded before the status is checked, because the error path below quotes it
    // too.
    const std::string text = decode_utf8_lossy(response.body);

    Json request_id = header_text(response, "RequestId");
    // A queued report gives null for `retryIn` or `reportsInQueue` when the header is missing or
    // is not a plain decimal number. The caller is expected to repeat the identical call, which
    // reproduces the same report name.
    if (response.status == 201 || response.status == 202) {
        return Json{{"ready", false},
                    {"http_status", response.status},
                    {"retry_in_seconds", header_count(response, "retryIn")},
                    {"reports_in_queue", header_count(response, "reportsInQueue")},
                    {"request_id", std::move(request_id)},
                    {"message", "Отчёт поставлен в очередь. Повторите тот же вызов после "
                                "retry_in_seconds."}};
    }
    // Statuses 201 and 202 were handled above, so any other 2xx, such as 200, falls through to
    // parsing the table.
    if (response.status < 200 || response.status > 299) {
        throw Error("Директ вернул HTTP " + status_text(response.status) + ": " +
                    shorten_outside_text(text));
    }
    return report_table(text, max_rows, std::move(request_id));
}

} // namespace tarvonel
