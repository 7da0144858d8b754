// Starting the desktop: the `gui` command lives in a shared library beside the executable,
// so that `serve` and `doctor` never load the UI toolkit.
#pragma once

namespace tarvonel {

// Loads the library, runs its entry point and returns the exit status. Throws Error naming
// the library when it cannot be found or loaded.
int run_desktop_library();

} // namespace tarvonel
