// Test tool: renders a named state of the window's content offscreen with the software scene
// graph and writes it as a PNG, so the window can be looked at without a display.
//
//   window_snapshot STATE OUT.png      STATE: one of the names that `--list` prints
//   window_snapshot --where STATE NAME...
//                                      prints "NAME X Y WIDTH HEIGHT" for every item of that
//                                      objectName, in window coordinates (tests use it to know
//                                      where to click in the real window)
#include "gui/main_window.hpp"
#include "gui/style.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

using tarvonel::MainWindow;

namespace {

// A setter that is applied to the window before the content is loaded, so the first bindings
// already see that state.
struct State {
    std::function<void(MainWindow&)> set;
    // A function of the content item to call once it is shown (opens a popup).
    const char* open = nullptr;
};

// Shared by "authorized" and "authorized-tracker". It signs in "work" and marks all six services
// and all seven agents connected, so set_connected_agents(7) matches the flags that are set.
void authorized_everything(MainWindow& w) {
    w.set_active_profile("work");
    w.set_authorized(true);
    w.set_client_id_input("0f6c2a8e9d4b4c1f8a7e3d2c1b0a9f8e");
    w.set_client_secret_saved(true);
    w.set_tracker_status("Подключён");
    w.set_metrica_status("Подключена");
    w.set_webmaster_status("Подключён");
    w.set_direct_status("Подключён");
    w.set_wiki_status("Подключена");
    w.set_disk_status("Подключён");
    // The seven agent setters are walked as member-function pointers, and each is called with true
    // through (w.*set).
    for (auto set : {&MainWindow::set_codex_connected, &MainWindow::set_claude_connected,
                     &MainWindow::set_cursor_connected, &MainWindow::set_vscode_connected,
                     &MainWindow::set_windsurf_connected, &MainWindow::set_antigravity_connected,
                     &MainWindow::set_cline_connected}) {
        (w.*set)(true);
    }
    w.set_codex_status("Подключён как tarvonel-work");
    w.set_claude_status("Подключён как tarvonel-work");
    w.set_connected_agents(7);
    w.set_status_text("OAuth-токен проверен: доступно сервисов 6 из 6.");
}

// Built on the first call. std::map keeps the names sorted, so --list prints them alphabetically.
// Going by the state names, the pages are 1 Metrica, 2 Webmaster, 3 Direct, 4 Wiki, 5 Disk, 6
// profile and 7 guide. The Tracker states and "default" set no page.
const std::map<std::string, State>& states() {
    static const std::map<std::string, State> table = {
        {"default", {[](MainWindow& w) { w.set_profile_names({"default"}); }}},
        {"profile", {[](MainWindow& w) { w.set_current_page(6); }}},
        {"guide", {[](MainWindow& w) { w.set_current_page(7); }}},
        {"guide-scopes", {[](MainWindow& w) {
             w.set_current_page(7);
             w.set_guide_step(3);
         }}},
        {"guide-oauth", {[](MainWindow& w) {
             w.set_current_page(7);
             w.set_guide_step(1);
         }}},
        {"guide-busy", {[](MainWindow& w) {
             w.set_current_page(7);
             w.set_guide_step(1);
             w.set_busy(true);
         }}},
        {"guide-last", {[](MainWindow& w) {
             w.set_current_page(7);
             w.set_guide_step(7);
         }}},
        {"tracker", {[](MainWindow& w) {
             w.set_tracker_org_id_input("39008");
             w.set_tracker_identity_hub(true);
         }}},
        {"metrica", {[](MainWindow& w) { w.set_current_page(1); }}},
        {"webmaster", {[](MainWindow& w) { w.set_current_page(2); }}},
        {"disk", {[](MainWindow& w) { w.set_current_page(5); }}},
        {"disk-busy", {[](MainWindow& w) {
             w.set_current_page(5);
             w.set_authorized(true);
             w.set_busy(true);
         }}},
        {"direct", {[](MainWindow& w) { w.set_current_page(3); }}},
        {"wiki", {[](MainWindow& w) { w.set_current_page(4); }}},
        {"busy", {[](MainWindow& w) {
             w.set_current_page(6);
             w.set_busy(true);
             w.set_status_text("Проверяем единый OAuth-токен во всех API…");
         }}},
        {"authorized", {[](MainWindow& w) {
             authorized_everything(w);
             w.set_current_page(6);
         }}},
        {"authorized-tracker", {[](MainWindow& w) {
             authorized_everything(w);
             w.set_tracker_org_id_input("39008");
             w.set_tracker_queues_input("DEV, OPS");
         }}},
        {"oauth-error-awaiting", {[](MainWindow& w) {
             w.set_current_page(6);
             w.set_client_id_input("0f6c2a8e9d4b4c1f8a7e3d2c1b0a9f8e");
             w.set_client_secret_saved(true);
             w.set_awaiting_code(true);
             w.set_oauth_error(true);
             w.set_oauth_message("Не удалось получить токен: Яндекс OAuth не выдал токен: "
                                 "400 Bad Request: invalid_grant: Code has expired");
             w.set_confirmation_code_input("1234567");
             w.set_status_text("OAuth: Яндекс OAuth не выдал токен: 400 Bad Request: "
                               "invalid_grant: Code has expired");
         }}},
        {"profile-popup",
         {[](MainWindow& w) {
              w.set_active_profile("work");
              w.set_profile_names({"default", "marketing", "work"});
              w.set_new_profile_name("sales");
          },
          "openProfilePopup"}},
        // More profiles than the list shows: it scrolls; busy disables only "Создать".
        {"profile-popup-many",
         {[](MainWindow& w) {
              w.set_active_profile("client-07-with-a-rather-long-profile-name");
              w.set_profile_names({"default", "marketing", "work", "sales", "support", "staging",
                                   "client-07-with-a-rather-long-profile-name", "archive"});
              w.set_new_profile_name("   ");
              w.set_busy(true);
          },
          "openProfilePopup"}},
        {"agent-panel",
         {[](MainWindow& w) {
              w.set_current_page(6);
              w.set_codex_connected(true);
              w.set_codex_status("Подключён как tarvonel-mcp");
              w.set_cursor_connected(true);
              w.set_connected_agents(2);
          },
          "openAgentPanelFromProfilePage"}},
        // After a click on a Codex that does not answer its version check.
        {"agent-panel-no-answer",
         {[](MainWindow& w) {
              w.set_current_page(6);
              w.set_codex_status("Codex не отвечает");
              w.set_claude_status("Claude Code не отвечает");
              w.set_status_text(
                  "MCP: не удалось запустить codex --version: программа не завершилась за 30 с");
          },
          "openAgentPanelFromProfilePage"}},
    };
    return table;
}

// The first item below `item` (in the visual tree) named `name`.
const QQuickItem* find_item(const QQuickItem* item, const char* name) {
    // Depth-first in child order, testing each item before its children. It returns the first
    // match, or null when no item in the subtree has that name.
    if (item->objectName() == QLatin1String(name)) {
        return item;
    }
    for (const QQuickItem* child : item->childItems()) {
        if (const QQuickItem* found = find_item(child, name)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    // --list works only as the sole argument and needs no Qt application.
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const auto& [name, state] : states()) {
            std::printf("%s\n", name.c_str());
        }
        return 0;
    }
    // --where needs a state and at least one name, hence four or more arguments. Otherwise exactly
    // STATE and OUT.png are expected. Any other count, or a state missing from the table, prints
    // the usage and exits with 2.
    const bool where = argc >= 4 && std::string(argv[1]) == "--where";
    const char* state_name = where ? argv[2] : (argc == 3 ? argv[1] : "");
    if ((!where && argc != 3) || states().count(state_name) == 0) {
        std::fprintf(stderr, "usage: window_snapshot STATE OUT.png | --where STATE NAME... "
                             "(--list for the states)\n");
        return 2;
    }
    const State& state = states().at(state_name);
    const std::string out = where ? "" : argv[2];

    // Offscreen is chosen only when the caller has not picked a platform. It has to be set before
    // QGuiApplication is constructed, which is when Qt reads it.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // The graphics API must be chosen before the first Quick window exists, so this comes before
    // the view is created.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Qt sees only the program name, so it does not parse the tool's own arguments.
    int qt_argc = 1;
    QGuiApplication app(qt_argc, argv);
    tarvonel::apply_light_palette();

    MainWindow window;
    state.set(window);
    QQuickView view;
    tarvonel::prepare_qml_engine(*view.engine());
    // The window is handed to the root item as its mainWindow property when setSource creates it,
    // which is why this call comes first.
    view.setInitialProperties({{"mainWindow", QVariant::fromValue(&window)}});
    view.setSource(QUrl("qrc:/qt/qml/Tarvonel/ui/MainContent.qml"));
    // A QML error leaves the view not Ready; the tool then stops with 1 instead of rendering an
    // empty window.
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "the content did not load\n");
        return 1;
    }
    view.show();
    if (state.open != nullptr) {
        // The popup is opened through the named root-object method only after show, while the
        // timer below gives it time to appear.
        QMetaObject::invokeMethod(view.rootObject(), state.open);
    }
    // Stays 1 unless the timer's callback sets it.
    int status = 1;
    // A few frames later everything (popups included) has been laid out and drawn.
    QTimer::singleShot(300, [&] {
        if (where) {
            status = 0;
            for (int i = 3; i < argc; ++i) {
                // The whole visual tree, popups in the window's overlay included.
                const QQuickItem* item = find_item(view.contentItem(), argv[i]);
                // A missing name turns the exit status into 1, but the remaining names are still
                // looked up and printed.
                if (item == nullptr) {
                    std::fprintf(stderr, "no item named %s\n", argv[i]);
                    status = 1;
                    continue;
                }
                // The item's top-left corner is mapped to scene, that is window, coordinates.
                // Position and size are rounded to whole pixels.
                const QPointF at = item->mapToScene(QPointF(0, 0));
                std::printf("%s %d %d %d %d\n", argv[i], qRound(at.x()), qRound(at.y()),
                            qRound(item->width()), qRound(item->height()));
            }
            app.quit();
            return;
        }
        // The rendered window is saved with the format taken from the file suffix. The exit status
        // is 0 only when the save succeeds.
        const QImage image = view.grabWindow();
        status = image.save(QString::fromStdString(out)) ? 0 : 1;
        app.quit();
    });
    app.exec();
    return status;
}
