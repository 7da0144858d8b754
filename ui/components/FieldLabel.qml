import QtQuick

// The caption above a text field.
AccessibleText {
    property bool highlighted: false

    textFormat: Text.PlainText
    font.pixelSize: 11
    font.weight: 600
    color: highlighted ? "#168a57" : "#50596a"
}
