import QtQuick
import QtQuick.Window
import Tarvonel

// The native window: fixed at 1180 x 800, titled with the program's display name.
Window {
    id: window

    required property MainWindow mainWindow

    title: "Тарвонел MCP"
    width: 1180
    height: 800
    minimumWidth: 1180
    maximumWidth: 1180
    minimumHeight: 800
    maximumHeight: 800
    color: Theme.windowBackground

    MainContent {
        anchors.fill: parent
        mainWindow: window.mainWindow
    }
}
