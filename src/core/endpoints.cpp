/*
 * Gives each service's base address: a fixed public default, or the value of its environment
 * variable when that value is set, non-empty and names a loopback http or https origin. Every
 * per-service function and check_endpoint_overrides go through resolve, which reads the variable
 * on each call, so a bad value throws the same Error whichever is called first. is_loopback_host
 * is looser for IPv6 than the endpoint check: it takes any spelling inet_pton parses as ::1, but
 * IPv4 still only in canonical form.
 */
#include "core/endpoints.hpp"

#include "core/error.hpp"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>

namespace tarvonel {

namespace {

struct Endpoint {
    const char* variable;
    const char* address;
};

const Endpoint kOAuth{"TARVONEL_MCP_OAUTH_URL", "https://oauth.yandex.ru"};
const Endpoint kTracker{"TARVONEL_MCP_TRACKER_URL", "https://api.tracker.yandex.net"};
const Endpoint kWiki{"TARVONEL_MCP_WIKI_URL", "https://api.wiki.yandex.net"};
const Endpoint kDisk{"TARVONEL_MCP_DISK_URL", "https://cloud-api.yandex.net"};
const Endpoint kDirect{"TARVONEL_MCP_DIRECT_URL", "https://api.direct.yandex.com"};
const Endpoint kDirectSandbox{"TARVONEL_MCP_DIRECT_SANDBOX_URL",
                              "https://api-sandbox.direct.yandex.com"};
const Endpoint kMetrica{"TARVONEL_MCP_METRICA_URL", "https://api-metrika.yandex.net"};
const Endpoint kMetricaCollect{"TARVONEL_MCP_METRICA_COLLECT_URL", "https://mc.yandex.ru"};
const Endpoint kWebmaster{"TARVONEL_MCP_WEBMASTER_URL", "https://api.webmaster.yandex.net"};

// check_endpoint_overrides walks only this list, so a new Endpoint has to be added here too or a
// bad override for it fails later, at first use.
const Endpoint* const kAll[] = {&kOAuth,         &kTracker, &kWiki,           &kDisk,     &kDirect,
                                &kDirectSandbox, &kMetrica, &kMetricaCollect, &kWebmaster};

// A decimal port from 1 to 65535.
bool is_port(const std::string& text) {
    // The length check runs before std::stoi so a long digit string cannot overflow it; leading
    // zeros pass, so "00080" reads as 80, while "0" and "65536" fail.
    return !text.empty() && text.size() <= 5 &&
           text.find_first_not_of("0123456789") == std::string::npos && std::stoi(text) >= 1 &&
           std::stoi(text) <= 65535;
}

// 127.x.y.z written as libcurl reads an IPv4 literal: four decimal parts of at most 255 without
// leading zeros. Anything else ("127.0.0.08", "127.1") it would look up as a host name.
bool is_canonical_loopback_ipv4(const std::string& host) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = host.find('.', start);
        const std::string part =
            host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos ||
            (part.size() > 1 && part.front() == '0') || std::stoi(part) > 255 ||
            (parts == 0 && part != "127")) {
            return false;
        }
        ++parts;
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    return parts == 4;
}

// Accepts exactly "http[s]://HOST[:PORT]" with HOST localhost, [::1] or 127.x.y.z.
bool is_loopback_endpoint(const std::string& value) {
    std::string rest;
    if (value.rfind("http://", 0) == 0) {
        rest = value.substr(7);
    } else if (value.rfind("https://", 0) == 0) {
        rest = value.substr(8);
    } else {
        return false;
    }
    std::string host = rest;
    std::string port;
    // The brackets stay in `host` so it can be compared with "[::1]" as written; any other IPv6
    // spelling, or text after the bracket that is not ":PORT", is refused.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = rest.substr(0, close + 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return false;
            }
            port = after.substr(1);
            if (!is_port(port)) {
                return false;
            }
        }
    } else if (const auto colon = rest.find(':'); colon != std::string::npos) {
        // Splits at the first colon, so "localhost:8080" gives port 8080, while a trailing "/" or
        // path lands in the port (or, with no colon, in the host) and fails the checks.
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (!is_port(port)) {
            return false;
        }
    }
    // One spelling per address. libcurl looks any other spelling of 127.x.y.z up as a host
    // name, which a hosts entry or the resolver could send anywhere.
    return host == "localhost" || host == "[::1]" || is_canonical_loopback_ipv4(host);
}

std::string resolve(const Endpoint& endpoint) {
    const char* value = std::getenv(endpoint.variable);
    // An unset or empty variable means the default, so clearing a variable never throws.
    if (value == nullptr || *value == '\0') {
        return endpoint.address;
    }
    if (!is_loopback_endpoint(value)) {
        throw Error(std::string(endpoint.variable) +
                    " may only name a loopback endpoint (http or https, host 127.0.0.0/8, [::1] "
                    "or localhost, optional port, nothing after it)");
    }
    // The value is returned exactly as written; the checks above already exclude a trailing "/".
    return value;
}

} // namespace

bool is_loopback_host(const std::string& host) {
    if (host == "localhost") {
        return true;
    }
    if (host.find(':') != std::string::npos) {
        std::string address = host;
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
            address = address.substr(1, address.size() - 2);
        }
        in6_addr parsed{};
        return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1 &&
               IN6_IS_ADDR_LOOPBACK(&parsed);
    }
    return is_canonical_loopback_ipv4(host);
}

std::string oauth_endpoint() {
    return resolve(kOAuth);
}
std::string tracker_endpoint() {
    return resolve(kTracker);
}
std::string wiki_endpoint() {
    return resolve(kWiki);
}
std::string disk_endpoint() {
    return resolve(kDisk);
}
std::string direct_endpoint() {
    return resolve(kDirect);
}
std::string direct_sandbox_endpoint() {
    return resolve(kDirectSandbox);
}
std::string metrica_endpoint() {
    return resolve(kMetrica);
}
std::string metrica_collect_endpoint() {
    return resolve(kMetricaCollect);
}
std::string webmaster_endpoint() {
    return resolve(kWebmaster);
}

std::vector<std::string> disk_transfer_host_suffixes() {
    return {".disk.yandex.net", ".disk.yandex.ru"};
}

// True exactly when a loopback override for Disk is in effect; because it calls disk_endpoint, an
// invalid override throws here too.
bool disk_transfers_on_loopback() {
    return disk_endpoint() != kDisk.address;
}

void check_endpoint_overrides() {
    // The resolved values are discarded: only the throw matters, and it reports the first bad
    // variable in list order.
    for (const Endpoint* endpoint : kAll) {
        resolve(*endpoint);
    }
}

} // namespace tarvonel
