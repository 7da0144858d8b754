// JSON reading and writing. Everything the program parses (protocol lines, settings files,
// service answers) goes through `parse_json`, which limits nesting so that no input can
// exhaust the stack, and words its errors without quoting the input (it may hold a token).
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarvonel {

// Keys sorted by bytes: every JSON text we write lists its keys in ascending order.
using Json = nlohmann::json;

inline constexpr std::size_t kMaxJsonDepth = 128;

struct TextPosition {
    std::size_t line = 1;   // 1-based
    std::size_t column = 0; // 1-based count of characters on the line; 0 before the first
};

// " at line L column C", the suffix of every parser message.
std::string position_suffix(const TextPosition& position);

// A parsed text with where each member of the root object ended, so that a reader of a
// record can name the place of a wrong or missing field.
struct JsonDocument {
    Json value;
    TextPosition end;                                // just after the root value
    std::map<std::string, TextPosition> member_ends; // root object members only
};

// Parses one JSON value that may be surrounded by JSON white space only.
// Throws Error("<problem> at line L column C"). The text must be valid UTF-8.
Json parse_json(std::string_view text);
JsonDocument parse_json_document(std::string_view text);

// The same for another program's file that is read to be written back: an integer beyond 64
// bits, which parse_json reads as a rounded double, is refused with Error("число {N} не
// помещается в 64 бита"), N cut after 40 digits, so that no value of that program changes.
Json parse_json_exact(std::string_view text);

// Compact (protocol lines) and two-space indented (tool text, settings) forms.
std::string to_compact_json(const Json& value);
std::string to_pretty_json(const Json& value);

} // namespace tarvonel
