// Small helpers shared by the unit tests.
#pragma once

#include "core/error.hpp"
#include "core/text.hpp"
#include "fake_server.hpp"

#include <gtest/gtest.h>
#include <map>
#include <string>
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

} // namespace tarvonel::testing
