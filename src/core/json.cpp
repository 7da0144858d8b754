/*
 * Reads JSON text into Json values with a recursive-descent parser of its own and writes values
 * back out through Json's dump. Each entry point builds a Parser over the text. parse_json reads
 * numbers freely, parse_json_exact refuses integers wider than 64 bits, and parse_json_document
 * also records where the value and each member of a root object end. The parser only moves its
 * cursor at_ forward, so the line and column positions that advance counts for errors and document
 * ends can be counted on from the last one. Nesting beyond kMaxJsonDepth objects and arrays is
 * refused.
 */
#include "core/json.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace tarvonel {

std::string position_suffix(const TextPosition& position) {
    return " at line " + std::to_string(position.line) + " column " +
           std::to_string(position.column);
}

namespace {

// The position at `to`, counted on from `position`, the position at `from`.
TextPosition advance(TextPosition position, std::string_view text, std::size_t from,
                     std::size_t to) {
    // The `i < text.size()` bound lets an offset one past the end be asked for without reading
    // beyond the text.
    for (std::size_t i = from; i < to && i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++position.line;
            position.column = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++position.column;
        }
    }
    return position;
}

TextPosition position_at(std::string_view text, std::size_t offset) {
    // Counting from the start makes each call cost a pass over text[0, offset). That is acceptable
    // for errors, which end the parse, but not for the document positions that position_here
    // counts.
    return advance(TextPosition{}, text, 0, offset);
}

// Whether a JSON number that a double cannot hold is too close to zero rather than too large:
// from_chars reports both as out of range, but only the large ones are refused; a tiny one
// reads as zero, as in other JSON readers.
bool is_below_double_range(std::string_view number) {
    // Only called after parse_number has checked the syntax, so every front() below sees a
    // non-empty view.
    const std::size_t exponent_at = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, exponent_at);
    const std::size_t point = mantissa.find('.');
    std::string_view integer_digits = mantissa.substr(0, point);
    if (integer_digits.front() == '-') {
        integer_digits.remove_prefix(1);
    }
    // The decimal exponent of the first significant digit, before the exponent part.
    long long magnitude = 0;
    // A non-zero integer part with n digits puts the value in [10^(n-1), 10^n). For example "12.5"
    // gives magnitude 2.
    if (integer_digits != "0") {
        magnitude = static_cast<long long>(integer_digits.size());
    } else {
        const std::string_view fraction =
            point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
        const std::size_t zeros = fraction.find_first_not_of('0');
        if (zeros == std::string_view::npos) {
            return false; // zero itself, never out of range
        }
        // For "0.00012", the fraction "00012" has 3 leading zeros, so magnitude is -3 and the
        // value lies below 10^-3.
        magnitude = -static_cast<long long>(zeros);
    }
    long long exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view digits = number.substr(exponent_at + 1);
        const bool negative = digits.front() == '-';
        if (digits.front() == '-' || digits.front() == '+') {
            digits.remove_prefix(1);
        }
        for (char c : digits) {
            // Capping each step keeps a very long exponent from overflowing long long. A clamped
            // exponent still decides the sign of the sum the same way.
            exponent = std::min(exponent * 10 + (c - '0'), 1000000LL); // far beyond any double
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    // A sum of zero or less means the value is below 1, which cannot overflow a double, so the
    // range error must be an underflow. "1e-400" gives 1 - 400 = -399, which is true and reads as
    // zero. "1e400" gives 401, which is false and fails.
    return magnitude + exponent <= 0;
}

// Holds the cursor over a borrowed view of the text. The text and the document it writes to must
// outlive it, which the entry points below ensure by using it as a temporary.
class Parser {
  public:
    Parser(std::string_view text, JsonDocument* document, bool exact_integers = false)
        : text_(text), document_(document), exact_integers_(exact_integers) {}

    Json parse_root() {
        skip_white_space();
        // The root starts at depth 0, so a root object or array is depth 1. That is how
        // parse_object recognizes the members of a root object.
        Json value = parse_value(0);
        if (document_ != nullptr) {
            // Taken before the trailing white space is skipped, so end is the position just after
            // the value's last character.
            document_->end = position_here();
        }
        skip_white_space();
        if (at_ != text_.size()) {
            // Reported at the first character after the value that is not white space.
            fail("trailing characters after the JSON value", at_ + 1);
        }
        return value;
    }

  private:
    [[noreturn]] void fail(const std::string& problem, std::size_t offset) const {
        throw Error(problem + position_suffix(position_at(text_, offset)));
    }
    // Most problems are reported at the character that caused them.
    [[noreturn]] void fail_here(const std::string& problem) const {
        // Passing at_ + 1 counts the offending character itself. For example, in "ab\nxy", an
        // error at 'y' reports column 2. At the end of input, nothing is there to count.
        fail(problem, at_ < text_.size() ? at_ + 1 : at_);
    }

