#include "mcp/serve_start.hpp"

#include "oauth.hpp"
#include "profile_store/secret_store.hpp"
#include "profile_store/settings.hpp"

#include <exception>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace tarvonel {

namespace {

void write_stderr(std::string_view text) {
    // Best effort: a report that cannot be written has nowhere else to go.
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The value of `build`, or nothing when it throws anything at all: a service that cannot be
// built is simply left out, and the reason is not kept.
template <typename Build> auto attempt(Build&& build) -> std::optional<decltype(build())> {
    try {
        return build();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool refresh_due(const OAuthSettings& settings, std::uint64_t now) {
    return settings.authorized_client_id && *settings.authorized_client_id == settings.client_id &&
           settings.expires_at && now >= *settings.expires_at;
}

void refresh_oauth_token(const ProfileName& profile, const OAuthSettings& settings) {
    const std::string& client_id = settings.client_id;
    const std::string client_secret = read_oauth_client_secret(profile.text());
    const std::string refresh_token = read_profile_secret(profile.text(), kRefreshTokenKey);
    check_client_credentials(client_id, client_secret);
    // A client of its own for this one request, dropped after it.
    const HttpClient client;
    HttpRequest request = token_endpoint_request();
    add_client_auth(request, client_id, client_secret);
    set_token_form(request, refresh_token_form(refresh_token));
    const HttpResponse response = send_token_request(client, request, kRefreshSendContext);
    store_oauth_tokens(profile.text(), client_id, parse_token_response(response, kRefreshLabel));
}

// The token counts only while it was issued to the saved client ID; any failure leaves every
// service that needs it out.
std::optional<std::string> profile_token(const ProfileName& profile) {
    return attempt([&] { return read_oauth_access_token(profile.text()); });
}

std::optional<TrackerClient> build_tracker(const ProfileName& profile,
                                           const std::optional<std::string>& token) {
    return attempt(
        [&] { return tracker_client(tracker_config_for_profile(profile.text(), token)); });
}

std::optional<MetricaClients> build_metrica(const std::optional<std::string>& token) {
    return attempt([&] { return metrica_clients(require_profile_token(token)); });
}

std::optional<WebmasterClient> build_webmaster(const std::optional<std::string>& token) {
    return attempt([&] { return webmaster_client(require_profile_token(token)); });
}

std::optional<DirectClient> build_direct(const ProfileName& profile,
                                         const std::optional<std::string>& token) {
    // Direct works without settings of its own, so a broken file counts as none.
    const DirectSettings settings =
        attempt([&] { return load_direct_settings(profile.text()); }).value_or(DirectSettings{});
    return attempt([&] {
        return direct_client(require_profile_token(token), settings.client_login, settings.sandbox);
    });
}

std::optional<WikiClient> build_wiki(const ProfileName& profile,
                                     const std::optional<std::string>& token) {
    return attempt([&] {
        const WikiOrganization organization = parse_wiki_org(load_wiki_settings(profile.text()));
        return wiki_client(require_profile_token(token), organization);
    });
}

std::optional<DiskClients> build_disk(const std::optional<std::string>& token) {
    return attempt([&] { return disk_clients(require_profile_token(token)); });
}

} // namespace

std::optional<Error> refresh_oauth_token_if_due(const ProfileName& profile, std::uint64_t now) {
    try {
        const OAuthSettings settings = load_oauth_settings(profile.text());
        if (refresh_due(settings, now)) {
            refresh_oauth_token(profile, settings);
        }
        return std::nullopt;
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& error) {
        // Only a fault of our own or of a library gets here; it is reported all the same.
        return Error(error.what());
    }
}

std::string refresh_warning(const ProfileName& profile, const Error& error) {
    std::string chain = chain_text(error);
    // One line, whatever the token endpoint put into its answer.
    for (char& c : chain) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return "Profile=" + profile.text() + ": OAuth refresh failed: " + chain + "\n";
}

void refresh_oauth_at_start(const ProfileName& profile) {
    if (const std::optional<Error> failure = refresh_oauth_token_if_due(profile, unix_now())) {
        write_stderr(refresh_warning(profile, *failure));
    }
}

ServerState build_server_state(const ProfileName& profile) {
    const std::optional<std::string> token = profile_token(profile);
    ServerState state;
    state.profile = profile;
    state.tracker = build_tracker(profile, token);
    state.metrica = build_metrica(token);
    state.webmaster = build_webmaster(token);
    state.direct = build_direct(profile, token);
    state.wiki = build_wiki(profile, token);
    state.disk = build_disk(token);
    return state;
}

DoctorReport doctor_report(const ProfileName& profile) {
    const std::optional<std::string> token = profile_token(profile);
    DoctorReport report;
    // The Tracker's HTTP client is not built: its headers are all that could fail.
    report.tracker =
        attempt([&] {
            return tracker_default_headers(tracker_config_for_profile(profile.text(), token));
        }).has_value();
    report.metrica = build_metrica(token).has_value();
    report.webmaster = build_webmaster(token).has_value();
    report.direct = build_direct(profile, token).has_value();
    report.wiki = build_wiki(profile, token).has_value();
    report.disk = build_disk(token).has_value();
    return report;
}

std::string doctor_line(const ProfileName& profile, const DoctorReport& report) {
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    return "Profile=" + profile.text() + ": Tracker=" + flag(report.tracker) +
           ", Metrica=" + flag(report.metrica) + ", Webmaster=" + flag(report.webmaster) +
           ", Direct=" + flag(report.direct) + ", Wiki=" + flag(report.wiki) +
           ", Disk=" + flag(report.disk) + ". No network request was made.\n";
}

void run_doctor(const ProfileName& profile) {
    write_stderr(doctor_line(profile, doctor_report(profile)));
}

} // namespace tarvonel
