#include "core/http_client.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>

namespace tarvonel {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// A header name is an HTTP token: it cannot hold a colon, a blank or a line break.
bool is_valid_header_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
    });
}

std::string_view trim_http_white_space(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::string> environment(const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            return std::string(value);
        }
    }
    return std::nullopt;
}

// libcurl reads only some of the proxy variables by itself (not HTTP_PROXY, for instance), so
// the choice is made here and handed over whole.
struct ProxyChoice {
    std::string proxy; // "" means none
    std::string no_proxy;
};

ProxyChoice proxy_for(const std::string& url) {
    ProxyChoice choice;
    const bool https = starts_with_ignoring_case(url, "https:");
    auto proxy =
        https ? environment("https_proxy", "HTTPS_PROXY") : environment("http_proxy", "HTTP_PROXY");
    if (!proxy) {
        proxy = environment("all_proxy", "ALL_PROXY");
    }
    choice.proxy = proxy.value_or("");
    choice.no_proxy = environment("no_proxy", "NO_PROXY").value_or("");
    return choice;
}

struct SlistRelease {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistRelease>;

void append(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) {
        throw HttpError("out of memory", HttpError::Stage::Send, false, false, false, true);
    }
    list.release();
    list.reset(grown);
}

// libcurl drops a header written "Name:" (that form removes one of its own), so an empty value
// is sent as "Name;".
std::string header_line(const HttpHeader& header) {
    return header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
}

// Scheme, host and port of a URL as libcurl reads it ("https://host:443"), lower-cased.
std::optional<std::string> origin_of(const char* url) {
    if (url == nullptr) {
        return std::nullopt;
    }
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> origin;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url, CURLU_ALLOW_SPACE) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        origin = ascii_lowercase(std::string(scheme) + "://" + host + ":" + port);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parsed);
    return origin;
}

// Why a transfer was stopped by one of our callbacks rather than by libcurl.
enum class Stop { None, Resend, OtherOrigin, TooLarge };

// What the callbacks of one transfer gather.
struct Transfer {
    CURL* curl = nullptr;
    HttpResponse response;
    std::optional<std::uint64_t> limit;
    bool limit_success_only = false;
    bool follow_redirects = false;
    long pending_status = 0;
    bool headers_complete = false;
    // A request that may reach the service only once: each sending but the first must
    // follow a redirect answer.
    bool send_once = false;
    // A request whose body must stay on the origin it was first sent to.
    bool stay_on_origin = false;
    std::optional<std::string> origin;
    int requests_started = 0;
    int redirects_followed = 0;
    Stop stop = Stop::None;
};

