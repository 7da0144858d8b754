import QtQuick
import QtQuick.Layouts
import Tarvonel

// Page 2: what Webmaster offers through MCP; it needs nothing beyond the profile.
ServicePageFrame {
    id: page

    name: "webmaster"
    spacing: 15
    eyebrow: "YANDEX WEBMASTER"
    title: "Поиск и индексация"
    description: "Все ресурсы API 4.1: диагностика, запросы, ссылки, Sitemap, recrawl и SQI."
    leftLabel: "Управление профилем"
    onLeftClicked: page.mainWindow.current_page = 6
    onCheckClicked: page.mainWindow.check_webmaster()

    CapabilityCard {
        objectName: "webmasterCard"
        Layout.fillWidth: true
        Layout.minimumHeight: 82
        Layout.maximumHeight: 82
        color: "#f0f7fd"
        accent: Theme.webmaster
        mark: "W"
        markSize: 16
        title: "Webmaster API 4.1"
        titleColor: "#263f54"
        areas: "Хосты · Индексация · Поиск · Диагностика · Recrawl"
        areasColor: "#607b91"
    }
    ServicePanel {
        objectName: "webmasterPanel"
        Layout.fillWidth: true
        Layout.minimumHeight: 58
        Layout.maximumHeight: 58
        authorized: page.mainWindow.authorized
    }
    AccessibleText {
        objectName: "webmasterNote"
        Layout.fillWidth: true
        text: "Чтение и управление сайтами доступны через универсальный MCP-инструмент. Изменяющие операции требуют подтверждения."
        font.pixelSize: 11
        color: Theme.note
        wrapMode: Text.WordWrap
    }
}
