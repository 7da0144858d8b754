// The window's whole interface: typed properties that the logic writes and the window's
// description binds to, and 17 callbacks that the window raises and the logic handles. It is a
// plain QObject, so the logic runs (and is tested) with QCoreApplication and no display.
#pragma once

#include "gui/texts.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStringListModel>
#include <QtQmlIntegration/qqmlintegration.h>
#include <functional>
#include <utility>

namespace tarvonel {

// One callback: at most one handler; raising it without a handler, or again while its own
// handler runs, does nothing.
template <typename... Args> class Callback {
  public:
    // Replaces any earlier handler; installing an empty function uninstalls it, since raise then
    // finds no handler.
    void install(std::function<void(Args...)> handler) { handler_ = std::move(handler); }
    void raise(Args... args) {
        // With no handler, or with one already running, the raise is dropped rather than queued,
        // so the inner call is lost and never runs later.
        if (!handler_ || running_) {
            return;
        }
        // Set before the call so that any raise of this same callback from inside the handler,
        // made directly or through a property binding, finds the guard set.
        running_ = true;
        // A copy, so a handler that installs another handler does not destroy itself.
        const auto handler = handler_;
        // Arguments are passed as lvalues, so the handler's std::function receives its own copies
        // of the values raise was given.
        try {
            handler(args...);
        } catch (...) {
            // Handlers report their own failures; nothing may unwind into the event loop.
        }
        // Reached after success and after any exception alike, because the catch above takes
        // everything; without this reset the callback would stay blocked for the rest of the
        // window's life.
        running_ = false;
    }

  private:
    // Empty until the matching on_ method installs a handler.
    std::function<void(Args...)> handler_;
    // True only for the duration of one raise of this callback.
    bool running_ = false;
};

// Every property follows one pattern: a getter that returns the stored field, a setter that emits
// the NOTIFY signal only on a real change, and a signal named after the field. QML may read and
// write the properties but cannot create the type; the program builds the instance and installs
// the handlers on it. The window raises a callback through a Q_INVOKABLE method, which forwards
// its arguments to the matching Callback member.
class MainWindow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the program creates the window")
    Q_PROPERTY(
        QString status_text READ get_status_text WRITE set_status_text NOTIFY status_text_changed)
    Q_PROPERTY(QString tracker_status READ get_tracker_status WRITE set_tracker_status NOTIFY
                   tracker_status_changed)
    Q_PROPERTY(QString metrica_status READ get_metrica_status WRITE set_metrica_status NOTIFY
                   metrica_status_changed)
    Q_PROPERTY(QString webmaster_status READ get_webmaster_status WRITE set_webmaster_status NOTIFY
                   webmaster_status_changed)
    Q_PROPERTY(QString direct_status READ get_direct_status WRITE set_direct_status NOTIFY
                   direct_status_changed)
    Q_PROPERTY(
        QString wiki_status READ get_wiki_status WRITE set_wiki_status NOTIFY wiki_status_changed)
    Q_PROPERTY(
        QString disk_status READ get_disk_status WRITE set_disk_status NOTIFY disk_status_changed)
    Q_PROPERTY(QString oauth_message READ get_oauth_message WRITE set_oauth_message NOTIFY
                   oauth_message_changed)
    Q_PROPERTY(QString codex_status READ get_codex_status WRITE set_codex_status NOTIFY
                   codex_status_changed)
    Q_PROPERTY(QString claude_status READ get_claude_status WRITE set_claude_status NOTIFY
                   claude_status_changed)
    Q_PROPERTY(QString active_profile READ get_active_profile WRITE set_active_profile NOTIFY
                   active_profile_changed)
    Q_PROPERTY(QString client_id_input READ get_client_id_input WRITE set_client_id_input NOTIFY
                   client_id_input_changed)
    Q_PROPERTY(QString client_secret_input READ get_client_secret_input WRITE
                   set_client_secret_input NOTIFY client_secret_input_changed)
    Q_PROPERTY(QString confirmation_code_input READ get_confirmation_code_input WRITE
                   set_confirmation_code_input NOTIFY confirmation_code_input_changed)
    Q_PROPERTY(QString tracker_org_id_input READ get_tracker_org_id_input WRITE
                   set_tracker_org_id_input NOTIFY tracker_org_id_input_changed)
    Q_PROPERTY(QString tracker_queues_input READ get_tracker_queues_input WRITE
                   set_tracker_queues_input NOTIFY tracker_queues_input_changed)
    Q_PROPERTY(QString direct_client_login_input READ get_direct_client_login_input WRITE
                   set_direct_client_login_input NOTIFY direct_client_login_input_changed)
    Q_PROPERTY(QString wiki_org_id_input READ get_wiki_org_id_input WRITE set_wiki_org_id_input
                   NOTIFY wiki_org_id_input_changed)
    Q_PROPERTY(QString new_profile_name READ get_new_profile_name WRITE set_new_profile_name NOTIFY
                   new_profile_name_changed)
    Q_PROPERTY(bool busy READ get_busy WRITE set_busy NOTIFY busy_changed)
    Q_PROPERTY(
        bool oauth_error READ get_oauth_error WRITE set_oauth_error NOTIFY oauth_error_changed)
    Q_PROPERTY(bool awaiting_code READ get_awaiting_code WRITE set_awaiting_code NOTIFY
                   awaiting_code_changed)
    Q_PROPERTY(bool client_secret_saved READ get_client_secret_saved WRITE set_client_secret_saved
                   NOTIFY client_secret_saved_changed)
    Q_PROPERTY(bool authorized READ get_authorized WRITE set_authorized NOTIFY authorized_changed)
    Q_PROPERTY(bool codex_connected READ get_codex_connected WRITE set_codex_connected NOTIFY
                   codex_connected_changed)
    Q_PROPERTY(bool claude_connected READ get_claude_connected WRITE set_claude_connected NOTIFY
                   claude_connected_changed)
    Q_PROPERTY(bool cursor_connected READ get_cursor_connected WRITE set_cursor_connected NOTIFY
                   cursor_connected_changed)
    Q_PROPERTY(bool vscode_connected READ get_vscode_connected WRITE set_vscode_connected NOTIFY
                   vscode_connected_changed)
    Q_PROPERTY(bool windsurf_connected READ get_windsurf_connected WRITE set_windsurf_connected
                   NOTIFY windsurf_connected_changed)
    Q_PROPERTY(bool antigravity_connected READ get_antigravity_connected WRITE
                   set_antigravity_connected NOTIFY antigravity_connected_changed)
    Q_PROPERTY(bool cline_connected READ get_cline_connected WRITE set_cline_connected NOTIFY
                   cline_connected_changed)
    Q_PROPERTY(bool tracker_identity_hub READ get_tracker_identity_hub WRITE
                   set_tracker_identity_hub NOTIFY tracker_identity_hub_changed)
    Q_PROPERTY(bool direct_sandbox READ get_direct_sandbox WRITE set_direct_sandbox NOTIFY
                   direct_sandbox_changed)
    Q_PROPERTY(bool wiki_identity_hub READ get_wiki_identity_hub WRITE set_wiki_identity_hub NOTIFY
                   wiki_identity_hub_changed)
    Q_PROPERTY(int connected_agents READ get_connected_agents WRITE set_connected_agents NOTIFY
                   connected_agents_changed)
    Q_PROPERTY(
        int current_page READ get_current_page WRITE set_current_page NOTIFY current_page_changed)
    Q_PROPERTY(int guide_step READ get_guide_step WRITE set_guide_step NOTIFY guide_step_changed)
    Q_PROPERTY(QStringListModel* profile_names READ profile_names_model CONSTANT)

