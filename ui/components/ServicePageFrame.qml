import QtQuick
import QtQuick.Layouts
import Tarvonel

// The frame every service page shares: header and divider on top, the page's own cells in
// between (its children), and at the bottom the left button and "Проверить подключение" pushed
// to the right end. The page decides what the two buttons raise; the frame only disables them.
Item {
    id: root

    required property MainWindow mainWindow
    // Prefix of the frame's object names, so the six pages stay apart in one tree.
    property string name
    property alias eyebrow: header.eyebrow
    property alias title: header.title
    property alias description: header.description
    property alias spacing: column.spacing
    property string leftLabel
    default property alias cells: body.data

    signal leftClicked
    signal checkClicked

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 8

        PageHeader {
            id: header
            objectName: root.name + "Header"
            Layout.fillWidth: true
        }
        Rectangle {
            objectName: root.name + "Divider"
            Layout.fillWidth: true
            Layout.minimumHeight: 1
            Layout.maximumHeight: 1
            color: Theme.divider
        }
        // Same spacing as the page column, so its cells sit as if they were the column's own.
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: column.spacing
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
        Item {
            objectName: root.name + "ButtonRow"
            Layout.fillWidth: true
            Layout.minimumHeight: 60
            Layout.maximumHeight: 60

            RowLayout {
                anchors.fill: parent
                anchors.margins: 8
                spacing: 10

                Item {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    Layout.minimumHeight: 44
                    Layout.maximumHeight: 44
                }
                ActionButton {
                    objectName: root.name + "LeftButton"
                    Layout.alignment: Qt.AlignTop
                    Layout.minimumWidth: 176
                    Layout.maximumWidth: 176
                    Layout.minimumHeight: 44
                    Layout.maximumHeight: 44
                    label: root.leftLabel
                    enabled: !root.mainWindow.busy
                    onClicked: root.leftClicked()
                }
                ActionButton {
                    objectName: root.name + "CheckButton"
                    Layout.alignment: Qt.AlignTop
                    Layout.minimumWidth: 194
                    Layout.maximumWidth: 194
                    Layout.minimumHeight: 44
                    Layout.maximumHeight: 44
                    primary: true
                    label: root.mainWindow.busy ? "Проверяем…" : "Проверить подключение"
                    enabled: !root.mainWindow.busy && root.mainWindow.authorized
                    onClicked: root.checkClicked()
                }
            }
        }
    }
}
