import QtQuick
import QtTest
import Tarvonel

// The frame: regions at their places, navigation, connected marks, footer.
TestCase {
    id: testCase
    name: "Frame"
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

    function rectOf(item) {
        const p = item.mapToItem(content, 0, 0);
        return Qt.rect(Math.round(p.x), Math.round(p.y), Math.round(item.width), Math.round(item.height));
    }

    function compareRect(name, x, y, w, h) {
        const r = rectOf(find(name));
        compare(Qt.rect(r.x, r.y, r.width, r.height), Qt.rect(x, y, w, h), name);
    }

    function test_regions() {
        compareRect("headerBand", 22, 22, 1136, 58);
        compareRect("bodyBand", 22, 96, 1136, 644);
        compareRect("footerBand", 22, 756, 1136, 22);
        compareRect("sidebarCard", 30, 104, 230, 628);
        compareRect("contentCard", 276, 104, 874, 628);
        compareRect("sidebarColumn", 42, 120, 206, 596);
        compareRect("pageArea", 300, 126, 826, 584);
        compareRect("logo", 30, 30, 46, 46);
        compareRect("activeProfileColumn", 870, 30, 280, 42);
        compareRect("makerBlock", 876, 756, 274, 22);
        const title = rectOf(find("titleColumn"));
        compare(title.x, 88);
        compare(title.y, 30);
        compare(title.height, 42);
        const selector = rectOf(find("profileSelector"));
        compare(selector.x, 878);
        compare(selector.width, 264);
        compare(selector.height, 36);
        const status = rectOf(find("statusLine"));
        compare(status.x, 30);
        compare(status.width, 836);
    }

    function test_navigation_entries_are_stacked_72_apart() {
        const first = rectOf(find("nav7"));
        compare(first.x, 50);
        compare(first.width, 190);
        compare(first.height, 64);
        const order = [7, 6, 0, 1, 2, 3, 4, 5];
        for (let k = 0; k < order.length; ++k) {
            compare(rectOf(find("nav" + order[k])).y, first.y + 72 * k, "entry " + k);
        }
        verify(first.y + 72 * 7 + 64 <= 120 + 596, "the last entry ends inside the column");
    }

    function test_navigation_switches_pages_also_while_busy() {
        compare(find("nav0").selected, true);
        compare(find("nav7").selected, false);
        mw.busy = true;
        mouseClick(find("nav4"));
        compare(mw.current_page, 4);
        compare(find("nav4").selected, true);
        compare(find("nav0").selected, false);
        mw.current_page = 9;
        for (const page of [0, 1, 2, 3, 4, 5, 6, 7]) {
            compare(find("nav" + page).selected, false);
        }
    }

    function test_connected_marks_use_the_exact_words_data() {
        return [
            { tag: "tracker masculine", property: "tracker_status", value: "Подключён", page: 0, lit: true },
            { tag: "tracker feminine", property: "tracker_status", value: "Подключена", page: 0, lit: false },
            { tag: "tracker without ё", property: "tracker_status", value: "Подключен", page: 0, lit: false },
            { tag: "tracker trailing blank", property: "tracker_status", value: "Подключён ", page: 0, lit: false },
            { tag: "metrica feminine", property: "metrica_status", value: "Подключена", page: 1, lit: true },
            { tag: "metrica masculine", property: "metrica_status", value: "Подключён", page: 1, lit: false },
            { tag: "webmaster", property: "webmaster_status", value: "Подключён", page: 2, lit: true },
            { tag: "direct", property: "direct_status", value: "Подключён", page: 3, lit: true },
            { tag: "wiki feminine", property: "wiki_status", value: "Подключена", page: 4, lit: true },
            { tag: "wiki masculine", property: "wiki_status", value: "Подключён", page: 4, lit: false },
            { tag: "disk", property: "disk_status", value: "Подключён", page: 5, lit: true },
            { tag: "disk checking", property: "disk_status", value: "Проверка…", page: 5, lit: false },
        ];
    }
    function test_connected_marks_use_the_exact_words(data) {
        mw[data.property] = data.value;
        compare(find("nav" + data.page).connected, data.lit);
        compare(find("nav7").connected, false);
    }

    function test_profile_entry_follows_authorized() {
        compare(find("nav6").connected, false);
        mw.authorized = true;
        compare(find("nav6").connected, true);
        compare(find("nav7").connected, false);
    }

    function test_maker_line_raises_open_website_also_while_busy() {
        mw.busy = true;
        mouseClick(find("makerBlock"));
        compare(testSupport.calls(mw), ["open_website"]);
    }

    function test_long_profile_name_is_elided_inside_the_selector() {
        mw.active_profile = "a-very-long-profile-name-of-forty-chars";
        const name = find("activeProfileName");
        compare(name.width, 264 - 42);
        verify(name.truncated);
    }

    function test_status_text_is_plain_and_elided() {
        mw.status_text = "<b>bold</b> <img src=\"http://127.0.0.1:1/x.png\">" + "x".repeat(500);
        const line = find("statusLine");
        compare(line.textFormat, Text.PlainText);
        compare(line.width, 836);
        verify(line.truncated);
        compare(rectOf(find("makerBlock")).x, 876);
    }

    function test_fill_colours() {
        const image = grabImage(content);
        compare(image.pixel(10, 10), Qt.color("#f4f5f8"), "window background");
        compare(image.pixel(150, 700), Qt.color("#ffffff"), "sidebar card");
        compare(image.pixel(700, 700), Qt.color("#ffffff"), "content card");
        compare(image.pixel(30 + 115, 104), Qt.color("#e8eaf0"), "sidebar border");
    }
}
