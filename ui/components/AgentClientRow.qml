import QtQuick

// One MCP client of the registration panel.
Item {
    id: root

    property string title
    property string subtitle
    property bool connected: false

    signal clicked

    implicitHeight: 42

    Rectangle {
        anchors.fill: parent
        radius: 9
        color: area.containsMouse ? "#f6f7fa" : "transparent"
    }
    Rectangle {
        objectName: "statusDot"
        x: 11
        y: 17
        width: 8
        height: 8
        radius: 4
        color: root.connected ? "#25a56a" : "#cbd0da"
    }
    AccessibleText {
        x: 29
        y: 5
        width: root.width - 40
        height: 18
        text: root.title
        font.pixelSize: 11
        font.weight: 650
        color: "#273043"
        elide: Text.ElideRight
    }
    AccessibleText {
        objectName: "subtitleText"
        x: 29
        y: 22
        width: root.width - 40
        height: 15
        text: root.subtitle
        font.pixelSize: 8
        color: root.connected ? "#168a57" : "#7c8492"
        elide: Text.ElideRight
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
