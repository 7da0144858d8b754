// A fake HTTP service on 127.0.0.1 for tests: it records every request (method, path, decoded
// query pairs in order, headers, raw body, the connection it came on) and answers from the
// routes a test gives it.
#pragma once

#include <functional>
#include <httplib.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvonel::testing {

struct RecordedRequest {
    std::string method;
    std::string path;                                       // as sent, without the query
    std::string target;                                     // path and query as sent
    std::vector<std::pair<std::string, std::string>> query; // decoded, in order
    httplib::Headers headers;                               // case-insensitive names
    std::string body;
    std::string remote; // "address:port" of the connection

    std::optional<std::string> header(const std::string& name) const;
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

struct FakeResponse {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

class FakeServer {
  public:
    using Handler = std::function<FakeResponse(const RecordedRequest&)>;
    // Writes the httplib answer itself (streamed or cut-off bodies and the like).
    using RawHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Answers `method` `path` (exact, without query) with `response`, or through `handler`.
    void on(const std::string& method, const std::string& path, FakeResponse response);
    void on(const std::string& method, const std::string& path, Handler handler);
    // Like `on`, but the request is recorded and then answered by `handler` directly.
    void on_raw(const std::string& method, const std::string& path, RawHandler handler);
    // Answers every request that no route matches (404 with an empty body otherwise).
    void otherwise(Handler handler);

    std::string url() const; // "http://127.0.0.1:PORT"
    int port() const { return port_; }
    std::vector<RecordedRequest> requests() const;
    RecordedRequest last_request() const;
    std::size_t request_count() const;
    // Distinct client connections that sent at least one request.
    std::size_t connection_count() const;
    void clear();

    // Lets a test change server settings (a pre-routing handler for CONNECT, say) before
    // requests come. Method handlers added here are never reached, since every method is
    // routed to the recorder first: use `on_raw` for special answers.
    httplib::Server& server() { return server_; }

  private:
    void handle(const httplib::Request& request, httplib::Response& response);

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::map<std::pair<std::string, std::string>, RawHandler> raw_routes_;
    Handler fallback_;
    std::vector<RecordedRequest> requests_;
    std::set<std::string> connections_;
};

// A bare HTTP listener on 127.0.0.1 for what httplib hides: it keeps each request head byte
// for byte (httplib drops a header whose value is empty and percent-decodes header values)
// and answers every request with one fixed response, then closes the connection.
class RawHttpServer {
  public:
    explicit RawHttpServer(
        std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    std::string url() const; // "http://127.0.0.1:PORT"
    int port() const { return port_; }
    // The request line and header lines of each request, up to and without the blank line.
    std::vector<std::string> heads() const;
    // The header lines of the last request as (name, value) pairs, exactly as sent but for the
    // blanks after the colon.
    std::vector<std::pair<std::string, std::string>> last_headers() const;

  private:
    void serve();

    std::string response_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
};

// A bare HTTP/1.1 listener on 127.0.0.1 that keeps every connection open and reads each
// request whole (its head and a Content-Length body), then lets a script decide: write an
// answer and wait for the next request on that connection, or close the connection without a
// word, as a service does that acted on a request and died before it answered.
class ScriptedHttpServer {
  public:
    struct Request {
        std::string method;
        std::string target; // path and query as sent
        std::string body;
        int connection = 0; // 1 for the first connection accepted, 2 for the next, ...
    };
    // The whole answer to write, or nothing to close the connection unanswered.
    using Script = std::function<std::optional<std::string>(const Request&)>;

    explicit ScriptedHttpServer(Script script);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    std::string url() const; // "http://127.0.0.1:PORT"
    int port() const { return port_; }
    std::vector<Request> requests() const;
    // How many requests came with this method and target.
    std::size_t count(const std::string& method, const std::string& target) const;
    std::size_t connection_count() const;

  private:
    void accept_connections();
    void serve_connection(int connection, int id);
    bool read_more(int connection, std::string& buffer) const;

    Script script_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> connections_; // touched by the acceptor only, until it ends
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    int accepted_ = 0;
};

// An answer that keeps the connection open: the status line, the headers, a Content-Length
// and the body.
std::string keep_alive_answer(int status, const std::string& body,
                              const std::vector<std::pair<std::string, std::string>>& headers = {});

// Percent- and "+"-decoding of one form component.
std::string form_decode(const std::string& text);
// "a=1&b=2" as decoded pairs in order.
std::vector<std::pair<std::string, std::string>> decode_query(const std::string& query);

} // namespace tarvonel::testing
