/*
 * Loads and saves a profile's four JSON settings files, and turns the tracker and wiki records
 * into typed configurations. Each loader goes through load_settings. It normalizes the profile
 * name, resolves the path through the file's path function, reads the text with a size cap and
 * passes a RecordReader to a decode lambda. Errors are wrapped with the file's Russian label.
 * Saving serializes the record with settings_json, creates the directory and replaces the file
 * atomically. tracker_config and parse_wiki_org turn the stored organization_kind text into the
 * enum and reject any other value.
 */
#include "profile_store/settings.hpp"

#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace tarvonel {

namespace fs = std::filesystem;

namespace {

using OrderedJson = nlohmann::ordered_json;

// Far above any real settings file; a larger one is not read at all.
constexpr std::uint64_t kMaxSettingsFileBytes = 1024 * 1024;

using PathOf = fs::path (*)(const ProfileName&);

// Pairs a file's path function with the label used in its error messages; the four constants below
// are the only instances.
struct SettingsFile {
    PathOf path;
    const char* label;
};

const SettingsFile kTrackerFile{tracker_settings_path, "настройки"};
const SettingsFile kWikiFile{wiki_settings_path, "настройки Вики"};
const SettingsFile kOAuthFile{oauth_settings_path, "настройки OAuth"};
const SettingsFile kDirectFile{direct_settings_path, "настройки Директа"};

// Reads the fields of one record from a parsed file, naming the field and its place in
// every error and never the text found there.
class RecordReader {
  public:
    // The text is parsed once here. A top-level array or scalar is rejected with the document's
    // end position, so every later lookup can assume an object.
    explicit RecordReader(const std::string& text) : document_(parse_json_document(text)) {
        if (!document_.value.is_object()) {
            throw Error("expected a JSON object" + position_suffix(document_.end));
        }
    }

    // The member, or nullptr when the file does not have it.
    const Json* find(const char* field) const {
        const auto it = document_.value.find(field);
        return it == document_.value.end() ? nullptr : &*it;
    }

    // Points at the end of the member through member_ends. Each caller has already found the
    // field, so an entry exists for it.
    [[noreturn]] void wrong_type(const char* field, const char* expected) const {
        throw Error(std::string("invalid type for field `") + field + "`: expected " + expected +
                    position_suffix(document_.member_ends.at(field)));
    }
    // An absent field has no position of its own, so the error points at the end of the document.
    [[noreturn]] void missing(const char* field) const {
        throw Error(std::string("missing field `") + field + "`" + position_suffix(document_.end));
    }

    // An absent field is reported as missing. A present field that is not a string, JSON null
    // included, is reported as the wrong type.
    std::string required_string(const char* field) const {
        const Json* value = find(field);
        if (value == nullptr) {
            missing(field);
        }
        return string_value(field, *value);
    }

    // Only absence takes the fallback. A null or a number still fails as the wrong type, so
    // "base_url": null throws instead of using the default.
    std::string string_or(const char* field, std::string fallback) const {
        const Json* value = find(field);
        return value == nullptr ? fallback : string_value(field, *value);
    }

    // Unlike string_or, an explicit JSON null is accepted here and yields nullopt, the same as an
    // absent field.
    std::optional<std::string> optional_string(const char* field) const {
        const Json* value = find(field);
        if (value == nullptr || value->is_null()) {
            return std::nullopt;
        }
        if (!value->is_string()) {
            wrong_type(field, "a string or null");
        }
        return value->get<std::string>();
    }

    // A negative or fractional number fails the unsigned check: 1700 gives 1700, while -1 or 1.5
    // is a type error.
    std::optional<std::uint64_t> optional_unsigned(const char* field) const {
        const Json* value = find(field);
        if (value == nullptr || value->is_null()) {
            return std::nullopt;
        }
        if (!value->is_number_unsigned()) {
            wrong_type(field, "a non-negative integer or null");
        }
        return value->get<std::uint64_t>();
    }

    // Only absence takes the fallback; null or the string "true" fails as the wrong type.
    bool bool_or(const char* field, bool fallback) const {
        const Json* value = find(field);
        if (value == nullptr) {
            return fallback;
        }
        if (!value->is_boolean()) {
            wrong_type(field, "a boolean");
        }
        return value->get<bool>();
    }

