// The handlers of the window's 17 callbacks, and the two operations that fill the window
// from a profile: its settings view and its registration state in the MCP clients.
#pragma once

#include "gui/main_window.hpp"
#include "profile_store/profiles.hpp"

#include <QString>
#include <array>
#include <string>
#include <string_view>

namespace tarvonel {

// Installs every callback's handler, each with its own weak handle of the window.
void connect_handlers(MainWindow& window);

// Fills the form, the flags and the six statuses from the profile's files and secrets.
// Never fails: what cannot be read leaves its fields empty.
void refresh_profile_view(MainWindow& window, const ProfileName& profile);

// Rewrites the profile list from the profiles' directories.
void refresh_profile_names(MainWindow& window);

// Rewrites the seven MCP-client flags, the two clients' texts and the count.
void refresh_agent_status(MainWindow& window, std::string_view profile);

// The six service statuses, written in the window's order: Tracker, Metrica, Webmaster,
// Direct, Wiki, Disk; the second form writes one text into all six.
void set_service_statuses(MainWindow& window, const std::array<QString, 6>& statuses);
void set_service_statuses(MainWindow& window, const QString& status);

// The handler of `open_profile`: opens or creates the profile and remembers it.
void on_open_profile(MainWindow& window, const std::string& name);

// UTF-8 text as the window's text type.
inline QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace tarvonel
