/*
 * Formats an Error's chain of messages for the places that show it: joined on one line, the
 * outermost message alone, or a multi-line exit report, plus the text of an operating-system error
 * number.
 */
#include "core/error.hpp"

#include <cstdio>
#include <cstring>

namespace tarvonel {

std::string chain_text(const Error& error) {
    std::string text;
    for (const auto& message : error.chain()) {
        // Comparing addresses, not texts, puts the separator before every message but the first
        // even when two messages are equal; {"a", "b"} gives "a: b".
        if (&message != &error.chain().front()) {
            text += ": ";
        }
        text += message;
    }
    return text;
}

std::string outermost_text(const Error& error) {
    return error.message();
}

namespace {

// Appends `message`, putting `indent` before every line after the first.
void append_lines(std::string& out, const std::string& message, const std::string& indent) {
    for (char c : message) {
        out += c;
        if (c == '\n') {
            out += indent;
        }
    }
}

} // namespace

std::string exit_report(const Error& error) {
    const auto& chain = error.chain();
    std::string out;
    append_lines(out, chain.front(), "");
    if (chain.size() == 1) {
        return out;
    }
    out += "\n\nCaused by:";
    const std::size_t causes = chain.size() - 1;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        out += '\n';
        // A single cause is indented four spaces; several are numbered from 0 in a five-column
        // field, as "    0: ", and their further lines are indented seven spaces to line up under
        // the text.
        if (causes == 1) {
            out += "    ";
            append_lines(out, chain[i], "    ");
        } else {
            char index[32];
            std::snprintf(index, sizeof index, "%5zu: ", i - 1);
            out += index;
            append_lines(out, chain[i], "       ");
        }
    }
    return out;
}

std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return text;
#else
    // This form returns non-zero on failure, such as an unknown number, and the text becomes
    // "error N".
    if (strerror_r(error_number, buffer, sizeof buffer) != 0) {
        std::snprintf(buffer, sizeof buffer, "error %d", error_number);
    }
    return buffer;
#endif
}

} // namespace tarvonel
