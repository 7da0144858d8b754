// One error type for the whole program: a chain of messages, outermost first.
// Each layer that adds meaning wraps the cause with a context message.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace tarvonel {

class Error : public std::exception {
  public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // A new error whose outermost message is `context`, with `cause`'s chain below it.
    Error(std::string context, const Error& cause) {
        chain_.reserve(cause.chain_.size() + 1);
        chain_.push_back(std::move(context));
        chain_.insert(chain_.end(), cause.chain_.begin(), cause.chain_.end());
    }

    // `message` with a cause that is only a text (an operating-system or library message).
    Error(std::string message, std::string cause) {
        chain_.push_back(std::move(message));
        chain_.push_back(std::move(cause));
    }

    const char* what() const noexcept override { return chain_.front().c_str(); }
    const std::vector<std::string>& chain() const { return chain_; }
    const std::string& message() const { return chain_.front(); }

  private:
    std::vector<std::string> chain_;
};

// The whole chain joined by ": " (tool results, window texts, warnings).
std::string chain_text(const Error& error);

// The outermost message alone (JSON-RPC errors).
std::string outermost_text(const Error& error);

// The exit report: the message and, when there are causes, a blank line, "Caused by:" and
// one line per cause. Without the leading "Error: " and the final newline.
std::string exit_report(const Error& error);

// The text of an operating-system error number.
std::string os_error_text(int error_number);

// Runs `body`; an Error it throws gets `context` as its new outermost message.
template <typename Body>
auto with_context(const std::string& context, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const Error& cause) {
        throw Error(context, cause);
    }
}

} // namespace tarvonel
