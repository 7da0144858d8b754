// The outcome of a piece of work that must not throw past its thread: its value, or the error
// it failed with, whatever was thrown.
#pragma once

#include "core/error.hpp"
#include "gui/texts.hpp"

#include <exception>
#include <functional>
#include <variant>

namespace tarvonel {

// What a job that returns nothing yields on success.
struct Done {};

template <typename T> using Outcome = std::variant<T, Error>;

// Runs `work`, turning every exception into an error value: nothing escapes a job's thread.
template <typename T> Outcome<T> run_caught(const std::function<T()>& work) {
    try {
        return work();
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& error) {
        return Error(error.what());
    } catch (...) {
        return Error(texts::kUnexpectedError);
    }
}

} // namespace tarvonel
