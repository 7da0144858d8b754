import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarvonel

// Page 3: the agency client login and the sandbox switch of the active profile.
ServicePageFrame {
    id: page

    name: "direct"
    spacing: 13
    eyebrow: "YANDEX DIRECT"
    title: "Кампании и расходы"
    description: "Аккаунты, кампании, клиенты агентства и статистические отчёты."
    leftLabel: "Сохранить настройки"
    // The values as they stand, unsaved edits and surrounding blanks included.
    onLeftClicked: page.mainWindow.save_direct(page.mainWindow.direct_client_login_input,
                                               page.mainWindow.direct_sandbox)
    onCheckClicked: page.mainWindow.check_direct(page.mainWindow.direct_client_login_input,
                                                 page.mainWindow.direct_sandbox)

    ServicePanel {
        objectName: "directPanel"
        Layout.fillWidth: true
        Layout.minimumHeight: 58
        Layout.maximumHeight: 58
        authorized: page.mainWindow.authorized
    }
    FieldLabel {
        objectName: "directClientLoginLabel"
        Layout.fillWidth: true
        text: "CLIENT-LOGIN ДЛЯ КЛИЕНТА АГЕНТСТВА"
    }
    FormField {
        objectName: "directClientLoginField"
        Layout.fillWidth: true
        Layout.minimumHeight: 42
        Layout.maximumHeight: 42
        placeholderText: "Оставьте пустым для своего аккаунта"
        text: page.mainWindow.direct_client_login_input
        onTextChanged: page.mainWindow.direct_client_login_input = text
    }
    CheckBox {
        objectName: "directSandboxCheck"
        Layout.minimumHeight: Math.max(18, implicitHeight)
        text: "Использовать Sandbox окружение"
        // Named whenever a screen reader asks, not only once the box was first described.
        Accessible.name: text
        font.pixelSize: 12
        checked: page.mainWindow.direct_sandbox
        onCheckedChanged: page.mainWindow.direct_sandbox = checked
    }
    Rectangle {
        objectName: "directSafeModeBox"
        Layout.fillWidth: true
        Layout.minimumHeight: 70
        Layout.maximumHeight: 70
        radius: 12
        color: Theme.successSafeMode

        AccessibleText {
            objectName: "directSafeModeTitle"
            x: 16
            y: 13
            width: parent.width - 32
            text: "Безопасный режим"
            font.pixelSize: 12
            font.weight: 650
            color: Theme.successText
        }
        AccessibleText {
            objectName: "directSafeModeText"
            x: 16
            y: 34
            width: parent.width - 32
            text: "Текущие инструменты Директа работают только на чтение."
            font.pixelSize: 11
            color: Theme.safeModeText
            wrapMode: Text.WordWrap
        }
    }
}
