/*
 * Three loopback HTTP servers for tests. FakeServer runs an httplib server on a background thread.
 * It records each request under a mutex and dispatches it to a raw route, then a handler route,
 * then a fallback, and otherwise answers 404. RawHttpServer answers every connection, one at a
 * time, with one fixed byte string and keeps each request head. ScriptedHttpServer gives each
 * accepted connection its own thread, reads keep-alive requests framed by Content-Length and asks
 * a script for each answer. Both socket servers end their poll loops when their destructor writes
 * one byte to a self-pipe.
 */
#include "fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvonel::testing {

// Looks the name up with the container's own find and returns a copy of the first match, or
// nullopt when the header is absent.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    const auto it = headers.find(name);
    if (it == headers.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Turns '+' into a space and each %XX into the byte with that hex value, so "a+b%41" becomes "a
// bA". A '%' with fewer than two characters after it is kept as it is.
std::string form_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits on '&' and then at each piece's first '='; a piece with no '=' gets an empty value. An
// empty query gives no pairs, and a trailing '&' adds one empty pair: "a=1&" gives (a,1) and
// ("","").
std::vector<std::pair<std::string, std::string>> decode_query(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string pair = query.substr(start, end - start);
        const auto equals = pair.find('=');
        if (equals == std::string::npos) {
            pairs.emplace_back(form_decode(pair), "");
        } else {
            pairs.emplace_back(form_decode(pair.substr(0, equals)),
                               form_decode(pair.substr(equals + 1)));
        }
        start = end + 1;
    }
    return pairs;
}

// Every method and every path go to handle(), so routing is done by the maps below and not by
// httplib's patterns.
FakeServer::FakeServer() {
    // Keep connections open as long as a client wants: tests count them.
    server_.set_keep_alive_max_count(100000);
    server_.set_keep_alive_timeout(60);
    // Headers and body go out in separate writes; without this each answer waits for an ACK.
    server_.set_tcp_nodelay(true);
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Patch(".*", handler);
    server_.Delete(".*", handler);
    server_.Options(".*", handler);
    // Port 0 is asked of the system, which picks a free one; a result of zero or less is taken as
    // failure.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the fake server could not bind");
    }
    // The socket listens from the bind on, so requests queue until the loop accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the loop runs would be lost, and the destructor would wait forever.
    while (!server_.is_running()) {
        std::this_thread::yield();
    }
}

// stop() ends the listen loop, and join waits for the thread. This relies on the constructor
// having waited until the loop was running.
FakeServer::~FakeServer() {
    server_.stop();
    thread_.join();
}

// The fixed response is captured by value and returned for each matching request.
void FakeServer::on(const std::string& method, const std::string& path, FakeResponse response) {
    on(method, path, [response](const RecordedRequest&) { return response; });
}

// A second registration for the same method and path replaces the first.
void FakeServer::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = std::move(handler);
}

// A raw route wins over a handler route on the same method and path, and it writes the httplib
// response directly.
void FakeServer::on_raw(const std::string& method, const std::string& path, RawHandler handler) {
    std::lock_guard lock(mutex_);
    raw_routes_[{method, path}] = std::move(handler);
}

// Used for any request with no exact method-and-path route; with none set, the answer is 404.
void FakeServer::otherwise(Handler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
}

std::string FakeServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// Returns a copy taken under the lock, so a test can read it while the server thread appends.
std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

RecordedRequest FakeServer::last_request() const {
    std::lock_guard lock(mutex_);
    if (requests_.empty()) {
        throw std::runtime_error("the fake server received no request");
    }
    return requests_.back();
}

std::size_t FakeServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Counts distinct remote address:port pairs seen since the last clear(), so requests reused on one
// connection count once.
std::size_t FakeServer::connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

// Forgets requests and connections but keeps every route and the fallback.
void FakeServer::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    connections_.clear();
}

