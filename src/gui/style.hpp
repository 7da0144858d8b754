// The window's look does not follow the desktop's theme: one fixed light palette, set before
// any QML is loaded (the Controls style is fixed by the QML itself, which imports Basic).
#pragma once

class QQmlEngine;

namespace tarvonel {

// Needs the QGuiApplication to exist.
void apply_light_palette();

// Makes the window's QML module, its C++ types and its logo known to `engine`.
void prepare_qml_engine(QQmlEngine& engine);

} // namespace tarvonel
