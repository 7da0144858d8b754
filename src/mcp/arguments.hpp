// Reading and checking tool arguments. The tool bodies read their JSON arguments by hand:
// leniently (a member of the wrong type counts as missing) wherever a member is optional, and
// through the validators below wherever a member is required or has a rule of its own. Every
// failure is an Error with one message and no cause, so the whole chain is that message.
#pragma once

#include "core/json.hpp"
#include "core/url.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvonel {

// ---- Lenient reading ----

// The member `name` of `arguments`; nullptr when it is absent or `arguments` is not an object
// (a value of any other type has no members).
const Json* find_argument(const Json& arguments, std::string_view name);

// The member's text; nothing when it is absent or not a JSON string.
std::optional<std::string> text_argument(const Json& arguments, std::string_view name);

// The member when it is a JSON object / array; nullptr otherwise.
const Json* object_argument(const Json& arguments, std::string_view name);
const Json* array_argument(const Json& arguments, std::string_view name);

// A non-negative JSON integer; nothing for any other value (a fraction such as 5.0, a
// negative number, a text "5", an integer too large for 64 bits).
std::optional<std::uint64_t> as_unsigned(const Json& value);
std::optional<std::uint64_t> unsigned_argument(const Json& arguments, std::string_view name);

// Flags that protect or widen an action ("confirm_mutation", "overwrite", "include_comments",
// "include_self", "include_discount"): set only by the JSON value true, so that a text "true"
// or the number 1 never confirms or widens anything.
bool flag_only_true(const Json& arguments, std::string_view name);

// Flags that narrow an action ("dry_run", "include_vat"): on unless the member is the JSON
// value false, so that only an unmistakable false lifts the restriction.
bool flag_unless_false(const Json& arguments, std::string_view name);

// Whether the text is empty once Unicode white space is trimmed from both ends.
bool is_blank(std::string_view text);

// The number of Unicode scalar values in valid UTF-8 text.
std::size_t unicode_scalar_count(std::string_view text);

// Tracker's limit on an issue summary, counted in Unicode scalar values on the untrimmed text.
inline constexpr std::size_t kMaxSummaryLength = 255;

// Fails with "summary is longer than 255 characters" when the summary exceeds that limit.
void check_summary_length(std::string_view summary);

// ---- Validators ----

// The member's text, unchanged (an empty text passes). Fails with "{} is required" when the
// member is missing or is not a JSON string (null included).
std::string require_argument(const Json& arguments, std::string_view name);

// Nothing when the member is absent; its text when it is a JSON string. Any other value, null
// included, fails with "{} должен быть строкой".
std::optional<std::string> string_argument(const Json& object, std::string_view name);

// Appends (name, text) when the member is a text that is not blank; a blank text and an
// absent member add nothing; any other value fails with "{} должен быть строкой".
void optional_query_string(const Json& arguments, QueryPairs& query, std::string_view name);

// The member "counter_id": a JSON integer from 1 to 2^64-1, else
// "counter_id должен быть положительным целым числом".
std::uint64_t positive_counter_id(const Json& arguments);

// `value` must be a JSON array ("{} должен быть массивом строк") of 1 to `max_count` elements
// ("{} должен содержать от 1 до {max_count} элементов"), each a text
// ("каждый элемент {} должен быть строкой" for the first that is not). The texts come back
// unchanged, in order, duplicates included.
std::vector<std::string> string_array_argument(const Json& value, std::string_view name,
                                               std::size_t max_count);

// As `string_array_argument` on the member `name`; a missing member fails with
// "{} должен быть массивом строк".
std::vector<std::string> required_string_array(const Json& arguments, std::string_view name,
                                               std::size_t max_count);

// One array element's text, else "каждый элемент {} должен быть строкой".
std::string check_string_element(const Json& element, std::string_view name);

// 1 to 100 bytes of A-Z, a-z, 0-9 and "_", else "{} содержит недопустимые символы".
void check_identifier_argument(std::string_view text, std::string_view name);

// 1 to 100 bytes of A-Z, a-z, 0-9, "_" and "-", else
// "fields contains an invalid Tracker field key".
void check_tracker_field_key(std::string_view text);

// The argument rules of one Tracker issue (a created issue, or one task of an import plan):
// an object ("issue must be an object") with a text "queue" ("queue is required") and a text
// "summary" ("summary is required"), neither blank ("queue and summary cannot be empty"), the
// summary within the length limit. Adds "markupType": "md" when the member is absent; every
// other member goes to Tracker unchanged.
Json parse_create_issue_arguments(Json issue);

} // namespace tarvonel
