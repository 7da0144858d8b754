// Signing a profile in from the window: saving its OAuth application, opening the authorize
// page, and exchanging the pasted confirmation code for the tokens. Each blocks its calling
// thread (a background job) and throws Error on failure; no error text holds a secret.
#pragma once

#include "core/error.hpp"

#include <functional>
#include <string>

namespace tarvonel {

// The OAuth application saved for a profile.
struct SavedClient {
    std::string client_id; // as stored
    std::string client_secret;
};

// The saved application, provided that a Client ID is saved, that it is exactly `entered`,
// and that a client secret is stored.
SavedClient require_saved_client_id(const std::string& profile, const std::string& entered);

// The authorize page for `client_id` (trimmed): the OAuth endpoint's /authorize with
// response_type=code and client_id.
std::string authorize_url(const std::string& client_id);
// The OAuth service's own site and the maker's web site, opened by the window's links.
std::string oauth_site_url();
std::string maker_site_url();

// Opens the authorize page of the saved application. `client_id` is the Client ID field's
// text; it is trimmed (the handler may have done so already). Succeeds once the opener runs;
// an opener that later fails hands its error to `on_late_failure`, on the opener's thread.
void oauth_start_work(const std::string& profile, const std::string& client_id,
                      std::function<void(const Error&)> on_late_failure);
// Exchanges `code` for the tokens and stores them. `client_id` is the Client ID field's text
// and `code` the code as typed; both are trimmed, so whatever can be started can be finished.
void oauth_finish_work(const std::string& profile, const std::string& client_id,
                       const std::string& code);
// Saves the Client ID and, when one is given, the client secret. Both as typed; the work
// trims. A blank secret keeps the stored one, allowed only while the Client ID stays the same.
void save_oauth_app_work(const std::string& profile, const std::string& client_id,
                         const std::string& client_secret);

} // namespace tarvonel
