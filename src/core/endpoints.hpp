// The services' addresses. Each is the public Yandex endpoint unless a test replaces it with
// an environment variable TARVONEL_MCP_<NAME>_URL, which is honoured only for a loopback host,
// so a stray variable can never send a token off the machine.
#pragma once

#include <string>
#include <vector>

namespace tarvonel {

// Scheme, host and optional port, without a trailing "/". Throws Error naming the variable
// when its value is not a loopback endpoint.
std::string oauth_endpoint();   // token at /token, authorize page at /authorize
std::string tracker_endpoint(); // the default Tracker base_url
std::string wiki_endpoint();
std::string disk_endpoint();
std::string direct_endpoint();         // the client adds /json/v5
std::string direct_sandbox_endpoint(); // the client adds /json/v5
std::string metrica_endpoint();
std::string metrica_collect_endpoint(); // the Measurement Protocol
std::string webmaster_endpoint();

// Host suffixes of trusted Disk transfer links, each beginning with ".".
std::vector<std::string> disk_transfer_host_suffixes();
// While the Disk endpoint is replaced for a test, transfer links to a loopback host are
// trusted instead of the suffixes, so uploads and downloads can be tested end to end.
bool disk_transfers_on_loopback();

// Checks every variable that is set; a command calls it first, so a bad value fails the
// command at once with a clear error.
void check_endpoint_overrides();

// Whether `host` (as written in a URL, IPv6 in brackets) is 127.0.0.0/8, ::1 or localhost. An
// IPv4 address counts only in plain dotted decimal without leading zeros, the one form libcurl
// does not look up as a host name.
bool is_loopback_host(const std::string& host);

} // namespace tarvonel
