import QtQuick

// One numbered sub-step of the guide.
Item {
    id: root

    property string number
    property string text

    implicitHeight: 46

    Rectangle {
        id: circle
        x: 0
        y: 9
        width: 28
        height: 28
        radius: 14
        color: "#eeedff"
    }
    AccessibleText {
        anchors.centerIn: circle
        text: root.number
        font.pixelSize: 10
        font.weight: 700
        color: "#4d48d5"
    }
    AccessibleText {
        x: 40
        width: root.width - 40
        height: root.height
        text: root.text
        font.pixelSize: 11
        color: "#4e586a"
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
    }
}
