// The one HTTP client every service client owns: fixed default headers, a redirect policy,
// proxies from the environment, bodies streamed in with an optional byte limit. It keeps its
// connection alive across requests, so a `serve` run talks to each service over one
// connection instead of one per tool call.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvonel {

struct HttpHeader {
    std::string name;
    std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// A header value may hold no byte below 32 but tab, and no 127. libcurl does not refuse CR or
// LF, so this check is what keeps a value from adding headers of its own.
bool is_valid_header_value(std::string_view value);
// Throws Error("invalid HTTP header value") without quoting the value (it may be a token).
void check_header_value(std::string_view value);

enum class Redirects { Follow, Off };

// An answer read whole (one without a limit of its own) is refused past this many body
// bytes: far above any real answer, it only stops a service that never ends one from filling
// the memory. (libcurl limits the headers itself.)
inline constexpr std::uint64_t kMaxWholeAnswerBytes = 64 * 1024 * 1024;

struct HttpRequest {
    // Any token. Across a 301, 302 or 303 a POST becomes a GET without its body, as browsers
    // do; every other method goes to the new address with its body. A GET may be sent again
    // on a fresh connection when a kept-alive one dies before its answer; any other request
    // reaches the service at most once, and such a death is its failure.
    std::string method = "GET";
    std::string url;
    HttpHeaders headers; // on top of the client's defaults; a same-named default is replaced
    std::optional<std::string> body;
    // The body holds a secret (an OAuth grant, say): then the request never goes on to another
    // scheme, host or port, and a redirect there fails it before anything is sent.
    bool secret_body = false;
    // The Content-Type header. When absent none is sent, whatever the body, unless the
    // client's default headers hold one. No "Expect: 100-continue" is ever sent either.
    std::optional<std::string> content_type;
    // Reading stops after this many body bytes and the response is marked truncated. Without
    // it, a body over kMaxWholeAnswerBytes fails the request.
    std::optional<std::uint64_t> max_body_bytes;
    // With it, the limit holds for a 2xx answer only and any other is read whole, so that an
    // error's text is not cut at a limit meant for the content.
    bool limit_success_only = false;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers; // those of the final answer only, not of redirects followed
    std::string body;
    bool truncated = false;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// A request that failed. `Send`: before the final answer's headers were complete (no
// connection, TLS, proxy, redirects, a header value refused before anything was sent, the
// connection lost before an answer); `Read`: while its body was coming in. The message is
// libcurl's or a short one of this client's, never a header value.
class HttpError : public Error {
  public:
    enum class Stage { Send, Read };
    HttpError(std::string message, Stage stage, bool connect, bool timeout, bool redirect,
              bool request)
        : Error(std::move(message)), stage(stage), connect(connect), timeout(timeout),
          redirect(redirect), request(request) {}

    Stage stage;
    bool connect;  // failed while connecting (refused, unresolved, TLS handshake)
    bool timeout;  // timed out
    bool redirect; // failed while following redirects
    bool request;  // failed while sending the request itself (or it could not be built)
};

class HttpClient {
  public:
    explicit HttpClient(HttpHeaders default_headers = {}, Redirects redirects = Redirects::Follow);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request and reads its answer; any status is an answer. Throws HttpError.
    HttpResponse send(const HttpRequest& request) const;

    const HttpHeaders& default_headers() const { return default_headers_; }

  private:
    struct Handle;

    HttpHeaders default_headers_;
    Redirects redirects_;
    std::unique_ptr<Handle> handle_;
    mutable std::mutex mutex_; // one transfer at a time on the shared connection
};

} // namespace tarvonel
