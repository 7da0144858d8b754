import QtQuick

// What a service without settings of its own offers: its mark on a badge in the service colour,
// a title and the list of API areas, on the page's tint.
Rectangle {
    id: root

    property color accent: "transparent"
    property string mark
    property int markSize: 16
    property string title
    property color titleColor: "transparent"
    property string areas
    property color areasColor: "transparent"

    implicitHeight: 82
    radius: 13

    Rectangle {
        id: badge
        objectName: "capabilityBadge"
        x: 14
        y: 14
        width: 42
        height: 42
        radius: 11
        color: root.accent

        AccessibleText {
            anchors.centerIn: parent
            text: root.mark
            font.pixelSize: root.markSize
            font.weight: 700
            color: "#ffffff"
        }
    }
    AccessibleText {
        objectName: "capabilityTitle"
        x: 70
        y: 14
        width: root.width - 84
        text: root.title
        font.pixelSize: 13
        font.weight: 650
        color: root.titleColor
    }
    AccessibleText {
        objectName: "capabilityAreas"
        x: 70
        y: 37
        width: root.width - 84
        text: root.areas
        font.pixelSize: 11
        color: root.areasColor
        wrapMode: Text.WordWrap
    }
}
