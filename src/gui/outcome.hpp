// The outcome of a piece of work that must not throw past its thread: its value, or the error
// it failed with, whatever was thrown.
#pragma once

#include "core/error.hpp"
#include "core/text.hpp"
#include "gui/texts.hpp"

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace tarvonel {

// What a job that returns nothing yields on success.
struct Done {};

template <typename T> using Outcome = std::variant<T, Error>;

// The exception being handled, as an error value. Only to be called inside a handler.
inline Error current_error() {
    try {
        throw;
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& error) {
        return Error(error.what());
    } catch (...) {
        return Error(texts::kUnexpectedError);
    }
}

// Runs `work`, turning every exception into an error value: nothing escapes a job's thread.
template <typename T> Outcome<T> run_caught(const std::function<T()>& work) {
    try {
        return work();
    } catch (...) {
        return current_error();
    }
}

// `prefix` followed by the error's whole chain, as the window shows it. A message may carry
// what another program or a service said, of any length, so each one is cut before they are
// joined and the window's text stays bounded.
inline std::string error_text(std::string_view prefix, const Error& error) {
    std::string text(prefix);
    bool first = true;
    for (const std::string& message : error.chain()) {
        if (!first) {
            text += ": ";
        }
        first = false;
        text += shorten_outside_text(message);
    }
    return text;
}

} // namespace tarvonel