    // Every element is checked before conversion, so ["A", 1] fails with this field's message
    // instead of a library conversion error. An absent field gives an empty list.
    std::vector<std::string> strings_or_empty(const char* field) const {
        const Json* value = find(field);
        if (value == nullptr) {
            return {};
        }
        if (!value->is_array() || !std::all_of(value->begin(), value->end(),
                                               [](const Json& v) { return v.is_string(); })) {
            wrong_type(field, "an array of strings");
        }
        return value->get<std::vector<std::string>>();
    }

  private:
    // Shared by required_string and string_or, so both report a non-string in the same way.
    std::string string_value(const char* field, const Json& value) const {
        if (!value.is_string()) {
            wrong_type(field, "a string");
        }
        return value.get<std::string>();
    }

    // The parsed value, together with the end positions that the error messages cite.
    JsonDocument document_;
};

struct FileText {
    bool exists;
    std::string text;
};

// Steps shared by the four loaders: the name, the path, the optional default, the read and
// the parse; `decode` turns the parsed file into the record.
template <typename Record, typename Decode>
Record load_settings(std::string_view profile_text, const SettingsFile& file,
                     std::optional<Record> when_missing, Decode decode) {
    const ProfileName profile = normalize_profile_name(profile_text);
    const fs::path path = file.path(profile);
    // Only loaders given a default skip a missing file. The existence check discards its error
    // code, so a path that cannot be checked also returns the default. Loaders without a default
    // go straight to the read.
    if (when_missing) {
        std::error_code ignored;
        if (!fs::exists(path, ignored)) {
            return *when_missing;
        }
    }
    std::string text;
    try {
        // Any Error from the read, including one for a file over the 1 MiB cap, is reported as "не
        // найдены" with the path, and the cause is chained.
        text = read_text_file(path, kMaxSettingsFileBytes);
    } catch (const Error& cause) {
        throw Error(std::string(file.label) + " не найдены: " + path.string(), cause);
    }
    try {
        // The reader is built inside the try, so a parse error or a non-object top level gets the
        // same context as a field error raised in decode.
        return decode(RecordReader(text));
    } catch (const Error& cause) {
        throw Error(std::string("не удалось прочитать ") + file.label, cause);
    }
}

void write_settings(std::string_view profile_text, const SettingsFile& file,
                    const std::string& json) {
    const ProfileName profile = normalize_profile_name(profile_text);
    const fs::path path = file.path(profile);
    const fs::path parent = path.parent_path();
    // A path with no parent is rejected before any filesystem call is made.
    if (parent.empty()) {
        throw Error("некорректный путь настроек");
    }
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) {
        throw Error("не удалось создать каталог настроек", error.message());
    }
    try {
        replace_file_atomically(path, json);
    } catch (const Error& cause) {
        throw Error("не удалось сохранить " + path.string(), cause);
    }
}

std::string indented(const OrderedJson& record) {
    // The arguments are a two-space indent, ensure_ascii off so Cyrillic stays readable, and
    // replacement of invalid UTF-8 with U+FFFD instead of throwing.
    return record.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

// The match is exact and case-sensitive, so "Cloud" fails. The raw text is appended to the
// caller's prefix.
OrganizationKind organization_kind(const std::string& text, const char* error_prefix) {
    if (text == "yandex360") {
        return OrganizationKind::Yandex360;
    }
    if (text == "cloud") {
        return OrganizationKind::Cloud;
    }
    throw Error(error_prefix + text);
}

} // namespace

// No default is given, so a missing tracker file is an error. organization_kind is kept as text
// here and checked only in tracker_config. base_url falls back to the tracker endpoint.
Settings load_tracker_settings(std::string_view profile) {
    return load_settings<Settings>(profile, kTrackerFile, std::nullopt, [](const RecordReader& r) {
        Settings s;
        s.organization_id = r.required_string("organization_id");
        s.organization_kind = r.required_string("organization_kind");
        s.allowed_queues = r.strings_or_empty("allowed_queues");
        s.base_url = r.string_or("base_url", default_tracker_base_url());
        return s;
    });
}

WikiSettings load_wiki_settings(std::string_view profile) {
    // No default is given either. The kind is checked only later, by parse_wiki_org.
    return load_settings<WikiSettings>(profile, kWikiFile, std::nullopt, [](const RecordReader& r) {
        WikiSettings s;
        s.organization_id = r.required_string("organization_id");
        s.organization_kind = r.required_string("organization_kind");
        return s;
    });
}

