// What each window callback does. Quick work (saving a form, opening a profile, registering
// with an MCP client, opening a page) runs right here on the UI thread; network, token and
// secret work runs as a background job whose continuation writes the result.
#include "gui/handlers.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "gui/agents.hpp"
#include "gui/browser.hpp"
#include "gui/jobs.hpp"
#include "gui/oauth_signin.hpp"
#include "gui/service_checks.hpp"
#include "gui/settings_savers.hpp"
#include "gui/texts.hpp"
#include "gui/token_check.hpp"
#include "gui/ui_thread.hpp"
#include "profile_store/secret_store.hpp"

#include <QString>
#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace tarvonel {

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

// The error of `work`, if it failed.
std::optional<Error> attempt(const std::function<void()>& work) {
    const Outcome<Done> outcome = run_caught<Done>([&] {
        work();
        return Done{};
    });
    if (const Error* error = std::get_if<Error>(&outcome)) {
        return *error;
    }
    return std::nullopt;
}

using StatusSetter = void (MainWindow::*)(const QString&);
using CheckWork = std::string (*)(const std::string&);

// The six single-service checks differ only in these.
struct ServiceCheck {
    StatusSetter set_status;
    CheckWork work;
    const char* connected_word;
    const char* failure_prefix;
    const char* progress_text;
};

constexpr ServiceCheck kTrackerCheck{&MainWindow::set_tracker_status, check_tracker_access,
                                     texts::kConnectedMasculine, texts::kTrackerFailedPrefix,
                                     texts::kCheckingTracker};
constexpr ServiceCheck kMetricaCheck{&MainWindow::set_metrica_status, check_metrica_access,
                                     texts::kConnectedFeminine, texts::kMetricaPrefix,
                                     texts::kCheckingMetrica};
constexpr ServiceCheck kWebmasterCheck{&MainWindow::set_webmaster_status, check_webmaster_access,
                                       texts::kConnectedMasculine, texts::kWebmasterPrefix,
                                       texts::kCheckingWebmaster};
constexpr ServiceCheck kDirectCheck{&MainWindow::set_direct_status, check_direct_account,
                                    texts::kConnectedMasculine, texts::kDirectPrefix,
                                    texts::kCheckingDirect};
constexpr ServiceCheck kWikiCheck{&MainWindow::set_wiki_status, check_wiki_access,
                                  texts::kConnectedFeminine, texts::kWikiPrefix,
                                  texts::kCheckingWiki};
constexpr ServiceCheck kDiskCheck{&MainWindow::set_disk_status, check_disk_access,
                                  texts::kConnectedMasculine, texts::kDiskPrefix,
                                  texts::kCheckingDisk};

// Busy on, "Подключение…", the progress line, and the job; its continuation writes the word
// or the failure.
void start_check(MainWindow& window, const WindowHandle& handle, const ServiceCheck& check) {
    const std::string profile = utf8(window.get_active_profile());
    window.set_busy(true);
    (window.*check.set_status)(QString::fromUtf8(texts::kConnecting));
    window.set_status_text(QString::fromUtf8(check.progress_text));
    spawn_job<std::string>(
        handle, profile, [profile, work = check.work] { return work(profile); },
        [check](MainWindow& shown, const Outcome<std::string>& outcome) {
            if (const std::string* text = std::get_if<std::string>(&outcome)) {
                (shown.*check.set_status)(QString::fromUtf8(check.connected_word));
                // What the service said of itself (a user's name, a list) is bounded too.
                shown.set_status_text(qtext(shorten_outside_text(*text)));
            } else {
                (shown.*check.set_status)(QString::fromUtf8(texts::kFailed));
                shown.set_status_text(
                    qtext(error_text(check.failure_prefix, std::get<Error>(outcome))));
            }
        });
}

// A check that takes no form: the job alone.
std::function<void()> check_handler(const WindowHandle& handle, const ServiceCheck& check) {
    return [handle, check] {
        if (MainWindow* window = handle.get()) {
            start_check(*window, handle, check);
        }
    };
}

// A form saved on the UI thread; the status line tells how it went.
void save_form(MainWindow& window, const std::function<void()>& save, const char* saved_text,
               const char* failure_prefix) {
    if (const auto error = attempt(save)) {
        window.set_status_text(qtext(error_text(failure_prefix, *error)));
    } else {
        window.set_status_text(QString::fromUtf8(saved_text));
    }
}

