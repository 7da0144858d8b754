#include "fake_server.hpp"

#include <stdexcept>

namespace tarvonel::testing {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    const auto it = headers.find(name);
    if (it == headers.end()) {
        return std::nullopt;
    }
    return it->second;
}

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
            pairs.emplace_back(form_decode(pair.substr(0, equals)), form_decode(pair.substr(equals + 1)));
        }
        start = end + 1;
    }
    return pairs;
}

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
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the fake server could not bind");
    }
    // The socket listens from the bind on, so requests queue until the loop accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

FakeServer::~FakeServer() {
    server_.stop();
    thread_.join();
}

void FakeServer::on(const std::string& method, const std::string& path, FakeResponse response) {
    on(method, path, [response](const RecordedRequest&) { return response; });
}

void FakeServer::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = std::move(handler);
}

void FakeServer::otherwise(Handler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
}

std::string FakeServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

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

std::size_t FakeServer::connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

void FakeServer::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    connections_.clear();
}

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

    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
        connections_.insert(recorded.remote);
        const auto route = routes_.find({recorded.method, recorded.path});
        if (route != routes_.end()) {
            handler = route->second;
        } else {
            handler = fallback_;
        }
    }
    FakeResponse answer;
    if (handler) {
        answer = handler(recorded);
    } else {
        answer.status = 404;
        answer.content_type = "";
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) {
        response.set_header(name, value);
    }
    if (!answer.body.empty() || !answer.content_type.empty()) {
        response.set_content(answer.body, answer.content_type.c_str());
        if (answer.content_type.empty()) {
            response.headers.erase("Content-Type");
        }
    }
}

} // namespace tarvonel::testing