OAuthSettings load_oauth_settings(std::string_view profile) {
    // A missing file yields a value-initialized record: empty client_id and both optionals empty.
    return load_settings<OAuthSettings>(
        profile, kOAuthFile, OAuthSettings{}, [](const RecordReader& r) {
            OAuthSettings s;
            s.client_id = r.string_or("client_id", "");
            s.expires_at = r.optional_unsigned("expires_at");
            s.authorized_client_id = r.optional_string("authorized_client_id");
            return s;
        });
}

DirectSettings load_direct_settings(std::string_view profile) {
    // A missing file yields an empty client_login and sandbox false.
    return load_settings<DirectSettings>(profile, kDirectFile, DirectSettings{},
                                         [](const RecordReader& r) {
                                             DirectSettings s;
                                             s.client_login = r.string_or("client_login", "");
                                             s.sandbox = r.bool_or("sandbox", false);
                                             return s;
                                         });
}

std::string settings_json(const Settings& s) {
    // OrderedJson keeps insertion order, so the assignments below fix the field order of the
    // written file.
    OrderedJson record;
    record["organization_id"] = s.organization_id;
    record["organization_kind"] = s.organization_kind;
    record["allowed_queues"] = s.allowed_queues;
    record["base_url"] = s.base_url;
    return indented(record);
}

std::string settings_json(const WikiSettings& s) {
    OrderedJson record;
    record["organization_id"] = s.organization_id;
    record["organization_kind"] = s.organization_kind;
    return indented(record);
}

std::string settings_json(const OAuthSettings& s) {
    OrderedJson record;
    record["client_id"] = s.client_id;
    // An empty optional is written as an explicit null, which optional_unsigned and
    // optional_string read back as nullopt, so a save followed by a load round-trips.
    record["expires_at"] = s.expires_at ? OrderedJson(*s.expires_at) : OrderedJson(nullptr);
    record["authorized_client_id"] =
        s.authorized_client_id ? OrderedJson(*s.authorized_client_id) : OrderedJson(nullptr);
    return indented(record);
}

std::string settings_json(const DirectSettings& s) {
    OrderedJson record;
    record["client_login"] = s.client_login;
    record["sandbox"] = s.sandbox;
    return indented(record);
}

void save_oauth_settings(std::string_view profile, const OAuthSettings& settings) {
    // The check trims Unicode whitespace, but the record is written untrimmed. "  abc " passes and
    // is saved as it is, while "   " is refused.
    if (trim_unicode(settings.client_id).empty()) {
        throw Error("укажите client_id OAuth-приложения");
    }
    write_settings(profile, kOAuthFile, settings_json(settings));
}

void save_tracker_settings(std::string_view profile, const Settings& settings) {
    write_settings(profile, kTrackerFile, settings_json(settings));
}

void save_wiki_settings(std::string_view profile, const WikiSettings& settings) {
    write_settings(profile, kWikiFile, settings_json(settings));
}

void save_direct_settings(std::string_view profile, const DirectSettings& settings) {
    write_settings(profile, kDirectFile, settings_json(settings));
}

std::string default_tracker_base_url() {
    return tracker_endpoint();
}

TrackerConfig tracker_config(const Settings& settings, const std::string& token) {
    // Only the exact empty string is refused here; require_profile_token lets an empty token
    // through to this check.
    if (token.empty()) {
        throw Error("токен пуст");
    }
    // The brace initializer follows TrackerConfig's field order. An unknown kind throws before any
    // other field is used.
    TrackerConfig config{
        organization_kind(settings.organization_kind, "неизвестный тип организации: "),
        settings.organization_id, settings.base_url, token, settings.allowed_queues};
    // All trailing slashes are removed, so "…/api//" becomes "…/api" and request paths starting
    // with "/" join cleanly.
    while (!config.base_url.empty() && config.base_url.back() == '/') {
        config.base_url.pop_back();
    }
    return config;
}

TrackerConfig tracker_config_for_profile(std::string_view profile,
                                         const std::optional<std::string>& token) {
    // The settings are loaded before the token is checked, so a missing settings file is reported
    // ahead of a missing token.
    const Settings settings = load_tracker_settings(profile);
    return tracker_config(settings, require_profile_token(token));
}

std::string require_profile_token(const std::optional<std::string>& token) {
    if (!token) {
        throw Error("единый OAuth-токен профиля не найден");
    }
    return *token;
}

// The organization ID is passed through untrimmed; wiki_client trims and checks it.
WikiOrganization parse_wiki_org(const WikiSettings& settings) {
    return {organization_kind(settings.organization_kind, "неизвестный тип организации Вики: "),
            settings.organization_id};
}

} // namespace tarvonel
