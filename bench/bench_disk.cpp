// Large Disk answers through `tarvonel-mcp serve` against local fakes: a `disk_download` of a
// 10,000,000-byte file and a generic `disk_api_request` GET of a 10,000,000-byte answer, each
// with a 1,000,000-byte limit, beside the same calls without a cut and with a small answer.
// Every case runs in a `serve` process of its own, so the kernel's peak RSS of that child
// shows what the case holds: a cut answer should cost what a small one costs, not what the
// whole one does.
//
// The token comes from the Secret Service, so run it inside a private keyring session:
//   scripts/with-secret-service.sh build/bench/bench_disk [--calls N] [PATH-TO-tarvonel-mcp]
#include "bench_support.hpp"
#include "core/json.hpp"
#include "fake_server.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

namespace {

using namespace bench;
using tarvonel::Json;
using tarvonel::testing::FakeResponse;
using tarvonel::testing::FakeServer;

const char* const kProfile = "bench";
constexpr std::size_t kLarge = 10000000;
constexpr std::size_t kSmall = 1000000;

// Text of a given size that is valid UTF-8 but not JSON, so that the download returns it as
// text beside its Base64 and the generic request as a JSON string: the costlier shapes.
std::string filler(std::size_t size) {
    std::string text(size, 'a');
    for (std::size_t i = 63; i < size; i += 64) {
        text[i] = '\n';
    }
    return text;
}

// Streams `bytes` from one shared buffer: the fake's usual answers copy the body several
// times per request, which for 10 MB would cost more than the client does.
void serve_bytes(FakeServer& server, const std::string& path,
                 std::shared_ptr<const std::string> bytes) {
    server.on_raw("GET", path, [bytes](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            bytes->size(), "text/plain",
            [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return sink.write(bytes->data() + offset, std::min<std::size_t>(length, 65536));
            });
    });
}

struct Case {
    std::string label;
    std::string tool;
    Json arguments;
    std::size_t kept; // bytes the result must hold
    bool truncated;   // whether the result must say it was cut
};

struct Outcome {
    std::vector<double> each_ms;
    std::size_t line_bytes = 0;
    double peak_mib = 0;
};

// The kept size and the cut flag of one answer, whichever tool gave it.
void check_answer(const Case& c, const std::string& line) {
    const Json answer = tarvonel::parse_json(line);
    const Json& result = answer.at("result");
    if (result.at("isError") != false) {
        errno = 0;
        fail(c.label + ": the tool failed: " + line.substr(0, 300));
    }
    const Json& value = result.at("structuredContent");
    if (c.tool != "disk_download" && c.tool != "disk_api_request") {
        return;
    }
    const std::size_t kept = c.tool == "disk_download"
                                 ? value.at("size").get<std::size_t>()
                                 : value.at("data").get_ref<const std::string&>().size();
    if (kept != c.kept || value.at("truncated") != c.truncated) {
        errno = 0;
        fail(c.label + ": unexpected result: kept " + std::to_string(kept) + " bytes");
    }
}

// One case's own `serve` process with its environment.
struct Child {
    Child(const std::string& binary, const std::string& disk_url)
        : environment({{"TARVONEL_MCP_DISK_URL", disk_url}}) {
        const auto profile_dir =
            environment.home() / ".config" / "tarvonel-mcp" / "profiles" / kProfile;
        write_file(profile_dir / "oauth-settings.json",
                   R"({"client_id":"c","expires_at":null,"authorized_client_id":"c"})");
        server = std::make_unique<Server>(binary, environment,
                                          std::vector<std::string>{"serve", "--profile", kProfile});
        server->send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})"
                     "\n");
        server->read_line();
    }

    ChildEnvironment environment;
    std::unique_ptr<Server> server;
};

