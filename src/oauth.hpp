// The Yandex OAuth token endpoint (the authorization-code and refresh-token grants with HTTP
// Basic client authentication) and the storage of the tokens it hands out.
//
// A refresh is put together from the same pieces as the code exchange:
//   check_client_credentials(id, secret);
//   HttpRequest request = token_endpoint_request();
//   add_client_auth(request, id, secret);
//   set_token_form(request, refresh_token_form(stored_refresh_token));
//   HttpClient client;
//   const HttpResponse answer = send_token_request(client, request, kRefreshSendContext);
//   store_oauth_tokens(profile, id, parse_token_response(answer, kRefreshLabel));
#pragma once

#include "core/http_client.hpp"
#include "core/url.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvonel {

// The endpoint's answer to a successful request; other members of the answer are ignored.
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in; // seconds
};

inline constexpr std::size_t kMaxClientIdBytes = 512;
inline constexpr std::size_t kMaxClientSecretBytes = 2048;

inline constexpr const char* kCodeExchangeLabel = "Яндекс OAuth не выдал токен";
inline constexpr const char* kRefreshLabel = "Яндекс OAuth не обновил токен";
inline constexpr const char* kCodeExchangeSendContext = "не удалось получить OAuth-токен";
inline constexpr const char* kRefreshSendContext = "не удалось обновить OAuth-токен профиля";

// "Basic " and the padded Base64 of "client_id:client_secret", both as given (not trimmed,
// not URL-encoded).
std::string basic_client_auth(std::string_view client_id, std::string_view client_secret);

// Both present after trimming, and within 512 and 2048 bytes (untrimmed).
void check_client_credentials(std::string_view client_id, std::string_view client_secret);

// A POST to the token endpoint's /token, without header or body yet. Throws the endpoint
// override's error when TARVONEL_MCP_OAUTH_URL is not a loopback address.
HttpRequest token_endpoint_request();

// Adds the Authorization header of `basic_client_auth`.
void add_client_auth(HttpRequest& request, std::string_view client_id,
                     std::string_view client_secret);

// The two grants' forms, fields in the endpoint's order.
QueryPairs authorization_code_form(std::string_view code); // the code as given
QueryPairs refresh_token_form(std::string_view refresh_token);

// Makes `form` the request's form-urlencoded body, marked secret: it never follows a redirect
// to another scheme, host or port.
void set_token_form(HttpRequest& request, const QueryPairs& form);

// Sends a token endpoint request. A failure before the answer is `send_context` over the
// client's error; one while the answer is read is "не удалось прочитать ответ Яндекс OAuth".
HttpResponse send_token_request(const HttpClient& client, const HttpRequest& request,
                                const std::string& send_context);

// The tokens of a 2xx answer, or the error of any other answer, prefixed with `label`. The body
// is read in the charset its Content-Type declares (UTF-8 when none or an unknown one). Never
// quotes a 2xx answer (it may hold a token).
TokenResponse parse_token_response(const HttpResponse& response, const std::string& label);

// Stores the refresh token when a new one came, then the access token, then oauth-settings.json
// with the expiry (a minute early) and the trimmed client ID as the authorized one; a failed
// step leaves the earlier ones in place. `now` is UNIX seconds. An access token that is empty
// or cannot be a header value once trimmed stores nothing at all.
void store_oauth_tokens(std::string_view profile, std::string_view client_id,
                        const TokenResponse& tokens, std::uint64_t now);
void store_oauth_tokens(std::string_view profile, std::string_view client_id,
                        const TokenResponse& tokens);

// The system clock in whole UNIX seconds; 0 when it is set before 1970.
std::uint64_t unix_now();

// Exchanges the confirmation code the user pasted for the profile's tokens and stores them.
void exchange_authorization_code(std::string_view profile, std::string_view client_id,
                                 std::string_view client_secret, std::string_view code);

} // namespace tarvonel
