/*
 * Runs one request against an allowed endpoint of a service after refusing it, before anything is
 * sent, for a bad method, path, response limit or body. The path must fall under one of the
 * binding's prefixes and hold no "..", "//", query, fragment, backslash, control character or
 * encoded dot, slash or backslash. The URL is then built from base_url plus the path, with spaces
 * and non-ASCII bytes percent-encoded. The body is multipart, JSON or text, never a mix, and is
 * sent through the binding's client. Transport failures and non-2xx statuses become Error
 * messages. A success becomes an object holding the status, a content type, a truncated flag and
 * data parsed as JSON where possible, else text.
 */
#include "api.hpp"

#include "core/error.hpp"
#include "core/http_status.hpp"
#include "core/mime.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

namespace tarvonel {

namespace {

const char kPathMessage[] = "некорректный API path; используйте относительный путь одного из "
                            "разрешённых разделов без query, fragment или '..'";
constexpr std::size_t kMaxPathBytes = 2048;

// A prefix ending in "/" admits any path that starts with it; any other prefix admits only itself.
// For example "/v1/" admits "/v1/disk/x", while "/v1/disk" admits only "/v1/disk".
bool admitted_by(const std::string& path, const std::string& prefix) {
    if (!prefix.empty() && prefix.back() == '/') {
        return path.rfind(prefix, 0) == 0;
    }
    return path == prefix;
}

// Only the text is lowercased, so the needle must already be lowercase.
bool contains_ignoring_case(std::string_view text, std::string_view needle) {
    return ascii_lowercase(text).find(needle) != std::string::npos;
}

bool is_path_allowed(const ServiceBinding& binding, const std::string& path) {
    // The path must start with '/' and be at most 2048 bytes.
    if (path.empty() || path.front() != '/' || path.size() > kMaxPathBytes) {
        return false;
    }
    bool admitted = false;
    for (const auto& prefix : binding.allowed_prefixes) {
        admitted = admitted || admitted_by(path, prefix);
    }
    if (!admitted) {
        return false;
    }
    // These checks run on the whole path, including the admitted prefix part, so a ".." or "//"
    // anywhere refuses it.
    if (path.find("..") != std::string::npos || path.find_first_of("?#\\") != std::string::npos ||
        path.find("//") != std::string::npos || contains_control_character(path)) {
        return false;
    }
    // Servers and URL parsers decode these back into ".", "/" and "\", so "%2e%2e" would climb
    // out of the allowed section just like "..".
    for (const char* encoded : {"%2e", "%2f", "%5c"}) {
        if (contains_ignoring_case(path, encoded)) {
            return false;
        }
    }
    return true;
}

// libcurl's parser refuses a space and passes other bytes through raw; a browser-style parser
// percent-encodes them in a path. Doing that first lets "/v1/a b" or a Cyrillic name through
// as users expect. None of these bytes is ".", "/" or "\", so the path rules still hold.
std::string encode_path_bytes(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        // Every byte of 0x80 or more is encoded on its own, so a two-byte Cyrillic letter becomes
        // two encoded bytes.
        if (c >= 0x80 || std::string_view(" \"<>`{}^").find(ch) != std::string_view::npos) {
            append_percent_encoded(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string random_boundary() {
    // The generator is per thread and seeded once from six random_device values, so threads share
    // no state and need no lock.
    static thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::string boundary;
    // Four 64-bit draws of 16 hex digits each, joined by "-", make a 67-character boundary that
    // carries 256 random bits.
    for (int i = 0; i < 4; ++i) {
        char digits[17];
        // %016llx zero-pads each draw to exactly 16 digits, and the 17th byte holds the
        // terminating NUL.
        std::snprintf(digits, sizeof digits, "%016llx",
                      static_cast<unsigned long long>(generator()));
        if (i > 0) {
            boundary += '-';
        }
        boundary += digits;
    }
    return boundary;
}

// A file name inside a quoted Content-Disposition parameter: the quote, the backslash and
// control bytes would end the string or the part header, so they are percent-encoded the way
// browsers do it.
std::string escape_filename(const std::string& filename) {
    std::string out;
    for (const char ch : filename) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) {
            append_percent_encoded(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

struct Part {
    std::string headers; // each line ending in CRLF
    // Points at a string inside the request, so the parts are only valid while that request lives.
    const std::string* content;
};

struct Body {
    std::optional<std::string> bytes;
    std::optional<std::string> content_type;
};

Body multipart_body(const ApiRequest& request) {
    // Multipart sets its own content type with the boundary, so a caller's body or type cannot be
    // combined with it.
    if (request.json_body || request.text_body || request.content_type) {
        throw Error("multipart нельзя сочетать с json_body, text_body или content_type");
    }
    std::vector<Part> parts;
    for (const auto& [name, value] : request.multipart_fields) {
        check_multipart_field_name(name);
        // The field name has just been limited to letters, digits, ".", "_" and "-", so it can go
        // between the quotes without escaping.
        parts.push_back({"Content-Disposition: form-data; name=\"" + name + "\"\r\n", &value});
    }
    if (const auto& file = request.multipart_file) {
        check_multipart_field_name(file->field_name);
        if (trim_unicode(file->filename).empty()) {
            throw Error("multipart_file.filename не может быть пустым");
        }
        std::string headers = "Content-Disposition: form-data; name=\"" + file->field_name +
                              "\"; filename=\"" + escape_filename(file->filename) + "\"\r\n";
        if (file->content_type) {
            // The type is put into the part header only after it parses as a MIME type.
            with_context("некорректный multipart_file.content_type",
                         [&] { parse_mime_type(*file->content_type); });
            headers += "Content-Type: " + *file->content_type + "\r\n";
        }
        parts.push_back({std::move(headers), &file->content});
    }

    // 256 random bits make a clash with the content practically impossible; it is still
    // checked, since a clash would cut the body.
    std::string boundary;
    // Only the parts' contents are searched; the headers are not.
    const auto clashes = [&](const std::string& candidate) {
        for (const auto& part : parts) {
            if (part.content->find(candidate) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    do {
        boundary = random_boundary();
    } while (clashes(boundary));

    std::string bytes;
    // Each part is written as "--" plus the boundary, its header lines, a blank line, the content
    // and a CRLF. The last line written is the closing delimiter with a trailing "--".
    for (const auto& part : parts) {
        bytes += "--" + boundary + "\r\n";
        bytes += part.headers;
        bytes += "\r\n";
        bytes += *part.content;
        bytes += "\r\n";
    }
    bytes += "--" + boundary + "--\r\n";
    return {std::move(bytes), "multipart/form-data; boundary=" + boundary};
}

Body request_body(const ApiRequest& request) {
    // Multipart is chosen whenever a field or a file is present, and it throws if a JSON body, a
    // text body or a content type is also given.
    if (!request.multipart_fields.empty() || request.multipart_file) {
        return multipart_body(request);
    }
    if (request.json_body) {
        if (request.text_body) {
            throw Error("укажите только один из json_body и text_body");
        }
        // A caller's content_type is not used here: JSON is always sent as application/json in
        // compact form.
        return {to_compact_json(*request.json_body), "application/json"};
    }
    if (request.text_body) {
        // The content type goes into a header as given, so it is checked as a header value first.
        if (request.content_type) {
            with_context("некорректный content_type",
                         [&] { check_header_value(*request.content_type); });
        }
        return {*request.text_body, request.content_type};
    }
    // With no body of any kind, both members stay empty and no content type is sent.
    return {};
}

// Tab, space and the visible ASCII characters: anything else is not passed on as text.
bool is_plain_visible_ascii(std::string_view value) {
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) {
            return false;
        }
    }
    return true;
}

Json response_data(const std::string& bytes, const std::string& text,
                   const std::string& content_type) {
    // An empty body gives JSON null whatever the content type says.
    if (bytes.empty()) {
        return nullptr;
    }
    // This is a case-sensitive substring match, so "application/problem+json" counts as JSON too.
    // A body declared as JSON must be valid UTF-8 and valid JSON, or the call fails.
    if (content_type.find("json") != std::string::npos) {
        return with_context("API вернул некорректный JSON", [&] {
            if (!is_valid_utf8(bytes)) {
                throw Error("the answer is not valid UTF-8");
            }
            return parse_json(bytes);
        });
    }
    // An undeclared body that parses is still returned as JSON: a text/plain body "42" becomes the
    // number 42.
    if (is_valid_utf8(bytes)) {
        try {
            return parse_json(bytes);
        } catch (const Error&) {
            // Not JSON: handed back as text.
        }
    }
    // text is the lossy decoding of the body, so bytes that are not valid UTF-8 still come back as
    // a string.
    return text;
}

} // namespace

bool contains_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
        // U+0080..U+009F, written C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

void check_multipart_field_name(const std::string& name) {
    const bool valid =
        !name.empty() && name.size() <= 128 &&
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "abcdefghijklmnopqrstuvwxyz0123456789._-") == std::string::npos;
    if (!valid) {
        throw Error("некорректное имя multipart-поля");
    }
}

Json execute_api_request(const ServiceBinding& binding, const ApiRequest& request) {
    // The method goes into the request line as written; the tool arguments allow only these.
    static const std::array<std::string_view, 5> methods{"GET", "POST", "PUT", "PATCH", "DELETE"};
    // The method goes unchanged into the request line, so only these five exact uppercase
    // spellings pass.
    if (std::find(methods.begin(), methods.end(), request.method) == methods.end()) {
        throw Error("неподдерживаемый HTTP-метод");
    }
    if (!is_path_allowed(binding, request.path)) {
        throw Error(kPathMessage);
    }
    // The limit must lie between 1 and kMaxApiResponseBytes, which is 10000000.
    if (request.max_response_bytes < 1 || request.max_response_bytes > kMaxApiResponseBytes) {
        throw Error("max_response_bytes должен быть от 1 до " +
                    std::to_string(kMaxApiResponseBytes));
    }
    const Url url = with_context("не удалось сформировать URL API", [&] {
        // The path always starts with '/' and is appended directly to base_url.
        return Url::parse(binding.base_url + encode_path_bytes(request.path));
    });

    Body body = request_body(request);
    HttpRequest http;
    http.method = request.method;
    http.url = with_query(url.text(), request.query);
    http.body = std::move(body.bytes);
    http.content_type = std::move(body.content_type);
    // Bindings marked secret_bodies pass that mark to the client with every request.
    http.secret_body = binding.secret_bodies;
    http.max_body_bytes = request.max_response_bytes;

    HttpResponse response;
    try {
        response = binding.client->send(http);
    } catch (const HttpError& error) {
        // A failure while reading the answer gets its own message; any other transport failure
        // names the service by its label.
        if (error.stage == HttpError::Stage::Read) {
            throw Error("не удалось прочитать ответ API", error);
        }
        throw Error("запрос к API " + binding.label + " не выполнен", error);
    }

    // A content type with any byte other than tab, space or visible ASCII is replaced by "", so it
    // is never echoed into the result.
    std::string content_type = response.header("Content-Type").value_or("");
    if (!is_plain_visible_ascii(content_type)) {
        content_type.clear();
    }
    const std::string text = decode_utf8_lossy(response.body);
    // Any status outside 200 to 299 throws, with the service label, the status and a shortened
    // form of the body text.
    if (response.status < 200 || response.status > 299) {
        throw Error(binding.label + " вернул HTTP " + status_text(response.status) + ": " +
                    shorten_outside_text(text));
    }
    Json result = Json::object();
    result["content_type"] = content_type;
    result["data"] = response_data(response.body, text, content_type);
    result["status"] = response.status;
    result["truncated"] = response.truncated;
    return result;
}

} // namespace tarvonel
