// URLs: parsing (through libcurl's URL parser, the same one the requests use), query
// encoding and path segments.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvonel {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: "a=1&b=x+y". Every byte outside A-Z, a-z, 0-9 and
// "*-._" is percent-encoded (a space becomes "+"), so a value can never add a pair.
std::string form_urlencode(const QueryPairs& pairs);

// The URL with the pairs appended after "?" ("&" when it has a query already), before any
// fragment; unchanged when there are none.
std::string with_query(std::string url, const QueryPairs& pairs);

// Appends "%" and the byte as two upper-case hexadecimal digits.
void append_percent_encoded(std::string& out, unsigned char byte);

// One path segment, percent-encoded so that "/", "?", "#" and "%" stay inside it. "." and
// ".." come out as they are and still mean "this" and "the parent" segment: callers refuse them.
std::string encode_path_segment(std::string_view segment);

// Throws Error with libcurl's text for a malformed URL when `url` holds a control byte (below
// 32, or 127), NUL included. For a URL handed to the transport without being parsed first:
// libcurl refuses the other bytes itself, but a NUL would silently cut the URL short.
void check_url_bytes(std::string_view url);

// An absolute URL, parsed. Throws Error with the parser's message when the text is not one
// (a text holding a control byte, NUL included, never is; the message never quotes the text).
// The parts are as libcurl normalises them: the scheme lower-cased, short and hexadecimal IPv4
// forms written out ("127.1" is "127.0.0.1"), an IPv6 host in brackets without its zone, dot
// segments removed from the path; the host keeps its letter case.
class Url {
  public:
    static Url parse(const std::string& text);

    const std::string& text() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; } // "" when there is none
    const std::optional<std::string>& port() const { return port_; }
    bool has_user() const { return has_user_; }
    bool has_password() const { return has_password_; }
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; } // without the "?"

  private:
    std::string text_;
    std::string scheme_;
    std::string host_;
    std::optional<std::string> port_;
    bool has_user_ = false;
    bool has_password_ = false;
    std::string path_;
    std::optional<std::string> query_;
};

} // namespace tarvonel
