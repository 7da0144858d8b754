// Where the program keeps its per-user data, and which texts are profile names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvonel {

// A valid profile name: 1 to 40 bytes of a-z, 0-9, "-" and "_". Only `normalize_profile_name`
// makes one from outside text, so no unchecked text can become part of a path.
class ProfileName {
  public:
    static ProfileName default_profile() { return ProfileName("default"); }

    const std::string& text() const { return text_; }
    friend bool operator==(const ProfileName&, const ProfileName&) = default;
    friend auto operator<=>(const ProfileName&, const ProfileName&) = default;

  private:
    explicit ProfileName(std::string text) : text_(std::move(text)) {}
    friend ProfileName normalize_profile_name(std::string_view text);

    std::string text_;
};

// Trims Unicode white space, lower-cases A-Z and checks the rule.
ProfileName normalize_profile_name(std::string_view text);

// The application data directory; nothing is created.
std::filesystem::path app_data_dir();

// The user's home directory: HOME when set and not empty, else the user database's entry;
// nothing when neither names one.
std::optional<std::filesystem::path> user_home_dir();

// Where programs keep their per-user configuration on Linux and the BSDs:
// ${XDG_CONFIG_HOME:-HOME/.config}, XDG_CONFIG_HOME only when absolute.
std::optional<std::filesystem::path> user_config_dir();

// Creates the profile's directory (with its parents) when missing.
ProfileName ensure_profile_dir(std::string_view name);

// Sorted distinct profile names, never empty; creates nothing.
std::vector<ProfileName> list_profiles();

std::filesystem::path tracker_settings_path(const ProfileName& profile);
std::filesystem::path wiki_settings_path(const ProfileName& profile);
std::filesystem::path oauth_settings_path(const ProfileName& profile);
std::filesystem::path direct_settings_path(const ProfileName& profile);

std::filesystem::path active_profile_path();

// The profile named in "active-profile", or "default" when it cannot be read (anything but a
// regular file of at most 4 KiB, read without waiting) or is invalid.
ProfileName read_active_profile();

} // namespace tarvonel
