import QtQuick
import QtQuick.Layouts
import Tarvonel

// The active profile's OAuth application, its sign-in, the token's reach across the services
// and the MCP clients the profile's server is registered with.
Item {
    id: page
    objectName: "profilePage"

    required property MainWindow mainWindow
    // The button cell next to which the MCP-client panel opens.
    property Item agentButtonCell: agentCell

    signal agentPanelRequested(Item cell)

    function connected(status, feminine) {
        return status === (feminine ? Texts.connectedFeminine : Texts.connectedMasculine);
    }

    // The page shows progress at once, before the handler has even started; a stale error
    // colouring goes with it.
    function announce(message) {
        mainWindow.oauth_error = false;
        mainWindow.oauth_message = message;
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8

        PageHeader {
            objectName: "profileHeader"
            Layout.fillWidth: true
            Layout.minimumHeight: implicitHeight
            eyebrow: "УПРАВЛЕНИЕ ПРОФИЛЕМ"
            title: "Единый OAuth 2.0"
            description: "Один OAuth-токен профиля используется для всех подключённых сервисов Яндекса."
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.minimumHeight: 1
            Layout.maximumHeight: 1
            color: Theme.divider
        }
        FieldLabel {
            Layout.fillWidth: true
            Layout.minimumHeight: implicitHeight
            text: "CLIENT ID OAUTH-ПРИЛОЖЕНИЯ"
        }
        FormField {
            objectName: "clientIdField"
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            Layout.minimumHeight: 38
            Layout.maximumHeight: 38
            placeholderText: "Идентификатор приложения из " + Texts.oauthSiteHost
            text: page.mainWindow.client_id_input
            onTextChanged: page.mainWindow.client_id_input = text
        }
        FieldLabel {
            objectName: "secretCaption"
            Layout.fillWidth: true
            Layout.minimumHeight: implicitHeight
            text: page.mainWindow.client_secret_saved && page.mainWindow.client_secret_input === ""
                  ? "CLIENT SECRET СОХРАНЁН В KEYCHAIN  ✓" : "CLIENT SECRET"
            highlighted: page.mainWindow.client_secret_saved
        }
        FormField {
            objectName: "clientSecretField"
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            Layout.minimumHeight: 38
            Layout.maximumHeight: 38
            password: true
            placeholderText: page.mainWindow.client_secret_saved ? "Оставьте пустым, чтобы не менять"
                                                                 : "Секрет OAuth-приложения"
            text: page.mainWindow.client_secret_input
            onTextChanged: page.mainWindow.client_secret_input = text
        }

        // Keeps its cell (and the spacing around it) while empty; only its height goes to 0.
        Item {
            objectName: "oauthMessageCell"
            Layout.fillWidth: true
            Layout.minimumHeight: messageBox.visible ? 30 : 0
            Layout.maximumHeight: messageBox.visible ? 30 : 0

            Rectangle {
                id: messageBox
                objectName: "oauthMessageBox"
                anchors.fill: parent
                visible: page.mainWindow.oauth_message !== ""
                radius: Theme.messageBoxRadius
                border.width: 1
                border.color: page.mainWindow.oauth_error ? Theme.errorBorder : Theme.successBorder
                color: page.mainWindow.oauth_error ? Theme.errorBox : Theme.successBox

                AccessibleText {
                    objectName: "oauthMessageText"
                    x: 11
                    width: parent.width - 22
                    anchors.verticalCenter: parent.verticalCenter
                    text: page.mainWindow.oauth_message
                    font.pixelSize: 10
                    font.weight: 600
                    color: page.mainWindow.oauth_error ? Theme.errorText : Theme.successText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }

        Rectangle {
            objectName: "oauthStateBox"
            Layout.fillWidth: true
            Layout.minimumHeight: 58
            Layout.maximumHeight: 58
            radius: Theme.boxRadius
            color: page.mainWindow.authorized ? Theme.successBox : Theme.oauthStateBox

            AccessibleText {
                objectName: "oauthStateCaption"
                x: 14
                y: 9
                width: parent.width - 28
                text: page.mainWindow.authorized ? "Профиль авторизован"
                    : page.mainWindow.awaiting_code ? "Ожидаем код подтверждения"
                    : "OAuth Authorization Code"
                font.pixelSize: 11
                font.weight: 650
                color: page.mainWindow.authorized ? Theme.successText : Theme.oauthStateCaption
            }
            AccessibleText {
                objectName: "oauthStateHint"
                x: 14
                y: 29
                width: parent.width - 28
                text: page.mainWindow.awaiting_code
                      ? "Скопируйте код со страницы Яндекс OAuth и вставьте его в поле ниже."
                      : "Откроется браузер, где нужно разрешить доступ приложению."
                font.pixelSize: 10
                color: Theme.oauthHint
                wrapMode: Text.WordWrap
            }
        }

        // Like the message box: the cell stays, its contents show only while a code is awaited.
        Item {
            objectName: "codeRowCell"
            Layout.fillWidth: true
            Layout.minimumHeight: codeRow.visible ? 38 : 0
            Layout.maximumHeight: codeRow.visible ? 38 : 0

            RowLayout {
                id: codeRow
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 8
                visible: page.mainWindow.awaiting_code

                FormField {
                    objectName: "confirmationCodeField"
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    Layout.minimumHeight: 38
                    Layout.maximumHeight: 38
                    placeholderText: "Код подтверждения из Яндекс OAuth"
                    text: page.mainWindow.confirmation_code_input
                    onTextChanged: page.mainWindow.confirmation_code_input = text
                }
                ActionButton {
                    objectName: "finishButton"
                    Layout.alignment: Qt.AlignTop
                    Layout.minimumWidth: 150
                    Layout.maximumWidth: 150
                    Layout.minimumHeight: 38
                    Layout.maximumHeight: 38
                    label: page.mainWindow.busy ? "Получаем токен…" : "Завершить"
                    primary: true
                    enabled: !page.mainWindow.busy && page.mainWindow.confirmation_code_input !== ""
                    onClicked: {
                        page.announce(Texts.oauthExchanging);
                        page.mainWindow.finish_oauth(page.mainWindow.confirmation_code_input);
                    }
                }
            }
        }

        FieldLabel {
            objectName: "servicesCaption"
            Layout.fillWidth: true
            Layout.minimumHeight: implicitHeight
            text: "ДОСТУП К СЕРВИСАМ"
        }
        Item {
            objectName: "serviceStrip"
            Layout.fillWidth: true
            Layout.minimumHeight: 64
            Layout.maximumHeight: 64

            RowLayout {
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8

                // Six equal shares of the strip, whatever their texts say.
                ServiceStatusRow {
                    objectName: "serviceRow_tracker"
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    Layout.minimumHeight: 48
                    Layout.maximumHeight: 48
                    badge: "TR"
                    name: "Tracker"
                    accent: Theme.tracker
                    status: page.mainWindow.tracker_status
                    connected: page.connected(status, false)
                }
                ServiceStatusRow {
                    objectName: "serviceRow_metrica"
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    Layout.minimumHeight: 48
                    Layout.maximumHeight: 48
                    badge: "M"
                    name: "Метрика"
                    accent: Theme.metrica
                    status: page.mainWindow.metrica_status
                    connected: page.connected(status, true)
                }
                ServiceStatusRow {
                    objectName: "serviceRow_webmaster"
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    Layout.minimumHeight: 48
                    Layout.maximumHeight: 48
                    badge: "W"
                    name: "Вебмастер"
                    accent: Theme.webmaster
                    status: page.mainWindow.webmaster_status
                    connected: page.connected(status, false)
                }
                ServiceStatusRow {
                    objectName: "serviceRow_direct"
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    Layout.minimumHeight: 48
                    Layout.maximumHeight: 48
                    badge: "D"
                    name: "Директ"
                    accent: Theme.direct
                    status: page.mainWindow.direct_status
                    connected: page.connected(status, false)
                }
                ServiceStatusRow {
                    objectName: "serviceRow_wiki"
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    Layout.minimumHeight: 48
                    Layout.maximumHeight: 48
                    badge: "WI"
                    name: "Вики"
                    accent: Theme.wiki
                    status: page.mainWindow.wiki_status
                    connected: page.connected(status, true)
                }
                ServiceStatusRow {
                    objectName: "serviceRow_disk"
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    Layout.minimumHeight: 48
                    Layout.maximumHeight: 48
                    badge: "DI"
                    name: "Диск"
                    accent: Theme.disk
                    status: page.mainWindow.disk_status
                    connected: page.connected(status, false)
                }
            }
        }

        Rectangle {
            objectName: "secretsBox"
            Layout.fillWidth: true
            Layout.minimumHeight: 50
            Layout.maximumHeight: 50
            radius: Theme.boxRadius
            color: Theme.raisedSurface
            border.width: 1
            border.color: Theme.cardBorder

            AccessibleText {
                x: 14
                y: 7
                width: parent.width - 220
                text: "СЕКРЕТЫ ПРОФИЛЯ"
                font.pixelSize: 8
                font.weight: 700
                font.letterSpacing: 1
                color: Theme.secretsCaption
            }
            AccessibleText {
                x: 14
                y: 24
                width: parent.width - 220
                text: "OAuth-токены защищены системным хранилищем."
                font.pixelSize: 9
                color: Theme.note
                elide: Text.ElideRight
            }
            Rectangle {
                objectName: "agentsPill"
                readonly property bool any: page.mainWindow.connected_agents > 0

                x: parent.width - 205
                y: 8
                width: 190
                height: 34
                radius: Theme.pillRadius
                color: any ? Theme.successPill : Theme.neutralBox

                Rectangle {
                    objectName: "agentsPillDot"
                    x: 12
                    y: 13
                    width: 8
                    height: 8
                    radius: 4
                    color: parent.any ? Theme.successDot : Theme.neutralDot
                }
                AccessibleText {
                    objectName: "agentsPillText"
                    x: 29
                    width: 152
                    anchors.verticalCenter: parent.verticalCenter
                    text: "MCP-агенты  ·  " + page.mainWindow.connected_agents + " подключено"
                    font.pixelSize: 9
                    font.weight: 600
                    color: parent.any ? Theme.successText : Theme.neutralText
                    elide: Text.ElideRight
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        Item {
            objectName: "profileButtonRow"
            Layout.fillWidth: true
            Layout.minimumHeight: 60
            Layout.maximumHeight: 60

            RowLayout {
                anchors.fill: parent
                anchors.margins: 8
                spacing: 10

                ActionButton {
                    objectName: "saveButton"
                    Layout.alignment: Qt.AlignTop
                    Layout.minimumWidth: 120
                    Layout.maximumWidth: 120
                    Layout.minimumHeight: 44
                    Layout.maximumHeight: 44
                    label: page.mainWindow.busy ? "Сохраняем…" : "Сохранить"
                    enabled: !page.mainWindow.busy
                    onClicked: {
                        page.announce(Texts.oauthSaving);
                        page.mainWindow.save_oauth_app(page.mainWindow.client_id_input,
                                                       page.mainWindow.client_secret_input);
                    }
                }
                ActionButton {
                    objectName: "checkTokenButton"
                    Layout.alignment: Qt.AlignTop
                    Layout.minimumWidth: 148
                    Layout.maximumWidth: 148
                    Layout.minimumHeight: 44
                    Layout.maximumHeight: 44
                    label: page.mainWindow.busy ? "Проверяем…" : "Проверить токен"
                    enabled: !page.mainWindow.busy && page.mainWindow.authorized
                    onClicked: page.mainWindow.check_token()
                }
                Item {
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.minimumHeight: 44
                    Layout.maximumHeight: 44
                }
                Item {
                    id: agentCell
                    objectName: "agentButtonCell"
                    Layout.alignment: Qt.AlignTop
                    Layout.minimumWidth: 174
                    Layout.maximumWidth: 174
                    Layout.minimumHeight: 44
                    Layout.maximumHeight: 44

                    ActionButton {
                        objectName: "agentButton"
                        anchors.fill: parent
                        label: "Подключить к агенту"
                        enabled: !page.mainWindow.busy
                        onClicked: page.agentPanelRequested(agentCell)
                    }
                }
                ActionButton {
                    objectName: "signInButton"
                    Layout.alignment: Qt.AlignTop
                    Layout.minimumWidth: 178
                    Layout.maximumWidth: 178
                    Layout.minimumHeight: 44
                    Layout.maximumHeight: 44
                    label: page.mainWindow.busy ? "Открываем…"
                         : page.mainWindow.awaiting_code ? "Открыть OAuth снова" : "Подключить аккаунт"
                    primary: true
                    enabled: !page.mainWindow.busy && page.mainWindow.client_secret_saved
                             && page.mainWindow.client_id_input !== ""
                    onClicked: {
                        page.announce(Texts.oauthOpening);
                        page.mainWindow.start_oauth(page.mainWindow.client_id_input,
                                                    page.mainWindow.client_secret_input);
                    }
                }
            }
        }
    }
}
