import QtQuick

// A text of the window as a screen reader gets it: the role text, labelled with what it shows.
// Plain text by default, so no value from the logic is ever read as markup.
Text {
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
