#include "gui/oauth_signin.hpp"

#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "gui/browser.hpp"
#include "oauth.hpp"
#include "profile_store/secret_store.hpp"
#include "profile_store/settings.hpp"

namespace tarvonel {

namespace {

// The maker of the program (app id ru.VelmoraKindra.TarvonelMcp), linked from the footer.
constexpr const char* kMakerSite = "https://velmorakindra.ru";

std::string trimmed(const std::string& text) {
    return std::string(trim_unicode(text));
}

} // namespace

SavedClient require_saved_client_id(const std::string& profile, const std::string& entered) {
    const OAuthSettings settings = load_oauth_settings(profile);
    if (trim_unicode(settings.client_id).empty()) {
        throw Error("сначала сохраните Client ID");
    }
    if (settings.client_id != entered) {
        throw Error("Client ID изменён; сначала сохраните настройки");
    }
    return {settings.client_id, read_oauth_client_secret(profile)};
}

std::string authorize_url(const std::string& client_id) {
    const std::string page = oauth_endpoint() + "/authorize";
    const Url url =
        with_context("некорректный адрес Яндекс OAuth", [&] { return Url::parse(page); });
    return with_query(url.text(), {{"response_type", "code"}, {"client_id", trimmed(client_id)}});
}

std::string oauth_site_url() {
    return oauth_endpoint() + "/";
}

std::string maker_site_url() {
    return kMakerSite;
}

void oauth_start_work(const std::string& profile, const std::string& client_id,
                      std::function<void(const Error&)> on_late_failure) {
    // The secret is read only to prove that one is stored: without it the finish would fail.
    const SavedClient saved = require_saved_client_id(profile, trimmed(client_id));
    open_in_browser(authorize_url(saved.client_id), std::move(on_late_failure));
}

void oauth_finish_work(const std::string& profile, const std::string& client_id,
                       const std::string& code) {
    // Trimmed as in the start: a Client ID pasted with a blank around it is saved trimmed, and
    // the field keeps the blank until the profile is opened again.
    const SavedClient saved = require_saved_client_id(profile, trimmed(client_id));
    exchange_authorization_code(profile, saved.client_id, saved.client_secret, code);
}

void save_oauth_app_work(const std::string& profile, const std::string& client_id,
                         const std::string& client_secret) {
    OAuthSettings settings;
    try {
        settings = load_oauth_settings(profile);
    } catch (const Error&) {
        // An unreadable file is replaced by the new one.
    }
    const std::string new_id = trimmed(client_id);
    const bool secret_given = !trim_unicode(client_secret).empty();
    // Keeping the stored secret is right only for the application it belongs to.
    if (!secret_given && !((settings.client_id.empty() || settings.client_id == new_id) &&
                           has_oauth_client_secret(profile))) {
        throw Error("укажите client_secret OAuth-приложения");
    }
    settings.client_id = new_id;
    save_oauth_settings(profile, settings);
    if (secret_given) {
        store_profile_secret(profile, kClientSecretKey, client_secret);
    }
}

} // namespace tarvonel