// libcurl calls this before it sends each request of a transfer: the first, one per redirect
// followed, and one more whenever it sends a request again by itself because a kept-alive
// connection died before its answer.
int on_request_start(void* user, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->send_once && transfer->requests_started > transfer->redirects_followed) {
        transfer->stop = Stop::Resend;
        return CURL_PREREQFUNC_ABORT;
    }
    if (transfer->stay_on_origin) {
        char* url = nullptr;
        curl_easy_getinfo(transfer->curl, CURLINFO_EFFECTIVE_URL, &url);
        std::optional<std::string> origin = origin_of(url);
        if (transfer->requests_started == 0) {
            transfer->origin = std::move(origin);
        } else if (!origin || !transfer->origin || *origin != *transfer->origin) {
            transfer->stop = Stop::OtherOrigin;
            return CURL_PREREQFUNC_ABORT;
        }
    }
    ++transfer->requests_started;
    return CURL_PREREQFUNC_OK;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string& body = transfer->response.body;
    const long status = transfer->pending_status;
    if (transfer->limit && (!transfer->limit_success_only || (status >= 200 && status < 300))) {
        const std::uint64_t room =
            *transfer->limit > body.size() ? *transfer->limit - body.size() : 0;
        if (length > room) {
            body.append(data, static_cast<size_t>(room));
            transfer->response.truncated = true;
            // Anything short of `length` makes libcurl stop reading.
            return static_cast<size_t>(room);
        }
    } else if (body.size() + length > kMaxWholeAnswerBytes) {
        transfer->stop = Stop::TooLarge;
        return 0;
    }
    body.append(data, length);
    return length;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    if (transfer->headers_complete) {
        // Trailers of a chunked body: not headers of the answer.
        return length;
    }
    const std::string_view content = trim_http_white_space(line);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer begins (an interim 1xx or a redirect came before it).
        transfer->response.headers.clear();
        const auto space = line.find(' ');
        transfer->pending_status =
            space == std::string_view::npos
                ? 0
                : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        return length;
    }
    if (content.empty()) {
        // The end of one answer's headers. It is the final answer unless it is an interim 1xx
        // or a redirect that libcurl goes on to follow (a 3xx with a non-empty Location).
        const long status = transfer->pending_status;
        const bool interim = status >= 100 && status < 200;
        const auto location = transfer->response.header("Location");
        const bool followed = transfer->follow_redirects && status >= 300 && status < 400 &&
                              location.has_value() && !location->empty();
        if (!interim && !followed) {
            transfer->headers_complete = true;
        }
        if (followed) {
            ++transfer->redirects_followed;
        }
        return length;
    }
    const auto colon = content.find(':');
    if (colon != std::string_view::npos) {
        transfer->response.headers.push_back(
            {std::string(trim_http_white_space(content.substr(0, colon))),
             std::string(trim_http_white_space(content.substr(colon + 1)))});
    }
    return length;
}

} // namespace

bool is_valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 32 && c != '\t') || c == 127;
    });
}

void check_header_value(std::string_view value) {
    if (!is_valid_header_value(value)) {
        throw Error("invalid HTTP header value");
    }
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& header : headers) {
        if (equals_ignoring_case(header.name, name)) {
            return header.value;
        }
    }
    return std::nullopt;
}

struct HttpClient::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl != nullptr) {
            curl_easy_cleanup(curl);
        }
    }
};

