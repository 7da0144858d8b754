pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarvonel

// Switches to another profile or creates one. It only asks: `chosen` carries the name, the
// window closes the popup and raises `open_profile`.
Popup {
    id: popup

    required property MainWindow mainWindow

    signal chosen(string name)

    // Five rows show at once; more scroll.
    readonly property int visibleRows: Math.min(list.count, 5)

    width: 264
    height: 126 + 41 * visibleRows
    padding: 0
    // No window margins: the popup stays exactly where the window places it.
    margins: -1
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Item {}

    Item {
        anchors.fill: parent
        objectName: "profilePopupContent"

        PopupShadow {
            anchors.fill: box
            offset: 6
        }
        Rectangle {
            id: box
            objectName: "profilePopupBox"
            anchors.fill: parent
            color: "#ffffff"
            border.width: 1
            border.color: Theme.popupBorder
            radius: Theme.popupRadius
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 8

            AccessibleText {
                Layout.fillWidth: true
                Layout.minimumHeight: 12
                Layout.maximumHeight: 12
                text: "ВЫБЕРИТЕ ПРОФИЛЬ"
                font.pixelSize: 9
                font.weight: 700
                font.letterSpacing: 1
                color: Theme.caption
                verticalAlignment: Text.AlignVCenter
            }
            ScrollView {
                objectName: "profileList"
                Layout.fillWidth: true
                Layout.minimumHeight: 41 * popup.visibleRows
                Layout.maximumHeight: 41 * popup.visibleRows
                clip: true

                ListView {
                    id: list
                    objectName: "profileListView"
                    model: popup.mainWindow.profile_names
                    spacing: 3
                    boundsBehavior: Flickable.StopAtBounds

                    delegate: ProfileRow {
                        id: row
                        required property string display
                        objectName: "profileRow_" + row.display
                        width: list.width
                        height: 38
                        name: row.display
                        active: row.display === popup.mainWindow.active_profile
                        onClicked: popup.chosen(row.display)
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.minimumHeight: 1
                Layout.maximumHeight: 1
                color: Theme.divider
            }
            AccessibleText {
                Layout.fillWidth: true
                Layout.minimumHeight: 13
                Layout.maximumHeight: 13
                text: "НОВЫЙ ПРОФИЛЬ"
                font.pixelSize: 9
                font.weight: 700
                font.letterSpacing: 1
                color: Theme.caption
                verticalAlignment: Text.AlignVCenter
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumHeight: 44
                Layout.maximumHeight: 44

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    spacing: 8

                    FormField {
                        objectName: "newProfileField"
                        Layout.alignment: Qt.AlignVCenter
                        Layout.fillWidth: true
                        Layout.preferredWidth: 0
                        Layout.minimumHeight: 38
                        Layout.maximumHeight: 38
                        placeholderText: "company"
                        text: popup.mainWindow.new_profile_name
                        onTextChanged: popup.mainWindow.new_profile_name = text
                    }
                    ActionButton {
                        objectName: "createProfileButton"
                        Layout.alignment: Qt.AlignTop
                        Layout.minimumWidth: implicitWidth
                        Layout.maximumWidth: implicitWidth
                        Layout.minimumHeight: 44
                        Layout.maximumHeight: 44
                        label: "Создать"
                        primary: true
                        minimumWidth: 84
                        enabled: popup.mainWindow.new_profile_name !== "" && !popup.mainWindow.busy
                        onClicked: {
                            // The popup is gone once `chosen` returns; the window stays.
                            const window = popup.mainWindow;
                            popup.chosen(window.new_profile_name);
                            window.new_profile_name = "";
                        }
                    }
                }
            }
        }
    }
}
