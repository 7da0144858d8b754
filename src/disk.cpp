/*
 * Creates the Disk API and transfer clients from one token and runs API GETs with status and JSON
 * checks. It also holds the checks that must pass before a transfer link or a Disk path is used.
 * disk_clients must run first; disk_get and fetch_disk_info use its API client.
 * check_transfer_href stands between an API answer and the transfer client. It accepts a link only
 * when its host ends in a known suffix, or, in loopback mode, when the host is a loopback address.
 */
#include "disk.hpp"

#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/http_status.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace tarvonel {

namespace {

// The limit counts bytes of the path as given, not characters.
constexpr std::size_t kMaxDiskPathBytes = 32768;

// A plain tail comparison with no label-boundary check; the leading dot of each suffix supplies
// that boundary.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_trusted_transfer_url(const Url& url) {
    // User information or an empty host fails before the scheme is even looked at.
    if (url.has_user() || url.has_password() || url.host().empty()) {
        return false;
    }
    // A test that replaces the Disk endpoint serves its transfers from a local fake too.
    if (disk_transfers_on_loopback()) {
        // In loopback mode plain http is also allowed and the domain suffixes are not consulted at
        // all.
        return (url.scheme() == "https" || url.scheme() == "http") && is_loopback_host(url.host());
    }
    if (url.scheme() != "https") {
        return false;
    }
    // Each suffix begins with ".", so the bare transfer domains never pass.
    const auto suffixes = disk_transfer_host_suffixes();
    // Example: with a suffix ".disk.test", host "a.disk.test" passes, while "disk.test" and
    // "xdisk.test" fail.
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [&](const std::string& suffix) { return ends_with(url.host(), suffix); });
}

} // namespace

DiskClients disk_clients(const std::string& token) {
    const std::string trimmed(trim_unicode(token));
    // A token of only whitespace is refused here, before any header is built.
    if (trimmed.empty()) {
        throw Error("OAuth-токен Диска пуст");
    }
    std::string authorization = "OAuth " + trimmed;
    try {
        check_header_value(authorization);
    } catch (const Error& cause) {
        // The validator's own error is kept as the cause beneath the Russian message.
        throw Error("токен Диска содержит недопустимые символы", cause);
    }
    DiskClients clients;
    clients.api = with_context("не удалось создать HTTP-клиент Диска", [&] {
        return std::make_unique<HttpClient>(HttpHeaders{{"Authorization", authorization}});
    });
    // With no default header the token is never attached to a transfer, and with redirects off a
    // signed link cannot lead on to another host.
    clients.transfer = with_context("не удалось создать клиент передачи файлов Диска", [] {
        return std::make_unique<HttpClient>(HttpHeaders{}, Redirects::Off);
    });
    return clients;
}

Json disk_get(const HttpClient& api, const std::string& path, const QueryPairs& query) {
    const Url url = with_context("не удалось сформировать URL API Диска",
                                 [&] { return Url::parse(disk_endpoint() + path); });
    HttpRequest request;
    request.url = with_query(url.text(), query);
    HttpResponse response;
    try {
        response = api.send(request);
    } catch (const HttpError& error) {
        // The failure stage chooses the wording: Send means the request failed, any other stage
        // means reading the answer failed.
        throw Error(error.stage == HttpError::Stage::Send ? "запрос к API Диска не выполнен"
                                                          : "не удалось прочитать ответ API Диска",
                    error);
    }
    const std::string text = decode_utf8_lossy(response.body);
    // Any status outside 200–299 throws with the status text and the shortened body.
    if (response.status < 200 || response.status > 299) {
        throw Error("Диск вернул HTTP " + status_text(response.status) + ": " +
                    shorten_outside_text(text));
    }
    return with_context("Диск вернул некорректный JSON", [&] { return parse_json(text); });
}

Json fetch_disk_info(const DiskClients& clients) {
    return disk_get(*clients.api, "/v1/disk", {});
}

Url check_transfer_href(const Json& answer) {
    // Stays null unless the answer is an object with a string "href"; a non-string href counts as
    // missing.
    const Json* href = nullptr;
    if (answer.is_object()) {
        const auto member = answer.find("href");
        if (member != answer.end() && member->is_string()) {
            href = &*member;
        }
    }
    if (href == nullptr) {
        throw Error("API Диска не вернул href для передачи файла");
    }
    const Url url = with_context("API Диска вернул некорректный href",
                                 [&] { return Url::parse(href->get_ref<const std::string&>()); });
    if (!is_trusted_transfer_url(url)) {
        throw Error("API Диска вернул недоверенный URL передачи файла");
    }
    return url;
}

void check_disk_path(std::string_view path) {
    // Example: 32769 bytes, or a path of only spaces, is refused.
    if (path.size() > kMaxDiskPathBytes || trim_unicode(path).empty() ||
        contains_control_character(path)) {
        throw Error("путь Диска должен содержать от 1 до 32768 символов без управляющих символов");
    }
}

ServiceBinding disk_binding(const DiskClients& clients) {
    // The binding holds the raw pointer from clients.api.get(), so clients must outlive it.
    return ServiceBinding{clients.api.get(), "Диска", disk_endpoint(), {"/v1/disk", "/v1/disk/"}};
}

} // namespace tarvonel
