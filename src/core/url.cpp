#include "core/url.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <curl/curl.h>

namespace tarvonel {

namespace {

bool is_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void append_form_component(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            append_percent_encoded(out, c);
        }
    }
}

struct UrlRelease {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};

// libcurl refuses these bytes in a URL, all but NUL: it takes the URL as a C string, which a
// NUL ends early, so "/api\0" would go out as "/api".
bool has_control_byte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<char, CurlFree> owned(raw);
    return std::string(raw);
}

} // namespace

void append_percent_encoded(std::string& out, unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0x0F];
}

std::string form_urlencode(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) {
            out += '&';
        }
        append_form_component(out, name);
        out += '=';
        append_form_component(out, value);
    }
    return out;
}

std::string with_query(std::string url, const QueryPairs& pairs) {
    if (pairs.empty()) {
        return url;
    }
    // The query goes before a fragment, never into it.
    const auto hash = url.find('#');
    std::string fragment = hash == std::string::npos ? std::string() : url.substr(hash);
    url.resize(hash == std::string::npos ? url.size() : hash);
    const auto question = url.find('?');
    if (question == std::string::npos) {
        url += '?';
    } else if (url.back() != '?' && url.back() != '&') {
        url += '&';
    }
    url += form_urlencode(pairs);
    return url + fragment;
}

std::string encode_path_segment(std::string_view segment) {
    std::string out;
    for (const char ch : segment) {
        const auto c = static_cast<unsigned char>(ch);
        // The unreserved characters and the sub-delimiters a path segment may hold as they are.
        if (is_alnum(c) ||
            std::string_view("-._~!$&'()*+,;=:@").find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            append_percent_encoded(out, c);
        }
    }
    return out;
}

void check_url_bytes(std::string_view url) {
    if (has_control_byte(url)) {
        // The text libcurl gives when it refuses such a URL itself.
        throw Error(curl_easy_strerror(CURLE_URL_MALFORMAT));
    }
}

Url Url::parse(const std::string& text) {
    if (has_control_byte(text)) {
        throw Error(curl_url_strerror(CURLUE_MALFORMED_INPUT));
    }
    std::unique_ptr<CURLU, UrlRelease> handle(curl_url());
    if (!handle) {
        throw Error("out of memory");
    }
    // Only absolute URLs with a scheme we know; no guessing of a missing scheme.
    const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0);
    if (code != CURLUE_OK) {
        throw Error(curl_url_strerror(code));
    }
    Url url;
    url.text_ = url_part(handle.get(), CURLUPART_URL).value_or(text);
    url.scheme_ = url_part(handle.get(), CURLUPART_SCHEME).value_or("");
    url.host_ = url_part(handle.get(), CURLUPART_HOST).value_or("");
    url.port_ = url_part(handle.get(), CURLUPART_PORT);
    url.has_user_ = url_part(handle.get(), CURLUPART_USER).has_value();
    url.has_password_ = url_part(handle.get(), CURLUPART_PASSWORD).has_value();
    url.path_ = url_part(handle.get(), CURLUPART_PATH).value_or("/");
    url.query_ = url_part(handle.get(), CURLUPART_QUERY);
    return url;
}

} // namespace tarvonel
