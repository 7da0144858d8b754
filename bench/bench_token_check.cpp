// The token check asks all six services at once: against six local fakes that each take the
// same time to answer, the whole check should take about one answer's time, not six.
//
//   bench_token_check [--delay-ms N] [--runs N]
#include "core/error.hpp"
#include "fake_server.hpp"
#include "gui/token_check.hpp"
#include "profile_store/secret_store.hpp"
#include "profile_store/settings.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using tarvonel::testing::FakeResponse;
using tarvonel::testing::FakeServer;
using tarvonel::testing::RecordedRequest;

// The benchmark's own secrets, so the figures do not depend on a Secret Service.
class BenchSecrets final : public tarvonel::SecretStore {
  public:
    // Looks up by account alone and ignores the service argument; an account never written throws
    // tarvonel::Error instead of returning an empty string.
    std::string read(const std::string&, const std::string& account) override {
        // The mutex guards the map, so a read and a write on different threads cannot race.
        std::lock_guard lock(mutex_);
        const auto found = items_.find(account);
        if (found == items_.end()) {
            throw tarvonel::Error("no such item");
        }
        return found->second;
    }
    void write(const std::string&, const std::string& account, const std::string& secret) override {
        std::lock_guard lock(mutex_);
        items_[account] = secret;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> items_;
};

// Runs inside a fake's handler, so the sleep delays that fake's answer by delay_ms. It then
// returns status 200 with a JSON content type and no extra headers.
FakeResponse slow(int delay_ms, std::string body) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    return FakeResponse{200, std::move(body), "application/json", {}};
}

// Takes the vector by value, so sorting leaves the caller's times in run order. For an even count
// it picks the upper middle: with 10 runs it is index 5, the sixth smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int delay_ms = 200;
    int runs = 10;
    // Arguments are read as flag and value pairs. A trailing flag without a value is ignored, and
    // std::atoi turns a non-number into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--delay-ms") {
            delay_ms = std::atoi(argv[i + 1]);
        } else if (flag == "--runs") {
            runs = std::atoi(argv[i + 1]);
        }
    }

    // mkdtemp fills in the XXXXXX of this buffer in place, so afterwards home_pattern holds the
    // created directory. That directory becomes HOME and is removed at the end.
    std::string home_pattern =
        (std::filesystem::temp_directory_path() / "bench-token-XXXXXX").string();
    if (::mkdtemp(home_pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("HOME", home_pattern.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");

    // One fake per service; Webmaster needs two answers (the user, then the hosts).
    std::map<std::string, std::unique_ptr<FakeServer>> fakes;
    // fakes[variable] creates the map entry that owns the server for the whole of main, so the
    // returned reference stays valid. Setting the service's URL variable to the fake's URL sends
    // that service's check to it.
    const auto fake = [&](const std::string& variable) -> FakeServer& {
        auto& server = fakes[variable];
        server = std::make_unique<FakeServer>();
        ::setenv(variable.c_str(), server->url().c_str(), 1);
        return *server;
    };
    // Each handler captures delay_ms by reference and sleeps before answering, so every service
    // costs about one delay.
    fake("TARVONEL_MCP_TRACKER_URL").on("GET", "/v3/myself", [&](const RecordedRequest&) {
        return slow(delay_ms, R"({"display":"A","login":"a","id":"1"})");
    });
    fake("TARVONEL_MCP_METRICA_URL")
        .on("GET", "/management/v1/counters",
            [&](const RecordedRequest&) { return slow(delay_ms, R"({"counters":[]})"); });
    // Webmaster's two answers each take half the delay, so the pair costs about one delay, like
    // the other services: 200 ms gives 100 + 100.
    FakeServer& webmaster = fake("TARVONEL_MCP_WEBMASTER_URL");
    webmaster.on("GET", "/v4/user",
                 [&](const RecordedRequest&) { return slow(delay_ms / 2, R"({"user_id":5})"); });
    webmaster.on("GET", "/v4/user/5/hosts",
                 [&](const RecordedRequest&) { return slow(delay_ms / 2, R"({"hosts":[]})"); });
    fake("TARVONEL_MCP_DIRECT_URL").on("POST", "/json/v5/clients", [&](const RecordedRequest&) {
        return slow(delay_ms, R"({"result":{"Clients":[{"Login":"a","Type":"CLIENT"}]}})");
    });
    // Wiki is answered on any method and path through otherwise rather than one fixed route.
    fake("TARVONEL_MCP_WIKI_URL").otherwise([&](const RecordedRequest&) {
        return slow(delay_ms, R"({"results":[]})");
    });
    fake("TARVONEL_MCP_DISK_URL").on("GET", "/v1/disk", [&](const RecordedRequest&) {
        return slow(delay_ms, R"({"used_space":1,"total_space":2})");
    });

    // The store is installed before any secret is saved, so the token written below lands in
    // BenchSecrets' map.
    tarvonel::install_secret_store(std::make_unique<BenchSecrets>());
    const std::string profile = "bench";
    tarvonel::save_oauth_settings(profile, {"client", std::nullopt, "client"});
    tarvonel::store_profile_secret(profile, tarvonel::kAccessTokenKey, "token");
    tarvonel::save_tracker_settings(
        profile, tarvonel::Settings{"1", "yandex360", {}, tarvonel::default_tracker_base_url()});
    tarvonel::save_wiki_settings(profile, tarvonel::WikiSettings{"1", "yandex360"});

    // Read once, as the window's handler does before it starts the check.
    const std::string token = tarvonel::read_oauth_access_token(profile);
    // An untimed check first confirms that all six fakes were reached and accepted. Any other
    // report ends the run with status 1 before anything is measured.
    const auto report = tarvonel::check_all_services(profile, token);
    if (report.message != "OAuth-токен проверен: доступно сервисов 6 из 6.") {
        std::fprintf(stderr, "unexpected report: %s\n", report.message.c_str());
        return 1;
    }
    std::vector<double> times;
    // Each run times one whole check with the steady clock, in milliseconds.
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        tarvonel::check_all_services(profile, token);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("token check, six services each answering after %d ms, %d runs:\n", delay_ms, runs);
    // The two reference figures bracket the result: with a 200 ms delay, answers made together
    // give about 200 ms and answers made one after another give about 1200 ms.
    std::printf(
        "  min %.1f ms, median %.1f ms, max %.1f ms (one answer %d ms, six in a row %d ms)\n",
        *std::min_element(times.begin(), times.end()), median(times),
        *std::max_element(times.begin(), times.end()), delay_ms, 6 * delay_ms);
    std::filesystem::remove_all(home_pattern);
    return 0;
}
