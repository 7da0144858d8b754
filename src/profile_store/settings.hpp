// A profile's four settings files: their records, loaders, defaults and the common writer.
#pragma once

#include "profile_store/profiles.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvonel {

enum class OrganizationKind { Yandex360, Cloud };

// settings.json
struct Settings {
    std::string organization_id;
    std::string organization_kind;
    std::vector<std::string> allowed_queues;
    std::string base_url;
};

// wiki-settings.json
struct WikiSettings {
    std::string organization_id;
    std::string organization_kind;
};

// oauth-settings.json
struct OAuthSettings {
    std::string client_id;
    std::optional<std::uint64_t> expires_at;
    std::optional<std::string> authorized_client_id;

    friend bool operator==(const OAuthSettings&, const OAuthSettings&) = default;
};

// direct-settings.json
struct DirectSettings {
    std::string client_login;
    bool sandbox = false;
};

struct TrackerConfig {
    OrganizationKind organization_kind;
    std::string organization_id;
    std::string base_url;
    std::string token;
    std::vector<std::string> allowed_queues;
};

struct WikiOrganization {
    OrganizationKind kind;
    std::string organization_id;
};

Settings load_tracker_settings(std::string_view profile);
WikiSettings load_wiki_settings(std::string_view profile);
OAuthSettings load_oauth_settings(std::string_view profile);
DirectSettings load_direct_settings(std::string_view profile);

// Checks the client ID, then writes oauth-settings.json.
void save_oauth_settings(std::string_view profile, const OAuthSettings& settings);

// The writers of the other three files; the window's savers check the record first.
void save_tracker_settings(std::string_view profile, const Settings& settings);
void save_wiki_settings(std::string_view profile, const WikiSettings& settings);
void save_direct_settings(std::string_view profile, const DirectSettings& settings);

// The settings files' JSON text: two-space indent, fields in record order, no final newline.
std::string settings_json(const Settings& settings);
std::string settings_json(const WikiSettings& settings);
std::string settings_json(const OAuthSettings& settings);
std::string settings_json(const DirectSettings& settings);

std::string default_tracker_base_url();

TrackerConfig tracker_config(const Settings& settings, const std::string& token);
TrackerConfig tracker_config_for_profile(std::string_view profile,
                                         const std::optional<std::string>& token);
std::string require_profile_token(const std::optional<std::string>& token);
WikiOrganization parse_wiki_org(const WikiSettings& settings);

} // namespace tarvonel
