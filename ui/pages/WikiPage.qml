import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarvonel

// Page 4: the Wiki organisation of the active profile.
ServicePageFrame {
    id: page

    name: "wiki"
    spacing: 13
    eyebrow: "YANDEX WIKI"
    title: "База знаний"
    description: "Страницы, вложения, комментарии, доступы и динамические таблицы через Public API v1."
    leftLabel: "Сохранить настройки"
    // The values as they stand, unsaved edits and surrounding blanks included.
    onLeftClicked: page.mainWindow.save_wiki(page.mainWindow.wiki_org_id_input,
                                             page.mainWindow.wiki_identity_hub)
    onCheckClicked: page.mainWindow.check_wiki(page.mainWindow.wiki_org_id_input,
                                               page.mainWindow.wiki_identity_hub)

    FieldLabel {
        objectName: "wikiOrgIdLabel"
        Layout.fillWidth: true
        text: "ID ОРГАНИЗАЦИИ"
    }
    FormField {
        objectName: "wikiOrgIdField"
        Layout.fillWidth: true
        Layout.minimumHeight: 42
        Layout.maximumHeight: 42
        placeholderText: "Например, 39008"
        text: page.mainWindow.wiki_org_id_input
        onTextChanged: page.mainWindow.wiki_org_id_input = text
    }
    CheckBox {
        objectName: "wikiIdentityHubCheck"
        Layout.minimumHeight: Math.max(18, implicitHeight)
        text: "Организация Identity Hub"
        // Named whenever a screen reader asks, not only once the box was first described.
        Accessible.name: text
        font.pixelSize: 12
        checked: page.mainWindow.wiki_identity_hub
        onCheckedChanged: page.mainWindow.wiki_identity_hub = checked
    }
    ServicePanel {
        objectName: "wikiPanel"
        Layout.fillWidth: true
        Layout.minimumHeight: 58
        Layout.maximumHeight: 58
        authorized: page.mainWindow.authorized
    }
    AccessibleText {
        objectName: "wikiNote"
        Layout.fillWidth: true
        text: "Изменяющие операции Вики через MCP требуют явного подтверждения пользователя."
        font.pixelSize: 11
        color: Theme.note
        wrapMode: Text.WordWrap
    }
}
