import QtQuick
import QtTest
import Tarvonel

// The quick-start guide: step panels packed at the top, the footer bar and its progress fill,
// stepping back and forth, the way out to the profile page and the busy rule.
TestCase {
    id: testCase
    name: "Guide"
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
        mw.current_page = 7;
        content = createTemporaryObject(contentComponent, testCase, { mainWindow: mw });
        verify(content !== null);
        waitForRendering(content);
    }

    function find(name, parentItem) {
        const item = findChild(parentItem === undefined ? content : parentItem, name);
        verify(item !== null, "no item named " + name);
        return item;
    }

    function rectOf(item) {
        const p = item.mapToItem(content, 0, 0);
        return Qt.rect(Math.round(p.x), Math.round(p.y), Math.round(item.width), Math.round(item.height));
    }

    function compareRect(item, x, y, w, h, what) {
        const r = rectOf(item);
        compare(Qt.rect(r.x, r.y, r.width, r.height), Qt.rect(x, y, w, h), what);
    }

    function visibleSteps() {
        const shown = [];
        for (let k = 0; k < 8; ++k) {
            if (find("guideStep" + k).visible) {
                shown.push(k);
            }
        }
        return shown;
    }

    function test_page_column() {
        const header = rectOf(find("guideHeader"));
        compare(header.x, 308);
        compare(header.y, 134);
        compare(header.width, 810);
        verify(header.height > 0);
        // The steps box takes what the header and the fixed footer leave, 12 from each.
        const box = rectOf(find("guideStepsBox"));
        compare(box.x, 308);
        compare(box.width, 810);
        compare(box.y, header.y + header.height + 12);
        compare(box.y + box.height, 644 - 12);
        compareRect(find("guideStepsArea"), 330, box.y + 18, 766, box.height - 36, "steps area");
        compareRect(find("guideStepFooter"), 308, 644, 810, 58, "step footer");
    }

    // Offsets from the top of the steps area; every cell is 750 wide at x 338.
    function test_step_cells_are_packed_at_the_top_data() {
        const lines = [{ name: "guideStepLine1", y: 98, h: 46 }, { name: "guideStepLine2", y: 154, h: 46 },
                       { name: "guideStepLine3", y: 210, h: 46 }];
        const head = [{ name: "guideStepTitle", y: 8, h: 30 }, { name: "guideStepLead", y: 48, h: 40 }];
        const plain = head.concat(lines);
        return [
            { tag: "step 1", step: 0, cells: plain },
            { tag: "step 2 with its button", step: 1,
              cells: plain.concat([{ name: "guideOAuthButton", y: 266, h: 44 }]) },
            { tag: "step 3", step: 2, cells: plain },
            { tag: "step 4 with spacing 8 and the scope grid", step: 3,
              cells: [{ name: "guideStepTitle", y: 8, h: 30 }, { name: "guideStepLead", y: 46, h: 40 },
                      { name: "guideScopeGrid", y: 94, h: 266 }] },
            { tag: "step 5", step: 4, cells: plain },
            { tag: "step 6", step: 5, cells: plain },
            { tag: "step 7", step: 6, cells: plain },
            { tag: "step 8", step: 7, cells: plain },
        ];
    }
    function test_step_cells_are_packed_at_the_top(data) {
        mw.guide_step = data.step;
        const top = rectOf(find("guideStepsArea")).y;
        const panel = find("guideStep" + data.step);
        for (const cell of data.cells) {
            compareRect(find(cell.name, panel), 338, top + cell.y, 750, cell.h, cell.name);
        }
        if (data.step === 3) {
            compare(findChild(panel, "guideStepLine1"), null, "the permissions step has no numbered lines");
        }
    }

    function test_footer_row() {
        compareRect(find("guideFooterRow"), 320, 651, 786, 44, "row");
        compareRect(find("guideBackCell"), 328, 659, 176, 28, "back cell");
        compareRect(find("guideBackButton"), 328, 659, 176, 28, "back button fills its cell");
        // Two equal flexible spaces of 58 centre the caption column.
        compareRect(find("guideCaptionColumn"), 578, 659, 270, 28, "caption column");
        compareRect(find("guideNextCell"), 922, 659, 176, 28, "next cell");
        compareRect(find("guideNextButton"), 922, 659, 176, 28, "next button fills its cell");
        compareRect(find("guideStepCaption"), 578, 661, 270, 16, "caption");
        compareRect(find("guideProgressTrack"), 593, 684, 240, 7, "track");
    }

    function test_progress_fill_grows_from_the_middle_data() {
        return [
            { tag: "step 1", step: 0, width: 30, x: 105, caption: "ШАГ 1 ИЗ 8" },
            { tag: "step 2", step: 1, width: 60, x: 90, caption: "ШАГ 2 ИЗ 8" },
            { tag: "step 4", step: 3, width: 120, x: 60, caption: "ШАГ 4 ИЗ 8" },
            { tag: "step 8", step: 7, width: 240, x: 0, caption: "ШАГ 8 ИЗ 8" },
        ];
    }
    function test_progress_fill_grows_from_the_middle(data) {
        mw.guide_step = data.step;
        compare(find("guideStepCaption").text, data.caption);
        const fill = find("guideProgressFill");
        compare(fill.width, data.width);
        compare(fill.x, data.x);
        compare(fill.height, 7);
        compareRect(fill, 593 + data.x, 684, data.width, 7, "fill in the track");
    }

    function test_one_panel_per_step_and_none_out_of_range() {
        for (let step = 0; step < 8; ++step) {
            mw.guide_step = step;
            compare(visibleSteps(), [step], "step " + step);
        }
        for (const step of [-1, 8, 100]) {
            mw.guide_step = step;
            compare(visibleSteps(), [], "step " + step);
            const fill = rectOf(find("guideProgressFill"));
            verify(fill.x >= 593 && fill.x + fill.width <= 593 + 240, "the fill stays inside the track");
        }
    }

    function test_clicking_through_the_steps() {
        const back = find("guideBackButton");
        const next = find("guideNextButton");
        compare(back.enabled, false);
        mouseClick(back);
        compare(mw.guide_step, 0, "Назад does nothing on step 1");
        for (let step = 1; step <= 7; ++step) {
            compare(next.label, "Далее");
            mouseClick(next);
            compare(mw.guide_step, step);
            compare(visibleSteps(), [step]);
            compare(find("guideStepCaption").text, "ШАГ " + (step + 1) + " ИЗ 8");
            compare(back.enabled, true);
        }
        compare(next.label, "К профилю");
        for (let step = 6; step >= 0; --step) {
            mouseClick(back);
            compare(mw.guide_step, step);
            compare(visibleSteps(), [step]);
        }
        compare(back.enabled, false);
        compare(mw.current_page, 7);
        compare(testSupport.calls(mw), []);
    }

    function test_last_step_leads_to_the_profile_and_stays() {
        mw.guide_step = 7;
        const next = find("guideNextButton");
        compare(next.label, "К профилю");
        mouseClick(next);
        compare(mw.current_page, 6);
        compare(mw.guide_step, 7);
        mouseClick(find("nav7"));
        compare(mw.current_page, 7);
        compare(visibleSteps(), [7], "the guide reopens on the last step");
        compare(next.label, "К профилю");
        compare(testSupport.calls(mw), []);
    }

    function test_busy_disables_all_three_buttons() {
        mw.busy = true;
        const back = find("guideBackButton");
        const next = find("guideNextButton");
        const oauth = find("guideOAuthButton");
        for (const step of [1, 4, 7]) {
            mw.guide_step = step;
            compare(back.enabled, false, "Назад on step " + (step + 1));
            compare(next.enabled, false, "right button on step " + (step + 1));
            mouseClick(back);
            mouseClick(next);
            compare(mw.guide_step, step);
            compare(mw.current_page, 7);
        }
        mw.guide_step = 1;
        compare(oauth.enabled, false);
        mouseClick(oauth);
        compare(testSupport.calls(mw), []);
        compare(next.label, "Далее", "busy changes no label here");
        mw.busy = false;
        compare(back.enabled, true);
        compare(next.enabled, true);
        compare(oauth.enabled, true);
    }

    function test_oauth_button_opens_the_site() {
        mw.guide_step = 1;
        const oauth = find("guideOAuthButton");
        compare(oauth.label, "Открыть Яндекс OAuth");
        compare(oauth.primary, false);
        mouseClick(oauth);
        compare(testSupport.calls(mw), ["open_oauth_site"]);
        compare(mw.guide_step, 1);
        compare(mw.current_page, 7);
    }

    function test_scope_grid() {
        mw.guide_step = 3;
        const grid = rectOf(find("guideScopeGrid"));
        compare(grid.height, 266);
        compareRect(find("guideScopeColumn0"), 346, grid.y + 8, 363, 250, "left column");
        compareRect(find("guideScopeColumn1"), 346 + 363 + 8, grid.y + 8, 363, 250, "right column");
        const rows = [
            { title: "Tracker", scope: "tracker:read \u00b7 tracker:write", accent: "#695ee8" },
            { title: "Вики", scope: "wiki:read \u00b7 wiki:write", accent: "#d59a22" },
            { title: "Метрика", scope: "metrika:read \u00b7 metrika:write", accent: "#e65b43" },
            { title: "Организации Яндекс ID", scope: "passport:business \u2014 при необходимости", accent: "#777f90" },
            { title: "Вебмастер", scope: "webmaster:hostinfo \u00b7 webmaster:verify", accent: "#2f8fdb" },
            { title: "Директ", scope: "direct:api", accent: "#24a56a" },
            { title: "Диск", scope: "cloud_api:disk.read \u00b7 cloud_api:disk.write \u00b7 cloud_api:disk.info", accent: "#1788e8" },
            { title: "Минимальные права", scope: "Не добавляйте write, если нужно только чтение", accent: "#777f90" },
        ];
        for (let k = 0; k < 8; ++k) {
            const row = find("guideScopeRow" + (k + 1));
            const x = k < 4 ? 354 : 354 + 363 + 8;
            compareRect(row, x, grid.y + 16 + (k % 4) * (54 + 6), 347, 54, "row " + (k + 1));
            compare(row.title, rows[k].title);
            compare(row.scope, rows[k].scope);
            compare(row.accent, Qt.color(rows[k].accent));
        }
    }

    function test_step_three_names_the_program() {
        const line = find("guideStepLine1", find("guideStep2"));
        compare(line.text, "Укажите понятное название, например «Тарвонел MCP \u2014 Компания».");
        compare(line.number, "1");
    }

    function test_fill_colours() {
        mouseMove(content, 5, 5);
        const box = rectOf(find("guideStepsBox"));
        let image = grabImage(content);
        compare(image.pixel(700, 620), Qt.color("#fbfbfd"), "steps box, below the cells");
        compare(image.pixel(700, box.y), Qt.color("#e7e9ef"), "steps box border");
        compare(image.pixel(540, 673), Qt.color("#f7f8fb"), "step footer, in a flexible space");
        compare(image.pixel(540, 644), Qt.color("#e4e7ee"), "step footer border");
        compare(image.pixel(713, 687), Qt.color("#4d48d5"), "progress fill on step 1");
        compare(image.pixel(650, 687), Qt.color("#e4e6ed"), "track beside the fill");
        compare(image.pixel(926, 673), Qt.color("#3430d9"), "Далее reaches its cell's left edge");
        compare(image.pixel(918, 673), Qt.color("#f7f8fb"), "nothing drawn between the cells");
        compare(image.pixel(340, 673), Qt.color("#eef0f4"), "Назад disabled on step 1");
        mw.guide_step = 7;
        waitForRendering(content);
        image = grabImage(content);
        compare(image.pixel(600, 687), Qt.color("#4d48d5"), "the whole track filled on step 8");
        compare(image.pixel(340, 673), Qt.color("#ffffff"), "Назад enabled on step 8");
    }
}
