import QtQuick
import QtQuick.Controls.Basic

// The window's one-line text field: a clear button, a reveal toggle in password mode, and
// the "Cut"/"Copy"/"Paste"/"Select All" menu. In password mode nothing can be cut or copied,
// so a secret never reaches the clipboard.
TextField {
    id: field

    property bool password: false
    property bool revealed: false

    echoMode: password && !revealed ? TextInput.Password : TextInput.Normal
    selectByMouse: true
    // The selection stays while the context menu has the focus.
    persistentSelection: true
    font.pixelSize: 13
    leftPadding: 12
    rightPadding: 12 + (clearButton.visible ? clearButton.width + 4 : 0)
                  + (revealButton.visible ? revealButton.width + 4 : 0)
    verticalAlignment: TextInput.AlignVCenter
    // The field's text is never an accessible name of anything.
    Accessible.name: placeholderText
    Accessible.passwordEdit: echoMode !== TextInput.Normal

    // Neither does a keyboard shortcut, even while the secret is revealed.
    Keys.onShortcutOverride: function (event) {
        if (field.password && (event.matches(StandardKey.Copy) || event.matches(StandardKey.Cut))) {
            event.accepted = true;
        }
    }
    Keys.onPressed: function (event) {
        if (field.password && (event.matches(StandardKey.Copy) || event.matches(StandardKey.Cut))) {
            event.accepted = true;
        }
    }

    background: Rectangle {
        radius: 10
        color: "#ffffff"
        border.width: 1
        border.color: field.activeFocus ? "#8f8cf0" : "#d9dee8"
    }

    Item {
        id: clearButton
        objectName: "clearButton"
        width: 18
        height: 18
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: revealButton.visible ? revealButton.left : parent.right
        anchors.rightMargin: revealButton.visible ? 4 : 10
        visible: field.text.length > 0 && field.enabled && !field.readOnly

        Rectangle {
            anchors.fill: parent
            radius: 9
            color: clearArea.containsMouse ? "#c4cad6" : "#dde1e9"
        }
        Text {
            anchors.centerIn: parent
            text: "×"
            font.pixelSize: 13
            color: "#5d6576"
        }
        MouseArea {
            id: clearArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                field.clear();
                field.forceActiveFocus();
            }
        }
    }

    Item {
        id: revealButton
        objectName: "revealButton"
        width: 22
        height: 18
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        anchors.rightMargin: 10
        visible: field.password

        Text {
            anchors.centerIn: parent
            text: field.revealed ? "◉" : "◎"
            font.pixelSize: 14
            color: revealArea.containsMouse ? "#3430d9" : "#70798a"
        }
        MouseArea {
            id: revealArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: field.revealed = !field.revealed
        }
    }

    // Opens the context menu at (x, y) of the field and returns it. The menu is made when
    // asked for: seven fields with a menu each would slow the window's start.
    function openContextMenu(x, y) {
        const menu = menuComponent.createObject(field);
        menu.popup(field, x, y);
        return menu;
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: function (eventPoint) {
            field.openContextMenu(eventPoint.position.x, eventPoint.position.y);
        }
    }

    Component {
        id: menuComponent

        Menu {
            id: menu
            objectName: "contextMenu"
            onClosed: destroy()

            MenuItem {
                objectName: "cutItem"
                text: "Cut"
                enabled: !field.password && field.selectedText.length > 0 && !field.readOnly
                onTriggered: field.cut()
            }
            MenuItem {
                objectName: "copyItem"
                text: "Copy"
                enabled: !field.password && field.selectedText.length > 0
                onTriggered: field.copy()
            }
            MenuItem {
                objectName: "pasteItem"
                text: "Paste"
                enabled: field.canPaste && !field.readOnly
                onTriggered: field.paste()
            }
            MenuItem {
                objectName: "selectAllItem"
                text: "Select All"
                enabled: field.text.length > 0
                onTriggered: field.selectAll()
            }
        }
    }
}
