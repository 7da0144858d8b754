/*
 * Checks one token against all six services in parallel and folds the results into six statuses
 * and one summary message. Each row pairs an entry of kServices with the matching entry of
 * TokenCheckParts::checks, both in Tracker, Metrica, Webmaster, Direct, Wiki, Disk order. A row
 * first loads its service's settings when it has a loader, then runs the check with any exception
 * turned into an Error. Each thread writes only its own slot of a shared array, and the slots are
 * read only after every thread is joined.
 */
#include "gui/token_check.hpp"

#include "core/error.hpp"
#include "gui/outcome.hpp"
#include "gui/service_checks.hpp"
#include "gui/texts.hpp"
#include "profile_store/settings.hpp"

#include <cstddef>
#include <optional>
#include <utility>

namespace tarvonel {

namespace {

constexpr std::size_t kRows = 6;

// counted and ok feed the "N из M" figures of the message.
struct ServiceCheckRow {
    std::string status;
    std::optional<std::string> detail; // "{service}: {error chain}", only for a failure
    bool counted = false;              // configured, or needing no settings
    bool ok = false;                   // answered
};

struct Service {
    const char* name;
    const char* connected;
    // Tracker and Wiki without a loadable settings file are left out, not failed.
    void (*load_settings)(const std::string& profile);
    const char* not_configured;
};

// The order must match TokenCheckParts::checks and TokenCheckReport::statuses. Only Tracker and
// Wiki have a settings loader.
const Service kServices[kRows] = {
    {"Tracker", texts::kConnectedMasculine,
     [](const std::string& profile) { load_tracker_settings(profile); },
     texts::kNotConfiguredMasculine},
    {"Метрика", texts::kConnectedFeminine, nullptr, nullptr},
    {"Вебмастер", texts::kConnectedMasculine, nullptr, nullptr},
    {"Директ", texts::kConnectedMasculine, nullptr, nullptr},
    {"Вики", texts::kConnectedFeminine,
     [](const std::string& profile) { load_wiki_settings(profile); },
     texts::kNotConfiguredFeminine},
    {"Диск", texts::kConnectedMasculine, nullptr, nullptr},
};

// A failure is counted but not ok, and its detail is prefixed with the service name, e.g.
// "Метрика: ...".
ServiceCheckRow failed_check_row(const Service& service, const Error& error) {
    return {texts::kFailed, error_text(std::string(service.name) + ": ", error), true, false};
}

// A row that is not configured is not counted, so it does not lower the total. With Wiki unset and
// the rest answering, the message reads 5 of 5.
ServiceCheckRow not_configured_row(const char* status) {
    return {status, std::nullopt, false, false};
}

ServiceCheckRow service_status_row(const Service& service, const TokenCheckParts::Check& check,
                                   const std::string& profile, const std::string& token) {
    if (service.load_settings != nullptr) {
        try {
            service.load_settings(profile);
        } catch (const Error&) {
            return not_configured_row(service.not_configured);
        }
    }
    // The check's own text is for the service's page, not for this report.
    const Outcome<Done> outcome = run_caught<Done>([&] {
        check(profile, token);
        return Done{};
    });
    if (const Error* error = std::get_if<Error>(&outcome)) {
        return failed_check_row(service, *error);
    }
    return {service.connected, std::nullopt, true, true};
}

// Example: with six passes the message is "OAuth-токен проверен: доступно сервисов 6 из 6.". With
// two failures it ends "доступно 4 из 6. " followed by both details joined by "; ".
TokenCheckReport report_of(const std::array<ServiceCheckRow, kRows>& rows) {
    TokenCheckReport report;
    std::size_t counted = 0;
    std::size_t ok = 0;
    std::string details;
    for (std::size_t i = 0; i < kRows; ++i) {
        report.statuses[i] = rows[i].status;
        counted += rows[i].counted ? 1 : 0;
        ok += rows[i].ok ? 1 : 0;
        if (rows[i].detail) {
            details += (details.empty() ? "" : "; ") + *rows[i].detail;
        }
    }
    const std::string ok_text = std::to_string(ok);
    const std::string counted_text = std::to_string(counted);
    report.message =
        details.empty()
            ? "OAuth-токен проверен: доступно сервисов " + ok_text + " из " + counted_text + "."
            : "OAuth-токен: доступно " + ok_text + " из " + counted_text + ". " + details;
    return report;
}

} // namespace

// The checks follow the kServices row order, and each thread is a plain std::thread that the
// caller joins.
TokenCheckParts token_check_parts() {
    TokenCheckParts parts;
    parts.checks = {check_tracker_access_with_token,   check_metrica_access_with_token,
                    check_webmaster_access_with_token, check_direct_account_with_token,
                    check_wiki_access_with_token,      check_disk_access_with_token};
    parts.start_thread = [](std::function<void()> body) { return std::thread(std::move(body)); };
    return parts;
}

TokenCheckReport check_all_services(const std::string& profile, const std::string& token) {
    return check_all_services(profile, token, token_check_parts());
}

TokenCheckReport check_all_services(const std::string& profile, const std::string& token,
                                    const TokenCheckParts& parts) {
    // Each row starts as a failure, so a row whose own error could not even be put into words
    // (memory ran out in the handler) still reports something.
    std::array<ServiceCheckRow, kRows> rows;
    for (std::size_t i = 0; i < kRows; ++i) {
        rows[i] = failed_check_row(kServices[i], Error(texts::kUnexpectedError));
    }
    // noexcept with a catch-all: anything thrown while building the row, such as bad_alloc, keeps
    // the preset failure row and never leaves the thread body.
    const auto run_row = [&](std::size_t i) noexcept {
        try {
            rows[i] = service_status_row(kServices[i], parts.checks[i], profile, token);
        } catch (...) {
        }
    };

    // Marks rows whose thread could not be started, so they run here later.
    std::array<bool, kRows> run_here{};
    {
        // Joined on every way out of this block, so no row outlives `rows`, `profile` or `token`.
        struct Joined {
            std::array<std::thread, kRows> threads;
            // Slots whose start failed hold default threads, which are not joinable and are
            // skipped.
            ~Joined() {
                for (std::thread& thread : threads) {
                    if (thread.joinable()) {
                        thread.join();
                    }
                }
            }
        } joined;
        for (std::size_t i = 0; i < kRows; ++i) {
            try {
                // The body holds run_row by reference. That reference remains valid because
                // Joined's destructor joins every thread before run_row goes out of scope.
                joined.threads[i] = parts.start_thread([&run_row, i] { run_row(i); });
            } catch (...) {
                run_here[i] = true;
            }
        }
        // Fallback rows run one after another only after every start has been attempted, so the
        // started threads are already working meanwhile.
        for (std::size_t i = 0; i < kRows; ++i) {
            if (run_here[i]) {
                run_row(i);
            }
        }
    }
    // The block above has joined every thread, so rows is complete and no longer shared.
    return report_of(rows);
}

} // namespace tarvonel