  public:
    // With a parent, Qt deletes the window together with that parent; from then on every
    // WindowHandle to it yields nullptr.
    explicit MainWindow(QObject* parent = nullptr);

    // Getters return references to the fields; a caller that keeps one past a later setter call
    // sees the new value.
    const QString& get_status_text() const { return status_text_; }
    void set_status_text(const QString& value);
    const QString& get_tracker_status() const { return tracker_status_; }
    void set_tracker_status(const QString& value);
    const QString& get_metrica_status() const { return metrica_status_; }
    void set_metrica_status(const QString& value);
    const QString& get_webmaster_status() const { return webmaster_status_; }
    void set_webmaster_status(const QString& value);
    const QString& get_direct_status() const { return direct_status_; }
    void set_direct_status(const QString& value);
    const QString& get_wiki_status() const { return wiki_status_; }
    void set_wiki_status(const QString& value);
    const QString& get_disk_status() const { return disk_status_; }
    void set_disk_status(const QString& value);
    const QString& get_oauth_message() const { return oauth_message_; }
    void set_oauth_message(const QString& value);
    const QString& get_codex_status() const { return codex_status_; }
    void set_codex_status(const QString& value);
    const QString& get_claude_status() const { return claude_status_; }
    void set_claude_status(const QString& value);
    // The profile the window currently shows; continue_on_ui compares it with a job's profile and
    // drops outcomes meant for any other.
    const QString& get_active_profile() const { return active_profile_; }
    void set_active_profile(const QString& value);
    const QString& get_client_id_input() const { return client_id_input_; }
    void set_client_id_input(const QString& value);
    const QString& get_client_secret_input() const { return client_secret_input_; }
    void set_client_secret_input(const QString& value);
    const QString& get_confirmation_code_input() const { return confirmation_code_input_; }
    void set_confirmation_code_input(const QString& value);
    const QString& get_tracker_org_id_input() const { return tracker_org_id_input_; }
    void set_tracker_org_id_input(const QString& value);
    const QString& get_tracker_queues_input() const { return tracker_queues_input_; }
    void set_tracker_queues_input(const QString& value);
    const QString& get_direct_client_login_input() const { return direct_client_login_input_; }
    void set_direct_client_login_input(const QString& value);
    const QString& get_wiki_org_id_input() const { return wiki_org_id_input_; }
    void set_wiki_org_id_input(const QString& value);
    const QString& get_new_profile_name() const { return new_profile_name_; }
    void set_new_profile_name(const QString& value);
    // Cleared by continue_on_ui when a job's outcome arrives, even if the window has since moved
    // on to another profile.
    bool get_busy() const { return busy_; }
    void set_busy(bool value);
    // oauth_error and awaiting_code are plain stored flags; the setters do not keep them
    // consistent with each other or with authorized.
    bool get_oauth_error() const { return oauth_error_; }
    void set_oauth_error(bool value);
    bool get_awaiting_code() const { return awaiting_code_; }
    void set_awaiting_code(bool value);
    bool get_client_secret_saved() const { return client_secret_saved_; }
    void set_client_secret_saved(bool value);
    bool get_authorized() const { return authorized_; }
    void set_authorized(bool value);
    // Seven per-client flags follow; refresh_agent_status rewrites them together with
    // connected_agents.
    bool get_codex_connected() const { return codex_connected_; }
    void set_codex_connected(bool value);
    bool get_claude_connected() const { return claude_connected_; }
    void set_claude_connected(bool value);
    bool get_cursor_connected() const { return cursor_connected_; }
    void set_cursor_connected(bool value);
    bool get_vscode_connected() const { return vscode_connected_; }
    void set_vscode_connected(bool value);
    bool get_windsurf_connected() const { return windsurf_connected_; }
    void set_windsurf_connected(bool value);
    bool get_antigravity_connected() const { return antigravity_connected_; }
    void set_antigravity_connected(bool value);
    bool get_cline_connected() const { return cline_connected_; }
    void set_cline_connected(bool value);
    // Form flags that refresh_profile_view fills from the profile alongside the matching text
    // inputs.
    bool get_tracker_identity_hub() const { return tracker_identity_hub_; }
    void set_tracker_identity_hub(bool value);
    bool get_direct_sandbox() const { return direct_sandbox_; }
    void set_direct_sandbox(bool value);
    bool get_wiki_identity_hub() const { return wiki_identity_hub_; }
    void set_wiki_identity_hub(bool value);
    int get_connected_agents() const { return connected_agents_; }
    void set_connected_agents(int value);
    // current_page and guide_step are stored as given; no range check is made here, so any int the
    // logic or QML writes is kept.
    int get_current_page() const { return current_page_; }
    void set_current_page(int value);
    int get_guide_step() const { return guide_step_; }
    void set_guide_step(int value);

