/*
 * Parses an HTTP media type text into a MimeType in one forward pass. MimeParser keeps the text
 * and a byte cursor: it reads the type and subtype as tokens, then loops over "; name=value"
 * parameters, each value being a token or a quoted string. Every error goes through fail, which
 * throws with the cursor's byte position and never the text.
 */
#include "core/mime.hpp"

#include "core/error.hpp"
#include "core/text.hpp"

namespace tarvonel {

bool is_token_char(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

namespace {

class MimeParser {
  public:
    explicit MimeParser(std::string_view text) : text_(text) {}

    MimeType parse() {
        MimeType mime;
        mime.type = ascii_lowercase(token("the type"));
        // Each peek is guarded by at_end because peek indexes the text without a bounds check.
        if (at_end() || peek() != '/') {
            fail("\"/\" expected after the type");
        }
        ++at_;
        mime.subtype = ascii_lowercase(token("the subtype"));
        while (true) {
            skip_white_space();
            if (at_end()) {
                break;
            }
            if (peek() != ';') {
                fail("\";\" expected before a parameter");
            }
            ++at_;
            skip_white_space();
            std::string name = ascii_lowercase(token("a parameter name"));
            if (at_end() || peek() != '=') {
                fail("\"=\" expected after a parameter name");
            }
            ++at_;
            // The first byte decides the form: a quote starts a quoted string, and anything else
            // must be a token.
            std::string value = !at_end() && peek() == '"'
                                    ? quoted_string()
                                    : std::string(token("a parameter value"));
            mime.parameters.emplace_back(std::move(name), std::move(value));
        }
        // The loop has already skipped trailing blanks, so they are caught here instead. Leading
        // blanks fail in the first token, because a space is not a token character.
        if (!text_.empty() && (text_.back() == ' ' || text_.back() == '\t')) {
            fail("white space at the end");
        }
        return mime;
    }

  private:
    bool at_end() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }

    // The position is 1-based: for "text" the cursor stops at 4 after the type, so the missing "/"
    // is reported at byte 5.
    [[noreturn]] void fail(const std::string& problem) const {
        throw Error("invalid media type: " + problem + " at byte " + std::to_string(at_ + 1));
    }

    // Stops at the first byte that is not a token character and leaves the cursor there, so the
    // caller checks the separator that follows.
    std::string_view token(const char* what) {
        const std::size_t start = at_;
        while (!at_end() && is_token_char(peek())) {
            ++at_;
        }
        if (at_ == start) {
            fail(std::string(what) + " is empty or holds a character a token may not");
        }
        return text_.substr(start, at_ - start);
    }

    // qdtext and quoted-pair: tab, space and visible characters, and bytes of 0x80 and above.
    static bool is_quoted_text_char(unsigned char c) {
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    }

    std::string quoted_string() {
        ++at_; // the opening quote
        std::string value;
        while (true) {
            if (at_end()) {
                fail("unterminated quoted string");
            }
            const char c = peek();
            if (c == '"') {
                ++at_;
                return value;
            }
            // A backslash is dropped and the byte after it is kept whatever it is: "a\"b" in
            // quotes yields a"b. The escaped byte still passes the control-character check.
            if (c == '\\') {
                ++at_;
                if (at_end()) {
                    fail("unterminated quoted string");
                }
            }
            if (!is_quoted_text_char(static_cast<unsigned char>(peek()))) {
                fail("control character in a quoted string");
            }
            value += peek();
            ++at_;
        }
    }

    void skip_white_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) {
            ++at_;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

MimeType parse_mime_type(std::string_view text) {
    return MimeParser(text).parse();
}

} // namespace tarvonel
