#include "command_line.hpp"

#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "desktop_loader.hpp"
#include "mcp/serve.hpp"
#include "mcp/serve_start.hpp"

#include <algorithm>
#include <cstdio>
#include <curl/curl.h>
#include <exception>
#include <unistd.h>

namespace tarvonel {

namespace {

// libcurl's global set-up is not thread-safe everywhere, so a command whose HTTP clients are
// built on threads of their own does it first; single-threaded commands leave it to their first
// client.
void set_up_http_library() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw Error("the HTTP library could not be initialised");
    }
}

void write_stderr(const std::string& text) {
    // Best effort: there is nowhere else to report a failure to write the report.
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written <= 0) {
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        if (!is_valid_utf8(argument)) {
            throw Error("command-line arguments must be valid UTF-8 text");
        }
    }
    CommandLine line{arguments.empty() ? "gui" : arguments.front(), ProfileName::default_profile()};
    const auto option = std::find(arguments.begin(), arguments.end(), "--profile");
    if (option != arguments.end()) {
        if (option + 1 == arguments.end()) {
            throw Error("--profile требует имя профиля");
        }
        line.profile = normalize_profile_name(*(option + 1));
    }
    return line;
}

void async_main(const std::vector<std::string>& arguments) {
    const CommandLine line = parse_command_line(arguments);
    if (line.command == "gui" || line.command == "serve" || line.command == "doctor") {
        // A replaced endpoint that is not on this machine must stop the command before any
        // client is built with it.
        check_endpoint_overrides();
    }
    if (line.command == "gui") {
        set_up_http_library();
        // The desktop writes its own exit report, and jobs it abandons may still be inside
        // libcurl or libsecret: the process ends here, with no static destructor run.
        const int status = run_desktop_library();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    }
    if (line.command == "serve") {
        serve_mcp(line.profile);
        return;
    }
    if (line.command == "doctor") {
        run_doctor(line.profile);
        return;
    }
    if (line.command == "--help" || line.command == "-h" || line.command == "help") {
        write_stderr("Usage: tarvonel-mcp [gui|serve|doctor] [--profile <name>]\n");
        return;
    }
    throw Error("unknown command '" + line.command + "'; use gui, serve or doctor");
}

int start_runtime(const std::vector<std::string>& arguments) {
    try {
        async_main(arguments);
        return 0;
    } catch (const Error& error) {
        write_stderr("Error: " + exit_report(error) + "\n");
    } catch (const std::exception& error) {
        // Only a fault of our own gets here (memory exhausted, a library throwing).
        write_stderr(std::string("Error: ") + error.what() + "\n");
    }
    return 1;
}

} // namespace tarvonel
