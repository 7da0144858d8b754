import QtQuick

// One OAuth permission of the guide's scope step.
Item {
    id: root

    property string title
    property string scope
    property color accent: "transparent"

    implicitHeight: 54

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "#f7f8fb"
        border.color: "#e7e9ef"
        border.width: 1
    }
    Rectangle {
        x: 10
        y: 10
        width: 5
        height: 34
        radius: 3
        color: root.accent
    }
    AccessibleText {
        x: 25
        y: 7
        width: root.width - 35
        height: 18
        text: root.title
        font.pixelSize: 10
        font.weight: 650
        color: "#273043"
        elide: Text.ElideRight
    }
    AccessibleText {
        x: 25
        y: 26
        width: root.width - 35
        height: 18
        text: root.scope
        font.pixelSize: 9
        color: "#6e7788"
        elide: Text.ElideRight
    }
}