HttpClient::HttpClient(HttpHeaders default_headers, Redirects redirects)
    : default_headers_(std::move(default_headers)), redirects_(redirects),
      handle_(std::make_unique<Handle>()) {
    for (const auto& header : default_headers_) {
        if (!is_valid_header_name(header.name)) {
            throw Error("invalid HTTP header name");
        }
        check_header_value(header.value);
    }
    handle_->curl = curl_easy_init();
    if (handle_->curl == nullptr) {
        throw Error("the HTTP library could not create a connection handle");
    }
}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::send(const HttpRequest& request) const {
    const auto fail_before_sending = [](const std::string& message) {
        return HttpError(message, HttpError::Stage::Send, false, false, false, true);
    };
    for (const auto& header : request.headers) {
        if (!is_valid_header_name(header.name)) {
            throw fail_before_sending("invalid HTTP header name");
        }
        if (!is_valid_header_value(header.value)) {
            throw fail_before_sending("invalid HTTP header value");
        }
    }
    if (request.content_type && !is_valid_header_value(*request.content_type)) {
        throw fail_before_sending("invalid HTTP header value");
    }
    const std::string& method = request.method;
    if (!is_valid_header_name(method)) {
        // The method is a token too; anything else would let it rewrite the request line.
        throw fail_before_sending("invalid HTTP method");
    }

    std::lock_guard lock(mutex_);
    CURL* curl = handle_->curl;
    // Resetting clears the options of the last request but keeps its connection open.
    curl_easy_reset(curl);

    Transfer transfer;
    transfer.curl = curl;
    transfer.limit = request.max_body_bytes;
    transfer.limit_success_only = request.limit_success_only;
    transfer.follow_redirects = redirects_ == Redirects::Follow;
    char error_text[CURL_ERROR_SIZE] = {0};

    const auto named = [](std::string_view name) {
        return [name](const HttpHeader& h) { return equals_ignoring_case(h.name, name); };
    };
    const auto in_request = [&](std::string_view name) {
        return std::any_of(request.headers.begin(), request.headers.end(), named(name)) ||
               (request.content_type && equals_ignoring_case(name, "Content-Type"));
    };

    Slist headers;
    for (const auto& header : default_headers_) {
        if (!in_request(header.name)) {
            append(headers, header_line(header));
        }
    }
    for (const auto& header : request.headers) {
        append(headers, header_line(header));
    }
    if (request.content_type) {
        append(headers, header_line({"Content-Type", *request.content_type}));
    } else if ((request.body || method == "POST" || method == "PUT" || method == "PATCH") &&
               !in_request("Content-Type") &&
               std::none_of(default_headers_.begin(), default_headers_.end(),
                            named("Content-Type"))) {
        append(headers, "Content-Type:"); // removes the form type libcurl would add
    }
    if (!in_request("Expect")) {
        append(headers, "Expect:"); // no 100-continue round trip before a large body
    }

    const ProxyChoice proxy = proxy_for(request.url);

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Several threads may run transfers; libcurl must not use signals to time out lookups.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Debian's libcurl would otherwise offer HTTP/2.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, transfer.follow_redirects ? 1L : 0L);
    // With no time-out, an unlimited redirect loop would hang the caller.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // The token header must never follow a redirect to another host, port or scheme.
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    // Always our own writer: without one libcurl writes the body to standard output, which in
    // `serve` carries the protocol.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    // The proxy's answer to CONNECT is not the service's answer.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.no_proxy.c_str());

    // GET and POST use libcurl's own options: a custom method would stick across a redirect
    // that turns the request into a GET.
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    const bool sends_body =
        request.body || method == "POST" || method == "PUT" || method == "PATCH";
    if (sends_body) {
        // libcurl reads the body in place during the transfer: it must point into `request`,
        // never into a copy that ends before the transfer does.
        const char* data = request.body ? request.body->data() : "";
        const std::size_t size = request.body ? request.body->size() : 0;
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data);
        if (method == "GET") {
            // A GET with a body keeps its method name.
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
        } else if (method != "POST") {
            // libcurl would turn the request into a GET without its body on 301, 302 and 303
            // while keeping the custom method name: a PUT with no body. Such a request goes
            // to the new address whole instead.
            curl_easy_setopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        }
    }

    // libcurl sends a request again by itself, on a new connection, when a kept-alive one
    // dies after the request went out and before any answer came. For anything but a GET the
    // service may have acted on it already, so the request-start callback refuses that second
    // sending and the request fails instead; the connection stays shared by every method.
    transfer.send_once = method != "GET";
    // libcurl drops the Authorization header on a redirect to another origin, but the body of
    // a 307 or 308 would go along.
    transfer.stay_on_origin = request.secret_body && request.body.has_value();
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_request_start);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.response.truncated)) {
        long redirects = 0;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
        std::string message = curl_easy_strerror(code);
        if (error_text[0] != '\0' && message != error_text) {
            message += ": ";
            message += error_text;
        }
        switch (transfer.stop) {
        case Stop::Resend:
            message = "the connection ended without an answer; the request is not sent again";
            break;
        case Stop::OtherOrigin:
            message = "redirect to another host refused: the request carries a secret";
            break;
        case Stop::TooLarge:
            message = "the answer is larger than 64 MiB";
            break;
        case Stop::None:
            break;
        }
        const bool read = transfer.headers_complete;
        const bool connect = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                             code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_SSL_CONNECT_ERROR;
        const bool timeout = code == CURLE_OPERATION_TIMEDOUT;
        const bool redirect = code == CURLE_TOO_MANY_REDIRECTS || (redirects > 0 && !read);
        const bool sending = code == CURLE_SEND_ERROR || code == CURLE_URL_MALFORMAT ||
                             code == CURLE_UNSUPPORTED_PROTOCOL;
        throw HttpError(message, read ? HttpError::Stage::Read : HttpError::Stage::Send, connect,
                        timeout, redirect, sending);
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

} // namespace tarvonel