    // Returns a copy of the model's list, so later changes to the model do not reach it.
    QStringList get_profile_names() const { return profile_names_.stringList(); }
    // Replaces the whole list.
    void set_profile_names(const QStringList& names);
    // The model lives inside the window, so this pointer is valid exactly as long as the window;
    // the property is CONSTANT because the model object itself never changes, only its rows.
    QStringListModel* profile_names_model() { return &profile_names_; }

    // Raised by the window.
    Q_INVOKABLE void start_oauth(const QString& client_id, const QString& client_secret) {
        // Each invokable only forwards its arguments to its callback; with no handler installed,
        // or while that callback's handler is still running, the call does nothing and returns
        // nothing to QML.
        start_oauth_.raise(client_id, client_secret);
    }
    // Carries only the code; the client id and secret are not passed with it.
    Q_INVOKABLE void finish_oauth(const QString& code) { finish_oauth_.raise(code); }
    // agent_id is passed through unchanged; this class does not check it against the seven known
    // clients.
    Q_INVOKABLE void connect_agent(const QString& agent_id) { connect_agent_.raise(agent_id); }
    Q_INVOKABLE void open_website() { open_website_.raise(); }
    Q_INVOKABLE void open_oauth_site() { open_oauth_site_.raise(); }
    Q_INVOKABLE void save_direct(const QString& client_login, bool sandbox) {
        save_direct_.raise(client_login, sandbox);
    }
    Q_INVOKABLE void save_oauth_app(const QString& client_id, const QString& client_secret) {
        save_oauth_app_.raise(client_id, client_secret);
    }
    // check_tracker below takes the same three arguments in the same order.
    Q_INVOKABLE void save_tracker(const QString& org_id, bool identity_hub, const QString& queues) {
        save_tracker_.raise(org_id, identity_hub, queues);
    }
    Q_INVOKABLE void save_wiki(const QString& org_id, bool identity_hub) {
        save_wiki_.raise(org_id, identity_hub);
    }
    // Its handler is on_open_profile, which opens or creates the named profile and remembers it.
    Q_INVOKABLE void open_profile(const QString& name) { open_profile_.raise(name); }
    Q_INVOKABLE void check_tracker(const QString& org_id, bool identity_hub,
                                   const QString& queues) {
        check_tracker_.raise(org_id, identity_hub, queues);
    }
    Q_INVOKABLE void check_direct(const QString& client_login, bool sandbox) {
        check_direct_.raise(client_login, sandbox);
    }
    // These four carry no arguments, so their handlers get no input from the call itself.
    Q_INVOKABLE void check_disk() { check_disk_.raise(); }
    Q_INVOKABLE void check_metrica() { check_metrica_.raise(); }
    Q_INVOKABLE void check_token() { check_token_.raise(); }
    Q_INVOKABLE void check_webmaster() { check_webmaster_.raise(); }
    Q_INVOKABLE void check_wiki(const QString& org_id, bool identity_hub) {
        check_wiki_.raise(org_id, identity_hub);
    }

