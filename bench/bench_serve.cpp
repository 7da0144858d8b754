// Start-up and round-trip figures of `tarvonel-mcp serve`, measured from outside the process
// over real pipes, as an MCP client sees them:
//   - process start to the `initialize` answer, over many starts;
//   - `ping` round trips through one process, one line written and its answer read at a time;
//   - the child's peak resident set size, from the kernel's accounting at its exit.
//
// Usage: bench_serve [--starts N] [--pings N] [PATH-TO-tarvonel-mcp]
#include "bench_support.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace bench;

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench_serve","version":"1"}}})"
    "\n";
const std::string kInitializeAnswerStart = R"({"id":1,"jsonrpc":"2.0","result":{)";

void expect_prefix(const std::string& line, const std::string& prefix, const char* what) {
    if (line.rfind(prefix, 0) != 0) {
        errno = 0;
        fail(std::string("unexpected answer to ") + what + ": " + line.substr(0, 200));
    }
}

void cold_starts(const std::string& binary, ChildEnvironment& environment, int starts) {
    {
        // Uncounted: brings the binary and its libraries into the page cache.
        Server warm_up(binary, environment);
        warm_up.send(kInitialize);
        expect_prefix(warm_up.read_line(), kInitializeAnswerStart, "initialize");
        warm_up.finish();
    }
    std::vector<double> times;
    std::vector<double> rss;
    for (int i = 0; i < starts; ++i) {
        const auto begin = Clock::now();
        Server server(binary, environment);
        server.send(kInitialize);
        const std::string answer = server.read_line();
        const auto end = Clock::now();
        expect_prefix(answer, kInitializeAnswerStart, "initialize");
        times.push_back(milliseconds(end - begin));
        rss.push_back(peak_rss_mib(server.finish()));
    }
    std::printf("start to initialize answer, %d starts: min %.2f ms, median %.2f ms, max %.2f ms\n",
                starts, at_fraction(times, 0.0), at_fraction(times, 0.5), at_fraction(times, 1.0));
    std::printf("peak RSS after one initialize: median %.1f MiB, max %.1f MiB\n",
                at_fraction(rss, 0.5), at_fraction(rss, 1.0));
}

void ping_round_trips(const std::string& binary, ChildEnvironment& environment, int pings) {
    Server server(binary, environment);
    server.send(kInitialize);
    expect_prefix(server.read_line(), kInitializeAnswerStart, "initialize");
    std::vector<double> each;
    each.reserve(static_cast<std::size_t>(pings));
    const auto begin = Clock::now();
    for (int id = 2; id < pings + 2; ++id) {
        const std::string number = std::to_string(id);
        const auto sent = Clock::now();
        server.send(R"({"jsonrpc":"2.0","id":)" + number +
                    R"(,"method":"ping"})"
                    "\n");
        const std::string answer = server.read_line();
        each.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        if (answer != R"({"id":)" + number + R"(,"jsonrpc":"2.0","result":{}})") {
            errno = 0;
            fail("unexpected answer to ping: " + answer.substr(0, 200));
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const rusage usage = server.finish();
    std::printf("ping round trips, %d one at a time through one process: %.0f per second "
                "(median %.1f us, p99 %.1f us, max %.1f us)\n",
                pings, pings / seconds, at_fraction(each, 0.5), at_fraction(each, 0.99),
                at_fraction(each, 1.0));
    std::printf("peak RSS after %d pings: %.1f MiB\n", pings, peak_rss_mib(usage));
}

void one_large_line(const std::string& binary, ChildEnvironment& environment) {
    const std::size_t size = 5 * 1024 * 1024;
    const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"s":")" +
                             std::string(size, 'x') + "\"}}\n";
    Server server(binary, environment);
    const auto begin = Clock::now();
    server.send(line);
    const std::string answer = server.read_line();
    const auto end = Clock::now();
    expect_prefix(answer, R"({"id":1,"jsonrpc":"2.0","result":{}})", "the large ping");
    const rusage usage = server.finish();
    std::printf("one 5 MiB ping line: %.2f ms to its answer, peak RSS %.1f MiB\n",
                milliseconds(end - begin), peak_rss_mib(usage));
}

int positive(const char* text, const char* option) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 10'000'000) {
        errno = 0;
        fail(std::string(option) + " needs a positive whole number");
    }
    return static_cast<int>(value);
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string binary = TARVONEL_MCP_BINARY;
    int starts = 50;
    int pings = 10'000;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if ((argument == "--starts" || argument == "--pings") && i + 1 < argc) {
                const char* value = argv[++i];
                (argument == "--starts" ? starts : pings) = positive(value, argument.c_str());
            } else if (argument == "-h" || argument == "--help") {
                std::printf("Usage: bench_serve [--starts N] [--pings N] [PATH-TO-tarvonel-mcp]\n");
                return 0;
            } else if (!argument.empty() && argument[0] != '-') {
                binary = argument;
            } else {
                errno = 0;
                fail("unknown argument '" + argument + "'");
            }
        }
        std::printf("tarvonel-mcp serve: %s\n", binary.c_str());
        ChildEnvironment environment;
        cold_starts(binary, environment, starts);
        ping_round_trips(binary, environment, pings);
        one_large_line(binary, environment);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_serve: %s\n", error.what());
        return 1;
    }
    return 0;
}
