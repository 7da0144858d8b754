// The desktop library's one entry point, looked up by name by the executable.
#pragma once

#if defined(__APPLE__)
#define TARVONEL_DESKTOP_LIBRARY "libtarvonel-desktop.dylib"
#else
#define TARVONEL_DESKTOP_LIBRARY "libtarvonel-desktop.so"
#endif
#define TARVONEL_DESKTOP_ENTRY "tarvonel_run_gui"

extern "C" {
// Runs the `gui` command to its end and returns the exit status. It writes its own exit
// report: an exception cannot cross from the library's copy of the error type into ours.
using TarvonelRunGui = int (*)();
__attribute__((visibility("default"))) int tarvonel_run_gui();
}
