import QtQuick
import QtQuick.Layouts
import Tarvonel

// Page 1: what Metrica offers through MCP; it needs nothing beyond the profile.
ServicePageFrame {
    id: page

    name: "metrica"
    spacing: 15
    eyebrow: "YANDEX METRICA"
    title: "Аналитика без ограничений"
    description: "Отчёты, управление счётчиками, импорт данных и Logs API доступны через MCP."
    leftLabel: "Управление профилем"
    onLeftClicked: page.mainWindow.current_page = 6
    onCheckClicked: page.mainWindow.check_metrica()

    CapabilityCard {
        objectName: "metricaCard"
        Layout.fillWidth: true
        Layout.minimumHeight: 82
        Layout.maximumHeight: 82
        color: "#fff5f2"
        accent: Theme.metrica
        mark: "M"
        markSize: 16
        title: "Полное покрытие API"
        titleColor: "#4b302b"
        areas: "Management · Reporting · Import · Logs · Measurement"
        areasColor: "#8a625b"
    }
    ServicePanel {
        objectName: "metricaPanel"
        Layout.fillWidth: true
        Layout.minimumHeight: 58
        Layout.maximumHeight: 58
        authorized: page.mainWindow.authorized
    }
    AccessibleText {
        objectName: "metricaNote"
        Layout.fillWidth: true
        text: "Для изменения настроек и импорта потребуется scope metrika:write. MCP отдельно запрашивает подтверждение перед изменениями."
        font.pixelSize: 11
        color: Theme.note
        wrapMode: Text.WordWrap
    }
}
