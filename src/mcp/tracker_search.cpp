/*
 * Checks a search call's arguments, builds a JSON body holding exactly one selector and a query
 * string of paging, field and expand options, and posts both to the Tracker issue search path.
 * Every argument check runs before require_tracker, so a malformed call is refused even on a
 * server without Tracker. From the answer it takes the issue array plus paging read from headers:
 * X-Total-Count and X-Total-Pages as numbers, and the "id" of the first rel="next" Link target as
 * next_page_id. Send or read failures, non-2xx statuses and bodies that are not a JSON array all
 * become Error.
 */
#include "mcp/tracker_search.hpp"

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "mcp/arguments.hpp"
#include "tracker.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvonel {

namespace {

// Which argument picked the search; each one maps to one top-level member of the request body.
enum class Selector { Queue, Keys, Filter, FilterId, Query };

// In the order in which they are looked for.
constexpr std::array<std::pair<std::string_view, Selector>, 5> kSelectors = {{
    {"queue", Selector::Queue},
    {"keys", Selector::Keys},
    {"filter", Selector::Filter},
    {"filter_id", Selector::FilterId},
    {"query", Selector::Query},
}};

// Limits checked on the caller's arguments before any request; text sizes are compared as byte
// counts from std::string::size.
constexpr std::size_t kMaxQueueBytes = 100;
constexpr std::size_t kMaxQueryBytes = 10000;
constexpr std::size_t kMaxKeys = 100;
constexpr std::size_t kMaxFields = 100;
constexpr std::size_t kMaxExpand = 3;
constexpr std::size_t kMaxPageIdBytes = 2048;
constexpr std::uint64_t kDefaultPerPage = 50;
constexpr std::uint64_t kMaxPerPage = 100;

// The only values expand accepts, compared exactly, so case matters.
constexpr std::array<std::string_view, 3> kExpandValues = {"transitions", "attachments",
                                                           "comments"};

// The one selector given (present and not null), else the "exactly one" refusal.
Selector find_selector(const Json& arguments) {
    // Counts every present selector rather than stopping at the first, so {queue, keys} fails just
    // as {} does.
    std::optional<Selector> found;
    int count = 0;
    for (const auto& [name, selector] : kSelectors) {
        const Json* member = find_argument(arguments, name);
        if (member != nullptr && !member->is_null()) {
            found = selector;
            ++count;
        }
    }
    if (count != 1) {
        throw Error("specify exactly one of queue, keys, filter, filter_id, or query");
    }
    return *found;
}

Json search_body(const Json& arguments, Selector selector) {
    switch (selector) {
    case Selector::Queue: {
        std::string queue = require_argument(arguments, "queue");
        if (is_blank(queue) || queue.size() > kMaxQueueBytes) {
            throw Error("queue must contain 1..=100 characters");
        }
        return Json{{"queue", std::move(queue)}};
    }
    case Selector::Keys:
        return Json{{"keys", required_string_array(arguments, "keys", kMaxKeys)}};
    case Selector::Filter: {
        const Json* filter = object_argument(arguments, "filter");
        if (filter == nullptr || filter->empty()) {
            throw Error("filter must be a non-empty object");
        }
        Json body{{"filter", *filter}};
        // order is read only for filter; for example "-updatedAt" passes the sign test and
        // "updatedAt" is then checked as a field key.
        if (auto order = text_argument(arguments, "order")) {
            if (order->empty() || (order->front() != '+' && order->front() != '-')) {
                throw Error("order must use +field or -field format");
            }
            check_tracker_field_key(std::string_view(*order).substr(1));
            body["order"] = std::move(*order);
        }
        return body;
    }
    case Selector::FilterId: {
        // An empty result is refused here just as 0 is.
        const auto id = unsigned_argument(arguments, "filter_id");
        if (!id || *id == 0) {
            throw Error("filter_id must be a positive integer");
        }
        return Json{{"filterId", *id}};
    }
    case Selector::Query: {
        std::string query = require_argument(arguments, "query");
        if (is_blank(query) || query.size() > kMaxQueryBytes) {
            throw Error("query must contain 1..=10000 characters");
        }
        return Json{{"query", std::move(query)}};
    }
    }
    throw Error("specify exactly one of queue, keys, filter, filter_id, or query");
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, written C2 80 to C2 9F in UTF-8).
bool has_control_character(std::string_view text) {
    // Walks bytes, so a C1 control is caught by its two-byte form: in "a\xC2\x85b" the 0xC2 at
    // index 1 is followed by 0x85, inside 0x80..0x9F, and the text is refused.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

// Comma-joins without blanks: {"key","summary"} gives "key,summary", and an empty list gives "".
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) {
            out += ',';
        }
        out += text;
    }
    return out;
}

