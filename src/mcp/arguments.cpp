/*
 * Implements the lenient readers and strict validators for tool arguments. Every reader goes
 * through find_argument, so a non-object `arguments` behaves as if each member were missing.
 * Lenient readers then turn a wrong type into nothing, while validators turn it into an Error
 * whose message usually starts with the member name. The identifier checks share one byte-level
 * word test. parse_create_issue_arguments combines text_argument, is_blank and
 * check_summary_length into the issue rules.
 */
#include "mcp/arguments.hpp"

#include "core/error.hpp"
#include "core/text.hpp"

namespace tarvonel {

namespace {

// Builds a message from the member name and a suffix: named("path", " is required") gives "path is
// required".
std::string named(std::string_view name, std::string_view rest) {
    std::string text(name);
    text += rest;
    return text;
}

// Explicit ranges keep the test independent of the C locale, which std::isalnum would consult.
bool is_ascii_alphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// 1 to 100 bytes, each alphanumeric or one of `extra`.
bool is_restricted_word(std::string_view text, std::string_view extra) {
    // Length counts bytes, so 100 ASCII characters pass and 101 fail. Any non-ASCII byte fails the
    // character test anyway.
    if (text.empty() || text.size() > 100) {
        return false;
    }
    for (char c : text) {
        if (!is_ascii_alphanumeric(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

} // namespace

// Every other reader starts here, so passing an array or null as `arguments` makes every member
// look absent instead of throwing.
const Json* find_argument(const Json& arguments, std::string_view name) {
    if (!arguments.is_object()) {
        return nullptr;
    }
    const auto member = arguments.find(name);
    return member == arguments.end() ? nullptr : &*member;
}

std::optional<std::string> text_argument(const Json& arguments, std::string_view name) {
    const Json* member = find_argument(arguments, name);
    if (member == nullptr || !member->is_string()) {
        return std::nullopt;
    }
    return member->get<std::string>();
}

const Json* object_argument(const Json& arguments, std::string_view name) {
    const Json* member = find_argument(arguments, name);
    return member != nullptr && member->is_object() ? member : nullptr;
}

const Json* array_argument(const Json& arguments, std::string_view name) {
    const Json* member = find_argument(arguments, name);
    return member != nullptr && member->is_array() ? member : nullptr;
}

// The unsigned branch comes first, so numbers above the signed 64-bit range, up to 2^64-1, come
// back whole. The signed branch accepts 0 and positive values stored signed and rejects negatives.
std::optional<std::uint64_t> as_unsigned(const Json& value) {
    // A parsed non-negative integer is stored unsigned, one built in code may be signed.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 0) {
            return static_cast<std::uint64_t>(number);
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> unsigned_argument(const Json& arguments, std::string_view name) {
    const Json* member = find_argument(arguments, name);
    return member == nullptr ? std::nullopt : as_unsigned(*member);
}

// true gives true; false, "true", 1, null and an absent member all give false.
bool flag_only_true(const Json& arguments, std::string_view name) {
    const Json* member = find_argument(arguments, name);
    return member != nullptr && member->is_boolean() && member->get<bool>();
}

// Only a literal false gives false; absent, null, "false" and 0 all leave the flag on.
bool flag_unless_false(const Json& arguments, std::string_view name) {
    const Json* member = find_argument(arguments, name);
    return !(member != nullptr && member->is_boolean() && !member->get<bool>());
}

bool is_blank(std::string_view text) {
    return trim_unicode(text).empty();
}

// "é" is the two bytes C3 A9; only C3 is not of the form 10xxxxxx, so the count is 1, and "aé"
// counts 2. For invalid UTF-8 the result is just the number of non-continuation bytes.
std::size_t unicode_scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        // Every scalar value has exactly one byte that is not a continuation byte.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// A summary of 255 scalars passes and one of 256 fails; leading and trailing spaces count toward
// the limit.
void check_summary_length(std::string_view summary) {
    if (unicode_scalar_count(summary) > kMaxSummaryLength) {
        throw Error("summary is longer than 255 characters");
    }
}

// Strict about the type but not the content: "" passes, while null or 5 fails as "<name> is
// required".
std::string require_argument(const Json& arguments, std::string_view name) {
    if (auto text = text_argument(arguments, name)) {
        return std::move(*text);
    }
    throw Error(named(name, " is required"));
}

std::optional<std::string> string_argument(const Json& object, std::string_view name) {
    const Json* member = find_argument(object, name);
    if (member == nullptr) {
        return std::nullopt;
    }
    if (!member->is_string()) {
        throw Error(named(name, " должен быть строкой"));
    }
    return member->get<std::string>();
}

// A blank text such as "  " adds nothing; any other text is appended exactly as given, so " 5 "
// goes in with its spaces.
void optional_query_string(const Json& arguments, QueryPairs& query, std::string_view name) {
    if (auto text = string_argument(arguments, name); text && !is_blank(*text)) {
        query.emplace_back(std::string(name), std::move(*text));
    }
}

// An absent member, 0, -3, 1.5 and "7" all fail with the same message.
std::uint64_t positive_counter_id(const Json& arguments) {
    const auto id = unsigned_argument(arguments, "counter_id");
    if (!id || *id == 0) {
        throw Error("counter_id должен быть положительным целым числом");
    }
    return *id;
}

// The count is checked before any element, so an empty array or one over max_count fails on its
// size even if its elements are also not strings. Elements are then checked in order, and the
// first non-string one throws.
std::vector<std::string> string_array_argument(const Json& value, std::string_view name,
                                               std::size_t max_count) {
    if (!value.is_array()) {
        throw Error(named(name, " должен быть массивом строк"));
    }
    if (value.empty() || value.size() > max_count) {
        throw Error(
            named(name, " должен содержать от 1 до " + std::to_string(max_count) + " элементов"));
    }
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const Json& element : value) {
        texts.push_back(check_string_element(element, name));
    }
    return texts;
}

std::vector<std::string> required_string_array(const Json& arguments, std::string_view name,
                                               std::size_t max_count) {
    const Json* member = find_argument(arguments, name);
    if (member == nullptr) {
        throw Error(named(name, " должен быть массивом строк"));
    }
    return string_array_argument(*member, name, max_count);
}

// Also used on its own for single array elements read outside string_array_argument.
std::string check_string_element(const Json& element, std::string_view name) {
    if (!element.is_string()) {
        throw Error("каждый элемент " + std::string(name) + " должен быть строкой");
    }
    return element.get<std::string>();
}

// "ym_visits" passes, while "ym:s:visits" fails on ':' and an empty text fails on length.
void check_identifier_argument(std::string_view text, std::string_view name) {
    if (!is_restricted_word(text, "_")) {
        throw Error(named(name, " содержит недопустимые символы"));
    }
}

// The same word test as identifiers, with '-' also allowed, so "my-field" passes here but not in
// check_identifier_argument.
void check_tracker_field_key(std::string_view text) {
    if (!is_restricted_word(text, "_-")) {
        throw Error("fields contains an invalid Tracker field key");
    }
}

// Takes the issue by value and returns the possibly amended copy. A non-string queue is reported
// as missing, because text_argument is lenient. Blankness is only checked once both members are
// present texts. A present markupType of any value, null included, is kept as it is.
Json parse_create_issue_arguments(Json issue) {
    if (!issue.is_object()) {
        throw Error("issue must be an object");
    }
    const auto queue = text_argument(issue, "queue");
    if (!queue) {
        throw Error("queue is required");
    }
    const auto summary = text_argument(issue, "summary");
    if (!summary) {
        throw Error("summary is required");
    }
    if (is_blank(*queue) || is_blank(*summary)) {
        throw Error("queue and summary cannot be empty");
    }
    check_summary_length(*summary);
    if (!issue.contains("markupType")) {
        issue["markupType"] = "md";
    }
    return issue;
}

} // namespace tarvonel