    // Handler installation; installing again replaces the earlier handler.
    void on_start_oauth(std::function<void(QString, QString)> handler) {
        // Each on_ method moves the handler into its Callback; a replacement made from inside the
        // running handler takes effect from the next raise, because raise calls its own copy.
        start_oauth_.install(std::move(handler));
    }
    void on_finish_oauth(std::function<void(QString)> handler) {
        finish_oauth_.install(std::move(handler));
    }
    void on_connect_agent(std::function<void(QString)> handler) {
        connect_agent_.install(std::move(handler));
    }
    void on_open_website(std::function<void()> handler) {
        open_website_.install(std::move(handler));
    }
    void on_open_oauth_site(std::function<void()> handler) {
        open_oauth_site_.install(std::move(handler));
    }
    void on_save_direct(std::function<void(QString, bool)> handler) {
        save_direct_.install(std::move(handler));
    }
    void on_save_oauth_app(std::function<void(QString, QString)> handler) {
        save_oauth_app_.install(std::move(handler));
    }
    void on_save_tracker(std::function<void(QString, bool, QString)> handler) {
        save_tracker_.install(std::move(handler));
    }
    void on_save_wiki(std::function<void(QString, bool)> handler) {
        save_wiki_.install(std::move(handler));
    }
    void on_open_profile(std::function<void(QString)> handler) {
        open_profile_.install(std::move(handler));
    }
    void on_check_tracker(std::function<void(QString, bool, QString)> handler) {
        check_tracker_.install(std::move(handler));
    }
    void on_check_direct(std::function<void(QString, bool)> handler) {
        check_direct_.install(std::move(handler));
    }
    void on_check_disk(std::function<void()> handler) { check_disk_.install(std::move(handler)); }
    void on_check_metrica(std::function<void()> handler) {
        check_metrica_.install(std::move(handler));
    }
    void on_check_token(std::function<void()> handler) { check_token_.install(std::move(handler)); }
    void on_check_webmaster(std::function<void()> handler) {
        check_webmaster_.install(std::move(handler));
    }
    void on_check_wiki(std::function<void(QString, bool)> handler) {
        check_wiki_.install(std::move(handler));
    }

  signals:
    // Each signal is emitted only by its setter and only when the value changed; the window's
    // bindings rely on this to update.
    void status_text_changed();
    void tracker_status_changed();
    void metrica_status_changed();
    void webmaster_status_changed();
    void direct_status_changed();
    void wiki_status_changed();
    void disk_status_changed();
    void oauth_message_changed();
    void codex_status_changed();
    void claude_status_changed();
    void active_profile_changed();
    void client_id_input_changed();
    void client_secret_input_changed();
    void confirmation_code_input_changed();
    void tracker_org_id_input_changed();
    void tracker_queues_input_changed();
    void direct_client_login_input_changed();
    void wiki_org_id_input_changed();
    void new_profile_name_changed();
    // Emitted by set_busy, including the clearing done in continue_on_ui when the value was true.
    void busy_changed();
    void oauth_error_changed();
    void awaiting_code_changed();
    void client_secret_saved_changed();
    void authorized_changed();
    void codex_connected_changed();
    void claude_connected_changed();
    void cursor_connected_changed();
    void vscode_connected_changed();
    void windsurf_connected_changed();
    void antigravity_connected_changed();
    void cline_connected_changed();
    void tracker_identity_hub_changed();
    void direct_sandbox_changed();
    void wiki_identity_hub_changed();
    void connected_agents_changed();
    void current_page_changed();
    void guide_step_changed();

