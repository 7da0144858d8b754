// Small helpers shared by the unit tests.
#pragma once

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "fake_server.hpp"

#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace tarvonel::testing {

// The error `call` throws; a call that throws none fails the test.
template <typename Call> Error error_of(Call&& call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "no error was thrown";
    return Error("(no error was thrown)");
}

// An answer of the fake services.
inline FakeResponse reply(int status, std::string body,
                          std::string content_type = "application/json") {
    return FakeResponse{status, std::move(body), std::move(content_type), {}};
}

using HeaderMap = std::map<std::string, std::string>;

// Every header a client sent, names in lower case, without the connection details the HTTP
// library files among them.
inline HeaderMap sent_headers(const RecordedRequest& request) {
    HeaderMap out;
    for (const auto& [name, value] : request.headers) {
        const std::string lower = ascii_lowercase(name);
        if (lower != "local_addr" && lower != "local_port" && lower != "remote_addr" &&
            lower != "remote_port") {
            out[lower] = value;
        }
    }
    return out;
}

// The value of the header of exactly that name, or "(absent)".
inline std::string header_value(const HttpHeaders& headers, const std::string& name) {
    for (const auto& header : headers) {
        if (header.name == name) {
            return header.value;
        }
    }
    return "(absent)";
}

// A loopback port that was free a moment ago: nothing answers there.
inline int unused_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::abort();
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace tarvonel::testing
