// A fake HTTP service on 127.0.0.1 for tests: it records every request (method, path, decoded
// query pairs in order, headers, raw body, the connection it came on) and answers from the
// routes a test gives it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

namespace tarvonel::testing {

struct RecordedRequest {
    std::string method;
    std::string path;   // as sent, without the query
    std::string target; // path and query as sent
    std::vector<std::pair<std::string, std::string>> query; // decoded, in order
    httplib::Headers headers; // case-insensitive names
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

    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Answers `method` `path` (exact, without query) with `response`, or through `handler`.
    void on(const std::string& method, const std::string& path, FakeResponse response);
    void on(const std::string& method, const std::string& path, Handler handler);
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

    // Lets a test install special handlers (streamed bodies and the like) before requests come.
    httplib::Server& server() { return server_; }

private:
    void handle(const httplib::Request& request, httplib::Response& response);

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    Handler fallback_;
    std::vector<RecordedRequest> requests_;
    std::set<std::string> connections_;
};

// Percent- and "+"-decoding of one form component.
std::string form_decode(const std::string& text);
// "a=1&b=2" as decoded pairs in order.
std::vector<std::pair<std::string, std::string>> decode_query(const std::string& query);

} // namespace tarvonel::testing
