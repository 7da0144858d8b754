import QtQuick

// The caption above a text field.
AccessibleText {
    property bool highlighted: false

    font.pixelSize: 11
    font.weight: 600
    color: highlighted ? "#168a57" : "#50596a"
}
