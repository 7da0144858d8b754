/*
 * Maps profile names to directories under a per-user application data directory, and reads which
 * profile is active. Every path built from outside text goes through normalize_profile_name first,
 * because only that function can construct a ProfileName. On Apple platforms the data directory
 * sits under the home directory. Elsewhere it comes from the XDG config directory, and the home
 * directory comes from HOME and then the password database. Listing and reading the active profile
 * fall back to "default" when nothing usable is found, and only ensure_profile_dir creates
 * anything.
 */
#include "profile_store/profiles.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tarvonel {

namespace fs = std::filesystem;

namespace {

const char* const kNameError =
    "имя профиля: 1–40 символов, только латинские буквы, цифры, '-' и '_'";

fs::path home_dir() {
    if (auto home = user_home_dir()) {
        return *home;
    }
    // Failing here keeps a relative or empty path from ever being used as the data directory.
    throw Error("не удалось определить каталог настроек пользователя");
}

fs::path profile_dir(const ProfileName& profile) {
    return app_data_dir() / "profiles" / profile.text();
}

} // namespace

ProfileName normalize_profile_name(std::string_view text) {
    // The name is trimmed before it is lower-cased, so "  Dev-2 " becomes "dev-2" and passes. Any
    // byte outside the allowed set fails the check, including every non-ASCII byte, and the
    // 40-byte limit is measured after trimming.
    std::string name = ascii_lowercase(trim_unicode(text));
    const bool valid =
        !name.empty() && name.size() <= 40 && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        });
    if (!valid) {
        throw Error(kNameError);
    }
    return ProfileName(std::move(name));
}

fs::path app_data_dir() {
#if defined(__APPLE__)
    return home_dir() / "Library" / "Application Support" / "ru.VelmoraKindra.TarvonelMcp";
#else
    // user_config_dir returns nothing only when user_home_dir did, so the fallback below then ends
    // in home_dir's error.
    if (auto config = user_config_dir()) {
        return *config / "tarvonel-mcp";
    }
    return home_dir() / ".config" / "tarvonel-mcp";
#endif
}

std::optional<fs::path> user_home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return fs::path(home);
    }
    // getpwuid_r with a buffer as large as the system suggests.
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // A non-positive answer from sysconf means no size was suggested, and 16384 bytes is used
    // instead.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer is doubled and the call retried. Any other
    // error, or no entry at all, leaves found null and leads to nullopt.
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<fs::path> user_config_dir() {
    // The XDG base-directory rule: a relative XDG_CONFIG_HOME is ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        return fs::path(config);
    }
    if (auto home = user_home_dir()) {
        return *home / ".config";
    }
    return std::nullopt;
}

ProfileName ensure_profile_dir(std::string_view name) {
    ProfileName profile = normalize_profile_name(name);
    const fs::path dir = profile_dir(profile);
    // The parents are created as well, including the data directory and "profiles".
    if (const std::error_code error = create_directory_tree(dir)) {
        throw Error("не удалось создать каталог профиля", error.message());
    }
    return profile;
}

std::vector<ProfileName> list_profiles() {
    const fs::path dir = app_data_dir() / "profiles";
    std::vector<ProfileName> names;
    std::error_code error;
    // A missing profiles directory is the normal first-run state and yields just "default".
    const fs::file_status status = fs::symlink_status(dir, error);
    if (status.type() == fs::file_type::not_found) {
        return {ProfileName::default_profile()};
    }
    // Anything else that keeps us from looking (no permission) is a failure, not "no profiles".
    fs::directory_iterator it(dir, error);
    if (error) {
        throw Error("не удалось прочитать список профилей", error.message());
    }
    // The check after the loop catches an increment that failed on its last step.
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            throw Error(error.message());
        }
        // symlink_status is used, so a symbolic link to a directory is not counted as a profile.
        const fs::file_status status = it->symlink_status(error);
        if (error) {
            throw Error(error.message());
        }
        if (!fs::is_directory(status)) {
            continue;
        }
        const std::string entry = it->path().filename().string();
        if (!is_valid_utf8(entry)) {
            continue;
        }
        try {
            // Normalizing can merge names. Directories "Dev" and "dev" both give "dev", and the
            // sort and unique below keep it once.
            names.push_back(normalize_profile_name(entry));
        } catch (const Error&) {
            // Not a profile: a directory whose name breaks the rule.
        }
    }
    if (error) {
        throw Error(error.message());
    }
    // A directory holding only invalid names is treated like a missing one.
    if (names.empty()) {
        return {ProfileName::default_profile()};
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

fs::path tracker_settings_path(const ProfileName& profile) {
    // Only builds the path; nothing is created or checked.
    return profile_dir(profile) / "settings.json";
}
fs::path wiki_settings_path(const ProfileName& profile) {
    return profile_dir(profile) / "wiki-settings.json";
}
fs::path oauth_settings_path(const ProfileName& profile) {
    return profile_dir(profile) / "oauth-settings.json";
}
fs::path direct_settings_path(const ProfileName& profile) {
    return profile_dir(profile) / "direct-settings.json";
}

fs::path active_profile_path() {
    return app_data_dir() / "active-profile";
}

ProfileName read_active_profile() {
    // A profile name is at most 40 bytes; blanks around it are tolerated, but nothing that
    // would make the window wait for a FIFO's writer or read a device or a huge file whole.
    constexpr std::uint64_t kActiveProfileLimit = 4096;
    try {
        // Any Error, whether from a missing, oversized or unreadable file or from an invalid name,
        // yields "default".
        return normalize_profile_name(read_text_file(active_profile_path(), kActiveProfileLimit));
    } catch (const Error&) {
        return ProfileName::default_profile();
    }
}

} // namespace tarvonel