    // The position of `at_`, counted on from the last one asked for: the parser only moves
    // forward, so all the member positions of a document cost one pass over the text.
    TextPosition position_here() {
        // Callers must ask in non-decreasing order of at_. An earlier at_ would leave counted_to_
        // past it and return a position that is too far on.
        counted_ = advance(counted_, text_, counted_to_, at_);
        counted_to_ = at_;
        return counted_;
    }

    bool at_end() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }

    void skip_white_space() {
        // Only the four JSON white-space characters are skipped. Any other character, such as a
        // form feed, is then an error at that character.
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++at_;
        }
    }

    void expect_literal(std::string_view literal) {
        for (char c : literal) {
            if (at_end()) {
                fail_here("unexpected end of input while parsing a literal");
            }
            if (peek() != c) {
                fail_here("invalid literal");
            }
            ++at_;
        }
    }

    Json parse_value(std::size_t depth) {
        if (at_end()) {
            fail_here("unexpected end of input while parsing a value");
        }
        switch (peek()) {
        case '{':
            // depth counts containers only. Strings, numbers and literals do not deepen it.
            return parse_object(depth + 1);
        case '[':
            return parse_array(depth + 1);
        case '"':
            return parse_string();
        case 't':
            expect_literal("true");
            return true;
        case 'f':
            expect_literal("false");
            return false;
        case 'n':
            expect_literal("null");
            return nullptr;
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                return parse_number();
            }
            // fail_here never returns, so no value is missing at the end of this path.
            fail_here("expected a value");
        }
    }

    void check_depth(std::size_t depth) const {
        if (depth > kMaxJsonDepth) {
            fail_here("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        }
    }

    Json parse_object(std::size_t depth) {
        check_depth(depth);
        ++at_; // '{'
        Json object = Json::object();
        skip_white_space();
        // An empty object is handled before the loop. Inside the loop, a '}' right after a comma
        // fails as a missing key, so trailing commas are refused.
        if (!at_end() && peek() == '}') {
            ++at_;
            return object;
        }
        while (true) {
            skip_white_space();
            if (at_end()) {
                fail_here("unexpected end of input while parsing an object");
            }
            if (peek() != '"') {
                fail_here("expected a string as object key");
            }
            std::string key = parse_string();
            skip_white_space();
            if (at_end()) {
                fail_here("unexpected end of input while parsing an object");
            }
            if (peek() != ':') {
                fail_here("expected ':' after an object key");
            }
            ++at_;
            skip_white_space();
            Json value = parse_value(depth);
            // Only members of a root object are recorded, each at the position just after its
            // value. A repeated key overwrites its earlier entry in member_ends.
            if (depth == 1 && document_ != nullptr) {
                document_->member_ends[key] = position_here();
            }
            object[std::move(key)] = std::move(value);
            skip_white_space();
            if (at_end()) {
                fail_here("unexpected end of input while parsing an object");
            }
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (peek() == '}') {
                ++at_;
                return object;
            }
            fail_here("expected ',' or '}' after an object member");
        }
    }

    Json parse_array(std::size_t depth) {
        check_depth(depth);
        ++at_; // '['
        Json array = Json::array();
        skip_white_space();
        // As with objects, a ']' right after a comma reaches parse_value and fails as "expected a
        // value".
        if (!at_end() && peek() == ']') {
            ++at_;
            return array;
        }
        while (true) {
            skip_white_space();
            array.push_back(parse_value(depth));
            skip_white_space();
            if (at_end()) {
                fail_here("unexpected end of input while parsing an array");
            }
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (peek() == ']') {
                ++at_;
                return array;
            }
            fail_here("expected ',' or ']' after an array element");
        }
    }

    unsigned read_hex4() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) {
                fail_here("unexpected end of input while parsing a string");
            }
            const char c = peek();
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                // The error points at the bad hex digit, because at_ has not yet moved past it.
                fail_here("invalid \\u escape in a string");
            }
            ++at_;
        }
        return value;
    }

    static void append_utf8(std::string& out, char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    char32_t parse_unicode_escape() {
        const unsigned first = read_hex4();
        if (first >= 0xDC00 && first <= 0xDFFF) {
            // A low surrogate can only follow a high one. The error is reported at the last hex
            // digit read.
            fail("lone surrogate in a \\u escape", at_);
        }
        if (first < 0xD800 || first > 0xDBFF) {
            return first;
        }
        if (at_ + 1 >= text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') {
            fail("lone surrogate in a \\u escape", at_);
        }
        at_ += 2;
        const unsigned second = read_hex4();
        if (second < 0xDC00 || second > 0xDFFF) {
            fail("lone surrogate in a \\u escape", at_);
        }
        // For example, D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }

    std::string parse_string() {
        ++at_; // opening quote
        std::string out;
        while (true) {
            // Copy the plain run up to the next quote, backslash or control character.
            const std::size_t run_start = at_;
            while (!at_end()) {
                const auto c = static_cast<unsigned char>(peek());
                // Bytes of 0x80 and above are copied unchecked, so invalid UTF-8 passes into the
                // string. Only bytes below 0x20 must be escaped.
                if (c == '"' || c == '\\' || c < 0x20) {
                    break;
                }
                ++at_;
            }
            out.append(text_.substr(run_start, at_ - run_start));
            if (at_end()) {
                fail_here("unexpected end of input while parsing a string");
            }
            const char c = peek();
            if (c == '"') {
                ++at_;
                return out;
            }
            if (c != '\\') {
                fail_here("control character in a string");
            }
            ++at_;
            if (at_end()) {
                fail_here("unexpected end of input while parsing a string");
            }
            const char escape = peek();
            ++at_;
            switch (escape) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
                append_utf8(out, parse_unicode_escape());
                break;
            default:
                // at_ is already past the escape letter, so this offset reports the letter itself.
                fail("invalid escape in a string", at_);
            }
        }
    }

    Json parse_number() {
        const std::size_t start = at_;
        bool integral = true;
        if (peek() == '-') {
            ++at_;
        }
        const auto digits = [&] {
            const std::size_t from = at_;
            while (!at_end() && peek() >= '0' && peek() <= '9') {
                ++at_;
            }
            return at_ - from;
        };
        if (at_end() || !(peek() >= '0' && peek() <= '9')) {
            fail_here("invalid number");
        }
        // A leading zero stands alone. "0.5" is valid, but "01" is refused.
        if (peek() == '0') {
            ++at_;
            if (!at_end() && peek() >= '0' && peek() <= '9') {
                fail_here("invalid number: leading zero");
            }
        } else {
            digits();
        }
        if (!at_end() && peek() == '.') {
            integral = false;
            ++at_;
            // A point needs at least one digit after it, so "1." fails here.
            if (digits() == 0) {
                fail_here("invalid number");
            }
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            ++at_;
            if (!at_end() && (peek() == '+' || peek() == '-')) {
                ++at_;
            }
            if (digits() == 0) {
                fail_here("invalid number");
            }
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        // A number with a point or an exponent is always read as a double, even for
        // parse_json_exact. So "1e2" is read as 100.0.
        if (integral) {
            // Negative values go to int64 and others to uint64. "-9223372036854775808" and
            // "18446744073709551615" both fit. "-0" becomes the integer 0.
            if (*first == '-') {
                std::int64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc()) {
                    return value;
                }
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc()) {
                    return value;
                }
            }
            // Too large for an integer: kept as a floating-point number, as JSON allows,
            // unless the text is to be written back, where the rounded value would replace it.
            if (exact_integers_) {
                fail_wide_integer(text_.substr(start, at_ - start));
            }
        }
        double value = 0;
        const auto result = std::from_chars(first, last, value);
        // from_chars reports overflow and underflow alike. Only an underflow is turned into a
        // signed zero here.
        if (result.ec == std::errc::result_out_of_range &&
            is_below_double_range(text_.substr(start, at_ - start))) {
            return *first == '-' ? -0.0 : 0.0;
        }
        if (result.ec != std::errc() || value == std::numeric_limits<double>::infinity() ||
            value == -std::numeric_limits<double>::infinity()) {
            // Reported at the number's first character, since at_ has already moved past it.
            fail("number out of range", start + 1);
        }
        return value;
    }

    [[noreturn]] static void fail_wide_integer(std::string_view number) {
        // The sign and 40 digits are enough to find the number; a longer one is cut.
        constexpr std::size_t kShownDigits = 40;
        // For example, a 50-digit integer shows its first 40 digits followed by "…", and a
        // negative one also keeps its '-'.
        const std::size_t shown = kShownDigits + (number.front() == '-' ? 1 : 0);
        const std::string text = number.size() > shown ? std::string(number.substr(0, shown)) + "…"
                                                       : std::string(number);
        throw Error("число " + text + " не помещается в 64 бита");
    }

    std::string_view text_;
    JsonDocument* document_;
    bool exact_integers_;
    std::size_t at_ = 0;
    // counted_ and counted_to_ carry position_here's count forward between calls.
    TextPosition counted_;       // the position at counted_to_
    std::size_t counted_to_ = 0; // never beyond at_
};

} // namespace

Json parse_json(std::string_view text) {
    return Parser(text, nullptr).parse_root();
}

Json parse_json_exact(std::string_view text) {
    // Refuses integers wider than 64 bits instead of rounding them to a double.
    return Parser(text, nullptr, true).parse_root();
}

JsonDocument parse_json_document(std::string_view text) {
    JsonDocument document;
    // The parser fills end and member_ends through the pointer while it reads. The value is stored
    // only after parsing has succeeded.
    document.value = Parser(text, &document).parse_root();
    return document;
}

std::string to_compact_json(const Json& value) {
    // With error_handler_t::replace, an invalid UTF-8 byte in a string is written as a replacement
    // character instead of throwing. An indent of -1 puts everything on one line.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty_json(const Json& value) {
    // This is the same as the compact form, but with each member and element on its own line,
    // indented by two spaces per level.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

} // namespace tarvonel
