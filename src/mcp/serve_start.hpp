// What `serve` does once before it reads its first request: the OAuth refresh of an expired
// token and the building of the six service clients. `doctor` is the same building done
// offline, as a report.
#pragma once

#include "core/error.hpp"
#include "mcp/server_state.hpp"
#include "profile_store/profiles.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tarvonel {

// Refreshes the profile's token when it was issued to the current client ID and `now` (UNIX
// seconds) has reached its expiry. The error of a refresh that was due and failed, or of an
// unreadable oauth-settings.json; nothing otherwise.
std::optional<Error> refresh_oauth_token_if_due(const ProfileName& profile, std::uint64_t now);

// "Profile={}: OAuth refresh failed: {}" with the whole chain and a newline.
std::string refresh_warning(const ProfileName& profile, const Error& error);

// One refresh attempt at the current time; a failure is one warning line on standard error.
void refresh_oauth_at_start(const ProfileName& profile);

// Every client the profile's settings and token allow; a service that cannot be built is
// absent, for whatever reason. Cannot fail.
ServerState build_server_state(const ProfileName& profile);

struct DoctorReport {
    bool tracker = false;
    bool metrica = false;
    bool webmaster = false;
    bool direct = false;
    bool wiki = false;
    bool disk = false;

    friend bool operator==(const DoctorReport&, const DoctorReport&) = default;
};

// Which clients the profile could build, without any network request or refresh.
DoctorReport doctor_report(const ProfileName& profile);

// The report line, with its newline.
std::string doctor_line(const ProfileName& profile, const DoctorReport& report);

// Writes the report line to standard error. Always succeeds.
void run_doctor(const ProfileName& profile);

} // namespace tarvonel