  private:
    // Initial texts come from the texts constants, so the window shows them before any profile is
    // read; fields without an initializer start empty.
    QString status_text_{QString::fromUtf8(texts::kInitialStatus)};
    // The six service statuses, in the same order that set_service_statuses writes them.
    QString tracker_status_{QString::fromUtf8(texts::kNotChecked)};
    QString metrica_status_{QString::fromUtf8(texts::kNotChecked)};
    QString webmaster_status_{QString::fromUtf8(texts::kNotChecked)};
    QString direct_status_{QString::fromUtf8(texts::kNotChecked)};
    QString wiki_status_{QString::fromUtf8(texts::kNotChecked)};
    QString disk_status_{QString::fromUtf8(texts::kNotChecked)};
    QString oauth_message_;
    // Both client texts start as the checking text until refresh_agent_status replaces them.
    QString codex_status_{QString::fromUtf8(texts::kAgentChecking)};
    QString claude_status_{QString::fromUtf8(texts::kAgentChecking)};
    // Starts as the default profile's name, so jobs begun before any profile is opened are matched
    // against it.
    QString active_profile_{QString::fromUtf8(texts::kDefaultProfile)};
    // Form inputs start empty until refresh_profile_view fills them; it leaves a field empty when
    // its source cannot be read.
    QString client_id_input_;
    QString client_secret_input_;
    QString confirmation_code_input_;
    QString tracker_org_id_input_;
    QString tracker_queues_input_;
    QString direct_client_login_input_;
    QString wiki_org_id_input_;
    QString new_profile_name_;
    // Every flag starts false and every counter at zero, before the first refresh.
    bool busy_ = false;
    bool oauth_error_ = false;
    bool awaiting_code_ = false;
    bool client_secret_saved_ = false;
    bool authorized_ = false;
    bool codex_connected_ = false;
    bool claude_connected_ = false;
    bool cursor_connected_ = false;
    bool vscode_connected_ = false;
    bool windsurf_connected_ = false;
    bool antigravity_connected_ = false;
    bool cline_connected_ = false;
    bool tracker_identity_hub_ = false;
    bool direct_sandbox_ = false;
    bool wiki_identity_hub_ = false;
    // Stored as given by refresh_agent_status; no setter here derives it from the seven flags
    // above.
    int connected_agents_ = 0;
    int current_page_ = 0;
    int guide_step_ = 0;
    // Owned by the window and handed to QML as a pointer; set_profile_names replaces its rows.
    QStringListModel profile_names_;

    // One Callback per invokable, 17 in all; each has its own running flag, so a handler of one
    // callback may still raise another.
    Callback<QString, QString> start_oauth_;
    Callback<QString> finish_oauth_;
    Callback<QString> connect_agent_;
    Callback<> open_website_;
    Callback<> open_oauth_site_;
    Callback<QString, bool> save_direct_;
    Callback<QString, QString> save_oauth_app_;
    Callback<QString, bool, QString> save_tracker_;
    Callback<QString, bool> save_wiki_;
    Callback<QString> open_profile_;
    Callback<QString, bool, QString> check_tracker_;
    Callback<QString, bool> check_direct_;
    Callback<> check_disk_;
    Callback<> check_metrica_;
    Callback<> check_token_;
    Callback<> check_webmaster_;
    Callback<QString, bool> check_wiki_;
};

// A handle that does not keep the window alive. Any thread may copy and carry it; only the
// UI thread turns it back into the window.
class WindowHandle {
  public:
    // An empty handle: get always returns nullptr.
    WindowHandle() = default;
    // Takes no ownership; copying the handle copies only the tracking pointer.
    explicit WindowHandle(MainWindow& window) : window_(&window) {}
    // The window, or nothing once it is gone or when called off the UI thread.
    MainWindow* get() const;

  private:
    // QPointer clears itself when the window is destroyed, which is how get notices a window that
    // is gone.
    QPointer<MainWindow> window_;
};

} // namespace tarvonel