// Save first; the check starts only when the form was saved.
void save_then_check(MainWindow& window, const WindowHandle& handle,
                     const std::function<void()>& save, const char* failure_prefix,
                     const ServiceCheck& check) {
    if (const auto error = attempt(save)) {
        window.set_status_text(qtext(error_text(failure_prefix, *error)));
        return;
    }
    start_check(window, handle, check);
}

// The OAuth block's three actions share their start and their failure.
// `status` (when given) is written after the block's message.
void start_oauth_job(MainWindow& window, const WindowHandle& handle, const char* progress,
                     const char* status, std::function<void()> work,
                     std::function<void(MainWindow&)> show_success, const char* failure_prefix) {
    // The same profile the handler read for the work, at the same moment.
    std::string profile = utf8(window.get_active_profile());
    window.set_busy(true);
    window.set_oauth_error(false);
    window.set_oauth_message(QString::fromUtf8(progress));
    if (status != nullptr) {
        window.set_status_text(QString::fromUtf8(status));
    }
    spawn_job<Done>(
        handle, std::move(profile),
        [work = std::move(work)] {
            work();
            return Done{};
        },
        [show_success = std::move(show_success), failure_prefix](MainWindow& shown,
                                                                 const Outcome<Done>& outcome) {
            if (std::holds_alternative<Done>(outcome)) {
                show_success(shown);
                return;
            }
            const Error& error = std::get<Error>(outcome);
            shown.set_oauth_error(true);
            shown.set_oauth_message(qtext(error_text(failure_prefix, error)));
            shown.set_status_text(qtext(error_text(texts::kOAuthPrefix, error)));
        });
}

void show_oauth_start(MainWindow& window) {
    window.set_awaiting_code(true);
    window.set_oauth_error(false);
    window.set_oauth_message(QString::fromUtf8(texts::kOAuthStarted));
    window.set_status_text(QString::fromUtf8(texts::kOAuthStartedStatus));
}

void show_oauth_finish(MainWindow& window) {
    window.set_authorized(true);
    window.set_awaiting_code(false);
    window.set_confirmation_code_input({});
    window.set_oauth_error(false);
    window.set_oauth_message(QString::fromUtf8(texts::kOAuthFinished));
    window.set_status_text(QString::fromUtf8(texts::kOAuthFinishedStatus));
}

void show_oauth_app_saved(MainWindow& window) {
    window.set_client_secret_input({});
    window.set_client_secret_saved(true);
    window.set_oauth_error(false);
    window.set_oauth_message(QString::fromUtf8(texts::kOAuthAppSaved));
    window.set_status_text(QString::fromUtf8(texts::kOAuthAppSavedStatus));
}

void show_token_check_report(MainWindow& window, const Outcome<TokenCheckReport>& outcome) {
    if (const Error* error = std::get_if<Error>(&outcome)) {
        // The check itself never fails; only a job that could not run ends here, and then
        // every service failed as a single check does.
        set_service_statuses(window, QString::fromUtf8(texts::kFailed));
        window.set_status_text(qtext(error_text(texts::kOAuthPrefix, *error)));
        return;
    }
    const TokenCheckReport& report = std::get<TokenCheckReport>(outcome);
    std::array<QString, 6> statuses;
    std::transform(report.statuses.begin(), report.statuses.end(), statuses.begin(),
                   [](const std::string& status) { return qtext(status); });
    set_service_statuses(window, statuses);
    window.set_status_text(qtext(report.message));
}

// The token is read here, once, and handed to the six checks. A store that failed is told
// apart from a profile without a usable token: "connect your account" would send the user
// signing in again for a keyring that only needs to answer.
void check_token(MainWindow& window, const WindowHandle& handle) {
    const std::string profile = utf8(window.get_active_profile());
    std::optional<std::string> token;
    if (const auto error = attempt([&] { token = find_oauth_access_token(profile); })) {
        window.set_status_text(qtext(error_text(texts::kOAuthPrefix, *error)));
        return;
    }
    if (!token) {
        window.set_status_text(QString::fromUtf8(texts::kNoToken));
        return;
    }
    window.set_busy(true);
    set_service_statuses(window, QString::fromUtf8(texts::kChecking));
    window.set_status_text(QString::fromUtf8(texts::kCheckingToken));
    spawn_job<TokenCheckReport>(
        handle, profile,
        [profile, token = std::move(*token)] { return check_all_services(profile, token); },
        show_token_check_report);
}

