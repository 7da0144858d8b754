import QtQuick

// A page's eyebrow, title and description; its height follows the texts.
Column {
    id: root

    property string eyebrow
    property string title
    property string description

    topPadding: 8
    bottomPadding: 8
    spacing: 5

    AccessibleText {
        x: 8
        width: root.width - 16
        text: root.eyebrow
        font.pixelSize: 10
        font.weight: 700
        font.letterSpacing: 1.2
        color: "#5b57d9"
    }
    AccessibleText {
        x: 8
        width: root.width - 16
        text: root.title
        font.pixelSize: 24
        font.weight: 700
        color: "#1c2333"
    }
    AccessibleText {
        x: 8
        width: root.width - 16
        text: root.description
        font.pixelSize: 12
        color: "#70798a"
        wrapMode: Text.WordWrap
    }
}
