/*
 * Turns the Tracker, Wiki and Direct form fields into settings records and writes them through the
 * profile store's savers of the same names, chosen by overload on the record type. Text fields are
 * trimmed first. Tracker and Wiki throw Error on a blank organisation ID before anything is
 * written, while Direct accepts an empty client login.
 */
#include "gui/settings_savers.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "profile_store/profiles.hpp"
#include "profile_store/settings.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace tarvonel {

namespace {

// Tracker and Wiki share this mapping: true gives "cloud" and false gives "yandex360".
std::string organization_kind(bool identity_hub) {
    return identity_hub ? "cloud" : "yandex360";
}

// Queue keys from the form's comma-separated text: trimmed, upper-case, sorted, distinct.
// A blank text allows every queue.
std::vector<std::string> queue_keys(std::string_view text) {
    std::vector<std::string> keys;
    while (true) {
        const std::size_t comma = text.find(',');
        // Each piece is trimmed and blank pieces are skipped. Only ASCII a–z are upper-cased, so
        // other letters stay as typed. Example: " abc , DEF,,abc" gives ABC, DEF, ABC, which
        // becomes ["ABC", "DEF"] after sort and unique.
        const std::string_view piece = trim_unicode(text.substr(0, comma));
        if (!piece.empty()) {
            std::string key(piece);
            for (char& c : key) {
                if (c >= 'a' && c <= 'z') {
                    c = static_cast<char>(c - 'a' + 'A');
                }
            }
            keys.push_back(std::move(key));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        // Skips past the comma, so a trailing comma leaves an empty last piece that is then
        // dropped.
        text.remove_prefix(comma + 1);
    }
    std::sort(keys.begin(), keys.end());
    // unique removes only adjacent repeats, which is why the sort comes first.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

} // namespace

void save_tracker_settings(const std::string& profile, const std::string& org_id, bool identity_hub,
                           const std::string& queues) {
    // The profile name is normalized before the organisation ID is checked, so a bad profile name
    // is reported first here.
    const ProfileName name = normalize_profile_name(profile);
    const std::string_view organization_id = trim_unicode(org_id);
    if (organization_id.empty()) {
        throw Error("укажите ID организации");
    }
    // The API endpoint comes back with every save, whatever the file held before.
    save_tracker_settings(name.text(),
                          Settings{std::string(organization_id), organization_kind(identity_hub),
                                   queue_keys(queues), default_tracker_base_url()});
}

void save_wiki_settings(const std::string& profile, const std::string& org_id, bool identity_hub) {
    // Unlike Tracker, Wiki checks the organisation ID before normalizing the profile name.
    const std::string_view organization_id = trim_unicode(org_id);
    if (organization_id.empty()) {
        throw Error("укажите ID организации Вики");
    }
    const ProfileName name = normalize_profile_name(profile);
    save_wiki_settings(name.text(),
                       WikiSettings{std::string(organization_id), organization_kind(identity_hub)});
}

void save_direct_settings(const std::string& profile, const std::string& client_login,
                          bool sandbox) {
    // An empty login is written as is; no check rejects it.
    const std::string login(trim_unicode(client_login));
    const ProfileName name = normalize_profile_name(profile);
    save_direct_settings(name.text(), DirectSettings{login, sandbox});
}

} // namespace tarvonel
