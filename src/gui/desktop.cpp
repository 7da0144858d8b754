#include "gui/desktop.hpp"

#include "gui/agents.hpp"
#include "gui/handlers.hpp"

#include <QString>

namespace tarvonel {

ProfileName open_active_profile(MainWindow& window) {
    const ProfileName profile = ensure_profile_dir(read_active_profile().text());
    window.set_active_profile(QString::fromStdString(profile.text()));
    return profile;
}

void fill_desktop(MainWindow& window, const ProfileName& profile) {
    create_profiles_registered_in_codex();
    refresh_profile_view(window, profile);
    connect_handlers(window);
    refresh_agent_status(window, profile.text());
}

void start_desktop(MainWindow& window) {
    const ProfileName profile = open_active_profile(window);
    fill_desktop(window, profile);
}

} // namespace tarvonel
