// The window's start: the part that needs no window system, shared by `gui` and the test
// driver so both wire the window the same way.
#pragma once

#include "gui/main_window.hpp"
#include "profile_store/profiles.hpp"

namespace tarvonel {

// Opens the profile named in "active-profile" (creating its directory) and shows its name.
// Throws Error when the directory cannot be made: then no window may be shown.
ProfileName open_active_profile(MainWindow& window);

// Creates the profiles that Codex starts this program with, fills the window from `profile`,
// connects the 17 callbacks and reads the registration state. `gui` runs it once the window's
// first frame is on the screen, so the user does not wait for the MCP clients' programs.
void fill_desktop(MainWindow& window, const ProfileName& profile);

// Both, in order.
void start_desktop(MainWindow& window);

} // namespace tarvonel
