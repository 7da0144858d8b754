import QtQuick
import QtQuick.Layouts
import Tarvonel

// The whole window's content, 1180 x 800: header, body (sidebar and content card) and footer.
// Everything it shows comes from `mainWindow`; its own state is the page and the guide step
// (held by `mainWindow`) and the two popup slots.
Rectangle {
    id: root

    required property MainWindow mainWindow

    // One slot per popup: opening one first closes the instance in its slot.
    property var profilePopup: null
    property var agentPanel: null

    function statusConnected(status, feminine) {
        return status === (feminine ? Texts.connectedFeminine : Texts.connectedMasculine);
    }

    function openProfilePopup() {
        closeProfilePopup();
        profilePopup = profilePopupComponent.createObject(selectorBox, { x: 0, y: 41 });
        profilePopup.open();
    }
    function closeProfilePopup() {
        if (profilePopup !== null) {
            const popup = profilePopup;
            profilePopup = null;
            popup.close();
        }
    }
    // Opens the MCP-client panel next to `cell`, the button cell that asked for it.
    function openAgentPanel(cell) {
        closeAgentPanel();
        agentPanel = agentPanelComponent.createObject(cell, { x: cell.width - 290, y: -370 });
        agentPanel.open();
    }
    // The profile page's "Подключить к агенту" asks for the panel the same way.
    function openAgentPanelFromProfilePage() {
        openAgentPanel(profilePage.agentButtonCell);
    }
    function closeAgentPanel() {
        if (agentPanel !== null) {
            const panel = agentPanel;
            agentPanel = null;
            panel.close();
        }
    }

    implicitWidth: 1180
    implicitHeight: 800
    width: 1180
    height: 800
    color: Theme.windowBackground

    // Holds the keyboard while no shown field does: a field or check box that is hidden with
    // its page, its row or its popup hands its keys over here, where they change nothing.
    Item {
        id: keySink
        objectName: "keySink"
    }
    readonly property Item keyboardItem: Window.activeFocusItem
    // A handler, not a binding: moving the focus changes the item being watched.
    Connections {
        target: root.keyboardItem
        function onVisibleChanged() {
            if (root.keyboardItem !== null && !root.keyboardItem.visible) {
                keySink.forceActiveFocus();
            }
        }
    }

    Component {
        id: profilePopupComponent
        ProfilePopup {
            mainWindow: root.mainWindow
            onChosen: function (name) {
                root.closeProfilePopup();
                root.mainWindow.open_profile(name);
            }
            onClosed: {
                if (root.profilePopup === this) {
                    root.profilePopup = null;
                }
                destroy();
            }
        }
    }
    Component {
        id: agentPanelComponent
        AgentConnectPanel {
            mainWindow: root.mainWindow
            onChosen: function (agentId) {
                root.closeAgentPanel();
                root.mainWindow.connect_agent(agentId);
            }
            onClosed: {
                if (root.agentPanel === this) {
                    root.agentPanel = null;
                }
                destroy();
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 22
        spacing: 16

        // Header band
        Item {
            objectName: "headerBand"
            Layout.fillWidth: true
            Layout.minimumHeight: 58
            Layout.maximumHeight: 58

            RowLayout {
                anchors.fill: parent
                anchors.margins: 8
                spacing: 12

                Image {
                    objectName: "logo"
                    Layout.alignment: Qt.AlignTop
                    Layout.minimumWidth: 46
                    Layout.maximumWidth: 46
                    Layout.minimumHeight: 46
                    Layout.maximumHeight: 46
                    // Decoded on a thread of its own while the window is made (logo_image),
                    // so the first frame has it and nothing after that frame holds it back.
                    source: "image://tarvonel/logo"
                    sourceSize.width: 92
                    sourceSize.height: 92
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    mipmap: true
                    Accessible.role: Accessible.Graphic
                    Accessible.name: ""
                }
                Item {
                    objectName: "titleColumn"
                    Layout.alignment: Qt.AlignTop
                    Layout.minimumWidth: implicitWidth
                    Layout.maximumWidth: implicitWidth
                    Layout.minimumHeight: 42
                    Layout.maximumHeight: 42
                    implicitWidth: Math.max(displayName.implicitWidth, subtitle.implicitWidth) + 16

                    AccessibleText {
                        id: displayName
                        x: 8
                        y: 7
                        width: parent.width - 16
                        text: "Тарвонел MCP"
                        font.pixelSize: 20
                        font.weight: 700
                        color: Theme.displayName
                    }
                    AccessibleText {
                        id: subtitle
                        x: 8
                        y: displayName.y + displayName.height + 1
                        width: parent.width - 16
                        text: "MCP-коннектор к сервисам Яндекса"
                        font.pixelSize: 11
                        color: Theme.headerSubtitle
                    }
                }
                Item {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    Layout.minimumHeight: 42
                    Layout.maximumHeight: 42
                }
                Item {
                    objectName: "activeProfileColumn"
                    Layout.alignment: Qt.AlignTop
                    Layout.minimumWidth: 280
                    Layout.maximumWidth: 280
                    Layout.minimumHeight: 42
                    Layout.maximumHeight: 42

                    AccessibleText {
                        id: profileCaption
                        x: 8
                        y: 8
                        width: 264
                        text: "АКТИВНЫЙ ПРОФИЛЬ"
                        font.pixelSize: 9
                        font.weight: 700
                        font.letterSpacing: 1
                        color: Theme.caption
                    }
                    Rectangle {
                        id: selectorBox
                        objectName: "profileSelector"
                        x: 8
                        y: profileCaption.y + profileCaption.height + 3
                        width: 264
                        height: 36
                        radius: Theme.selectorRadius
                        border.width: 1
                        border.color: Theme.selectorBorder
                        color: selectorArea.containsMouse ? Theme.raisedSurface : Theme.cardSurface

                        AccessibleText {
                            objectName: "activeProfileName"
                            x: 12
                            width: parent.width - 42
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.mainWindow.active_profile
                            font.pixelSize: 12
                            font.weight: 600
                            color: Theme.profileName
                            elide: Text.ElideRight
                        }
                        Chevron {
                            x: parent.width - 27
                            y: 15
                        }
                        MouseArea {
                            id: selectorArea
                            objectName: "profileSelectorArea"
                            anchors.fill: parent
                            enabled: !root.mainWindow.busy
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.openProfilePopup()
                        }
                    }
                }
            }
        }

        // Body band
        RowLayout {
            objectName: "bodyBand"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 16

            Rectangle {
                objectName: "sidebarCard"
                Layout.alignment: Qt.AlignTop
                Layout.minimumWidth: 230
                Layout.maximumWidth: 230
                Layout.fillHeight: true
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                Layout.leftMargin: 8
                color: Theme.cardSurface
                border.width: 1
                border.color: Theme.cardBorder
                radius: Theme.cardRadius

                ColumnLayout {
                    objectName: "sidebarColumn"
                    x: 12
                    y: 16
                    width: parent.width - 24
                    height: parent.height - 32
                    spacing: 8

                    AccessibleText {
                        Layout.topMargin: 8
                        Layout.leftMargin: 8
                        Layout.rightMargin: 8
                        Layout.fillWidth: true
                        text: "СЕРВИСЫ"
                        font.pixelSize: 9
                        font.weight: 700
                        font.letterSpacing: 1.2
                        color: Theme.sidebarCaption
                    }
                    Repeater {
                        model: [
                            { badge: "?", title: "Инструкция", subtitle: "Подключение по шагам", accent: Theme.guideAccent, page: 7 },
                            { badge: "ID", title: "Профиль", subtitle: "OAuth-приложение", accent: Theme.profileAccent, page: 6 },
                            { badge: "TR", title: "Tracker", subtitle: "Задачи и проекты", accent: Theme.tracker, page: 0 },
                            { badge: "M", title: "Метрика", subtitle: "Аналитика и Logs API", accent: Theme.metrica, page: 1 },
                            { badge: "W", title: "Вебмастер", subtitle: "Поиск и индексация", accent: Theme.webmaster, page: 2 },
                            { badge: "D", title: "Директ", subtitle: "Кампании и отчёты", accent: Theme.direct, page: 3 },
                            { badge: "WI", title: "Вики", subtitle: "Страницы и базы знаний", accent: Theme.wiki, page: 4 },
                            { badge: "DI", title: "Диск", subtitle: "Файлы и каталоги", accent: Theme.disk, page: 5 }
                        ]
                        delegate: NavItem {
                            required property var modelData
                            objectName: "nav" + modelData.page
                            Layout.leftMargin: 8
                            Layout.rightMargin: 8
                            Layout.fillWidth: true
                            Layout.minimumHeight: 64
                            Layout.maximumHeight: 64
                            badge: modelData.badge
                            title: modelData.title
                            subtitle: modelData.subtitle
                            accent: modelData.accent
                            selected: root.mainWindow.current_page === modelData.page
                            connected: root.pageConnected(modelData.page)
                            onClicked: root.mainWindow.current_page = modelData.page
                        }
                    }
                    Item {
                        Layout.fillHeight: true
                        Layout.bottomMargin: 8
                    }
                }
            }

            Rectangle {
                objectName: "contentCard"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                Layout.rightMargin: 8
                color: Theme.cardSurface
                border.width: 1
                border.color: Theme.cardBorder
                radius: Theme.cardRadius

                Item {
                    id: pageArea
                    objectName: "pageArea"
                    x: 24
                    y: 22
                    width: parent.width - 48
                    height: parent.height - 44

                    GuidePage {
                        anchors.fill: parent
                        mainWindow: root.mainWindow
                        visible: root.mainWindow.current_page === 7
                    }
                    ProfilePage {
                        id: profilePage
                        anchors.fill: parent
                        mainWindow: root.mainWindow
                        visible: root.mainWindow.current_page === 6
                        onAgentPanelRequested: function (cell) {
                            root.openAgentPanel(cell);
                        }
                    }
                    TrackerPage {
                        anchors.fill: parent
                        mainWindow: root.mainWindow
                        visible: root.mainWindow.current_page === 0
                    }
                    MetricaPage {
                        anchors.fill: parent
                        mainWindow: root.mainWindow
                        visible: root.mainWindow.current_page === 1
                    }
                    WebmasterPage {
                        anchors.fill: parent
                        mainWindow: root.mainWindow
                        visible: root.mainWindow.current_page === 2
                    }
                    DirectPage {
                        anchors.fill: parent
                        mainWindow: root.mainWindow
                        visible: root.mainWindow.current_page === 3
                    }
                    WikiPage {
                        anchors.fill: parent
                        mainWindow: root.mainWindow
                        visible: root.mainWindow.current_page === 4
                    }
                    DiskPage {
                        anchors.fill: parent
                        mainWindow: root.mainWindow
                        visible: root.mainWindow.current_page === 5
                    }
                }
            }
        }

        // Footer band
        Item {
            objectName: "footerBand"
            Layout.fillWidth: true
            Layout.minimumHeight: 22
            Layout.maximumHeight: 22

            AccessibleText {
                objectName: "statusLine"
                x: 8
                width: 836
                anchors.verticalCenter: parent.verticalCenter
                text: root.mainWindow.status_text
                font.pixelSize: 10
                color: Theme.statusLine
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Item {
                objectName: "makerBlock"
                x: 854
                width: 274
                height: 22

                AccessibleText {
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width)
                    text: "Независимый продукт компании «Велмора Киндра»  ·  " + Texts.makerSiteHost
                    font.pixelSize: 8
                    font.weight: 550
                    color: makerArea.containsMouse ? Theme.makerLineHover : Theme.makerLine
                    elide: Text.ElideRight
                }
                MouseArea {
                    id: makerArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.mainWindow.open_website()
                }
            }
        }
    }

    // The six services' marks light only on the exact word; the profile entry on `authorized`.
    function pageConnected(page) {
        switch (page) {
        case 6: return mainWindow.authorized;
        case 0: return statusConnected(mainWindow.tracker_status, false);
        case 1: return statusConnected(mainWindow.metrica_status, true);
        case 2: return statusConnected(mainWindow.webmaster_status, false);
        case 3: return statusConnected(mainWindow.direct_status, false);
        case 4: return statusConnected(mainWindow.wiki_status, true);
        case 5: return statusConnected(mainWindow.disk_status, false);
        default: return false;
        }
    }
}
