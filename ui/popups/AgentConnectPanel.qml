pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarvonel

// The MCP clients the profile's server can be registered with. It only asks: `chosen` carries
// the client's id, the window closes the panel and raises `connect_agent`. The rows stay
// clickable while the window is busy.
Popup {
    id: panel

    required property MainWindow mainWindow

    signal chosen(string agentId)

    width: 290
    height: 365
    padding: 0
    // No window margins: the panel stays exactly where the window places it.
    margins: -1
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Item {}

    Item {
        anchors.fill: parent
        objectName: "agentPanelContent"

        PopupShadow {
            anchors.fill: box
            offset: 5
        }
        Rectangle {
            id: box
            objectName: "agentPanelBox"
            anchors.fill: parent
            color: "#ffffff"
            border.width: 1
            border.color: Theme.popupBorder
            radius: Theme.popupRadius
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 3

            AccessibleText {
                Layout.fillWidth: true
                Layout.minimumHeight: 22
                Layout.maximumHeight: 22
                text: "ПОДКЛЮЧИТЬ MCP-ПРОФИЛЬ"
                font.pixelSize: 9
                font.weight: 700
                font.letterSpacing: 1
                color: Theme.caption
                verticalAlignment: Text.AlignVCenter
            }
            Repeater {
                model: [
                    { id: "codex", title: "Codex", hint: "Подключить профиль" },
                    { id: "claude", title: "Claude Code", hint: "Подключить для всех проектов" },
                    { id: "cursor", title: "Cursor", hint: "Глобальный MCP" },
                    { id: "vscode", title: "VS Code / Copilot", hint: "Профиль пользователя VS Code" },
                    { id: "windsurf", title: "Windsurf", hint: "Cascade MCP" },
                    { id: "antigravity", title: "Antigravity", hint: "Google Agent" },
                    { id: "cline", title: "Cline CLI", hint: "Глобальный MCP" }
                ]
                delegate: AgentClientRow {
                    id: row
                    required property var modelData
                    objectName: "agentRow_" + row.modelData.id
                    Layout.fillWidth: true
                    Layout.minimumHeight: 42
                    Layout.maximumHeight: 42
                    title: row.modelData.title
                    connected: panel.isConnected(row.modelData.id)
                    subtitle: row.connected ? panel.connectedText(row.modelData.id) : row.modelData.hint
                    onClicked: panel.chosen(row.modelData.id)
                }
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }

    function isConnected(agentId) {
        switch (agentId) {
        case "codex": return mainWindow.codex_connected;
        case "claude": return mainWindow.claude_connected;
        case "cursor": return mainWindow.cursor_connected;
        case "vscode": return mainWindow.vscode_connected;
        case "windsurf": return mainWindow.windsurf_connected;
        case "antigravity": return mainWindow.antigravity_connected;
        case "cline": return mainWindow.cline_connected;
        default: return false;
        }
    }
    // Codex and Claude Code report how they hold the profile; the others only that they do.
    function connectedText(agentId) {
        switch (agentId) {
        case "codex": return mainWindow.codex_status;
        case "claude": return mainWindow.claude_status;
        default: return Texts.connectedMasculine;
        }
    }
}
