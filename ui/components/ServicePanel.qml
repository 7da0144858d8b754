import QtQuick

// Whether the profile's shared OAuth token is in place, on every service page.
Item {
    id: root

    property bool authorized: false

    implicitHeight: 58

    Rectangle {
        objectName: "panelBackground"
        anchors.fill: parent
        radius: 12
        color: root.authorized ? "#effaf4" : "#fff6ed"
    }
    Rectangle {
        id: badgeBox
        x: 12
        y: 12
        width: 34
        height: 34
        radius: 10
        color: root.authorized ? "#25a56a" : "#dc8b32"
    }
    AccessibleText {
        anchors.centerIn: badgeBox
        text: "ID"
        font.pixelSize: 10
        font.weight: 700
        color: "#ffffff"
    }
    AccessibleText {
        x: 56
        y: 9
        width: root.width - 68
        height: 20
        text: root.authorized ? "Используется единый OAuth-токен профиля"
                              : "OAuth-профиль ещё не подключён"
        font.pixelSize: 12
        font.weight: 650
        color: root.authorized ? "#27714f" : "#80562c"
        elide: Text.ElideRight
    }
    AccessibleText {
        x: 56
        y: 30
        width: root.width - 68
        height: 17
        text: root.authorized ? "Права проверяются на экране «Профиль»."
                              : "Откройте «Профиль» и подключите аккаунт."
        font.pixelSize: 10
        color: "#718078"
        elide: Text.ElideRight
    }
}
