// Sequential Tracker tool calls through one `tarvonel-mcp serve` process against a local fake
// Tracker: calls per second, the time of one call, and how many connections the fake accepted
// (the HTTP client keeps its connection alive, so the goal is one).
//
// The token comes from the Secret Service, so run it inside a private keyring session:
//   scripts/with-secret-service.sh build/bench/bench_tracker [--calls N] [PATH-TO-tarvonel-mcp]
#include "bench_support.hpp"
#include "fake_server.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

using namespace bench;

// This one name is used as the profile directory, in store_token and as the --profile argument, so
// all three refer to the same profile.
const char* const kProfile = "bench";
const std::string kIssue = R"({"key":"DEV-1","summary":"Benchmark issue","status":{"key":"open"}})";

} // namespace

int main(int argc, char** argv) {
    try {
        int calls = 1000;
        std::string binary = TARVONEL_MCP_BINARY;
        // Any argument that is not "--calls" with a value is taken as the binary path, so the last
        // such argument wins. A "--calls" with nothing after it is also taken as the path.
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument == "--calls" && i + 1 < argc) {
                calls = positive(argv[++i]);
            } else {
                binary = argument;
            }
        }

        // The fake Tracker answers one fixed issue at once, with no delay, so the figures measure
        // serve and its HTTP client rather than the server.
        tarvonel::testing::FakeServer tracker;
        tracker.on("GET", "/v3/issues/DEV-1",
                   tarvonel::testing::FakeResponse{200, kIssue, "application/json", {}});

        ChildEnvironment environment;
        const auto profile_dir =
            environment.home() / ".config" / "tarvonel-mcp" / "profiles" / kProfile;
        // base_url points at the fake, so serve's Tracker requests for this profile reach it.
        write_file(profile_dir / "settings.json",
                   R"({"organization_id":"org","organization_kind":"yandex360","base_url":")" +
                       tracker.url() + R"("})");
        write_file(profile_dir / "oauth-settings.json",
                   R"({"client_id":"c","expires_at":null,"authorized_client_id":"c"})");
        store_token(kProfile);

        Server server(binary, environment, {"serve", "--profile", kProfile});
        // Id 0 is used for initialize, and its answer is read and discarded before the clock
        // starts, so start-up is not part of the timings.
        server.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})"
                    "\n");
        server.read_line();

        std::vector<double> each;
        each.reserve(static_cast<std::size_t>(calls));
        const auto start = Clock::now();
        // Ids start at 1 after initialize. Each call waits for its answer before the next is sent,
        // so the calls never overlap.
        for (int i = 1; i <= calls; ++i) {
            const auto before = Clock::now();
            server.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                        R"(,"method":"tools/call","params":{"name":"tracker_get_issue",)"
                        R"("arguments":{"key":"DEV-1"}}})"
                        "\n");
            const std::string answer = server.read_line();
            each.push_back(milliseconds(Clock::now() - before));
            // The answer is checked only for the text "isError":false. Anything else stops the run
            // with the first 300 bytes of the answer.
            if (answer.find(R"("isError":false)") == std::string::npos) {
                errno = 0;
                fail("unexpected answer: " + answer.substr(0, 300));
            }
        }
        // The rate divides the call count by the total in seconds: 1000 calls in 500 ms gives 2000
        // per second.
        const double total = milliseconds(Clock::now() - start);
        const rusage usage = server.finish();

        std::printf("tarvonel-mcp serve: %s\n", binary.c_str());
        std::printf("%d tracker_get_issue calls through one process: %.0f per second "
                    "(median %.3f ms, p99 %.3f ms, max %.3f ms)\n",
                    calls, calls / (total / 1000.0), at_fraction(each, 0.5),
                    at_fraction(each, 0.99), at_fraction(each, 1.0));
        // One connection for all requests shows that the client reused a single kept-alive
        // connection.
        std::printf("requests the fake Tracker received: %zu, over %zu connection(s)\n",
                    tracker.request_count(), tracker.connection_count());
        std::printf("peak RSS of serve: %.1f MiB\n", peak_rss_mib(usage));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_tracker: %s\n", error.what());
        return 1;
    }
}
