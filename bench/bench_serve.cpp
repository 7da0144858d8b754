// Start-up and round-trip figures of `tarvonel-mcp serve`, measured from outside the process
// over real pipes, as an MCP client sees them:
//   - process start to the `initialize` answer, over many starts, and `help` from start to
//     exit, each in turn with a floor: a program linked with the same libraries that does
//     nothing of its own (bench_serve_floor);
//   - `ping` round trips through one process, one line written and its answer read at a time;
//   - the child's peak resident set size, from the kernel's accounting at its exit.
//
// Usage: bench_serve [--starts N] [--pings N] [--floor PATH] [PATH-TO-tarvonel-mcp]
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

// One start of a child, as a client meets it. With `initialize`, the request is written and the
// time runs to its answer; without, the input is closed at once and the time runs to the exit.
struct Start {
    double wall_ms;
    double cpu_ms; // user and system time of the whole process, its exit included
    double rss_mib;
};

Start one_start(const std::string& binary, ChildEnvironment& environment,
                const std::vector<std::string>& arguments, bool initialize) {
    const auto begin = Clock::now();
    Server server(binary, environment, arguments, !initialize);
    auto end = begin;
    if (initialize) {
        server.send(kInitialize);
        const std::string answer = server.read_line();
        end = Clock::now();
        expect_prefix(answer, kInitializeAnswerStart, "initialize");
    }
    const rusage usage = server.finish();
    if (!initialize) {
        end = Clock::now();
    }
    const auto cpu = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return Start{milliseconds(end - begin), cpu(usage.ru_utime) + cpu(usage.ru_stime),
                 peak_rss_mib(usage)};
}

struct Runs {
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> rss;
    void add(const Start& start) {
        wall.push_back(start.wall_ms);
        cpu.push_back(start.cpu_ms);
        rss.push_back(start.rss_mib);
    }
};

void print_runs(const char* name, const Runs& runs) {
    std::printf("  %-6s wall min %.2f ms, median %.2f ms, max %.2f ms; CPU median %.2f ms; "
                "peak RSS median %.1f MiB, max %.1f MiB\n",
                name, at_fraction(runs.wall, 0.0), at_fraction(runs.wall, 0.5),
                at_fraction(runs.wall, 1.0), at_fraction(runs.cpu, 0.5), at_fraction(runs.rss, 0.5),
                at_fraction(runs.rss, 1.0));
}

// `command` and the floor started in turn, so that a drift of the machine's speed falls on
// both; the ratios are taken pair by pair.
void against_floor(const std::string& binary, const std::string& floor,
                   ChildEnvironment& environment, const std::string& command, int starts) {
    const bool initialize = command == "serve";
    // Uncounted: brings both programs and their libraries into the page cache.
    one_start(binary, environment, {command}, initialize);
    one_start(floor, environment, {}, initialize);
    Runs ours;
    Runs base;
    std::vector<double> wall_ratio;
    std::vector<double> cpu_ratio;
    for (int i = 0; i < starts; ++i) {
        const Start a = one_start(binary, environment, {command}, initialize);
        const Start b = one_start(floor, environment, {}, initialize);
        ours.add(a);
        base.add(b);
        wall_ratio.push_back(a.wall_ms / b.wall_ms);
        if (b.cpu_ms > 0) {
            cpu_ratio.push_back(a.cpu_ms / b.cpu_ms);
        }
    }
    std::printf("%s, %d starts each of %s and the floor, in turn:\n",
                initialize ? "start to initialize answer" : "help, start to exit", starts,
                command.c_str());
    print_runs(command.c_str(), ours);
    print_runs("floor", base);
    std::printf("  %s/floor, pair by pair: wall median %.2f (min %.2f, max %.2f)", command.c_str(),
                at_fraction(wall_ratio, 0.5), at_fraction(wall_ratio, 0.0),
                at_fraction(wall_ratio, 1.0));
    if (!cpu_ratio.empty()) {
        std::printf(", CPU median %.2f (min %.2f, max %.2f)", at_fraction(cpu_ratio, 0.5),
                    at_fraction(cpu_ratio, 0.0), at_fraction(cpu_ratio, 1.0));
    }
    std::printf("\n");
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
    std::string floor = BENCH_SERVE_FLOOR;
    int starts = 50;
    int pings = 10'000;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if ((argument == "--starts" || argument == "--pings") && i + 1 < argc) {
                const char* value = argv[++i];
                (argument == "--starts" ? starts : pings) = positive(value, argument.c_str());
            } else if (argument == "--floor" && i + 1 < argc) {
                floor = argv[++i];
            } else if (argument == "-h" || argument == "--help") {
                std::printf("Usage: bench_serve [--starts N] [--pings N] [--floor PATH] "
                            "[PATH-TO-tarvonel-mcp]\n");
                return 0;
            } else if (!argument.empty() && argument[0] != '-') {
                binary = argument;
            } else {
                errno = 0;
                fail("unknown argument '" + argument + "'");
            }
        }
        std::printf("tarvonel-mcp serve: %s\n", binary.c_str());
        std::printf("floor (the same libraries, no code of ours): %s\n", floor.c_str());
        ChildEnvironment environment;
        against_floor(binary, floor, environment, "serve", starts);
        against_floor(binary, floor, environment, "help", starts);
        ping_round_trips(binary, environment, pings);
        one_large_line(binary, environment);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_serve: %s\n", error.what());
        return 1;
    }
    return 0;
}
