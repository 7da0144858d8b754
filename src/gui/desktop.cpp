/*
 * Starts the window in two halves: one opens the active profile, fills the window and connects
 * callbacks; the other runs the MCP clients' programs, then refreshes the profile list and
 * registration status.
 */
#include "gui/desktop.hpp"

#include "gui/agents.hpp"
#include "gui/handlers.hpp"

#include <QString>

namespace tarvonel {

ProfileName prepare_desktop(MainWindow& window) {
    const ProfileName profile = ensure_profile_dir(read_active_profile().text());
    window.set_active_profile(QString::fromStdString(profile.text()));
    refresh_profile_view(window, profile);
    connect_handlers(window);
    return profile;
}

void finish_desktop(MainWindow& window) {
    create_profiles_registered_in_codex();
    // After the Codex step, so that profiles it just created join the list.
    refresh_profile_names(window);
    // The window's profile, whichever it is by now.
    refresh_agent_status(window, window.get_active_profile().toStdString());
}

void start_desktop(MainWindow& window) {
    prepare_desktop(window);
    finish_desktop(window);
}

} // namespace tarvonel