// The request is recorded before dispatch, so requests answered by a raw route or by 404 are also
// counted. The path is the target up to '?', or the whole target when there is none.
void FakeServer::handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    const auto question = request.target.find('?');
    recorded.path = request.target.substr(0, question);
    if (question != std::string::npos) {
        recorded.query = decode_query(request.target.substr(question + 1));
    }
    recorded.headers = request.headers;
    recorded.body = request.body;
    recorded.remote = request.remote_addr + ":" + std::to_string(request.remote_port);

    // The handler is copied out under the lock and run after it is released, so a handler's own
    // calls into the server do not happen under it.
    Handler handler;
    RawHandler raw;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
        connections_.insert(recorded.remote);
        const auto route = routes_.find({recorded.method, recorded.path});
        const auto raw_route = raw_routes_.find({recorded.method, recorded.path});
        if (raw_route != raw_routes_.end()) {
            raw = raw_route->second;
        } else if (route != routes_.end()) {
            handler = route->second;
        } else {
            handler = fallback_;
        }
    }
    if (raw) {
        raw(request, response);
        return;
    }
    FakeResponse answer;
    if (handler) {
        answer = handler(recorded);
    } else {
        // No route and no fallback: status 404 with no body and no content type.
        answer.status = 404;
        answer.content_type = "";
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) {
        response.set_header(name, value);
    }
    // set_content sets Content-Type to the given type even when it is empty, so an empty type is
    // erased afterwards and the answer carries no Content-Type at all.
    if (!answer.body.empty() || !answer.content_type.empty()) {
        response.set_content(answer.body, answer.content_type.c_str());
        if (answer.content_type.empty()) {
            response.headers.erase("Content-Type");
        }
    }
}

// Binding with a zeroed port lets the kernel choose one, and getsockname then reads the chosen
// port back into address. The pipe wakes serve() for shutdown.
RawHttpServer::RawHttpServer(std::string response) : response_(std::move(response)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe(wake_) != 0) {
        throw std::runtime_error("the raw fake server could not listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// The byte makes the pipe readable, serve()'s poll returns, and the thread can be joined.
RawHttpServer::~RawHttpServer() {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string RawHttpServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> RawHttpServer::heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
}

// Parses the last stored head. It skips the request line and splits each following line at its
// first colon, trimming leading spaces and tabs from the value. Order and repeated names are kept
// as they arrived.
std::vector<std::pair<std::string, std::string>> RawHttpServer::last_headers() const {
    std::vector<std::pair<std::string, std::string>> headers;
    const std::vector<std::string> all = heads();
    if (all.empty()) {
        return headers;
    }
    const std::string& head = all.back();
    std::size_t start = head.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        // With no further CRLF the substring runs to the end of the head.
        const std::string line = head.substr(start, end == std::string::npos ? end : end - start);
        const std::size_t colon = line.find(':');
        const std::size_t value = line.find_first_not_of(" \t", colon + 1);
        headers.emplace_back(line.substr(0, colon),
                             value == std::string::npos ? "" : line.substr(value));
        start = end;
    }
    return headers;
}

// Serves connections one after another on this thread. It reads until the blank line ends the
// head, or until EOF, and writes the fixed answer even when no full head came.
void RawHttpServer::serve() {
    while (true) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The wake byte is never read back, so once written it ends the loop on every later poll.
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) {
            continue;
        }
        std::string received;
        char buffer[4096];
        std::size_t end;
        while ((end = received.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
        if (end != std::string::npos) {
            std::lock_guard lock(mutex_);
            // The stored head excludes the CRLF CRLF that ends it.
            heads_.push_back(received.substr(0, end));
        }
        (void)!::write(connection, response_.data(), response_.size());
        ::shutdown(connection, SHUT_WR);
        // Drain what the client still sends (a body), so closing does not reset the answer.
        while (::read(connection, buffer, sizeof buffer) > 0) {
        }
        ::close(connection);
    }
}

namespace {

// Binds an ephemeral loopback port, writes it to port and returns the listening descriptor, or
// throws.
int listen_on_loopback(int& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the scripted fake server could not listen");
    }
    port = ntohs(address.sin_port);
    return listener;
}

// The value of a header in a request head, compared without regard to case.
std::optional<std::string> head_value(const std::string& head, const char* name) {
    const std::size_t name_length = std::string_view(name).size();
    std::size_t start = head.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? end : end - start);
        // The colon must follow the name directly, so asking for "Content-Length" does not match a
        // "Content-Length-X:" line.
        if (line.size() > name_length && line[name_length] == ':' &&
            ::strncasecmp(line.c_str(), name, name_length) == 0) {
            const std::size_t value = line.find_first_not_of(" \t", name_length + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
        start = end;
    }
    return std::nullopt;
}

// Codes not listed get the word "Status" as their reason phrase.
const char* reason_phrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    default:
        return "Status";
    }
}

} // namespace

