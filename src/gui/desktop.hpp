// The window's start: the part that needs no window system, shared by `gui` and the test
// driver so both wire the window the same way.
#pragma once

#include "gui/main_window.hpp"
#include "profile_store/profiles.hpp"

namespace tarvonel {

// Everything the window's first frame must show, before it is shown: opens the profile named
// in "active-profile" (creating its directory), fills the window from the profile's files and
// secrets, and connects the 17 callbacks. Throws Error when the directory cannot be made:
// then no window may be shown.
ProfileName prepare_desktop(MainWindow& window);

// What only the MCP clients' programs can tell, once the window is on the screen so that the
// user does not wait for them with nothing to see: the profiles that Codex starts this
// program with join the profile list, and the registration state of the window's profile is
// read.
void finish_desktop(MainWindow& window);

// Both, in order.
void start_desktop(MainWindow& window);

} // namespace tarvonel