Outcome run_case(Child& child, const Case& c, int calls) {
    Outcome outcome;
    const Json params = {{"name", c.tool}, {"arguments", c.arguments}};
    for (int i = 1; i <= calls; ++i) {
        const Json request = {
            {"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"}, {"params", params}};
        const auto before = Clock::now();
        child.server->send(request.dump() + "\n");
        const std::string line = child.server->read_line();
        outcome.each_ms.push_back(milliseconds(Clock::now() - before));
        check_answer(c, line);
        outcome.line_bytes = line.size() + 1;
    }
    outcome.peak_mib = peak_rss_mib(child.server->finish());
    return outcome;
}

} // namespace

int main(int argc, char** argv) {
    try {
        int calls = 5;
        std::string binary = TARVONEL_MCP_BINARY;
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument == "--calls" && i + 1 < argc) {
                calls = positive(argv[++i]);
            } else {
                binary = argument;
            }
        }
        store_token(kProfile);

        // The Disk API hands out links to the transfer host, which serves the files.
        FakeServer transfer;
        FakeServer api;
        const auto generic = [](const char* path, std::size_t limit) {
            return Json{{"method", "GET"}, {"path", path}, {"max_response_bytes", limit}};
        };
        const std::vector<Case> cases = {
            {"disk_get_info (a tiny answer, for reference)", "disk_get_info", Json::object(), 0,
             false},
            {"disk_download 10 MB file, max_bytes 1 MB (default)",
             "disk_download",
             {{"path", "disk:/large.txt"}},
             kSmall,
             true},
            {"disk_download 1 MB file, whole",
             "disk_download",
             {{"path", "disk:/small.txt"}},
             kSmall,
             false},
            {"disk_download 10 MB file, max_bytes 10 MB (whole)",
             "disk_download",
             {{"path", "disk:/large.txt"}, {"max_bytes", kLarge}},
             kLarge,
             false},
            {"disk_api_request GET 10 MB answer, max_response_bytes 1 MB", "disk_api_request",
             generic("/v1/disk/resources/large", kSmall), kSmall, true},
            {"disk_api_request GET 1 MB answer, whole", "disk_api_request",
             generic("/v1/disk/resources/small", kSmall), kSmall, false},
            {"disk_api_request GET 10 MB answer, max_response_bytes 10 MB (whole)",
             "disk_api_request", generic("/v1/disk/resources/large", kLarge), kLarge, false},
        };

        // Every child starts before this process holds the large answers: a child spawned
        // from a large parent inherits the parent's peak RSS in the kernel's accounting.
        std::vector<std::unique_ptr<Child>> children;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            children.push_back(std::make_unique<Child>(binary, api.url()));
        }

        const auto large = std::make_shared<const std::string>(filler(kLarge));
        const auto small = std::make_shared<const std::string>(filler(kSmall));
        serve_bytes(transfer, "/large", large);
        serve_bytes(transfer, "/small", small);
        serve_bytes(api, "/v1/disk/resources/large", large);
        serve_bytes(api, "/v1/disk/resources/small", small);
        api.on("GET", "/v1/disk/resources/download", [&](const auto& request) {
            const std::string path = request.query.empty() ? "" : request.query[0].second;
            const std::string file = path == "disk:/small.txt" ? "/small" : "/large";
            return FakeResponse{
                200, Json{{"href", transfer.url() + file}}.dump(), "application/json", {}};
        });
        api.on("GET", "/v1/disk",
               FakeResponse{200, R"({"total_space":1})", "application/json", {}});

        std::printf("tarvonel-mcp serve: %s\n", binary.c_str());
        std::printf("%d calls per case, each case in a serve process of its own\n", calls);
        for (const Case& c : cases) {
            const Outcome outcome = run_case(*children[&c - cases.data()], c, calls);
            std::printf("%-66s median %8.2f ms, max %8.2f ms, answer line %9zu bytes, "
                        "peak RSS %6.1f MiB\n",
                        c.label.c_str(), at_fraction(outcome.each_ms, 0.5),
                        at_fraction(outcome.each_ms, 1.0), outcome.line_bytes, outcome.peak_mib);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_disk: %s\n", error.what());
        return 1;
    }
}
