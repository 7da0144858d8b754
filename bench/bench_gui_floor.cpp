// bench_gui_start's floor: the smallest Qt Quick window of the same size, built with the same
// flags and the same libraries as the desktop, drawing its background and nothing else.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(R"(import QtQuick
Window {
    title: "bench floor"
    width: 1180; height: 800
    minimumWidth: 1180; maximumWidth: 1180; minimumHeight: 800; maximumHeight: 800
    color: "#f4f5f8"
    visible: true
})");
    return engine.rootObjects().isEmpty() ? 1 : app.exec();
}
