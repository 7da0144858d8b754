import QtQuick
import QtQuick.Layouts
import Tarvonel

// Page 5: what Disk offers through MCP; it needs nothing beyond the profile.
ServicePageFrame {
    id: page

    name: "disk"
    spacing: 15
    eyebrow: "YANDEX DISK"
    title: "Файлы в облаке"
    description: "Полный REST API: файлы, каталоги, корзина, публичные ресурсы и операции."
    leftLabel: "Управление профилем"
    onLeftClicked: page.mainWindow.current_page = 6
    onCheckClicked: page.mainWindow.check_disk()

    CapabilityCard {
        objectName: "diskCard"
        Layout.fillWidth: true
        Layout.minimumHeight: 82
        Layout.maximumHeight: 82
        color: "#eef7ff"
        accent: Theme.disk
        mark: "DI"
        markSize: 14
        title: "Disk REST API"
        titleColor: "#24445f"
        areas: "Чтение · Загрузка · Скачивание · Перемещение · Публикация"
        areasColor: "#607b91"
    }
    ServicePanel {
        objectName: "diskPanel"
        Layout.fillWidth: true
        Layout.minimumHeight: 58
        Layout.maximumHeight: 58
        authorized: page.mainWindow.authorized
    }
    AccessibleText {
        objectName: "diskNote"
        Layout.fillWidth: true
        text: "Для полного доступа нужны cloud_api:disk.read, cloud_api:disk.write и cloud_api:disk.info. Изменяющие MCP-вызовы требуют подтверждения."
        font.pixelSize: 11
        color: Theme.note
        wrapMode: Text.WordWrap
    }
}
