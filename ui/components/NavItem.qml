import QtQuick

// A sidebar entry: badge box, title, subtitle and a status dot.
Item {
    id: root

    property string badge
    property string title
    property string subtitle
    property bool selected: false
    property bool connected: false
    property color accent: "transparent"

    signal clicked

    implicitHeight: 64

    Rectangle {
        anchors.fill: parent
        radius: 13
        border.color: "#dedcff"
        border.width: root.selected ? 1 : 0
        color: root.selected ? "#f0efff" : (area.containsMouse ? "#f7f8fb" : "transparent")
    }
    Rectangle {
        id: badgeBox
        x: 10
        y: 10
        width: 42
        height: 42
        radius: 11
        color: root.selected ? root.accent : "#f0f2f6"
    }
    AccessibleText {
        objectName: "navTitle"
        x: 64
        y: 12
        width: root.width - 84
        height: 21
        text: root.title
        font.pixelSize: 14
        font.weight: 650
        color: "#202738"
        verticalAlignment: Text.AlignVCenter
    }
    AccessibleText {
        x: 64
        y: 34
        width: root.width - 84
        height: 18
        text: root.subtitle
        font.pixelSize: 11
        color: "#7b8495"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    Rectangle {
        objectName: "statusDot"
        x: root.width - 17
        y: 14
        width: 7
        height: 7
        radius: 4
        color: root.connected ? "#25a56a" : "#cbd0da"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
    AccessibleText {
        anchors.centerIn: badgeBox
        text: root.badge
        font.pixelSize: 15
        font.weight: 700
        color: root.selected ? "#ffffff" : "#596275"
    }
}
