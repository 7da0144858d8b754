/*
 * Holds one Xlib display connection for window tests, opened on construction (throwing when there
 * is none) and closed on destruction, with a process-wide handler that ignores X errors. A window
 * is found by polling the root window's direct children for a viewable one whose `_NET_WM_NAME`
 * matches. `geometry` turns a window's origin into root coordinates, which `click` adds to
 * window-relative points before moving the XTest pointer and pressing button 1. `pixel` reads one
 * pixel, and `request_close` asks the client to close through `WM_DELETE_WINDOW`.
 */
#include "x11_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdexcept>
#include <thread>

namespace tarvonel::testing {

namespace {

Display* as_display(void* display) {
    return static_cast<Display*>(display);
}

// A window that goes away between two requests is no reason to end the test.
int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

X11Session::X11Session() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) {
        throw std::runtime_error("no X display (run under scripts/with-xvfb.sh)");
    }
    // With this handler installed, a failed request returns to the caller instead of ending the
    // process, so outputs keep their initial values; for example, `geometry` then reports zero
    // width and height.
    XSetErrorHandler(ignore_errors);
}

X11Session::~X11Session() {
    XCloseDisplay(as_display(display_));
}

std::optional<X11Session::WindowId> X11Session::wait_for_window(const std::string& title,
                                                                std::chrono::seconds patience) {
    // The deadline is checked only after a search, so even zero patience gets one search; after
    // that, searches repeat every 100 ms.
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (auto found = find_window(title)) {
            return found;
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string X11Session::title(WindowId window) {
    Display* display = as_display(display_);
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // Asks for up to 1024 32-bit units of UTF8_STRING, and a longer title is cut off. A window
    // that has no UTF8_STRING `_NET_WM_NAME` yields an empty title and never matches.
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        text.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return text;
}

X11Session::Geometry X11Session::geometry(WindowId window) {
    Display* display = as_display(display_);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    Window child = 0;
    int x = 0;
    int y = 0;
    // Translating the point (0, 0) gives the window's top-left corner in root coordinates, which
    // `click` needs because XTest motion is absolute.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

X11Session::SizeHints X11Session::size_hints(WindowId window) {
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(as_display(display_), window, &hints, &supplied);
    SizeHints out;
    // Each pair is copied only when its flag is set; otherwise it keeps the `SizeHints` default.
    if (hints.flags & PMinSize) {
        out.min_width = hints.min_width;
        out.min_height = hints.min_height;
    }
    if (hints.flags & PMaxSize) {
        out.max_width = hints.max_width;
        out.max_height = hints.max_height;
    }
    return out;
}

void X11Session::click(WindowId window, int x, int y) {
    Display* display = as_display(display_);
    const Geometry at = geometry(window);
    // Screen -1 means the pointer's current screen. The sync and the 100 ms pause let the window
    // handle the pointer move before the press arrives.
    XTestFakeMotionEvent(display, -1, at.x + x, at.y + y, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

std::uint32_t X11Session::pixel(WindowId window, int x, int y) {
    XImage* image = XGetImage(as_display(display_), window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        // No real result can equal this sentinel, because real results are masked to 24 bits.
        return 0xffffffffu;
    }
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // Keeps only the low 24 bits, so callers compare against 0xRRGGBB constants such as 0xf4f5f8.
    return static_cast<std::uint32_t>(value & 0xffffffu);
}

void X11Session::request_close(WindowId window) {
    Display* display = as_display(display_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // Sending with an empty event mask delivers the message to the window's owning client, as a
    // window manager's close button would.
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

std::optional<X11Session::WindowId> X11Session::find_window(const std::string& wanted) {
    Display* display = as_display(display_);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<WindowId> found;
    // Only direct children of the root are checked, and the first viewable one with a matching
    // title wins.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            XGetWindowAttributes(display, children[i], &attributes);
            if (attributes.map_state == IsViewable && title(children[i]) == wanted) {
                found = children[i];
            }
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

} // namespace tarvonel::testing