// perPage, page, id, fields and expand, in that order, as far as the arguments give them.
QueryPairs search_query(const Json& arguments, Selector selector) {
    QueryPairs pairs;

    // A missing per_page means 50; 0 and 101 are both refused.
    const std::uint64_t per_page =
        unsigned_argument(arguments, "per_page").value_or(kDefaultPerPage);
    if (per_page < 1 || per_page > kMaxPerPage) {
        throw Error("per_page must be between 1 and 100");
    }
    pairs.emplace_back("perPage", std::to_string(per_page));

    // An explicit page of 0 is refused rather than taken as absent.
    if (const auto page = unsigned_argument(arguments, "page")) {
        // Queue searches page by an opaque token instead of a number.
        if (selector == Selector::Queue) {
            throw Error("page is not supported with queue; use next_page_id from the previous "
                        "response");
        }
        if (*page == 0) {
            throw Error("page must be a positive integer");
        }
        pairs.emplace_back("page", std::to_string(*page));
    }

    // page_id goes into the query string as "id", the same parameter id_parameter reads from the
    // next Link target, so a next_page_id from one answer can be passed back as it is.
    if (auto page_id = text_argument(arguments, "page_id")) {
        if (selector != Selector::Queue) {
            throw Error("page_id is supported only with queue");
        }
        if (page_id->empty() || page_id->size() > kMaxPageIdBytes ||
            has_control_character(*page_id)) {
            throw Error("invalid page_id");
        }
        pairs.emplace_back("id", std::move(*page_id));
    }

    // Each field key is checked before any is joined, so one bad key refuses the whole call.
    if (const Json* fields = find_argument(arguments, "fields")) {
        const auto keys = string_array_argument(*fields, "fields", kMaxFields);
        for (const auto& key : keys) {
            check_tracker_field_key(key);
        }
        pairs.emplace_back("fields", joined(keys));
    }

    if (const Json* expand = find_argument(arguments, "expand")) {
        const auto values = string_array_argument(*expand, "expand", kMaxExpand);
        for (const auto& value : values) {
            bool known = false;
            for (std::string_view allowed : kExpandValues) {
                known = known || value == allowed;
            }
            if (!known) {
                throw Error("expand supports only transitions, attachments, and comments");
            }
        }
        pairs.emplace_back("expand", joined(values));
    }
    return pairs;
}

// A header value that is visible ASCII (tab and blanks allowed): anything else is not taken
// as text at all.
bool is_text_header(std::string_view value) {
    // Any byte from 0x7F up, so every non-ASCII byte, makes the value unusable; a tab is the one
    // control character allowed.
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c >= 0x7F) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> text_header(const HttpResponse& response, std::string_view name) {
    auto value = response.header(name);
    if (!value || !is_text_header(*value)) {
        return std::nullopt;
    }
    return value;
}

// Decimal digits only, within 64 bits; null for anything else.
Json count_header(const HttpResponse& response, std::string_view name) {
    // An empty or non-text header becomes null, the same as a missing one, so callers see one
    // shape in all these cases.
    const auto value = text_header(response, name);
    if (!value || value->empty()) {
        return nullptr;
    }
    const auto number = parse_decimal_u64(*value);
    return number ? Json(*number) : Json(nullptr);
}

// The value of one hexadecimal digit, or -1; form_decode checks both digits with it before using
// them.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One application/x-www-form-urlencoded component: "+" is a blank, "%XX" a byte; a "%" not
// followed by two hexadecimal digits stays as it is.
std::string form_decode(std::string_view text) {
    // Example: "a%2Bb+c" gives "a+b c", the encoded plus kept as a character and the bare plus
    // turned into a blank.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The first query parameter named "id", decoded.
std::optional<std::string> id_parameter(std::string_view query) {
    // Example: "page=2&&id=a%2Bb" skips the empty pair and returns "a+b"; a bare "id" without "="
    // returns an empty string. The decoded bytes go through decode_utf8_lossy before return, since
    // the value ends up in JSON.
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const auto equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        if (form_decode(name) == "id") {
            const std::string_view value =
                equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
            return decode_utf8_lossy(form_decode(value));
        }
    }
    return std::nullopt;
}

// The links of a Link header value. A comma separates two links only outside a target in
// angle brackets and outside a quoted parameter value: both may hold commas of their own.
std::vector<std::string_view> split_links(std::string_view value) {
    // Example: <a,b>; rel="next", <c>; title="x,y" splits into two parts, keeping the comma inside
    // the brackets and the one inside the quotes. Inside quotes a backslash skips the next
    // character, so \" does not end the value.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    bool in_target = false;
    bool in_quotes = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (in_target) {
            in_target = c != '>';
        } else if (in_quotes) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_quotes = false;
            }
        } else if (c == '<') {
            in_target = true;
        } else if (c == '"') {
            in_quotes = true;
        } else if (c == ',') {
            parts.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    // The text after the last separator is always a part, so a value with no comma yields one part
    // and "" yields one empty part.
    parts.push_back(value.substr(start));
    return parts;
}

