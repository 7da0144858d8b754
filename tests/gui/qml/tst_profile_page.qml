import QtQuick
import QtTest
import Tarvonel

// The profile page: its column and boxes, the OAuth block through its four states, the buttons
// (labels, enabled rules, what they write and raise), the service strip and the MCP-client pill.
TestCase {
    id: testCase
    name: "ProfilePage"
    width: 1180
    height: 800
    when: windowShown
    visible: true

    property MainWindow mw: null
    property MainContent content: null

    Component {
        id: contentComponent
        MainContent {}
    }

    // Notes each OAuth property change with what had been raised by then.
    Component {
        id: watcherComponent
        Connections {
            property var events: []
            function note(what) {
                events.push(what + "@" + testSupport.calls(target).length + "/" + target.oauth_error
                            + "/" + target.oauth_message);
            }
            function onOauth_error_changed() { note("error"); }
            function onOauth_message_changed() { note("message"); }
        }
    }

    function init() {
        mw = testSupport.newWindow();
        mw.current_page = 6;
        content = createTemporaryObject(contentComponent, testCase, { mainWindow: mw });
        verify(content !== null);
        waitForRendering(content);
    }

    function find(name, parent) {
        const item = findChild(parent === undefined ? content : parent, name);
        verify(item !== null, "no item named " + name);
        return item;
    }

    function rectOf(item) {
        const p = item.mapToItem(content, 0, 0);
        return Qt.rect(Math.round(p.x), Math.round(p.y), Math.round(item.width),
                       Math.round(item.height));
    }

    function compareRect(name, x, y, w, h) {
        const r = rectOf(find(name));
        compare(Qt.rect(r.x, r.y, r.width, r.height), Qt.rect(x, y, w, h), name);
    }

    function bottomOf(name) {
        const r = rectOf(find(name));
        return r.y + r.height;
    }

    // A grab lays out and draws whatever changed, at once (waiting for a frame would time out
    // when nothing changed).
    function settle() {
        return grabImage(content);
    }

    function pixel(x, y) {
        return settle().pixel(x, y);
    }

    // The page area starts at (300, 126) and every page cell is 810 wide at x 8.
    function test_column_cells() {
        const header = rectOf(find("profileHeader"));
        compare(header.x, 308);
        compare(header.y, 134);
        compare(header.width, 810);
        for (const name of ["clientIdField", "clientSecretField"]) {
            const field = rectOf(find(name));
            compare(field.x, 308, name);
            compare(field.width, 810, name);
            compare(field.height, 38, name);
        }
        compare(rectOf(find("oauthStateBox")).height, 58);
        compare(rectOf(find("serviceStrip")).height, 64);
        compare(rectOf(find("secretsBox")).width, 810);
        compare(rectOf(find("secretsBox")).height, 50);
        // The button row is the last cell; with everything hidden the column fits the page.
        const row = rectOf(find("profileButtonRow"));
        compare(row.height, 60);
        compare(row.y + row.height, 126 + 584 - 8);
        verify(rectOf(find("secretsBox")).y + 50 + 8 <= row.y, "the flexible space is not negative");
    }

    function test_button_row() {
        const rowY = rectOf(find("profileButtonRow")).y + 8;
        compareRect("saveButton", 316, rowY, 120, 44);
        compareRect("checkTokenButton", 446, rowY, 148, 44);
        // The flexible space takes 134 between the token check and the agent cell.
        compareRect("agentButtonCell", 748, rowY, 174, 44);
        compareRect("agentButton", 748, rowY, 174, 44);
        compareRect("signInButton", 932, rowY, 178, 44);
        compare(find("profilePage").agentButtonCell, find("agentButtonCell"));
    }

    function test_hidden_cells_keep_their_spacing_data() {
        return [
            { tag: "both hidden", message: "", awaiting: false, state: 16, caption: 16 },
            { tag: "message shown", message: "x", awaiting: false, state: 16 + 30, caption: 16 },
            { tag: "code row shown", message: "", awaiting: true, state: 16, caption: 16 + 38 },
            { tag: "both shown", message: "x", awaiting: true, state: 16 + 30, caption: 16 + 38 },
        ];
    }
    function test_hidden_cells_keep_their_spacing(data) {
        mw.oauth_message = data.message;
        mw.awaiting_code = data.awaiting;
        settle();
        const state = rectOf(find("oauthStateBox"));
        compare(state.y - bottomOf("clientSecretField"), data.state, "state box");
        compare(rectOf(find("servicesCaption")).y - bottomOf("oauthStateBox"), data.caption,
                "services caption");
        compare(find("oauthMessageBox").visible, data.message !== "");
        compare(rectOf(find("oauthMessageCell")).height, data.message !== "" ? 30 : 0);
        compare(rectOf(find("codeRowCell")).height, data.awaiting ? 38 : 0);
        compare(find("confirmationCodeField").visible, data.awaiting);
        compare(find("finishButton").visible, data.awaiting);
    }

    function test_code_row_geometry() {
        mw.awaiting_code = true;
        settle();
        const cell = rectOf(find("codeRowCell"));
        const field = rectOf(find("confirmationCodeField"));
        const button = rectOf(find("finishButton"));
        compare(field.y, cell.y);
        compare(button.y, cell.y);
        compare(field.height, 38);
        compare(button.height, 38);
        compare(field.x, 316);
        compare(button.width, 150);
        compare(field.width, 810 - 16 - 8 - 150);
        compare(button.x + button.width, 308 + 810 - 8);
    }

    function test_boxes_place_their_contents() {
        mw.oauth_message = "Сообщение";
        settle();
        const box = rectOf(find("oauthMessageBox"));
        const message = rectOf(find("oauthMessageText"));
        compare(message.x - box.x, 11);
        compare(message.width, 788);
        verify(Math.abs(message.y + message.height / 2 - (box.y + 15)) <= 1, "message centred");
        const state = rectOf(find("oauthStateBox"));
        const caption = rectOf(find("oauthStateCaption"));
        const hint = rectOf(find("oauthStateHint"));
        compare(Qt.point(caption.x - state.x, caption.y - state.y), Qt.point(14, 9));
        compare(Qt.point(hint.x - state.x, hint.y - state.y), Qt.point(14, 29));
        compare(hint.width, 782);
        const secrets = rectOf(find("secretsBox"));
        const pill = rectOf(find("agentsPill"));
        compare(Qt.rect(pill.x - secrets.x, pill.y - secrets.y, pill.width, pill.height),
                Qt.rect(605, 8, 190, 34));
        const dot = rectOf(find("agentsPillDot"));
        compare(Qt.rect(dot.x - pill.x, dot.y - pill.y, dot.width, dot.height), Qt.rect(12, 13, 8, 8));
        const text = rectOf(find("agentsPillText"));
        compare(text.x - pill.x, 29);
        compare(text.width, 152);
    }

    function test_states_of_the_sign_in_data() {
        return [
            { tag: "not signed in", authorized: false, awaiting: false,
              caption: "OAuth Authorization Code", button: "Подключить аккаунт",
              hint: "Откроется браузер, где нужно разрешить доступ приложению." },
            { tag: "authorize page opened", authorized: false, awaiting: true,
              caption: "Ожидаем код подтверждения", button: "Открыть OAuth снова",
              hint: "Скопируйте код со страницы Яндекс OAuth и вставьте его в поле ниже." },
            { tag: "signed in", authorized: true, awaiting: false,
              caption: "Профиль авторизован", button: "Подключить аккаунт",
              hint: "Откроется браузер, где нужно разрешить доступ приложению." },
            { tag: "signed in, new code awaited", authorized: true, awaiting: true,
              caption: "Профиль авторизован", button: "Открыть OAuth снова",
              hint: "Скопируйте код со страницы Яндекс OAuth и вставьте его в поле ниже." },
        ];
    }
    function test_states_of_the_sign_in(data) {
        mw.authorized = data.authorized;
        mw.awaiting_code = data.awaiting;
        compare(find("oauthStateCaption").text, data.caption);
        compare(find("oauthStateHint").text, data.hint);
        compare(find("signInButton").label, data.button);
        compare(find("oauthStateCaption").color, Qt.color(data.authorized ? "#27714f" : "#4945b8"));
        const state = rectOf(find("oauthStateBox"));
        compare(pixel(state.x + 400, state.y + 52), Qt.color(data.authorized ? "#effaf4" : "#f2f2ff"));
        mw.busy = true;
        compare(find("signInButton").label, "Открываем…");
    }

    function test_busy_labels() {
        mw.awaiting_code = true;
        const normal = {
            saveButton: "Сохранить", checkTokenButton: "Проверить токен",
            agentButton: "Подключить к агенту", signInButton: "Открыть OAuth снова",
            finishButton: "Завершить"
        };
        const busy = {
            saveButton: "Сохраняем…", checkTokenButton: "Проверяем…",
            agentButton: "Подключить к агенту", signInButton: "Открываем…",
            finishButton: "Получаем токен…"
        };
        for (const name in normal) {
            compare(find(name).label, normal[name], name);
        }
        mw.busy = true;
        for (const name in busy) {
            compare(find(name).label, busy[name], name);
        }
    }

    // Every button's enabled rule, one property at a time from a state where all are enabled.
    function test_enabled_rules_data() {
        const all = { saveButton: true, checkTokenButton: true, agentButton: true,
                      signInButton: true, finishButton: true };
        const except = function (changes) { return Object.assign({}, all, changes); };
        return [
            { tag: "all conditions met", set: {}, enabled: all },
            { tag: "busy", set: { busy: true },
              enabled: { saveButton: false, checkTokenButton: false, agentButton: false,
                         signInButton: false, finishButton: false } },
            { tag: "not authorized", set: { authorized: false },
              enabled: except({ checkTokenButton: false }) },
            { tag: "secret only typed, not saved", set: { client_secret_saved: false },
              enabled: except({ signInButton: false }) },
            { tag: "no client id", set: { client_id_input: "" },
              enabled: except({ signInButton: false }) },
            { tag: "client id of spaces", set: { client_id_input: "   " }, enabled: all },
            { tag: "no code", set: { confirmation_code_input: "" },
              enabled: except({ finishButton: false }) },
            { tag: "code of spaces", set: { confirmation_code_input: "  " }, enabled: all },
        ];
    }
    function test_enabled_rules(data) {
        mw.authorized = true;
        mw.client_secret_saved = true;
        mw.client_id_input = "app";
        mw.client_secret_input = "typed";
        mw.awaiting_code = true;
        mw.confirmation_code_input = "123";
        for (const property in data.set) {
            mw[property] = data.set[property];
        }
        for (const name in data.enabled) {
            compare(find(name).enabled, data.enabled[name], name);
        }
        // A disabled button ignores the click.
        for (const name in data.enabled) {
            if (!data.enabled[name]) {
                mouseClick(find(name));
            }
        }
        compare(testSupport.calls(mw), []);
        compare(content.agentPanel, null);
    }

    // The page clears the error and shows progress before the callback is raised, and passes
    // the fields as typed.
    function test_pre_writes_and_arguments_data() {
        return [
            { tag: "save", button: "saveButton", message: Texts.oauthSaving,
              call: "save_oauth_app| app-id |  secret " },
            { tag: "sign in", button: "signInButton", message: Texts.oauthOpening,
              call: "start_oauth| app-id |  secret " },
            { tag: "finish", button: "finishButton", message: Texts.oauthExchanging,
              call: "finish_oauth| 12 34 " },
        ];
    }
    function test_pre_writes_and_arguments(data) {
        mw.client_secret_saved = true;
        mw.awaiting_code = true;
        mw.client_id_input = " app-id ";
        mw.client_secret_input = "  secret ";
        mw.confirmation_code_input = " 12 34 ";
        mw.oauth_error = true;
        mw.oauth_message = "Старая ошибка";
        const watcher = createTemporaryObject(watcherComponent, testCase, { target: mw });
        mouseClick(find(data.button));
        compare(watcher.events, ["error@0/false/Старая ошибка", "message@0/false/" + data.message]);
        compare(testSupport.calls(mw), [data.call]);
        compare(mw.oauth_error, false);
        compare(mw.oauth_message, data.message);
        // The box shows at once, in its non-error colours.
        const box = rectOf(find("oauthMessageBox"));
        compare(find("oauthMessageBox").visible, true);
        compare(pixel(box.x + 400, box.y + 3), Qt.color("#effaf4"));
        compare(find("oauthMessageText").color, Qt.color("#27714f"));
    }

    function test_token_check_and_agent_panel() {
        mw.authorized = true;
        mouseClick(find("checkTokenButton"));
        compare(testSupport.calls(mw), ["check_token"]);
        mouseClick(find("agentButton"));
        verify(content.agentPanel !== null, "the panel opened");
        compare(content.agentPanel.parent, find("agentButtonCell"));
        compare(testSupport.calls(mw), ["check_token"]);
    }

    function test_message_box_colours_data() {
        return [
            { tag: "progress", error: false, fill: "#effaf4", border: "#ccebdc", text: "#27714f" },
            { tag: "error", error: true, fill: "#fff0ef", border: "#f1c9c5", text: "#a33b33" },
        ];
    }
    function test_message_box_colours(data) {
        mw.oauth_error = data.error;
        mw.oauth_message = "<b>markup</b> " + "x".repeat(400);
        const box = rectOf(find("oauthMessageBox"));
        compare(pixel(box.x + 400, box.y + 3), Qt.color(data.fill), "fill");
        compare(pixel(box.x + 400, box.y), Qt.color(data.border), "border");
        const text = find("oauthMessageText");
        compare(text.color, Qt.color(data.text));
        compare(text.textFormat, Text.PlainText);
        verify(text.truncated, "a long message is cut");
        mw.oauth_message = "";
        compare(find("oauthMessageBox").visible, false);
    }

    function test_secret_caption_and_placeholder_data() {
        const saved = "CLIENT SECRET СОХРАНЁН В KEYCHAIN  ✓";
        return [
            { tag: "nothing saved", saved: false, input: "", caption: "CLIENT SECRET",
              placeholder: "Секрет OAuth-приложения" },
            { tag: "nothing saved, typed", saved: false, input: "s", caption: "CLIENT SECRET",
              placeholder: "Секрет OAuth-приложения" },
            { tag: "saved, field empty", saved: true, input: "", caption: saved,
              placeholder: "Оставьте пустым, чтобы не менять" },
            { tag: "saved, new one typed", saved: true, input: "s", caption: "CLIENT SECRET",
              placeholder: "Оставьте пустым, чтобы не менять" },
        ];
    }
    function test_secret_caption_and_placeholder(data) {
        mw.client_secret_saved = data.saved;
        mw.client_secret_input = data.input;
        const caption = find("secretCaption");
        compare(caption.text, data.caption);
        compare(caption.highlighted, data.saved);
        compare(caption.color, Qt.color(data.saved ? "#168a57" : "#50596a"));
        const field = find("clientSecretField");
        compare(field.placeholderText, data.placeholder);
        compare(field.echoMode, TextInput.Password);
        compare(field.text, data.input);
    }

    function test_typing_turns_the_saved_caption_back() {
        mw.client_secret_saved = true;
        const field = find("clientSecretField");
        mouseClick(field, 100, 19);
        verify(field.activeFocus);
        keyClick(Qt.Key_K);
        compare(mw.client_secret_input, "k");
        compare(find("secretCaption").text, "CLIENT SECRET");
    }

    // Typing reaches the property, the logic's writes reach the field, both survive a page
    // switch, and Return raises nothing.
    function test_fields_are_two_way_data() {
        return [
            { tag: "client id", field: "clientIdField", property: "client_id_input" },
            { tag: "client secret", field: "clientSecretField", property: "client_secret_input" },
            { tag: "confirmation code", field: "confirmationCodeField",
              property: "confirmation_code_input" },
        ];
    }
    function test_fields_are_two_way(data) {
        mw.awaiting_code = true;
        settle();
        const field = find(data.field);
        mouseClick(field, 100, 19);
        verify(field.activeFocus);
        keyClick(Qt.Key_A);
        keyClick(Qt.Key_B);
        compare(mw[data.property], "ab");
        keyClick(Qt.Key_Return);
        keyClick(Qt.Key_Enter);
        compare(testSupport.calls(mw), []);
        mw[data.property] = "from logic";
        compare(field.text, "from logic");
        mw.current_page = 0;
        mw.current_page = 6;
        compare(field.text, "from logic");
        mouseClick(find("clearButton", field));
        compare(mw[data.property], "");
    }

    function test_password_field_keeps_the_secret_off_the_clipboard() {
        mw.client_secret_input = "top-secret";
        mw.client_id_input = "app-id";
        for (const name of ["clientSecretField", "clientIdField"]) {
            const field = find(name);
            field.selectAll();
            const inPasswordMode = name === "clientSecretField";
            const menu = field.openContextMenu(4, 4);
            compare(menu.itemAt(0).text, "Cut");
            compare(menu.itemAt(0).enabled, !inPasswordMode, name + " cut");
            compare(menu.itemAt(1).enabled, !inPasswordMode, name + " copy");
            compare(menu.itemAt(3).enabled, true, name + " select all");
            compare(field.selectedText.length, field.text.length, name + " selection kept");
            menu.close();
        }
    }

    // Neither the hidden nor the revealed secret reaches the clipboard by a shortcut, and
    // cutting leaves the field as it was; the Client ID field cuts and copies as usual.
    function test_shortcuts_keep_the_secret_off_the_clipboard_data() {
        const rows = [];
        for (const revealed of [false, true]) {
            for (const key of [
                     { name: "ctrl+x", key: Qt.Key_X, modifiers: Qt.ControlModifier, cut: true },
                     { name: "ctrl+c", key: Qt.Key_C, modifiers: Qt.ControlModifier, cut: false },
                     { name: "shift+delete", key: Qt.Key_Delete, modifiers: Qt.ShiftModifier, cut: true },
                     { name: "ctrl+insert", key: Qt.Key_Insert, modifiers: Qt.ControlModifier, cut: false },
                 ]) {
                rows.push({ tag: key.name + (revealed ? " revealed" : " hidden"), field: "clientSecretField",
                            property: "client_secret_input", revealed: revealed, key: key.key,
                            modifiers: key.modifiers, cut: key.cut, guarded: true });
            }
        }
        rows.push({ tag: "ctrl+x client id", field: "clientIdField", property: "client_id_input",
                    revealed: false, key: Qt.Key_X, modifiers: Qt.ControlModifier, cut: true, guarded: false });
        rows.push({ tag: "ctrl+c client id", field: "clientIdField", property: "client_id_input",
                    revealed: false, key: Qt.Key_C, modifiers: Qt.ControlModifier, cut: false, guarded: false });
        return rows;
    }
    function test_shortcuts_keep_the_secret_off_the_clipboard(data) {
        testSupport.setClipboardText("seeded");
        compare(testSupport.clipboardText(), "seeded");
        mw[data.property] = "top-secret";
        settle();
        const field = find(data.field);
        if (data.revealed) {
            mouseClick(find("revealButton", field));
            compare(field.revealed, true);
            compare(field.echoMode, TextInput.Normal);
        }
        mouseClick(field, 40, 19);
        verify(field.activeFocus);
        field.selectAll();
        keyClick(data.key, data.modifiers);
        if (data.guarded) {
            compare(mw[data.property], "top-secret");
            compare(testSupport.clipboardText(), "seeded");
        } else {
            compare(testSupport.clipboardText(), "top-secret");
            compare(mw[data.property], data.cut ? "" : "top-secret");
        }
    }

    // The code row hides once the sign-in is done; keys typed then do not reach its field.
    function test_a_hidden_code_row_keeps_no_keyboard_focus() {
        mw.awaiting_code = true;
        settle();
        const field = find("confirmationCodeField");
        mouseClick(field, 100, 19);
        for (const key of ["1", "2", "3", "4", "5"]) {
            keyClick(key);
        }
        compare(mw.confirmation_code_input, "12345");
        mw.awaiting_code = false;
        settle();
        keyClick(Qt.Key_Q);
        keyClick(Qt.Key_Q);
        mw.awaiting_code = true;
        settle();
        compare(field.text, "12345");
        compare(mw.confirmation_code_input, "12345");
    }

    function test_service_rows_data() {
        return [
            { tag: "tracker masculine", property: "tracker_status", value: "Подключён", row: "tracker", lit: true },
            { tag: "tracker feminine", property: "tracker_status", value: "Подключена", row: "tracker", lit: false },
            { tag: "metrica feminine", property: "metrica_status", value: "Подключена", row: "metrica", lit: true },
            { tag: "metrica masculine", property: "metrica_status", value: "Подключён", row: "metrica", lit: false },
            { tag: "webmaster", property: "webmaster_status", value: "Подключён", row: "webmaster", lit: true },
            { tag: "direct without ё", property: "direct_status", value: "Подключен", row: "direct", lit: false },
            { tag: "direct", property: "direct_status", value: "Подключён", row: "direct", lit: true },
            { tag: "wiki feminine", property: "wiki_status", value: "Подключена", row: "wiki", lit: true },
            { tag: "disk", property: "disk_status", value: "Подключён", row: "disk", lit: true },
            { tag: "disk trailing blank", property: "disk_status", value: "Подключён ", row: "disk", lit: false },
            { tag: "disk error", property: "disk_status", value: "Ошибка", row: "disk", lit: false },
        ];
    }
    function test_service_rows(data) {
        mw[data.property] = data.value;
        const row = find("serviceRow_" + data.row);
        compare(row.status, data.value);
        compare(row.connected, data.lit);
        compare(find("statusText", row).textFormat, Text.PlainText);
        for (const other of ["tracker", "metrica", "webmaster", "direct", "wiki", "disk"]) {
            if (other !== data.row) {
                compare(find("serviceRow_" + other).connected, false, other);
            }
        }
        const r = rectOf(row);
        compare(pixel(r.x + r.width - 6, r.y + r.height - 4), Qt.color(data.lit ? "#f1faf5" : "#f7f8fb"));
    }

    function test_service_strip_is_six_equal_rows_in_order() {
        mw.tracker_status = "Подключён";
        mw.disk_status = "очень длинный текст статуса, который не помещается в узкую строку";
        const strip = rectOf(find("serviceStrip"));
        const names = ["tracker", "metrica", "webmaster", "direct", "wiki", "disk"];
        const badges = ["TR", "M", "W", "D", "WI", "DI"];
        const width = (810 - 16 - 40) / 6;
        for (let k = 0; k < names.length; ++k) {
            const row = find("serviceRow_" + names[k]);
            const p = row.mapToItem(content, 0, 0);
            compare(row.badge, badges[k]);
            verify(Math.abs(row.width - width) < 1, names[k] + " width " + row.width);
            verify(Math.abs(p.x - (strip.x + 8 + k * (width + 8))) < 1, names[k] + " x " + p.x);
            compare(Math.round(p.y), strip.y + 8);
            compare(row.height, 48);
        }
    }

    function test_agents_pill_data() {
        return [
            { tag: "none", count: 0, fill: "#eeeff4", dot: "#aeb5c2", text: "#656e80" },
            { tag: "seven", count: 7, fill: "#eaf8f1", dot: "#25a56a", text: "#27714f" },
        ];
    }
    function test_agents_pill(data) {
        mw.connected_agents = data.count;
        const pill = rectOf(find("agentsPill"));
        compare(find("agentsPillText").text, "MCP-агенты  ·  " + data.count + " подключено");
        compare(find("agentsPillText").color, Qt.color(data.text));
        compare(pixel(pill.x + 100, pill.y + 3), Qt.color(data.fill), "pill");
        compare(pixel(pill.x + 16, pill.y + 17), Qt.color(data.dot), "dot");
        const secrets = rectOf(find("secretsBox"));
        compare(pixel(secrets.x + 300, secrets.y + 3), Qt.color("#f7f8fb"), "secrets box");
        compare(pixel(secrets.x + 300, secrets.y), Qt.color("#e8eaf0"), "secrets border");
    }
}
