import QtQuick

// The window's button: a rounded box with a centred label; `enabled` false ignores clicks.
Item {
    id: root

    property string label
    property bool primary: false
    property real minimumWidth: 128

    signal clicked

    implicitWidth: Math.max(minimumWidth, caption.implicitWidth + 32)
    implicitHeight: 44

    Rectangle {
        objectName: "buttonBackground"
        anchors.fill: parent
        radius: 11
        border.color: "#d9dee8"
        border.width: root.primary ? 0 : 1
        color: !root.enabled ? "#eef0f4"
             : root.primary ? (area.containsMouse ? "#2521c8" : "#3430d9")
             : (area.containsMouse ? "#f0f2f7" : "#ffffff")
    }
    AccessibleText {
        id: caption
        anchors.centerIn: parent
        text: root.label
        font.pixelSize: 13
        font.weight: 600
        color: !root.enabled ? "#a0a8b6" : (root.primary ? "#ffffff" : "#293143")
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: root.enabled
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
