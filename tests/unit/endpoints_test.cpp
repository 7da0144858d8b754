/*
 * Checks how each endpoint resolver picks its base address: it returns a built-in default unless
 * its environment variable holds an override, and an override is taken only as a loopback http or
 * https address of one exact shape. A table pairs each variable with its resolver and its default.
 * The fixture unsets every variable, so a test sees the defaults unless it sets one through a
 * ScopedEnv guard. The tests cover the defaults, the accepted and refused spellings, the loopback
 * flag for disk transfers, the bare host check, and the built program's exit on a bad override.
 */
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarvonel {
namespace {

using testing::ScopedEnv;

// One row of the table: the override variable, the function that reads it, and the address that
// function must return when the variable is unset or empty.
struct Endpoint {
    const char* variable;
    std::function<std::string()> resolve;
    const char* address;
};

// The function-local static builds the table once, on the first call, and every later call returns
// that same vector by reference.
const std::vector<Endpoint>& endpoints() {
    static const std::vector<Endpoint> all = {
        {"TARVONEL_MCP_OAUTH_URL", oauth_endpoint, "https://oauth.yandex.ru"},
        {"TARVONEL_MCP_TRACKER_URL", tracker_endpoint, "https://api.tracker.yandex.net"},
        {"TARVONEL_MCP_WIKI_URL", wiki_endpoint, "https://api.wiki.yandex.net"},
        {"TARVONEL_MCP_DISK_URL", disk_endpoint, "https://cloud-api.yandex.net"},
        {"TARVONEL_MCP_DIRECT_URL", direct_endpoint, "https://api.direct.yandex.com"},
        {"TARVONEL_MCP_DIRECT_SANDBOX_URL", direct_sandbox_endpoint,
         "https://api-sandbox.direct.yandex.com"},
        {"TARVONEL_MCP_METRICA_URL", metrica_endpoint, "https://api-metrika.yandex.net"},
        {"TARVONEL_MCP_METRICA_COLLECT_URL", metrica_collect_endpoint, "https://mc.yandex.ru"},
        {"TARVONEL_MCP_WEBMASTER_URL", webmaster_endpoint, "https://api.webmaster.yandex.net"},
    };
    return all;
}

// Every override variable unset for the test's lifetime.
class EndpointsTest : public ::testing::Test {
  protected:
    // Each guard built with std::nullopt unsets its variable. The vector keeps the guards alive
    // until the fixture is destroyed, so no override from the outer environment reaches any test.
    EndpointsTest() {
        for (const auto& endpoint : endpoints()) {
            unset_.push_back(std::make_unique<ScopedEnv>(endpoint.variable, std::nullopt));
        }
    }

  private:
    std::vector<std::unique_ptr<ScopedEnv>> unset_;
};

// With every variable unset, each resolver gives its table default, the transfer host suffixes are
// the two fixed ones, transfers are not on loopback, and the overall check passes.
TEST_F(EndpointsTest, Defaults) {
    for (const auto& endpoint : endpoints()) {
        EXPECT_EQ(endpoint.resolve(), endpoint.address) << endpoint.variable;
    }
    EXPECT_EQ(disk_transfer_host_suffixes(),
              (std::vector<std::string>{".disk.yandex.net", ".disk.yandex.ru"}));
    EXPECT_FALSE(disk_transfers_on_loopback());
    EXPECT_NO_THROW(check_endpoint_overrides());
}

// Accepted forms: a four-part decimal 127.x.y.z with no leading zeros, [::1], or lowercase
// localhost, each with an optional port from 1 to 65535 and nothing after it.
const char* const kHonoured[] = {
    "http://127.0.0.1",       "http://127.0.0.1:8080",  "https://127.0.0.1:1",
    "http://127.1.2.3:65535", "http://127.255.255.255", "http://[::1]",
    "http://[::1]:9000",      "https://localhost",      "http://localhost:3000",
    "http://127.0.0.0",       "http://127.10.100.200",  "http://127.0.0.10:80",
};

const char* const kRefused[] = {
    "https://api.tracker.yandex.net", // another host
    "http://example.com:8080",
    "http://128.0.0.1",
    "http://126.0.0.1",
    "http://127.0.0.1.evil.com",
    "http://evil.com?127.0.0.1",
    "http://localhost.evil.com",
    "http://127.0.0.1/",      // a trailing "/"
    "http://127.0.0.1/v3",    // a path
    "http://127.0.0.1:8080/", // a path after the port
    "http://user@127.0.0.1",  // user info
    "http://user:pw@127.0.0.1:80",
    "http://127.0.0.1@evil.com",
    "http://127.0.0.1:http", // a port that is not a number
    "http://127.0.0.1:",
    "http://127.0.0.1:0",
    "http://127.0.0.1:65536",
    "http://127.0.0.1:-1",
    "http://127.1", // short forms that resolvers read differently
    "http://0x7f.0.0.1",
    "http://127.0.0.256",
    "http://[::2]",
    "http://[::1",
    "http://[::1]x",
    "http://::1",
    "ftp://127.0.0.1",
    "127.0.0.1:8080",       // no scheme
    "http://127.0.0.1:80 ", // white space
    "http://127.0.0.1\n",
    "http://127.0.0.1?x=1",
    "http://127.0.0.1#x",
    // Spellings of 127.x.y.z that libcurl does not read as an address but looks up as a name.
    "http://127.0.0.08",
    "http://127.0.0.09:80",
    "http://127.08.0.1",
    "http://127.0.0.019",
    "http://0127.0.0.1",
    "http://127.00.0.1",
    "http://127.0.0.00",
    "http://127.0.0.01:8080",
    "https://127.000.000.001",
    // Other spellings of ::1, and loopback names in another case.
    "http://[0:0:0:0:0:0:0:1]",
    "http://[0::1]",
    "http://[::0:1]:80",
    "http://[::ffff:127.0.0.1]",
    "http://[::1%25lo]",
    "http://LOCALHOST",
    "http://localhost.",
};

// Each accepted value comes back from the resolver unchanged. An empty value counts as unset and
// gives the default.
TEST_F(EndpointsTest, LoopbackOverridesAreHonoured) {
    for (const auto& endpoint : endpoints()) {
        for (const char* value : kHonoured) {
            // The guard is rebuilt on each pass, so only one value is set at a time.
            const ScopedEnv env(endpoint.variable, value);
            EXPECT_EQ(endpoint.resolve(), value) << endpoint.variable << "=" << value;
            EXPECT_NO_THROW(check_endpoint_overrides());
        }
        const ScopedEnv empty(endpoint.variable, "");
        EXPECT_EQ(endpoint.resolve(), endpoint.address) << endpoint.variable << " empty";
    }
}

// Each refused value is tried two ways, through the resolver and through check_endpoint_overrides.
// Each must throw an Error whose message begins with the variable's name, which rfind(name, 0) ==
// 0 tests. A call that returns normally is recorded as a failure.
TEST_F(EndpointsTest, OtherOverridesAreRefusedNamingTheVariable) {
    for (const auto& endpoint : endpoints()) {
        for (const char* value : kRefused) {
            const ScopedEnv env(endpoint.variable, value);
            // The wrapper gives the void check the same std::function<std::string()> type as the
            // resolver, so both can share one initializer list.
            for (const auto& check : {endpoint.resolve, std::function<std::string()>([] {
                                          check_endpoint_overrides();
                                          return std::string();
                                      })}) {
                try {
                    check();
                    ADD_FAILURE() << endpoint.variable << "=" << value;
                } catch (const Error& error) {
                    EXPECT_EQ(error.message().rfind(endpoint.variable, 0), 0u) << error.message();
                }
            }
        }
    }
}

// Only the disk override moves transfers onto loopback. A loopback override of another variable,
// here the wiki one, leaves the flag false.
TEST_F(EndpointsTest, DiskTransfersOnLoopbackFollowTheDiskOverride) {
    {
        const ScopedEnv env("TARVONEL_MCP_DISK_URL", "http://127.0.0.1:8080");
        EXPECT_TRUE(disk_transfers_on_loopback());
    }
    {
        const ScopedEnv env("TARVONEL_MCP_WIKI_URL", "http://127.0.0.1:8080");
        EXPECT_FALSE(disk_transfers_on_loopback());
    }
}

// The bare host check accepts both the bracketed and the unbracketed ::1, and the full eight-group
// spelling. It refuses the empty host, a trailing dot or space, three parts, and leading zeros.
TEST_F(EndpointsTest, LoopbackHosts) {
    for (const char* host : {"localhost", "127.0.0.1", "127.9.8.7", "127.0.0.0", "127.10.100.200",
                             "[::1]", "::1", "[0:0:0:0:0:0:0:1]"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    for (const char* host :
         {"", "128.0.0.1", "127.0.0", "127.0.0.1.", "127.0.0.1.evil.com", "localhost.",
          "LOCALHOST.evil", "[::2]", "::", "[::ffff:8.8.8.8]", "1.127.0.0.1", "127.0.0.1 ",
          "127.0.0.08", "127.08.0.1", "127.0.0.019", "0127.0.0.1", "127.0.0.00"}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

// The built program refuses to start `serve` or `doctor` with a stray override.
TEST_F(EndpointsTest, ServeWithABadOverrideFails) {
    const testing::TempHome home;
    for (const char* variable :
         {"TARVONEL_MCP_OAUTH_URL", "TARVONEL_MCP_TRACKER_URL", "TARVONEL_MCP_WEBMASTER_URL"}) {
        for (const char* value :
             {"https://example.com", "http://127.0.0.08", "http://127.0.0.09:80"}) {
            for (const char* command : {"serve", "doctor"}) {
                testing::ProcessOptions options;
                options.env[variable] = value;
                // The program runs with one command argument, empty standard input, and the bad
                // override in its environment. It must exit with status 1, print nothing to
                // standard output, and write a message to standard error that starts with "Error:
                // " followed by the variable name.
                const testing::ProcessResult result = testing::run_program({command}, "", options);
                EXPECT_EQ(result.status, 1) << command << " " << variable << "=" << value;
                EXPECT_EQ(result.out, "") << command << " " << variable << "=" << value;
                EXPECT_EQ(result.err.rfind(std::string("Error: ") + variable, 0), 0u) << result.err;
            }
        }
    }
}

} // namespace
} // namespace tarvonel
