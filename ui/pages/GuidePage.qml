import QtQuick
import QtQuick.Layouts
import Tarvonel

// The quick-start guide: eight steps shown one at a time, stepped through by the footer bar.
// The page only writes `guide_step` and, from the last step, `current_page`.
Item {
    id: page

    required property MainWindow mainWindow

    readonly property int lastStep: 7
    readonly property int stepCount: lastStep + 1

    // One step: title, lead text and its numbered lines, packed at the top of the steps area.
    // Whatever an instance declares inside it (a button, the scope grid) follows the lines.
    component StepPanel: ColumnLayout {
        id: panel

        required property int step
        property string title
        property string lead
        property var lines: []

        objectName: "guideStep" + step
        spacing: 10

        StepTitle {
            objectName: "guideStepTitle"
            Layout.fillWidth: true
            Layout.minimumHeight: 30
            Layout.maximumHeight: 30
            text: panel.title
        }
        StepText {
            objectName: "guideStepLead"
            Layout.fillWidth: true
            Layout.minimumHeight: 40
            Layout.maximumHeight: 40
            text: panel.lead
        }
        Repeater {
            model: panel.lines
            delegate: NumberedLine {
                required property string modelData
                required property int index

                objectName: "guideStepLine" + (index + 1)
                Layout.fillWidth: true
                Layout.minimumHeight: 46
                Layout.maximumHeight: 46
                number: String(index + 1)
                text: modelData
            }
        }
    }

    // One column of the permissions step: four scope rows under each other.
    component ScopeColumn: Item {
        id: scopeColumn

        property var rows: []

        implicitHeight: rowsColumn.implicitHeight + 2 * 8

        ColumnLayout {
            id: rowsColumn
            anchors.fill: parent
            anchors.margins: 8
            spacing: 6

            Repeater {
                model: scopeColumn.rows
                delegate: ScopeRow {
                    required property var modelData

                    objectName: "guideScopeRow" + modelData.row
                    Layout.fillWidth: true
                    Layout.minimumHeight: 54
                    Layout.maximumHeight: 54
                    title: modelData.title
                    scope: modelData.scope
                    accent: modelData.accent
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 12

        PageHeader {
            objectName: "guideHeader"
            Layout.fillWidth: true
            Layout.minimumHeight: implicitHeight
            Layout.maximumHeight: implicitHeight
            eyebrow: "БЫСТРЫЙ СТАРТ"
            title: "Подключение шаг за шагом"
            description: "Создайте одно OAuth-приложение и подключите все необходимые сервисы Яндекса."
        }

        Rectangle {
            objectName: "guideStepsBox"
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Theme.softSurface
            border.width: 1
            border.color: Theme.stepsBoxBorder
            radius: Theme.stepsBoxRadius

            Item {
                id: stepsArea
                objectName: "guideStepsArea"
                x: 22
                y: 18
                width: parent.width - 44
                height: parent.height - 36

                // The panels are columns with margin 8 whose cells all have fixed heights, so
                // each takes its natural height from the top of the area.
                StepPanel {
                    step: 0
                    x: 8
                    y: 8
                    width: stepsArea.width - 16
                    visible: page.mainWindow.guide_step === step
                    title: "Подготовьте аккаунт"
                    lead: "OAuth-токен будет выдан пользователю, под которым вы подтвердите доступ. У этого пользователя должны быть права на нужные сервисы."
                    lines: [
                        "Войдите в Яндекс под рабочим аккаунтом организации.",
                        "Убедитесь, что аккаунт видит Tracker, Вики, Метрику, Вебмастер, Директ и Диск.",
                        "Для Директа отдельно потребуется одобрение доступа к API."
                    ]
                }
                StepPanel {
                    step: 1
                    x: 8
                    y: 8
                    width: stepsArea.width - 16
                    visible: page.mainWindow.guide_step === step
                    title: "Создайте OAuth-приложение"
                    lead: "Откройте Яндекс OAuth. На странице «Ваши приложения» нажмите «Создать»."
                    lines: [
                        "Выберите вариант «Для доступа к API или отладки».",
                        "Нажмите «Перейти к созданию».",
                        "Не создавайте отдельное приложение для каждого сервиса — используется одно общее."
                    ]

                    ActionButton {
                        objectName: "guideOAuthButton"
                        Layout.fillWidth: true
                        Layout.minimumHeight: 44
                        Layout.maximumHeight: 44
                        label: "Открыть Яндекс OAuth"
                        enabled: !page.mainWindow.busy
                        onClicked: page.mainWindow.open_oauth_site()
                    }
                }
                StepPanel {
                    step: 2
                    x: 8
                    y: 8
                    width: stepsArea.width - 16
                    visible: page.mainWindow.guide_step === step
                    title: "Заполните основные данные"
                    lead: "Эти данные будут видны пользователю на странице подтверждения доступа."
                    lines: [
                        "Укажите понятное название, например «Тарвонел MCP — Компания».",
                        "Добавьте действующую почту для связи.",
                        "При желании загрузите логотип компании — это повысит узнаваемость запроса OAuth."
                    ]
                }
                StepPanel {
                    step: 3
                    x: 8
                    y: 8
                    width: stepsArea.width - 16
                    visible: page.mainWindow.guide_step === step
                    spacing: 8
                    title: "Добавьте разрешения"
                    lead: "Начните вводить код или название в поле «Название доступа». Добавляйте только те сервисы, которыми будет пользоваться агент."

                    Item {
                        objectName: "guideScopeGrid"
                        Layout.fillWidth: true
                        Layout.minimumHeight: implicitHeight
                        Layout.maximumHeight: implicitHeight
                        implicitHeight: Math.max(leftScopes.implicitHeight, rightScopes.implicitHeight) + 2 * 8

                        RowLayout {
                            anchors.fill: parent
                            anchors.margins: 8
                            spacing: 8

                            ScopeColumn {
                                id: leftScopes
                                objectName: "guideScopeColumn0"
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignTop
                                Layout.minimumHeight: implicitHeight
                                Layout.maximumHeight: implicitHeight
                                rows: [
                                    { row: 1, title: "Tracker", scope: "tracker:read · tracker:write", accent: Theme.tracker },
                                    { row: 2, title: "Вики", scope: "wiki:read · wiki:write", accent: Theme.wiki },
                                    { row: 3, title: "Метрика", scope: "metrika:read · metrika:write", accent: Theme.metrica },
                                    { row: 4, title: "Организации Яндекс ID", scope: "passport:business — при необходимости", accent: Theme.nonService }
                                ]
                            }
                            ScopeColumn {
                                id: rightScopes
                                objectName: "guideScopeColumn1"
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignTop
                                Layout.minimumHeight: implicitHeight
                                Layout.maximumHeight: implicitHeight
                                rows: [
                                    { row: 5, title: "Вебмастер", scope: "webmaster:hostinfo · webmaster:verify", accent: Theme.webmaster },
                                    { row: 6, title: "Директ", scope: "direct:api", accent: Theme.direct },
                                    { row: 7, title: "Диск", scope: "cloud_api:disk.read · cloud_api:disk.write · cloud_api:disk.info", accent: Theme.disk },
                                    { row: 8, title: "Минимальные права", scope: "Не добавляйте write, если нужно только чтение", accent: Theme.nonService }
                                ]
                            }
                        }
                    }
                }
                StepPanel {
                    step: 4
                    x: 8
                    y: 8
                    width: stepsArea.width - 16
                    visible: page.mainWindow.guide_step === step
                    title: "Сохраните реквизиты приложения"
                    lead: "Нажмите «Создать приложение», затем откройте его карточку в Яндекс OAuth."
                    lines: [
                        "Скопируйте ClientID в поле Client ID на странице «Профиль».",
                        "Скопируйте Client secret в соответствующее защищённое поле.",
                        "Нажмите «Сохранить». Секрет попадёт в системное хранилище, а не в JSON."
                    ]
                }
                StepPanel {
                    step: 5
                    x: 8
                    y: 8
                    width: stepsArea.width - 16
                    visible: page.mainWindow.guide_step === step
                    title: "Подключите аккаунт"
                    lead: "На странице «Профиль» нажмите «Подключить аккаунт». Приложение откроет безопасный OAuth Authorization Code Flow."
                    lines: [
                        "В браузере разрешите приложению доступ к выбранным сервисам.",
                        "Скопируйте код подтверждения со страницы Яндекс OAuth и вставьте его в приложение.",
                        "Нажмите «Завершить». Access token и refresh token сохранятся автоматически."
                    ]
                }
                StepPanel {
                    step: 6
                    x: 8
                    y: 8
                    width: stepsArea.width - 16
                    visible: page.mainWindow.guide_step === step
                    title: "Заполните настройки сервисов"
                    lead: "OAuth уже общий, поэтому на страницах сервисов остаются только их собственные параметры."
                    lines: [
                        "Tracker и Вики: укажите ID организации и тип Identity Hub, если он используется.",
                        "Tracker: при необходимости ограничьте список разрешённых очередей.",
                        "Директ: укажите Client-Login клиента агентства или оставьте поле пустым для своего аккаунта."
                    ]
                }
                StepPanel {
                    step: 7
                    x: 8
                    y: 8
                    width: stepsArea.width - 16
                    visible: page.mainWindow.guide_step === step
                    title: "Проверьте и подключите агента"
                    lead: "Настройка завершена. Осталось убедиться, что выданы нужные права и зарегистрировать MCP-клиент."
                    lines: [
                        "На странице «Профиль» нажмите «Проверить токен» — будут проверены все сервисы.",
                        "При ошибке откройте страницу конкретного сервиса и выполните отдельную проверку.",
                        "Нажмите «Подключить к агенту» и выберите Codex, Claude Code, Cursor или другой клиент."
                    ]
                }
            }
        }

        Rectangle {
            objectName: "guideStepFooter"
            Layout.fillWidth: true
            Layout.minimumHeight: 58
            Layout.maximumHeight: 58
            color: Theme.raisedSurface
            border.width: 1
            border.color: Theme.stepFooterBorder
            radius: Theme.stepFooterRadius

            Item {
                objectName: "guideFooterRow"
                x: 12
                y: 7
                width: parent.width - 24
                height: 44

                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 8

                    Item {
                        objectName: "guideBackCell"
                        Layout.alignment: Qt.AlignTop
                        Layout.minimumWidth: 176
                        Layout.maximumWidth: 176
                        Layout.minimumHeight: 28
                        Layout.maximumHeight: 28

                        ActionButton {
                            objectName: "guideBackButton"
                            anchors.fill: parent
                            label: "Назад"
                            enabled: page.mainWindow.guide_step >= 1 && !page.mainWindow.busy
                            onClicked: page.mainWindow.guide_step = page.mainWindow.guide_step - 1
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        Layout.minimumHeight: 28
                        Layout.maximumHeight: 28
                    }
                    Item {
                        objectName: "guideCaptionColumn"
                        Layout.alignment: Qt.AlignTop
                        Layout.minimumWidth: 270
                        Layout.maximumWidth: 270
                        Layout.minimumHeight: 28
                        Layout.maximumHeight: 28

                        AccessibleText {
                            objectName: "guideStepCaption"
                            x: 0
                            y: 2
                            width: parent.width
                            height: 16
                            text: "ШАГ " + (page.mainWindow.guide_step + 1) + " ИЗ " + page.stepCount
                            font.pixelSize: 9
                            font.weight: 700
                            color: Theme.stepCaption
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        // Reaches 4 below the column, as the footer's row leaves room for it.
                        Rectangle {
                            id: track
                            objectName: "guideProgressTrack"
                            width: parent.width - 30
                            height: 7
                            x: (parent.width - width) / 2
                            y: 25
                            radius: Theme.progressRadius
                            color: Theme.progressTrack

                            // Grows from the middle, one eighth per step; a step out of range
                            // stays inside the track.
                            Rectangle {
                                objectName: "guideProgressFill"
                                width: track.width * Math.max(0, Math.min(page.stepCount, page.mainWindow.guide_step + 1)) / page.stepCount
                                height: track.height
                                x: (track.width - width) / 2
                                radius: Theme.progressRadius
                                color: Theme.guideAccent
                            }
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        Layout.minimumHeight: 28
                        Layout.maximumHeight: 28
                    }
                    Item {
                        objectName: "guideNextCell"
                        Layout.alignment: Qt.AlignTop
                        Layout.minimumWidth: 176
                        Layout.maximumWidth: 176
                        Layout.minimumHeight: 28
                        Layout.maximumHeight: 28

                        ActionButton {
                            objectName: "guideNextButton"
                            anchors.fill: parent
                            primary: true
                            label: page.mainWindow.guide_step === page.lastStep ? "К профилю" : "Далее"
                            enabled: !page.mainWindow.busy
                            // The last step leads to the profile page and stays where it is, so
                            // the guide reopens on it.
                            onClicked: {
                                if (page.mainWindow.guide_step === page.lastStep) {
                                    page.mainWindow.current_page = 6;
                                } else {
                                    page.mainWindow.guide_step = page.mainWindow.guide_step + 1;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
