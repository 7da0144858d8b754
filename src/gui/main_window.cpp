/*
 * Implements the window's property setters and the lookup behind WindowHandle. Every setter comes
 * from one macro: it stores the new value through assign and emits the property's change signal
 * only when the stored value differed, so bindings re-evaluate only on real changes. The profile
 * list follows the same rule through its model. WindowHandle::get decides which thread counts as
 * the UI thread and hands back the window only there.
 */
#include "gui/main_window.hpp"

#include <QCoreApplication>
#include <QThread>

namespace tarvonel {

namespace {

// Compares before writing so the caller can tell a change from a repeat: set_busy(true) on a
// window that is already busy returns false here, and no busy_changed is emitted.
template <typename T, typename V> bool assign(T& field, const V& value) {
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

} // namespace

MainWindow::MainWindow(QObject* parent) : QObject(parent) {}

// A setter tells the bindings only when the value really changed.
#define TARVONEL_SETTER(name, type)                                                                \
    void MainWindow::set_##name(type value) {                                                      \
        if (assign(name##_, value)) {                                                              \
            emit name##_changed();                                                                 \
        }                                                                                          \
    }

TARVONEL_SETTER(status_text, const QString&)
TARVONEL_SETTER(tracker_status, const QString&)
TARVONEL_SETTER(metrica_status, const QString&)
TARVONEL_SETTER(webmaster_status, const QString&)
TARVONEL_SETTER(direct_status, const QString&)
TARVONEL_SETTER(wiki_status, const QString&)
TARVONEL_SETTER(disk_status, const QString&)
TARVONEL_SETTER(oauth_message, const QString&)
TARVONEL_SETTER(codex_status, const QString&)
TARVONEL_SETTER(claude_status, const QString&)
TARVONEL_SETTER(active_profile, const QString&)
TARVONEL_SETTER(client_id_input, const QString&)
TARVONEL_SETTER(client_secret_input, const QString&)
TARVONEL_SETTER(confirmation_code_input, const QString&)
TARVONEL_SETTER(tracker_org_id_input, const QString&)
TARVONEL_SETTER(tracker_queues_input, const QString&)
TARVONEL_SETTER(direct_client_login_input, const QString&)
TARVONEL_SETTER(wiki_org_id_input, const QString&)
TARVONEL_SETTER(new_profile_name, const QString&)
TARVONEL_SETTER(busy, bool)
TARVONEL_SETTER(oauth_error, bool)
TARVONEL_SETTER(awaiting_code, bool)
TARVONEL_SETTER(client_secret_saved, bool)
TARVONEL_SETTER(authorized, bool)
TARVONEL_SETTER(codex_connected, bool)
TARVONEL_SETTER(claude_connected, bool)
TARVONEL_SETTER(cursor_connected, bool)
TARVONEL_SETTER(vscode_connected, bool)
TARVONEL_SETTER(windsurf_connected, bool)
TARVONEL_SETTER(antigravity_connected, bool)
TARVONEL_SETTER(cline_connected, bool)
TARVONEL_SETTER(tracker_identity_hub, bool)
TARVONEL_SETTER(direct_sandbox, bool)
TARVONEL_SETTER(wiki_identity_hub, bool)
TARVONEL_SETTER(connected_agents, int)
TARVONEL_SETTER(current_page, int)
TARVONEL_SETTER(guide_step, int)

#undef TARVONEL_SETTER

void MainWindow::set_profile_names(const QStringList& names) {
    // setStringList resets the model, which every view bound to it sees as a full rebuild, so an
    // identical list is left untouched.
    if (profile_names_.stringList() != names) {
        profile_names_.setStringList(names);
    }
}

MainWindow* WindowHandle::get() const {
    const QCoreApplication* app = QCoreApplication::instance();
    // With an application, its thread is the UI thread; when no application exists, the window's
    // own thread stands in, and a window that is already gone gives false.
    const bool on_ui_thread = app == nullptr
                                  ? window_ && window_->thread() == QThread::currentThread()
                                  : QThread::currentThread() == app->thread();
    // data() reads through the QPointer, so a destroyed window yields nullptr even on the UI
    // thread.
    return on_ui_thread ? window_.data() : nullptr;
}

} // namespace tarvonel
