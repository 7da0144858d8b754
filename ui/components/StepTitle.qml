import QtQuick

AccessibleText {
    height: 30
    font.pixelSize: 20
    font.weight: 700
    color: "#202738"
    verticalAlignment: Text.AlignVCenter
}
