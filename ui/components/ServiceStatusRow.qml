import QtQuick

// One service of the profile page's status strip.
Item {
    id: root

    property string badge
    property string name
    property string status
    property bool connected: false
    property color accent: "transparent"

    implicitHeight: 48

    Rectangle {
        objectName: "rowBackground"
        anchors.fill: parent
        radius: 10
        border.width: 1
        color: root.connected ? "#f1faf5" : "#f7f8fb"
        border.color: root.connected ? "#ccebdc" : "#e5e8ee"
    }
    Item {
        x: 8
        y: 8
        width: 32
        height: 32
        opacity: root.connected ? 1 : 0.62

        Rectangle {
            anchors.fill: parent
            radius: 9
            color: root.accent
        }
        AccessibleText {
            anchors.centerIn: parent
            text: root.badge
            font.pixelSize: 9
            font.weight: 700
            color: "#ffffff"
        }
    }
    AccessibleText {
        x: 48
        y: 6
        width: root.width - 56
        height: 18
        text: root.name
        font.pixelSize: 10
        font.weight: 650
        color: "#252c3c"
        elide: Text.ElideRight
    }
    AccessibleText {
        objectName: "statusText"
        x: 48
        y: 24
        width: root.width - 56
        height: 16
        text: root.status
        font.pixelSize: 8
        color: root.connected ? "#168a57" : "#7c8492"
        elide: Text.ElideRight
    }
}
