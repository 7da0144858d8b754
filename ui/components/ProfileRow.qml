import QtQuick

// One profile of the profile popup's list.
Item {
    id: root

    property string name
    property bool active: false

    signal clicked

    implicitHeight: 38

    Rectangle {
        objectName: "rowBackground"
        anchors.fill: parent
        radius: 9
        color: root.active ? "#f0efff" : (area.containsMouse ? "#f6f7fa" : "transparent")
    }
    Rectangle {
        x: 12
        y: 15
        width: 8
        height: 8
        radius: 4
        color: root.active ? "#3430d9" : "#cbd0da"
    }
    AccessibleText {
        x: 30
        y: (root.height - height) / 2
        width: root.width - 42
        text: root.name
        font.pixelSize: 12
        font.weight: root.active ? 650 : 500
        color: "#273043"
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