void register_mcp_agent(MainWindow& window, const std::string& agent_id) {
    const std::string profile = utf8(window.get_active_profile());
    window.set_busy(true);
    std::string message;
    if (const auto error = attempt([&] { message = register_in_agent(agent_id, profile); })) {
        window.set_status_text(qtext(error_text(texts::kMcpPrefix, *error)));
    } else {
        refresh_agent_status(window, profile);
        window.set_status_text(qtext(message));
    }
    window.set_busy(false);
}

// The page counts as opened once the opener runs; an opener that fails later still gets its
// failure onto the status line, whenever it ends.
void open_page(MainWindow& window, const WindowHandle& handle, std::string (*address)(),
               const char* failure_prefix) {
    auto late_failure = [handle, failure_prefix](const Error& error) {
        post_to_ui([handle, text = error_text(failure_prefix, error)] {
            if (MainWindow* shown = handle.get()) {
                shown->set_status_text(qtext(text));
            }
        });
    };
    if (const auto error = attempt([&] { open_in_browser(address(), std::move(late_failure)); })) {
        window.set_status_text(qtext(error_text(failure_prefix, *error)));
    }
}

// The start job ends once the opener runs. An opener that fails later reports as a failed
// start would, but only to the window and profile the job was started for, and without
// touching `busy` or the code row, which belong to whatever runs by then.
void show_late_oauth_start_failure(MainWindow& window, const Error& error) {
    window.set_oauth_error(true);
    window.set_oauth_message(qtext(error_text(texts::kOAuthNotStartedPrefix, error)));
    window.set_status_text(qtext(error_text(texts::kOAuthPrefix, error)));
}

// The job's success and the opener's failure reach the UI thread in either order; a failure
// that comes first waits for the success, which would otherwise hide it. Used on the UI thread
// only.
struct OAuthStartReport {
    bool shown = false;
    std::optional<Error> late_failure;
};

std::function<void(const Error&)>
late_oauth_start_failure(const WindowHandle& handle, const std::string& profile,
                         const std::shared_ptr<OAuthStartReport>& report) {
    return [handle, profile, report](const Error& error) {
        post_to_ui([handle, profile, report, error] {
            MainWindow* shown = handle.get();
            if (shown == nullptr || utf8(shown->get_active_profile()) != profile) {
                return;
            }
            if (!report->shown) {
                report->late_failure = error;
                return;
            }
            show_late_oauth_start_failure(*shown, error);
        });
    };
}

// Wraps a handler body in the common start: nothing at all once the window is gone.
template <typename... Args>
std::function<void(Args...)> on_window(const WindowHandle& handle,
                                       void (*body)(MainWindow&, const WindowHandle&, Args...)) {
    return [handle, body](Args... args) {
        if (MainWindow* window = handle.get()) {
            body(*window, handle, args...);
        }
    };
}

} // namespace