// Content-Length is always appended from the body size, so a keep-alive client knows where each
// answer ends. For example, 200 with body "hi" gives "HTTP/1.1 200 OK\r\nContent-Length:
// 2\r\n\r\nhi". Headers passed in go before it.
std::string keep_alive_answer(int status, const std::string& body,
                              const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string answer =
        "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        answer += name + ": " + value + "\r\n";
    }
    return answer + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

ScriptedHttpServer::ScriptedHttpServer(Script script) : script_(std::move(script)) {
    listener_ = listen_on_loopback(port_);
    if (::pipe(wake_) != 0) {
        ::close(listener_);
        // The destructor does not run when a constructor throws, so the listener is closed here.
        throw std::runtime_error("the scripted fake server could not listen");
    }
    acceptor_ = std::thread([this] { accept_connections(); });
}

// The acceptor is joined first, so connections_, which only that thread appends to, no longer
// changes while it is walked.
ScriptedHttpServer::~ScriptedHttpServer() {
    // The pipe stays readable from here on, which ends every loop that polls it.
    (void)!::write(wake_[1], "x", 1);
    acceptor_.join();
    for (auto& connection : connections_) {
        connection.join();
    }
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string ScriptedHttpServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Counts requests whose method and target match exactly, query string included.
std::size_t ScriptedHttpServer::count(const std::string& method, const std::string& target) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& request : requests_) {
        count += request.method == method && request.target == target ? 1 : 0;
    }
    return count;
}

// accepted_ counts every accepted connection and has no reset.
std::size_t ScriptedHttpServer::connection_count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(accepted_);
}

// Each connection gets an id of 1, 2, 3 and so on in accept order, and its own thread, which is
// kept until the destructor joins it.
void ScriptedHttpServer::accept_connections() {
    while (true) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) {
            continue;
        }
        int id = 0;
        {
            std::lock_guard lock(mutex_);
            id = ++accepted_;
        }
        connections_.emplace_back([this, connection, id] { serve_connection(connection, id); });
    }
}

// Waits for data on the connection or for the wake byte. It returns false on wake, poll failure,
// EOF or a read error, and each caller then closes the connection.
bool ScriptedHttpServer::read_more(int connection, std::string& buffer) const {
    pollfd fds[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
        return false;
    }
    char chunk[4096];
    const ssize_t n = ::read(connection, chunk, sizeof chunk);
    if (n <= 0) {
        return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// Serves requests one after another on one connection. Bytes left after a request stay in buffer
// and start the next one.
void ScriptedHttpServer::serve_connection(int connection, int id) {
    std::string buffer;
    while (true) {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!read_more(connection, buffer)) {
                ::close(connection);
                return;
            }
        }
        const std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        // A missing Content-Length counts as 0. With Content-Length: 5 and "helloGET ..."
        // buffered, the body is "hello" and the rest waits for the next request.
        const std::size_t length = std::stoul(head_value(head, "Content-Length").value_or("0"));
        while (buffer.size() < length) {
            if (!read_more(connection, buffer)) {
                ::close(connection);
                return;
            }
        }
        Request request;
        // From "GET /a?b HTTP/1.1" this takes method "GET" and target "/a?b".
        const std::string line = head.substr(0, head.find("\r\n"));
        const std::size_t first = line.find(' ');
        const std::size_t second = line.find(' ', first + 1);
        request.method = line.substr(0, first);
        request.target = line.substr(first + 1, second - first - 1);
        request.body = buffer.substr(0, length);
        request.connection = id;
        buffer.erase(0, length);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        // The script runs outside the lock on this connection's thread, so it can be called at the
        // same time from different connections.
        const std::optional<std::string> answer = script_(request);
        if (!answer) {
            // All of the request was read, so the client sees an orderly end, not a reset.
            ::close(connection);
            return;
        }
        std::size_t written = 0;
        // send may write only part of the answer, so this loops. MSG_NOSIGNAL makes a closed peer
        // return an error instead of raising SIGPIPE.
        while (written < answer->size()) {
            const ssize_t n = ::send(connection, answer->data() + written, answer->size() - written,
                                     MSG_NOSIGNAL);
            if (n <= 0) {
                ::close(connection);
                return;
            }
            written += static_cast<std::size_t>(n);
        }
    }
}

} // namespace tarvonel::testing
