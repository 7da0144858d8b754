// The floor of bench_serve's start-up figures: a program linked with the shared libraries of
// tarvonel-mcp (libcurl, libsecret with GLib, the C++ run time) that does nothing of its own. It
// answers every input line with one fixed line and ends at end of input with status 0, so
// bench_serve drives it exactly as it drives `serve`. What the loader costs (mapping and
// relocating some 45 libraries, running their initialisers) is in both; what tarvonel-mcp
// costs above this is its own work.
#include <curl/curl.h>
#if !defined(__APPLE__)
#include <libsecret/secret.h>
#endif

#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr std::string_view kAnswer = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n";

bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Never true: one call into each library that tarvonel-mcp names keeps it a dependency
    // under --as-needed, so the loader maps and relocates the same libraries in the same order.
    if (argc < 0) {
        curl_easy_cleanup(curl_easy_init());
#if !defined(__APPLE__)
        secret_password_free(argv[0]);
        g_object_unref(argv[0]);
        g_free(argv[0]);
#else
        static_cast<void>(argv);
#endif
    }
    std::string pending; // the C++ run time's own string code, as a line reader would use
    char chunk[65536];
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got == 0) {
            return 0;
        }
        if (got < 0) {
            return 1;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        for (auto newline = pending.find('\n'); newline != std::string::npos;
             newline = pending.find('\n')) {
            pending.erase(0, newline + 1);
            if (!write_all(kAnswer)) {
                return 1;
            }
        }
    }
}
