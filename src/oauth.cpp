#include "oauth.hpp"

#include "core/base64.hpp"
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/mime.hpp"
#include "core/text.hpp"
#include "profile_store/secret_store.hpp"
#include "profile_store/settings.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iconv.h>
#include <limits>

namespace tarvonel {

namespace {

// The causes below name the member at fault, never its value.
TokenResponse token_response_from(const Json& answer) {
    if (!answer.is_object()) {
        throw Error("the answer is not a JSON object");
    }
    TokenResponse tokens;
    const auto access = answer.find("access_token");
    if (access == answer.end()) {
        throw Error("missing field access_token");
    }
    if (!access->is_string()) {
        throw Error("access_token is not a string");
    }
    tokens.access_token = access->get<std::string>();
    if (const auto refresh = answer.find("refresh_token"); refresh != answer.end()) {
        if (refresh->is_string()) {
            tokens.refresh_token = refresh->get<std::string>();
        } else if (!refresh->is_null()) {
            throw Error("refresh_token is neither a string nor null");
        }
    }
    if (const auto expires = answer.find("expires_in"); expires != answer.end()) {
        if (expires->is_number_unsigned()) {
            tokens.expires_in = expires->get<std::uint64_t>();
        } else if (expires->is_number_integer() && expires->get<std::int64_t>() >= 0) {
            tokens.expires_in = static_cast<std::uint64_t>(expires->get<std::int64_t>());
        } else if (!expires->is_null()) {
            throw Error("expires_in is neither a non-negative integer nor null");
        }
    }
    return tokens;
}

// The charset the answer's Content-Type declares, lower-cased; UTF-8 when it declares none.
std::string declared_charset(const HttpResponse& response) {
    const std::optional<std::string> content_type = response.header("Content-Type");
    if (content_type) {
        try {
            for (const auto& [name, value] : parse_mime_type(*content_type).parameters) {
                if (name == "charset") {
                    return ascii_lowercase(value);
                }
            }
        } catch (const Error&) {
            // A malformed type declares nothing.
        }
    }
    return "utf-8";
}

// Only plain charset names reach iconv: it reads suffixes such as "//IGNORE" as options.
bool is_plain_charset_name(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("-_.:+").find(c) != std::string_view::npos;
    });
}

// The body as UTF-8 text, decoded by its declared charset; bytes that do not decode become
// U+FFFD. A charset iconv does not know is read as UTF-8.
std::string answer_text(const HttpResponse& response) {
    const std::string charset = declared_charset(response);
    if (charset == "utf-8" || charset == "utf8" || !is_plain_charset_name(charset)) {
        return decode_utf8_lossy(response.body);
    }
    const iconv_t converter = iconv_open("UTF-8", charset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return decode_utf8_lossy(response.body);
    }
    const std::string replacement = "\xEF\xBF\xBD";
    std::string text;
    std::string input = response.body;
    char* in = input.data();
    std::size_t in_left = input.size();
    char buffer[4096];
    while (in_left > 0) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
        text.append(buffer, static_cast<std::size_t>(out - buffer));
        if (result != static_cast<std::size_t>(-1) || errno == E2BIG) {
            continue;
        }
        text += replacement;
        if (errno != EILSEQ) {
            break; // a sequence cut off at the end of the body
        }
        ++in;
        --in_left;
    }
    iconv_close(converter);
    return decode_utf8_lossy(text);
}

std::string error_detail(const std::string& error, const std::optional<std::string>& description,
                         const std::string& text) {
    if (error == "invalid_client") {
        return "проверьте Client ID и Client secret";
    }
    if (error == "unauthorized_client") {
        return "приложение ожидает модерации, отклонено или заблокировано";
    }
    if (error == "invalid_grant" || error == "bad_verification_code") {
        return "код подтверждения недействителен или истёк; запросите новый";
    }
    if (error == "access_denied") {
        return "доступ был отклонён пользователем";
    }
    if (error == "invalid_scope") {
        return "права приложения изменились; начните авторизацию заново";
    }
    if (description && !description->empty()) {
        return *description;
    }
    if (!error.empty()) {
        return error;
    }
    return text;
}

} // namespace

std::string basic_client_auth(std::string_view client_id, std::string_view client_secret) {
    std::string credentials(client_id);
    credentials += ':';
    credentials += client_secret;
    return "Basic " + base64_encode(credentials);
}

void check_client_credentials(std::string_view client_id, std::string_view client_secret) {
    if (trim_unicode(client_id).empty() || trim_unicode(client_secret).empty()) {
        throw Error("укажите client_id и client_secret OAuth-приложения");
    }
    if (client_id.size() > kMaxClientIdBytes || client_secret.size() > kMaxClientSecretBytes) {
        throw Error("client_id или client_secret слишком длинный");
    }
}

HttpRequest token_endpoint_request() {
    HttpRequest request;
    request.method = "POST";
    request.url = oauth_endpoint() + "/token";
    return request;
}