void connect_handlers(MainWindow& window) {
    // Each handler gets a handle of its own.
    const auto handle = [&window] { return WindowHandle(window); };

    window.on_open_profile(on_window<QString>(
        handle(),
        +[](MainWindow& w, const WindowHandle&, QString name) { on_open_profile(w, utf8(name)); }));
    window.on_save_tracker(on_window<QString, bool, QString>(
        handle(),
        +[](MainWindow& w, const WindowHandle&, QString org_id, bool hub, QString queues) {
            const std::string profile = utf8(w.get_active_profile());
            save_form(
                w, [&] { save_tracker_settings(profile, utf8(org_id), hub, utf8(queues)); },
                texts::kTrackerSaved, texts::kErrorPrefix);
        }));
    window.on_check_tracker(on_window<QString, bool, QString>(
        handle(),
        +[](MainWindow& w, const WindowHandle& h, QString org_id, bool hub, QString queues) {
            const std::string profile = utf8(w.get_active_profile());
            save_then_check(
                w, h, [&] { save_tracker_settings(profile, utf8(org_id), hub, utf8(queues)); },
                texts::kErrorPrefix, kTrackerCheck);
        }));
    window.on_check_metrica(check_handler(handle(), kMetricaCheck));
    window.on_check_webmaster(check_handler(handle(), kWebmasterCheck));
    window.on_save_direct(on_window<QString, bool>(
        handle(), +[](MainWindow& w, const WindowHandle&, QString login, bool sandbox) {
            const std::string profile = utf8(w.get_active_profile());
            save_form(
                w, [&] { save_direct_settings(profile, utf8(login), sandbox); },
                texts::kDirectSaved, texts::kDirectPrefix);
        }));
    window.on_check_direct(on_window<QString, bool>(
        handle(), +[](MainWindow& w, const WindowHandle& h, QString login, bool sandbox) {
            const std::string profile = utf8(w.get_active_profile());
            save_then_check(
                w, h, [&] { save_direct_settings(profile, utf8(login), sandbox); },
                texts::kDirectPrefix, kDirectCheck);
        }));
    window.on_save_wiki(on_window<QString, bool>(
        handle(), +[](MainWindow& w, const WindowHandle&, QString org_id, bool hub) {
            const std::string profile = utf8(w.get_active_profile());
            save_form(
                w, [&] { save_wiki_settings(profile, utf8(org_id), hub); }, texts::kWikiSaved,
                texts::kWikiPrefix);
        }));
    window.on_check_wiki(on_window<QString, bool>(
        handle(), +[](MainWindow& w, const WindowHandle& h, QString org_id, bool hub) {
            const std::string profile = utf8(w.get_active_profile());
            save_then_check(
                w, h, [&] { save_wiki_settings(profile, utf8(org_id), hub); }, texts::kWikiPrefix,
                kWikiCheck);
        }));
    window.on_check_disk(check_handler(handle(), kDiskCheck));
    window.on_save_oauth_app(on_window<QString, QString>(
        handle(), +[](MainWindow& w, const WindowHandle& h, QString client_id, QString secret) {
            const std::string profile = utf8(w.get_active_profile());
            start_oauth_job(
                w, h, texts::kOAuthSaving, nullptr,
                [profile, id = utf8(client_id), secret = utf8(secret)] {
                    save_oauth_app_work(profile, id, secret);
                },
                show_oauth_app_saved, texts::kOAuthNotSavedPrefix);
        }));
    window.on_start_oauth(on_window<QString, QString>(
        handle(), +[](MainWindow& w, const WindowHandle& h, QString client_id, QString) {
            const std::string profile = utf8(w.get_active_profile());
            const std::string id(trim_unicode(utf8(client_id)));
            const auto report = std::make_shared<OAuthStartReport>();
            start_oauth_job(
                w, h, texts::kOAuthOpening, texts::kOAuthStartStatus,
                [profile, id, late = late_oauth_start_failure(h, profile, report)] {
                    oauth_start_work(profile, id, late);
                },
                [report](MainWindow& shown) {
                    show_oauth_start(shown);
                    report->shown = true;
                    if (report->late_failure) {
                        show_late_oauth_start_failure(shown, *report->late_failure);
                    }
                },
                texts::kOAuthNotStartedPrefix);
        }));
    window.on_finish_oauth(on_window<QString>(
        handle(), +[](MainWindow& w, const WindowHandle& h, QString code) {
            const std::string profile = utf8(w.get_active_profile());
            start_oauth_job(
                w, h, texts::kOAuthExchanging, nullptr,
                [profile, id = utf8(w.get_client_id_input()), code = utf8(code)] {
                    oauth_finish_work(profile, id, code);
                },
                show_oauth_finish, texts::kOAuthNoTokenPrefix);
        }));
    window.on_check_token(on_window<>(
        handle(), +[](MainWindow& w, const WindowHandle& h) { check_token(w, h); }));
    window.on_connect_agent(on_window<QString>(
        handle(), +[](MainWindow& w, const WindowHandle&, QString agent_id) {
            register_mcp_agent(w, utf8(agent_id));
        }));
    window.on_open_website(on_window<>(
        handle(), +[](MainWindow& w, const WindowHandle& h) {
            open_page(w, h, maker_site_url, texts::kWebsiteFailedPrefix);
        }));
    window.on_open_oauth_site(on_window<>(
        handle(), +[](MainWindow& w, const WindowHandle& h) {
            open_page(w, h, oauth_site_url, texts::kOAuthSiteFailedPrefix);
        }));
}

} // namespace tarvonel
