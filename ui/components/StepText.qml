import QtQuick

AccessibleText {
    height: 40
    font.pixelSize: 11
    color: "#687183"
    verticalAlignment: Text.AlignTop
    wrapMode: Text.WordWrap
}