void add_client_auth(HttpRequest& request, std::string_view client_id,
                     std::string_view client_secret) {
    request.headers.push_back({"Authorization", basic_client_auth(client_id, client_secret)});
}

QueryPairs authorization_code_form(std::string_view code) {
    return {{"grant_type", "authorization_code"}, {"code", std::string(code)}};
}

QueryPairs refresh_token_form(std::string_view refresh_token) {
    return {{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}};
}

void set_token_form(HttpRequest& request, const QueryPairs& form) {
    request.body = form_urlencode(form);
    request.content_type = "application/x-www-form-urlencoded";
    // The form holds the code or the refresh token.
    request.secret_body = true;
}

HttpResponse send_token_request(const HttpClient& client, const HttpRequest& request,
                                const std::string& send_context) {
    try {
        return client.send(request);
    } catch (const HttpError& error) {
        if (error.stage == HttpError::Stage::Read) {
            throw Error("не удалось прочитать ответ Яндекс OAuth", error);
        }
        throw Error(send_context, error);
    }
}

TokenResponse parse_token_response(const HttpResponse& response, const std::string& label) {
    const std::string text = answer_text(response);
    if (response.status >= 200 && response.status <= 299) {
        try {
            return token_response_from(parse_json(text));
        } catch (const Error& cause) {
            throw Error(label + ": некорректный JSON", cause);
        }
    }
    Json answer; // null when the text is not JSON
    try {
        answer = parse_json(text);
    } catch (const Error&) {
    }
    std::string error;
    std::optional<std::string> description;
    if (answer.is_object()) {
        if (const auto member = answer.find("error");
            member != answer.end() && member->is_string()) {
            error = member->get<std::string>();
        }
        if (const auto member = answer.find("error_description");
            member != answer.end() && member->is_string()) {
            description = member->get<std::string>();
        }
    }
    // Whatever the endpoint said goes into a message the window shows whole: an HTML page or
    // a long description is cut, not carried along.
    const std::string full_detail = error_detail(error, description, text);
    std::string detail = shorten_outside_text(full_detail);
    if (!error.empty() && error != full_detail) {
        detail += " [" + shorten_outside_text(error) + "]";
    }
    throw Error(label + ": " + detail + " (HTTP " + status_text(response.status) + ")");
}

void store_oauth_tokens(std::string_view profile, std::string_view client_id,
                        const TokenResponse& tokens, std::uint64_t now) {
    const std::string_view access_token = trim_unicode(tokens.access_token);
    if (access_token.empty()) {
        throw Error("Яндекс OAuth вернул пустой access_token");
    }
    // Every service sends the token, as stored (trimmed), in a header: one the HTTP layer would
    // refuse is no token to keep, as every later request would fail with it.
    if (!is_valid_header_value(access_token)) {
        throw Error("Яндекс OAuth вернул недопустимый access_token");
    }
    // The refresh token goes first. The endpoint may take only the newest one, and a process
    // ended between the writes then still holds it: beside the old access token and expiry it
    // simply refreshes again, where the old refresh token would be refused for good.
    if (tokens.refresh_token && !trim_unicode(*tokens.refresh_token).empty()) {
        store_profile_secret(profile, kRefreshTokenKey, *tokens.refresh_token);
    }
    store_profile_secret(profile, kAccessTokenKey, tokens.access_token);
    std::optional<std::uint64_t> expires_at;
    if (tokens.expires_in) {
        // A minute early, so the token is refreshed before it actually runs out.
        const std::uint64_t lifetime = *tokens.expires_in > 60 ? *tokens.expires_in - 60 : 0;
        const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        expires_at = lifetime > max - now ? max : now + lifetime;
    }
    const std::string id(trim_unicode(client_id));
    save_oauth_settings(profile, OAuthSettings{id, expires_at, id});
}

void store_oauth_tokens(std::string_view profile, std::string_view client_id,
                        const TokenResponse& tokens) {
    store_oauth_tokens(profile, client_id, tokens, unix_now());
}

std::uint64_t unix_now() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

void exchange_authorization_code(std::string_view profile, std::string_view client_id,
                                 std::string_view client_secret, std::string_view code) {
    check_client_credentials(client_id, client_secret);
    const std::string_view trimmed_code = trim_unicode(code);
    if (trimmed_code.empty()) {
        throw Error("вставьте код подтверждения из Яндекс OAuth");
    }
    // A client of its own, made for this one request and dropped after it.
    const HttpClient client;
    HttpRequest request = token_endpoint_request();
    add_client_auth(request, client_id, client_secret);
    set_token_form(request, authorization_code_form(trimmed_code));
    const HttpResponse response = send_token_request(client, request, kCodeExchangeSendContext);
    store_oauth_tokens(profile, client_id, parse_token_response(response, kCodeExchangeLabel));
}

} // namespace tarvonel
