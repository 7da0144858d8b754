import QtQuick
import QtTest
import Tarvonel

// The six service pages: their columns, forms, buttons, callbacks and fills.
TestCase {
    id: testCase
    name: "ServicePages"
    width: 1180
    height: 800
    when: windowShown
    visible: true

    property MainWindow mw: null
    property MainContent content: null

    readonly property var pages: [
        { name: "tracker", page: 0, left: "Сохранить настройки" },
        { name: "metrica", page: 1, left: "Управление профилем" },
        { name: "webmaster", page: 2, left: "Управление профилем" },
        { name: "direct", page: 3, left: "Сохранить настройки" },
        { name: "wiki", page: 4, left: "Сохранить настройки" },
        { name: "disk", page: 5, left: "Управление профилем" },
    ]

    Component {
        id: contentComponent
        MainContent {}
    }

    function init() {
        mw = testSupport.newWindow();
        content = createTemporaryObject(contentComponent, testCase, { mainWindow: mw });
        verify(content !== null);
        waitForRendering(content);
    }

    function find(name) {
        const item = findChild(content, name);
        verify(item !== null, "no item named " + name);
        return item;
    }

    // A grab lays out and draws what changed at once; waiting for a frame would time out
    // when the page was already shown.
    function show(page) {
        mw.current_page = page;
        grabImage(content);
    }

    function placeOf(item) {
        const p = item.mapToItem(content, 0, 0);
        return { x: p.x, y: p.y, width: item.width, height: item.height };
    }

    function near(actual, expected, what) {
        verify(Math.abs(actual - expected) < 0.51, what + ": " + actual + " instead of " + expected);
    }

    // The page area starts at (300, 126); the page column has margin 8, so its cells are 810
    // wide at x 308 and the first starts at y 134. `height` null means natural height.
    function test_page_column_data() {
        return [
            { tag: "tracker", page: 0, spacing: 13, cells: [
                ["trackerHeader", null], ["trackerDivider", 1], ["trackerOrgIdLabel", null],
                ["trackerOrgIdField", 42], ["trackerIdentityHubCheck", null],
                ["trackerPanel", 58], ["trackerQueuesLabel", null], ["trackerQueuesField", 42]] },
            { tag: "metrica", page: 1, spacing: 15, cells: [
                ["metricaHeader", null], ["metricaDivider", 1], ["metricaCard", 82],
                ["metricaPanel", 58], ["metricaNote", null]] },
            { tag: "webmaster", page: 2, spacing: 15, cells: [
                ["webmasterHeader", null], ["webmasterDivider", 1], ["webmasterCard", 82],
                ["webmasterPanel", 58], ["webmasterNote", null]] },
            { tag: "direct", page: 3, spacing: 13, cells: [
                ["directHeader", null], ["directDivider", 1], ["directPanel", 58],
                ["directClientLoginLabel", null], ["directClientLoginField", 42],
                ["directSandboxCheck", null], ["directSafeModeBox", 70]] },
            { tag: "wiki", page: 4, spacing: 13, cells: [
                ["wikiHeader", null], ["wikiDivider", 1], ["wikiOrgIdLabel", null],
                ["wikiOrgIdField", 42], ["wikiIdentityHubCheck", null], ["wikiPanel", 58],
                ["wikiNote", null]] },
            { tag: "disk", page: 5, spacing: 15, cells: [
                ["diskHeader", null], ["diskDivider", 1], ["diskCard", 82], ["diskPanel", 58],
                ["diskNote", null]] },
        ];
    }
    function test_page_column(data) {
        show(data.page);
        let y = 134;
        for (const [name, height] of data.cells) {
            const item = find(name);
            const place = placeOf(item);
            near(place.x, 308, name + " x");
            near(place.y, y, name + " y");
            if (name.endsWith("Check")) {
                // A check box keeps its natural size, so only its box and text react to clicks.
                verify(place.height >= 18, name + " height " + place.height);
                near(place.height, item.implicitHeight, name + " height");
            } else {
                near(place.width, 810, name + " width");
                if (height !== null) {
                    near(place.height, height, name + " height");
                } else {
                    verify(place.height > 0, name + " has no height");
                    near(place.height, item.implicitHeight, name + " height");
                }
            }
            y = place.y + place.height + data.spacing;
        }

        // The button row closes the column at the page area's bottom; the flexible space
        // between takes the rest and pushes both buttons to the right end.
        const row = placeOf(find(data.tag + "ButtonRow"));
        near(row.x, 308, "button row x");
        near(row.y, 126 + 584 - 8 - 60, "button row y");
        near(row.width, 810, "button row width");
        near(row.height, 60, "button row height");
        verify(row.y >= y, "the button row overlaps the last cell");
        const left = placeOf(find(data.tag + "LeftButton"));
        const right = placeOf(find(data.tag + "CheckButton"));
        near(right.x, 308 + 810 - 8 - 194, "right button x");
        near(right.width, 194, "right button width");
        near(left.x, right.x - 10 - 176, "left button x");
        near(left.width, 176, "left button width");
        for (const button of [left, right]) {
            near(button.y, row.y + 8, "button y");
            near(button.height, 44, "button height");
        }
    }

    function test_capability_card_contents_data() {
        return [
            { tag: "metrica", page: 1, markSize: 16 },
            { tag: "webmaster", page: 2, markSize: 16 },
            { tag: "disk", page: 5, markSize: 14 },
        ];
    }
    function test_capability_card_contents(data) {
        show(data.page);
        const card = find(data.tag + "Card");
        const badge = findChild(card, "capabilityBadge");
        const title = findChild(card, "capabilityTitle");
        const areas = findChild(card, "capabilityAreas");
        compare(Qt.rect(badge.x, badge.y, badge.width, badge.height), Qt.rect(14, 14, 42, 42));
        compare(Qt.point(title.x, title.y), Qt.point(70, 14));
        compare(Qt.point(areas.x, areas.y), Qt.point(70, 37));
        compare(title.width, 810 - 84);
        compare(areas.width, 810 - 84);
        compare(card.markSize, data.markSize);
    }

    function test_texts_data() {
        return [
            { tag: "tracker header", name: "trackerHeader", property: "description",
              text: "Подключите организацию и ограничьте очереди, доступные AI-агенту." },
            { tag: "tracker queues", name: "trackerQueuesField", property: "placeholderText",
              text: "DEV, PRODUCT — пусто означает все" },
            { tag: "tracker queues label", name: "trackerQueuesLabel", property: "text",
              text: "РАЗРЕШЁННЫЕ ОЧЕРЕДИ" },
            { tag: "metrica note", name: "metricaNote", property: "text",
              text: "Для изменения настроек и импорта потребуется scope metrika:write. MCP отдельно запрашивает подтверждение перед изменениями." },
            { tag: "metrica list", name: "metricaCard", property: "areas",
              text: "Management · Reporting · Import · Logs · Measurement" },
            { tag: "webmaster note", name: "webmasterNote", property: "text",
              text: "Чтение и управление сайтами доступны через универсальный MCP-инструмент. Изменяющие операции требуют подтверждения." },
            { tag: "webmaster list", name: "webmasterCard", property: "areas",
              text: "Хосты · Индексация · Поиск · Диагностика · Recrawl" },
            { tag: "direct login", name: "directClientLoginField", property: "placeholderText",
              text: "Оставьте пустым для своего аккаунта" },
            { tag: "direct safe mode", name: "directSafeModeText", property: "text",
              text: "Текущие инструменты Директа работают только на чтение." },
            { tag: "wiki note", name: "wikiNote", property: "text",
              text: "Изменяющие операции Вики через MCP требуют явного подтверждения пользователя." },
            { tag: "disk note", name: "diskNote", property: "text",
              text: "Для полного доступа нужны cloud_api:disk.read, cloud_api:disk.write и cloud_api:disk.info. Изменяющие MCP-вызовы требуют подтверждения." },
            { tag: "disk mark", name: "diskCard", property: "mark", text: "DI" },
        ];
    }
    function test_texts(data) {
        compare(find(data.name)[data.property], data.text);
    }

    function test_notes_wrap_inside_the_column() {
        for (const name of ["metricaNote", "webmasterNote", "wikiNote", "diskNote"]) {
            const note = find(name);
            compare(note.wrapMode, Text.WordWrap, name);
            compare(note.textFormat, Text.PlainText, name);
            verify(!note.truncated, name);
        }
    }

    function test_buttons_follow_busy_and_authorized_data() {
        return [
            { tag: "idle, signed out", busy: false, authorized: false, left: true, check: false },
            { tag: "idle, signed in", busy: false, authorized: true, left: true, check: true },
            { tag: "busy, signed out", busy: true, authorized: false, left: false, check: false },
            { tag: "busy, signed in", busy: true, authorized: true, left: false, check: false },
        ];
    }
    function test_buttons_follow_busy_and_authorized(data) {
        mw.busy = data.busy;
        mw.authorized = data.authorized;
        for (const page of pages) {
            const left = find(page.name + "LeftButton");
            const check = find(page.name + "CheckButton");
            compare(left.enabled, data.left, page.name + " left enabled");
            compare(check.enabled, data.check, page.name + " check enabled");
            compare(left.label, page.left, page.name + " left label");
            compare(left.primary, false);
            compare(check.primary, true);
            compare(check.label, data.busy ? "Проверяем…" : "Проверить подключение",
                    page.name + " check label");
        }
    }

    function test_disabled_buttons_raise_nothing() {
        mw.busy = true;
        mw.authorized = true;
        for (const page of pages) {
            show(page.page);
            mouseClick(find(page.name + "LeftButton"));
            mouseClick(find(page.name + "CheckButton"));
            compare(mw.current_page, page.page, page.name);
        }
        compare(testSupport.calls(mw), []);
    }

    function test_button_fills() {
        mw.authorized = true;
        show(2);
        const right = find("webmasterCheckButton");
        const p = right.mapToItem(content, 97, 5);
        compare(grabImage(content).pixel(p.x, p.y), Qt.color("#3430d9"), "enabled check");
        mw.busy = true;
        compare(grabImage(content).pixel(p.x, p.y), Qt.color("#eef0f4"), "busy check");
    }

    // Values as typed (blanks kept) and as written by the logic reach the callback unchanged.
    function test_callbacks_data() {
        return [
            { tag: "tracker save", page: 0, button: "trackerLeftButton",
              set: { tracker_org_id_input: "  39008 ", tracker_identity_hub: true,
                     tracker_queues_input: " DEV, OPS " },
              call: "save_tracker|  39008 |true| DEV, OPS " },
            { tag: "tracker check", page: 0, button: "trackerCheckButton",
              set: { tracker_org_id_input: "39008", tracker_queues_input: "DEV" },
              call: "check_tracker|39008|false|DEV" },
            { tag: "tracker empty", page: 0, button: "trackerCheckButton", set: {},
              call: "check_tracker||false|" },
            { tag: "direct save", page: 3, button: "directLeftButton",
              set: { direct_client_login_input: " client-1 ", direct_sandbox: true },
              call: "save_direct| client-1 |true" },
            { tag: "direct check", page: 3, button: "directCheckButton", set: {},
              call: "check_direct||false" },
            { tag: "wiki save", page: 4, button: "wikiLeftButton",
              set: { wiki_org_id_input: "7 ", wiki_identity_hub: true },
              call: "save_wiki|7 |true" },
            { tag: "wiki check", page: 4, button: "wikiCheckButton",
              set: { wiki_org_id_input: "x" }, call: "check_wiki|x|false" },
            // Each page passes its own box: the other pages' boxes stay unticked.
            { tag: "wiki check with identity hub", page: 4, button: "wikiCheckButton",
              set: { wiki_org_id_input: "org", wiki_identity_hub: true },
              call: "check_wiki|org|true" },
            { tag: "wiki save with identity hub", page: 4, button: "wikiLeftButton",
              set: { wiki_org_id_input: "org", wiki_identity_hub: true },
              call: "save_wiki|org|true" },
            { tag: "direct check with sandbox", page: 3, button: "directCheckButton",
              set: { direct_client_login_input: "login", direct_sandbox: true },
              call: "check_direct|login|true" },
            { tag: "direct save with sandbox", page: 3, button: "directLeftButton",
              set: { direct_client_login_input: "login", direct_sandbox: true },
              call: "save_direct|login|true" },
            { tag: "tracker check with identity hub", page: 0, button: "trackerCheckButton",
              set: { tracker_org_id_input: "org", tracker_identity_hub: true },
              call: "check_tracker|org|true|" },
            { tag: "metrica check", page: 1, button: "metricaCheckButton", set: {},
              call: "check_metrica" },
            { tag: "webmaster check", page: 2, button: "webmasterCheckButton", set: {},
              call: "check_webmaster" },
            { tag: "disk check", page: 5, button: "diskCheckButton", set: {},
              call: "check_disk" },
        ];
    }
    function test_callbacks(data) {
        mw.authorized = true;
        show(data.page);
        for (const key in data.set) {
            mw[key] = data.set[key];
        }
        mouseClick(find(data.button));
        compare(testSupport.calls(mw), [data.call]);
        compare(mw.current_page, data.page);
    }

    function test_typed_values_reach_the_check_without_saving() {
        mw.authorized = true;
        const field = find("trackerOrgIdField");
        mouseClick(field);
        for (const key of [" ", "4", "2", " "]) {
            keyClick(key);
        }
        mouseClick(find("trackerIdentityHubCheck"));
        mouseClick(find("trackerCheckButton"));
        compare(testSupport.calls(mw), ["check_tracker| 42 |true|"]);
    }

    function test_profile_management_opens_the_profile_page_data() {
        return [
            { tag: "metrica", page: 1 },
            { tag: "webmaster", page: 2 },
            { tag: "disk", page: 5 },
        ];
    }
    function test_profile_management_opens_the_profile_page(data) {
        // Works before any OAuth application is configured.
        show(data.page);
        mouseClick(find(data.tag + "LeftButton"));
        compare(mw.current_page, 6);
        compare(testSupport.calls(mw), []);
    }

    function test_fields_are_two_way_data() {
        return [
            { tag: "tracker org", page: 0, field: "trackerOrgIdField", property: "tracker_org_id_input" },
            { tag: "tracker queues", page: 0, field: "trackerQueuesField", property: "tracker_queues_input" },
            { tag: "direct login", page: 3, field: "directClientLoginField", property: "direct_client_login_input" },
            { tag: "wiki org", page: 4, field: "wikiOrgIdField", property: "wiki_org_id_input" },
        ];
    }
    function test_fields_are_two_way(data) {
        show(data.page);
        const field = find(data.field);
        mouseClick(field);
        keyClick("a");
        keyClick("b");
        compare(mw[data.property], "ab", "typing reaches the property");
        mw[data.property] = "logic";
        compare(field.text, "logic", "a write after typing shows");
        keyClick("!");
        compare(mw[data.property], "logic!");
        // The clear button empties both; a later equal write from the logic still shows.
        mouseClick(findChild(field, "clearButton"));
        compare(mw[data.property], "");
        compare(field.text, "");
        mw[data.property] = "again";
        compare(field.text, "again");
        keyClick(Qt.Key_Return);
        compare(testSupport.calls(mw), [], "Return raises nothing");
    }

    function test_check_boxes_are_two_way_data() {
        return [
            { tag: "tracker hub", page: 0, box: "trackerIdentityHubCheck", property: "tracker_identity_hub" },
            { tag: "direct sandbox", page: 3, box: "directSandboxCheck", property: "direct_sandbox" },
            { tag: "wiki hub", page: 4, box: "wikiIdentityHubCheck", property: "wiki_identity_hub" },
        ];
    }
    function test_check_boxes_are_two_way(data) {
        show(data.page);
        const box = find(data.box);
        compare(box.checked, false);
        mouseClick(box);
        compare(mw[data.property], true, "a click sets the property at once");
        mw[data.property] = false;
        compare(box.checked, false, "a write after the click shows");
        mouseClick(box);
        compare(mw[data.property], true);
        mw[data.property] = false;
        mw[data.property] = true;
        compare(box.checked, true);
        compare(testSupport.calls(mw), [], "toggling raises nothing");
    }

    // Keys typed on another page reach no field of a page that is hidden.
    function test_a_hidden_page_keeps_no_keyboard_focus_data() {
        return [
            { tag: "tracker org", page: 0, field: "trackerOrgIdField", property: "tracker_org_id_input", other: 2 },
            { tag: "tracker queues", page: 0, field: "trackerQueuesField", property: "tracker_queues_input", other: 6 },
            { tag: "direct login", page: 3, field: "directClientLoginField", property: "direct_client_login_input", other: 7 },
            { tag: "wiki org", page: 4, field: "wikiOrgIdField", property: "wiki_org_id_input", other: 1 },
            { tag: "client id", page: 6, field: "clientIdField", property: "client_id_input", other: 2 },
        ];
    }
    function test_a_hidden_page_keeps_no_keyboard_focus(data) {
        show(data.page);
        mouseClick(find(data.field));
        for (const key of ["1", "2", "3", "4", "5"]) {
            keyClick(key);
        }
        compare(mw[data.property], "12345");
        mouseClick(find("nav" + data.other));
        compare(mw.current_page, data.other);
        keyClick(Qt.Key_Q);
        keyClick(Qt.Key_Q);
        mouseClick(find("nav" + data.page));
        compare(find(data.field).text, "12345");
        compare(mw[data.property], "12345");
    }

    function test_a_hidden_check_box_keeps_no_keyboard_focus_data() {
        return [
            { tag: "tracker hub", page: 0, box: "trackerIdentityHubCheck", property: "tracker_identity_hub" },
            { tag: "direct sandbox", page: 3, box: "directSandboxCheck", property: "direct_sandbox" },
            { tag: "wiki hub", page: 4, box: "wikiIdentityHubCheck", property: "wiki_identity_hub" },
        ];
    }
    function test_a_hidden_check_box_keeps_no_keyboard_focus(data) {
        show(data.page);
        const box = find(data.box);
        box.forceActiveFocus();
        keyClick(Qt.Key_Space);
        compare(mw[data.property], true, "the box takes keys while shown");
        mouseClick(find("nav5"));
        keyClick(Qt.Key_Space);
        compare(mw[data.property], true);
    }

    function test_markup_in_a_field_stays_text() {
        const markup = "<b>39008</b><img src=\"http://127.0.0.1:1/x.png\">&amp;";
        mw.tracker_org_id_input = markup;
        mw.direct_client_login_input = markup;
        mw.wiki_org_id_input = markup;
        for (const [page, name] of [[0, "trackerOrgIdField"], [3, "directClientLoginField"],
                                    [4, "wikiOrgIdField"]]) {
            show(page);
            const field = find(name);
            compare(field.text, markup, name);
            compare(field.displayText, markup, name);
        }
        compare(testSupport.warningCount(), 0);
    }

    // Probe points lie inside the fills, clear of texts and rounded corners.
    function test_fills_data() {
        return [
            { tag: "metrica card", page: 1, item: "metricaCard", x: 500, y: 70, colour: "#fff5f2" },
            { tag: "metrica badge", page: 1, item: "metricaCard", x: 35, y: 17, colour: "#e65b43" },
            { tag: "webmaster card", page: 2, item: "webmasterCard", x: 500, y: 70, colour: "#f0f7fd" },
            { tag: "webmaster badge", page: 2, item: "webmasterCard", x: 35, y: 17, colour: "#2f8fdb" },
            { tag: "disk card", page: 5, item: "diskCard", x: 500, y: 70, colour: "#eef7ff" },
            { tag: "disk badge", page: 5, item: "diskCard", x: 35, y: 17, colour: "#1788e8" },
            { tag: "safe-mode box", page: 3, item: "directSafeModeBox", x: 600, y: 60, colour: "#f1faf5" },
            { tag: "divider", page: 4, item: "wikiDivider", x: 400, y: 0, colour: "#eceef3" },
            { tag: "panel signed out", page: 0, item: "trackerPanel", x: 700, y: 29, colour: "#fff6ed" },
            { tag: "panel badge signed out", page: 0, item: "trackerPanel", x: 29, y: 14, colour: "#dc8b32" },
            { tag: "panel signed in", page: 5, item: "diskPanel", x: 700, y: 29, colour: "#effaf4", authorized: true },
            { tag: "panel badge signed in", page: 3, item: "directPanel", x: 29, y: 14, colour: "#25a56a", authorized: true },
        ];
    }
    function test_fills(data) {
        mw.authorized = data.authorized === true;
        show(data.page);
        const p = find(data.item).mapToItem(content, data.x, data.y);
        compare(grabImage(content).pixel(p.x, p.y), Qt.color(data.colour));
    }

    function test_panels_follow_authorized() {
        for (const page of pages) {
            compare(find(page.name + "Panel").authorized, false, page.name);
        }
        mw.authorized = true;
        for (const page of pages) {
            compare(find(page.name + "Panel").authorized, true, page.name);
        }
    }
}
