import QtQuick

AccessibleText {
    height: 40
    textFormat: Text.PlainText
    font.pixelSize: 11
    color: "#687183"
    verticalAlignment: Text.AlignTop
    wrapMode: Text.WordWrap
}
