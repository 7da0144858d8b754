import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarvonel

// Page 0: the Tracker organisation of the active profile and the queues the agent may use.
ServicePageFrame {
    id: page

    name: "tracker"
    spacing: 13
    eyebrow: "YANDEX TRACKER"
    title: "Задачи под контролем"
    description: "Подключите организацию и ограничьте очереди, доступные AI-агенту."
    leftLabel: "Сохранить настройки"
    // The values as they stand, unsaved edits and surrounding blanks included.
    onLeftClicked: {
        const w = page.mainWindow;
        w.save_tracker(w.tracker_org_id_input, w.tracker_identity_hub, w.tracker_queues_input);
    }
    onCheckClicked: {
        const w = page.mainWindow;
        w.check_tracker(w.tracker_org_id_input, w.tracker_identity_hub, w.tracker_queues_input);
    }

    FieldLabel {
        objectName: "trackerOrgIdLabel"
        Layout.fillWidth: true
        text: "ID ОРГАНИЗАЦИИ"
    }
    FormField {
        objectName: "trackerOrgIdField"
        Layout.fillWidth: true
        Layout.minimumHeight: 42
        Layout.maximumHeight: 42
        placeholderText: "Например, 39008"
        text: page.mainWindow.tracker_org_id_input
        onTextChanged: page.mainWindow.tracker_org_id_input = text
    }
    CheckBox {
        objectName: "trackerIdentityHubCheck"
        Layout.minimumHeight: Math.max(18, implicitHeight)
        text: "Организация Identity Hub"
        // Named whenever a screen reader asks, not only once the box was first described.
        Accessible.name: text
        font.pixelSize: 12
        checked: page.mainWindow.tracker_identity_hub
        onCheckedChanged: page.mainWindow.tracker_identity_hub = checked
    }
    ServicePanel {
        objectName: "trackerPanel"
        Layout.fillWidth: true
        Layout.minimumHeight: 58
        Layout.maximumHeight: 58
        authorized: page.mainWindow.authorized
    }
    FieldLabel {
        objectName: "trackerQueuesLabel"
        Layout.fillWidth: true
        text: "РАЗРЕШЁННЫЕ ОЧЕРЕДИ"
    }
    FormField {
        objectName: "trackerQueuesField"
        Layout.fillWidth: true
        Layout.minimumHeight: 42
        Layout.maximumHeight: 42
        placeholderText: "DEV, PRODUCT — пусто означает все"
        text: page.mainWindow.tracker_queues_input
        onTextChanged: page.mainWindow.tracker_queues_input = text
    }
}
