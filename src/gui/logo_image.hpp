// The program's logo, a 1024 x 1024 picture drawn at 46 x 46. Decoding it is slow, so it is
// decoded on a thread of its own while the window's description loads; the first frame then
// has it, and nothing that comes after the first frame can hold it back.
#pragma once

class QQuickImageProvider;

namespace tarvonel {

// Starts decoding the logo; only the first call in a process does anything. Needs the
// QGuiApplication to exist: the image reader looks up its plugins through it, which must not
// race with the application's own start on another thread.
void start_decoding_logo();

// The provider of "image://tarvonel/logo", for one QML engine (which takes ownership of it).
QQuickImageProvider* make_logo_provider();

} // namespace tarvonel