std::string_view trim_ascii(std::string_view text) {
    // All-blank text gives an empty view instead of a substr built from npos.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The "id" of the first usable rel="next" link; a link that cannot be read is passed over.
Json next_page_id(const std::vector<std::string>& link_values) {
    for (const auto& value : link_values) {
        for (std::string_view part : split_links(value)) {
            // A quick filter: the rel text must appear exactly, quotes included, so an unquoted
            // rel=next or rel="prev next" is passed over.
            if (part.find("rel=\"next\"") == std::string_view::npos) {
                continue;
            }
            // The target must open the part after trimming; "<a?id=3>; rel="next"" gives the
            // target "a?id=3".
            part = trim_ascii(part);
            if (part.empty() || part.front() != '<') {
                continue;
            }
            const auto close = part.find('>');
            if (close == std::string_view::npos) {
                continue;
            }
            std::optional<std::string> query;
            // A target that Url::parse refuses is skipped, not reported, so one malformed link
            // cannot fail the search.
            try {
                query = Url::parse(std::string(part.substr(1, close - 1))).query();
            } catch (const Error&) {
                continue;
            }
            if (!query) {
                continue;
            }
            // Returns at the first link whose query has an id; a next link without one lets later
            // links be tried.
            if (auto id = id_parameter(*query)) {
                return std::move(*id);
            }
        }
    }
    return nullptr;
}

// Every Link header as text: a server may send its links in several headers.
std::vector<std::string> link_values(const HttpResponse& response) {
    std::vector<std::string> values;
    // Header names are matched without regard to ASCII case, so "Link" and "link" both count;
    // values with bytes outside visible ASCII are dropped.
    for (const auto& header : response.headers) {
        if (ascii_lowercase(header.name) == "link" && is_text_header(header.value)) {
            values.push_back(header.value);
        }
    }
    return values;
}

} // namespace

Json tracker_search_issues(Json arguments, const ServerState& state) {
    if (!arguments.is_object()) {
        throw Error("arguments must be an object");
    }
    const Selector selector = find_selector(arguments);
    const Json body = search_body(arguments, selector);
    // order belongs to filter alone; search_body read it only in that case, so any other selector
    // given order is refused here.
    if (selector != Selector::Filter && arguments.contains("order")) {
        throw Error("order is supported only with filter");
    }
    const QueryPairs query = search_query(arguments, selector);

    const TrackerClient& tracker = require_tracker(state);

    const std::string url = tracker.base_url + "/v3/issues/_search";
    // A base_url that does not parse with the path appended fails here under its own message,
    // before any request is sent.
    with_context("failed to build Tracker issue search URL", [&] { Url::parse(url); });

    HttpRequest request;
    request.method = "POST";
    request.url = with_query(url, query);
    request.body = to_compact_json(body);
    HttpResponse response;
    try {
        response = tracker.http->send(request);
    } catch (const HttpError& error) {
        throw Error(error.stage == HttpError::Stage::Send
                        ? "Yandex Tracker issue search request failed"
                        : "failed to read Tracker issue search response",
                    error);
    }

    // Headers are read before the status check but reach the caller only with a 2xx answer.
    Json total_count = count_header(response, "X-Total-Count");
    Json total_pages = count_header(response, "X-Total-Pages");
    Json next_page = next_page_id(link_values(response));

    const std::string text = decode_utf8_lossy(response.body);
    // A non-2xx status becomes an Error holding a shortened copy of the body text.
    if (response.status < 200 || response.status > 299) {
        throw Error("Tracker returned HTTP " + status_text(response.status) + ": " +
                    shorten_outside_text(text) +
                    " (check the search criteria and Tracker permissions)");
    }
    Json issues = with_context("Tracker issue search returned invalid JSON",
                               [&] { return parse_json(text); });
    if (!issues.is_array()) {
        throw Error("Tracker issue search response must be an array");
    }

    // Every member is present: total_count, total_pages and next_page_id are null when the answer
    // did not give them.
    Json result = Json::object();
    result["count"] = issues.size();
    result["issues"] = std::move(issues);
    result["total_count"] = std::move(total_count);
    result["total_pages"] = std::move(total_pages);
    result["next_page_id"] = std::move(next_page);
    return result;
}

} // namespace tarvonel
