/*
 * Runs one read request per service and turns the JSON answer into a one-line status. Each public
 * check picks a token source, either the profile's stored token or one handed in, and passes it to
 * a shared per-service routine. That routine loads the service's settings where it has any, and
 * only then asks the source for the token. It then builds the client, sends the request and
 * describes the answer through lenient readers that put a placeholder or zero in place of missing
 * or mistyped members. Only the Direct check fails on the answer's shape: it throws Error when the
 * first client record is absent.
 */
#include "gui/service_checks.hpp"

#include "core/error.hpp"
#include "core/json.hpp"
#include "direct.hpp"
#include "disk.hpp"
#include "metrica.hpp"
#include "profile_store/secret_store.hpp"
#include "profile_store/settings.hpp"
#include "tracker.hpp"
#include "webmaster.hpp"
#include "wiki.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace tarvonel {

namespace {

// Placeholders for a missing or mistyped member. The Tracker readers use the first and the Direct
// check uses the second.
constexpr const char* kTrackerUnset = "не указано";
constexpr const char* kDirectUnset = "не указан";

// The member of an object answer, or nullptr: answers of any shape are described, not refused.
const Json* member(const Json& answer, const char* key) {
    // A non-object answer, such as an array or null, gives nullptr here, so callers fall back to
    // their placeholders instead of failing inside find.
    if (!answer.is_object()) {
        return nullptr;
    }
    const auto it = answer.find(key);
    return it == answer.end() ? nullptr : &*it;
}

// Only a string member counts. A numeric member, as in {"id": 42}, yields the placeholder just as
// an absent one does.
std::string text_or(const Json& answer, const char* key, const char* unset) {
    const Json* value = member(answer, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : unset;
}

// The Tracker check's readers: the member's text or "не указано".
std::string json_text_or_unset(const Json& answer, const char* key) {
    return text_or(answer, key, kTrackerUnset);
}

// Only a JSON boolean is shown as "true" or "false". The string "true" or the number 1 gives the
// placeholder.
std::string json_bool_text(const Json& answer, const char* key) {
    const Json* value = member(answer, key);
    if (value == nullptr || !value->is_boolean()) {
        return kTrackerUnset;
    }
    return value->get<bool>() ? "true" : "false";
}

// Returns 0 for a null pointer or a non-array, so a missing "counters" or "hosts" member reads as
// zero found rather than as a failure.
std::size_t array_size(const Json* value) {
    return value != nullptr && value->is_array() ? value->size() : 0;
}

// Checks with contains before reading because at() throws for an absent path. For
// "/result/Clients/0", an empty Clients array gives nullptr.
const Json* at_pointer(const Json& answer, const char* pointer) {
    const Json::json_pointer path(pointer);
    return answer.contains(path) ? &answer.at(path) : nullptr;
}

// The unsigned case is tested first. A signed integer is accepted only when it is non-negative, so
// -5 gives 0. Floats, strings and booleans also give 0.
std::uint64_t unsigned_or_zero(const Json& answer, const char* key) {
    const Json* value = member(answer, key);
    if (value == nullptr) {
        return 0;
    }
    if (value->is_number_unsigned()) {
        return value->get<std::uint64_t>();
    }
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return 0;
}

// Where a check takes its token from, called at the point where the check needs it.
using TokenSource = std::function<std::string()>;

// The settings load before token() is called, so a profile without Tracker settings throws before
// the secret store is touched.
std::string tracker_check(const std::string& profile, const TokenSource& token) {
    const Settings settings = load_tracker_settings(profile);
    const TrackerClient client = tracker_client(tracker_config(settings, token()));
    const Json me = fetch_tracker_myself(client);
    return "Tracker доступен. Пользователь: " + json_text_or_unset(me, "display") +
           "; login: " + json_text_or_unset(me, "login") + "; id: " + json_text_or_unset(me, "id") +
           "; fullAccess: " + json_bool_text(me, "fullAccess") +
           "; hasLicense: " + json_bool_text(me, "hasLicense") +
           "; dismissed: " + json_bool_text(me, "dismissed");
}

// Metrica needs no profile settings, so the token is the first thing read.
std::string metrica_check(const TokenSource& token) {
    const MetricaClients clients = metrica_clients(token());
    const Json answer = fetch_metrica_counters(clients);
    return "Метрика доступна. Найдено счётчиков: " +
           std::to_string(array_size(member(answer, "counters"))) + ".";
}

std::string webmaster_check(const TokenSource& token) {
    const WebmasterClient client = webmaster_client(token());
    const Json answer = fetch_webmaster_hosts(client);
    return "Вебмастер доступен. Найдено сайтов: " +
           std::to_string(array_size(member(answer, "hosts"))) + ".";
}

// The settings supply the client login and sandbox flag that the client is built with. The check
// counts as failed unless the answer holds at least one client record.
std::string direct_check(const std::string& profile, const TokenSource& token) {
    const DirectSettings settings = load_direct_settings(profile);
    const DirectClient client = direct_client(token(), settings.client_login, settings.sandbox);
    const Json answer = fetch_direct_client_info(client);
    const Json* first = at_pointer(answer, "/result/Clients/0");
    if (first == nullptr) {
        throw Error("API Директа не вернул данные клиента");
    }
    return "Директ доступен. Login: " + text_or(*first, "Login", kDirectUnset) +
           "; тип аккаунта: " + text_or(*first, "Type", kDirectUnset) + ".";
}

// The organisation is parsed from the Wiki settings before the token is read, so bad settings fail
// first.
std::string wiki_check(const std::string& profile, const TokenSource& token) {
    const WikiOrganization organization = parse_wiki_org(load_wiki_settings(profile));
    const WikiClient client = wiki_client(token(), organization);
    // The root's first page is enough to prove the token and the organisation.
    const Json answer = fetch_wiki_descendants(client, "", 1, std::nullopt, false);
    // An empty or missing results array reports 0 pages, yet the check still counts as passed.
    return "Вики доступна. Проверочный запрос выполнен; видимых корневых страниц в ответе: " +
           std::to_string(array_size(at_pointer(answer, "/data/results"))) + ".";
}

// Both sizes are raw byte counts. If the answer lacks them, the line reads "Использовано 0 из 0
// байт."
std::string disk_check(const TokenSource& token) {
    const DiskClients clients = disk_clients(token());
    const Json answer = fetch_disk_info(clients);
    return "Диск доступен. Использовано " + std::to_string(unsigned_or_zero(answer, "used_space")) +
           " из " + std::to_string(unsigned_or_zero(answer, "total_space")) + " байт.";
}

// Defers the secret-store read until a check calls token(), which happens after its settings load.
// The source holds profile by reference, so it must be called while that string lives. Each caller
// here uses it within the same call.
TokenSource stored_token(const std::string& profile) {
    return [&profile] { return read_oauth_access_token(profile); };
}

// Returns the handed-in string on every call and never reads the store.
TokenSource given_token(const std::string& token) {
    return [&token] { return token; };
}

} // namespace

// These six read the profile's stored token. The _with_token variants below use the caller's token
// instead.
std::string check_tracker_access(const std::string& profile) {
    return tracker_check(profile, stored_token(profile));
}

std::string check_metrica_access(const std::string& profile) {
    return metrica_check(stored_token(profile));
}

std::string check_webmaster_access(const std::string& profile) {
    return webmaster_check(stored_token(profile));
}

std::string check_direct_account(const std::string& profile) {
    return direct_check(profile, stored_token(profile));
}

std::string check_wiki_access(const std::string& profile) {
    return wiki_check(profile, stored_token(profile));
}

std::string check_disk_access(const std::string& profile) {
    return disk_check(stored_token(profile));
}

std::string check_tracker_access_with_token(const std::string& profile, const std::string& token) {
    return tracker_check(profile, given_token(token));
}

// Metrica, Webmaster and Disk load no settings, so their profile argument goes unused.
std::string check_metrica_access_with_token(const std::string&, const std::string& token) {
    return metrica_check(given_token(token));
}

std::string check_webmaster_access_with_token(const std::string&, const std::string& token) {
    return webmaster_check(given_token(token));
}

std::string check_direct_account_with_token(const std::string& profile, const std::string& token) {
    return direct_check(profile, given_token(token));
}

std::string check_wiki_access_with_token(const std::string& profile, const std::string& token) {
    return wiki_check(profile, given_token(token));
}

std::string check_disk_access_with_token(const std::string&, const std::string& token) {
    return disk_check(given_token(token));
}

} // namespace tarvonel
