// A client of the test's private X server (scripts/with-xvfb.sh): finds a top-level window by
// its title, reads its geometry and size hints, clicks into it through the XTEST extension,
// reads its pixels and asks it to close as a window manager would. Xlib's macros stay inside
// x11_session.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvonel::testing {

class X11Session {
  public:
    using WindowId = unsigned long;

    X11Session();
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    // The first mapped top-level window titled `title` (UTF-8), waiting up to `patience`.
    std::optional<WindowId> wait_for_window(const std::string& title,
                                            std::chrono::seconds patience);
    std::string title(WindowId window);

    struct Geometry {
        int x, y, width, height;
    };
    Geometry geometry(WindowId window);

    struct SizeHints {
        int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
    };
    SizeHints size_hints(WindowId window);

    // A left click at (x, y) of the window's content.
    void click(WindowId window, int x, int y);
    // The colour at (x, y) of the window's content, as 0xRRGGBB.
    std::uint32_t pixel(WindowId window, int x, int y);
    // What a window manager sends when the user closes the window.
    void request_close(WindowId window);

  private:
    std::optional<WindowId> find_window(const std::string& wanted);

    void* display_;
};

} // namespace tarvonel::testing
