// The window shows one profile at a time: filling it from that profile, and switching.
#include "core/error.hpp"
#include "core/files.hpp"
#include "gui/agents.hpp"
#include "gui/handlers.hpp"
#include "gui/jobs.hpp"
#include "gui/texts.hpp"
#include "profile_store/secret_store.hpp"
#include "profile_store/settings.hpp"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <optional>

namespace tarvonel {

namespace {

// Any exception from `load`, not only Error, becomes an empty result, so a missing or unreadable
// settings file leaves the blank fields that refresh_profile_view set before loading.
template <typename T, typename Load> std::optional<T> load_quietly(Load&& load) {
    try {
        return load();
    } catch (...) {
        return std::nullopt;
    }
}

// A check that throws counts as false, so the window shows the secret or token as absent rather
// than reporting an error.
bool has_quietly(bool (*test)(std::string_view), std::string_view profile) {
    try {
        return test(profile);
    } catch (...) {
        return false;
    }
}

// If listing fails at any point, names gathered so far are dropped and only the default profile is
// offered; a listing that succeeds but is empty stays empty.
QStringList profile_list_or_default() {
    QStringList names;
    try {
        for (const ProfileName& name : list_profiles()) {
            names.push_back(qtext(name.text()));
        }
    } catch (...) {
        names = QStringList{qtext(texts::kDefaultProfile)};
    }
    return names;
}

// Joins with ", " once something is already joined: {"A", "B"} gives "A, B", and no queues give
// "".
std::string join_queues(const std::vector<std::string>& queues) {
    std::string joined;
    for (const std::string& queue : queues) {
        joined += (joined.empty() ? "" : ", ") + queue;
    }
    return joined;
}

// On failure the path is named in the new message, and only the last message of the underlying
// chain is kept as its cause.
void write_active_profile(const ProfileName& profile) {
    const auto path = active_profile_path();
    try {
        replace_file_atomically(path, profile.text());
    } catch (const Error& error) {
        throw Error("не удалось сохранить активный профиль: " + path.string(),
                    error.chain().back());
    }
}

// "{}" in `text` replaced by `value`.
std::string fill(std::string_view text, std::string_view value) {
    std::string filled(text);
    // Only the first "{}" is replaced, and text without one comes back unchanged: fill("a {} b
    // {}", "x") gives "a x b {}".
    const auto at = filled.find("{}");
    if (at != std::string::npos) {
        filled.replace(at, 2, value);
    }
    return filled;
}

} // namespace

void refresh_profile_view(MainWindow& window, const ProfileName& profile) {
    const std::string& name = profile.text();
    window.set_active_profile(qtext(name));
    refresh_profile_names(window);

    // Every field is cleared before anything is loaded, so a value of the previously shown profile
    // never stays when this profile's settings file is missing or unreadable.
    window.set_tracker_org_id_input({});
    window.set_tracker_queues_input({});
    window.set_direct_client_login_input({});
    window.set_wiki_org_id_input({});
    window.set_client_id_input({});
    window.set_client_secret_input({});
    window.set_oauth_message({});
    window.set_tracker_identity_hub(false);
    window.set_direct_sandbox(false);
    window.set_wiki_identity_hub(false);
    window.set_oauth_error(false);

    if (const auto tracker = load_quietly<Settings>([&] { return load_tracker_settings(name); })) {
        window.set_tracker_org_id_input(qtext(tracker->organization_id));
        // Only the exact value "cloud" turns the switch on; any other kind, including an empty
        // one, leaves it off.
        window.set_tracker_identity_hub(tracker->organization_kind == "cloud");
        window.set_tracker_queues_input(qtext(join_queues(tracker->allowed_queues)));
    }
    const auto wiki = load_quietly<WikiSettings>([&] { return load_wiki_settings(name); });

    window.set_client_secret_saved(has_quietly(has_oauth_client_secret, name));
    window.set_authorized(has_quietly(has_oauth_access_token, name));

    if (const auto oauth = load_quietly<OAuthSettings>([&] { return load_oauth_settings(name); })) {
        window.set_client_id_input(qtext(oauth->client_id));
    }
    if (const auto direct =
            load_quietly<DirectSettings>([&] { return load_direct_settings(name); })) {
        window.set_direct_client_login_input(qtext(direct->client_login));
        window.set_direct_sandbox(direct->sandbox);
    }
    if (wiki) {
        window.set_wiki_org_id_input(qtext(wiki->organization_id));
        window.set_wiki_identity_hub(wiki->organization_kind == "cloud");
    }

    // Results of earlier checks are not known to hold for this profile, so every service falls
    // back to the not-checked text.
    set_service_statuses(window, QString::fromUtf8(texts::kNotChecked));

    // Dropping the code and the awaiting state keeps a code pasted for the previous profile from
    // being finished against this one.
    window.set_confirmation_code_input({});
    window.set_awaiting_code(false);
}

void refresh_profile_names(MainWindow& window) {
    window.set_profile_names(profile_list_or_default());
}

// Indexes are fixed: tracker, metrica, webmaster, direct, wiki, disk; callers must pass the
// statuses in that order.
void set_service_statuses(MainWindow& window, const std::array<QString, 6>& statuses) {
    window.set_tracker_status(statuses[0]);
    window.set_metrica_status(statuses[1]);
    window.set_webmaster_status(statuses[2]);
    window.set_direct_status(statuses[3]);
    window.set_wiki_status(statuses[4]);
    window.set_disk_status(statuses[5]);
}

void set_service_statuses(MainWindow& window, const QString& status) {
    set_service_statuses(window, {status, status, status, status, status, status});
}

void refresh_agent_status(MainWindow& window, std::string_view profile) {
    const AgentStatus status = read_agent_status(profile);
    window.set_codex_connected(status.codex_connected);
    window.set_codex_status(qtext(status.codex_status));
    window.set_claude_connected(status.claude_connected);
    window.set_claude_status(qtext(status.claude_status));
    window.set_cursor_connected(status.cursor_connected);
    window.set_vscode_connected(status.vscode_connected);
    window.set_windsurf_connected(status.windsurf_connected);
    window.set_antigravity_connected(status.antigravity_connected);
    window.set_cline_connected(status.cline_connected);
    // The count is read back from the window after the setters, over the seven agent flags, so it
    // matches what the window shows.
    const bool flags[] = {window.get_codex_connected(),    window.get_claude_connected(),
                          window.get_cursor_connected(),   window.get_vscode_connected(),
                          window.get_windsurf_connected(), window.get_antigravity_connected(),
                          window.get_cline_connected()};
    window.set_connected_agents(
        static_cast<int>(std::count(std::begin(flags), std::end(flags), true)));
}

void on_open_profile(MainWindow& window, const std::string& name) {
    const auto fail = [&](const Error& error) {
        window.set_status_text(qtext(error_text(texts::kProfilePrefix, error)));
    };
    // A name that cannot be normalized is reported with the profile prefix, and nothing on disk or
    // in the window changes.
    const Outcome<ProfileName> normalized =
        run_caught<ProfileName>([&] { return normalize_profile_name(name); });
    if (const Error* error = std::get_if<Error>(&normalized)) {
        fail(*error);
        return;
    }
    const ProfileName& profile = std::get<ProfileName>(normalized);

    bool existed = false;
    // A listing that fails leaves `existed` false, so the status then says the profile was
    // created.
    try {
        const auto listed = list_profiles();
        existed = std::find(listed.begin(), listed.end(), profile) != listed.end();
    } catch (...) {
    }

    // The directory is made before the profile is recorded as active; if either step fails, the
    // view keeps showing the old profile.
    const Outcome<Done> made = run_caught<Done>([&] {
        ensure_profile_dir(profile.text());
        write_active_profile(profile);
        return Done{};
    });
    if (const Error* error = std::get_if<Error>(&made)) {
        fail(*error);
        return;
    }

    // The view switches only after the new profile is saved as active, so the window and the saved
    // choice agree.
    refresh_profile_view(window, profile);
    refresh_agent_status(window, profile.text());
    window.set_status_text(
        qtext(fill(existed ? texts::kProfileOpened : texts::kProfileCreated, profile.text())));
}

} // namespace tarvonel
