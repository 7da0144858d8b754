// Media types as HTTP writes them: type "/" subtype, then parameters "; name=value" whose
// value is a token or a quoted string (RFC 7231 3.1.1.1, tokens of RFC 7230).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvonel {

struct MimeType {
    std::string type;    // lower-cased
    std::string subtype; // lower-cased
    // Names lower-cased; values as written, a quoted string unquoted.
    std::vector<std::pair<std::string, std::string>> parameters;
};

// Throws Error naming what is wrong, without quoting the text. No white space is allowed
// around the whole text; it is allowed around each ";".
MimeType parse_mime_type(std::string_view text);

// A character RFC 7230 allows in a token.
bool is_token_char(char c);

} // namespace tarvonel
