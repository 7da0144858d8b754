import QtQuick
import QtTest
import Tarvonel

// The profile popup and the MCP-client panel: where they open, their size, their rows, what a
// click raises and in which order, one fresh instance per opening, closing on a click outside.
TestCase {
    id: testCase
    name: "Popups"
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

    // Notes when a popup starts to hide, with what had been raised by then.
    Component {
        id: hideWatcher
        Connections {
            property var events: []
            property MainWindow window
            function onAboutToHide() {
                events.push("hidden@" + testSupport.calls(window).length);
            }
        }
    }
    // Notes when `new_profile_name` changes, with what had been raised and whether the popup
    // slot was already empty.
    Component {
        id: nameWatcher
        Connections {
            property var events: []
            property MainContent content
            function onNew_profile_name_changed() {
                events.push("name '" + target.new_profile_name + "'@"
                            + testSupport.calls(target).length + "/"
                            + (content.profilePopup === null ? "slot empty" : "slot held"));
            }
        }
    }

    function init() {
        mw = testSupport.newWindow();
        content = createTemporaryObject(contentComponent, testCase, { mainWindow: mw });
        verify(content !== null);
        waitForRendering(content);
    }

    // The model is the window's own; the test fills it the way a view would edit it.
    function setProfiles(names) {
        const model = mw.profile_names;
        model.removeRows(0, model.rowCount());
        model.insertRows(0, names.length);
        for (let i = 0; i < names.length; ++i) {
            model.setData(model.index(i, 0), names[i]);
        }
        compare(model.rowCount(), names.length);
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

    // A grab lays out and draws whatever changed, at once (waiting for a frame would time out
    // when nothing changed).
    function settle() {
        return grabImage(content);
    }

    function pixel(x, y) {
        return settle().pixel(x, y);
    }

    // The shadow darkens what lies under it, in every channel alike.
    function verifyShadow(before, x, y) {
        const under = before.pixel(x, y);
        const shadow = pixel(x, y);
        verify(shadow.r < under.r && shadow.g < under.g && shadow.b < under.b,
               "a shadow at " + x + "," + y + ": " + shadow + " over " + under);
    }

    function openProfilePopup() {
        mouseClick(find("profileSelector"));
        const popup = content.profilePopup;
        verify(popup !== null, "the popup opened");
        tryCompare(popup, "opened", true);
        settle();
        return popup;
    }

    function openAgentPanel() {
        mw.current_page = 6;
        settle();
        mouseClick(find("agentButton"));
        const panel = content.agentPanel;
        verify(panel !== null, "the panel opened");
        tryCompare(panel, "opened", true);
        settle();
        return panel;
    }

    function test_profile_popup_place_and_size_data() {
        const names = function (n) {
            const list = [];
            for (let i = 0; i < n; ++i) {
                list.push("profile-" + i);
            }
            return list;
        };
        return [
            { tag: "no profile", names: [], list: 0, height: 126 },
            { tag: "one", names: names(1), list: 41, height: 167 },
            { tag: "five", names: names(5), list: 205, height: 331 },
            { tag: "six", names: names(6), list: 205, height: 331 },
            { tag: "a hundred", names: names(100), list: 205, height: 331 },
        ];
    }
    function test_profile_popup_place_and_size(data) {
        setProfiles(data.names);
        const before = grabImage(content);
        const popup = openProfilePopup();
        compare(popup.width, 264);
        compare(popup.height, data.height);
        const selector = rectOf(find("profileSelector"));
        const box = rectOf(find("profilePopupBox", popup.contentItem));
        compare(box, Qt.rect(selector.x, selector.y + 41, 264, data.height));
        const list = find("profileList", popup.contentItem);
        compare(list.height, data.list);
        compare(rectOf(list).y, box.y + 12 + 12 + 8, "the list follows the caption");
        compare(rectOf(list).width, 240);
        const view = find("profileListView", popup.contentItem);
        compare(view.count, data.names.length);
        if (data.names.length > 5) {
            verify(view.contentHeight > list.height, "the list scrolls");
            view.positionViewAtEnd();
            settle();
            const last = rectOf(find("profileRow_" + data.names[data.names.length - 1], view));
            verify(last.y >= rectOf(list).y && last.y + 38 <= rectOf(list).y + list.height + 1,
                   "the last row is reached by scrolling");
        } else if (data.names.length > 0) {
            const first = rectOf(find("profileRow_profile-0", view));
            compare(Qt.size(first.width, first.height), Qt.size(240, 38));
        }
        // The box and its shadow, drawn by the software renderer.
        compare(pixel(box.x + 200, box.y + 5), Qt.color("#ffffff"), "box");
        compare(pixel(box.x + 132, box.y), Qt.color("#dfe3eb"), "border");
        verifyShadow(before, box.x + 132, box.y + box.height + 2);
    }

    function test_rows_follow_the_active_profile() {
        setProfiles(["default", "marketing", "work"]);
        mw.active_profile = "work";
        const popup = openProfilePopup();
        const view = find("profileListView", popup.contentItem);
        compare(find("profileRow_work", view).active, true);
        compare(find("profileRow_default", view).active, false);
        const work = rectOf(find("profileRow_work", view));
        compare(pixel(work.x + 200, work.y + 19), Qt.color("#f0efff"));
        mw.active_profile = "marketing";
        compare(find("profileRow_work", view).active, false);
        compare(find("profileRow_marketing", view).active, true);
        compare(pixel(work.x + 200, work.y + 19), Qt.color("#ffffff"));
        // Plain comparison: no trimming, no case folding.
        mw.active_profile = "Work ";
        compare(find("profileRow_work", view).active, false);
        // The list follows the model while open.
        setProfiles(["default", "work", "sales"]);
        compare(view.count, 3);
        compare(popup.height, 126 + 41 * 3);
    }

    function test_row_closes_then_raises_also_while_busy_data() {
        return [
            { tag: "another profile", busy: false, row: "marketing" },
            { tag: "the active profile", busy: false, row: "work" },
            { tag: "while busy", busy: true, row: "default" },
        ];
    }
    function test_row_closes_then_raises_also_while_busy(data) {
        setProfiles(["default", "marketing", "work"]);
        mw.active_profile = "work";
        const popup = openProfilePopup();
        mw.busy = data.busy;
        const watcher = createTemporaryObject(hideWatcher, testCase, { target: popup, window: mw });
        mouseClick(find("profileRow_" + data.row, popup.contentItem));
        compare(watcher.events, ["hidden@0"]);
        compare(testSupport.calls(mw), ["open_profile|" + data.row]);
        compare(content.profilePopup, null);
    }

    function test_create_enabled_rule_data() {
        return [
            { tag: "empty", name: "", busy: false, enabled: false },
            { tag: "typed", name: "sales", busy: false, enabled: true },
            { tag: "spaces only", name: "   ", busy: false, enabled: true },
            { tag: "typed while busy", name: "sales", busy: true, enabled: false },
        ];
    }
    function test_create_enabled_rule(data) {
        const popup = openProfilePopup();
        mw.new_profile_name = data.name;
        mw.busy = data.busy;
        const button = find("createProfileButton", popup.contentItem);
        compare(button.enabled, data.enabled);
        compare(button.primary, true);
        compare(button.label, "Создать");
        verify(button.width >= 84);
        if (!data.enabled) {
            mouseClick(button);
            compare(testSupport.calls(mw), []);
            compare(content.profilePopup, popup);
        }
    }

    // Close, raise with the name as typed, then empty the name.
    function test_create_order_of_effects() {
        const popup = openProfilePopup();
        const field = find("newProfileField", popup.contentItem);
        compare(field.placeholderText, "company");
        mouseClick(field);
        verify(field.activeFocus);
        for (const key of [Qt.Key_Space, Qt.Key_S, Qt.Key_A, Qt.Key_L, Qt.Key_E, Qt.Key_S]) {
            keyClick(key);
        }
        compare(mw.new_profile_name, " sales");
        keyClick(Qt.Key_Return);
        compare(testSupport.calls(mw), [], "Return raises nothing");
        const hidden = createTemporaryObject(hideWatcher, testCase, { target: popup, window: mw });
        const named = createTemporaryObject(nameWatcher, testCase, { target: mw, content: content });
        mouseClick(find("createProfileButton", popup.contentItem));
        compare(hidden.events, ["hidden@0"]);
        compare(named.events, ["name ''@1/slot empty"]);
        compare(testSupport.calls(mw), ["open_profile| sales"]);
        compare(mw.new_profile_name, "");
    }

    // Once the popup is gone, keys typed reach its field no more.
    function test_a_closed_popup_keeps_no_keyboard_focus_data() {
        return [
            { tag: "click outside", close: function () { mouseClick(content, 100, 700); } },
            { tag: "escape", close: function () { keyClick(Qt.Key_Escape); } },
            { tag: "row", close: function () { mouseClick(find("profileRow_work", content.profilePopup.contentItem)); } },
        ];
    }
    function test_a_closed_popup_keeps_no_keyboard_focus(data) {
        setProfiles(["default", "work"]);
        let popup = openProfilePopup();
        const field = find("newProfileField", popup.contentItem);
        mouseClick(field);
        for (const key of ["1", "2", "3", "4", "5"]) {
            keyClick(key);
        }
        compare(mw.new_profile_name, "12345");
        data.close();
        tryCompare(content, "profilePopup", null);
        keyClick(Qt.Key_Q);
        keyClick(Qt.Key_Q);
        compare(mw.new_profile_name, "12345");
        popup = openProfilePopup();
        compare(find("newProfileField", popup.contentItem).text, "12345");
    }

    function test_new_name_outlives_the_popup_and_follows_the_logic() {
        let popup = openProfilePopup();
        mw.new_profile_name = "draft";
        compare(find("newProfileField", popup.contentItem).text, "draft");
        mouseClick(content, 100, 700);
        tryCompare(content, "profilePopup", null);
        popup = openProfilePopup();
        compare(find("newProfileField", popup.contentItem).text, "draft");
    }

    function test_each_opening_builds_a_fresh_popup() {
        setProfiles(["default"]);
        const first = openProfilePopup();
        content.openProfilePopup();
        const second = content.profilePopup;
        verify(second !== null && second !== first, "a new instance");
        tryCompare(second, "opened", true);
        // The old one is closed (and destroyed).
        tryVerify(function () { return !first.opened; });
        mouseClick(find("profileRow_default", second.contentItem));
        compare(testSupport.calls(mw), ["open_profile|default"]);
    }

    function test_click_outside_closes_and_inside_does_not() {
        setProfiles(["default", "work"]);
        const popup = openProfilePopup();
        mouseClick(find("newProfileField", popup.contentItem));
        mouseClick(find("profilePopupBox", popup.contentItem), 100, 4);
        compare(content.profilePopup, popup);
        verify(popup.opened);
        mouseClick(content, 600, 500);
        tryCompare(content, "profilePopup", null);
        compare(testSupport.calls(mw), []);
    }

    function test_selector_ignores_clicks_while_busy() {
        mw.busy = true;
        mouseClick(find("profileSelector"));
        compare(content.profilePopup, null);
    }

    function test_agent_panel_place_and_size() {
        mw.current_page = 6;
        settle();
        const before = grabImage(content);
        const panel = openAgentPanel();
        const cell = rectOf(find("agentButtonCell"));
        compare(panel.width, 290);
        compare(panel.height, 365);
        const box = rectOf(find("agentPanelBox", panel.contentItem));
        compare(box, Qt.rect(cell.x + cell.width - 290, cell.y - 370, 290, 365));
        const rows = ["codex", "claude", "cursor", "vscode", "windsurf", "antigravity", "cline"];
        for (let k = 0; k < rows.length; ++k) {
            const row = rectOf(find("agentRow_" + rows[k], panel.contentItem));
            compare(row, Qt.rect(box.x + 12, box.y + 12 + 22 + 3 + 45 * k, 266, 42), rows[k]);
        }
        compare(pixel(box.x + 100, box.y + 5), Qt.color("#ffffff"), "box");
        compare(pixel(box.x + 145, box.y), Qt.color("#dfe3eb"), "border");
        verifyShadow(before, box.x + 145, box.y + box.height + 2);
    }

    function test_agent_rows_data() {
        return [
            { tag: "codex off", id: "codex", title: "Codex", flag: "codex_connected", on: false,
              subtitle: "Подключить профиль" },
            { tag: "codex on", id: "codex", title: "Codex", flag: "codex_connected", on: true,
              subtitle: "Подключён как tarvonel-work" },
            { tag: "claude off", id: "claude", title: "Claude Code", flag: "claude_connected", on: false,
              subtitle: "Подключить для всех проектов" },
            { tag: "claude on", id: "claude", title: "Claude Code", flag: "claude_connected", on: true,
              subtitle: "Подключён в Claude Code" },
            { tag: "cursor off", id: "cursor", title: "Cursor", flag: "cursor_connected", on: false,
              subtitle: "Глобальный MCP" },
            { tag: "cursor on", id: "cursor", title: "Cursor", flag: "cursor_connected", on: true,
              subtitle: "Подключён" },
            { tag: "vscode off", id: "vscode", title: "VS Code / Copilot", flag: "vscode_connected",
              on: false, subtitle: "Профиль пользователя VS Code" },
            { tag: "vscode on", id: "vscode", title: "VS Code / Copilot", flag: "vscode_connected",
              on: true, subtitle: "Подключён" },
            { tag: "windsurf off", id: "windsurf", title: "Windsurf", flag: "windsurf_connected",
              on: false, subtitle: "Cascade MCP" },
            { tag: "windsurf on", id: "windsurf", title: "Windsurf", flag: "windsurf_connected",
              on: true, subtitle: "Подключён" },
            { tag: "antigravity off", id: "antigravity", title: "Antigravity",
              flag: "antigravity_connected", on: false, subtitle: "Google Agent" },
            { tag: "antigravity on", id: "antigravity", title: "Antigravity",
              flag: "antigravity_connected", on: true, subtitle: "Подключён" },
            { tag: "cline off", id: "cline", title: "Cline CLI", flag: "cline_connected", on: false,
              subtitle: "Глобальный MCP" },
            { tag: "cline on", id: "cline", title: "Cline CLI", flag: "cline_connected", on: true,
              subtitle: "Подключён" },
        ];
    }
    // Each row's texts follow its flag live; a click closes the panel, then raises the row's id,
    // whatever the row's state and also while busy.
    function test_agent_rows(data) {
        mw.codex_status = "Подключён как tarvonel-work";
        mw.claude_status = "Подключён в Claude Code";
        const panel = openAgentPanel();
        const row = find("agentRow_" + data.id, panel.contentItem);
        compare(row.title, data.title);
        compare(row.connected, false);
        mw[data.flag] = data.on;
        compare(row.connected, data.on);
        compare(row.subtitle, data.subtitle);
        compare(find("subtitleText", row).textFormat, Text.PlainText);
        mw.busy = true;
        const watcher = createTemporaryObject(hideWatcher, testCase, { target: panel, window: mw });
        mouseClick(row);
        compare(watcher.events, ["hidden@0"]);
        compare(testSupport.calls(mw), ["connect_agent|" + data.id]);
        compare(content.agentPanel, null);
    }

    function test_agent_panel_fresh_instance_and_click_outside() {
        const first = openAgentPanel();
        content.openAgentPanelFromProfilePage();
        const second = content.agentPanel;
        verify(second !== null && second !== first, "a new instance");
        tryCompare(second, "opened", true);
        tryVerify(function () { return !first.opened; });
        mouseClick(content, 100, 700);
        tryCompare(content, "agentPanel", null);
        compare(testSupport.calls(mw), []);
    }
}
