/*
 * Bodies of the Disk tools. Metadata calls go through `disk.api` via `disk_get`. Upload and
 * download take two steps: they first ask the API for a transfer link, checked by
 * `check_transfer_href`, then send the real PUT or GET through the separate `disk.transfer`
 * client. Arguments are checked before any request is made, and `disk_api_request` passes a parsed
 * generic request to the shared executor.
 */
#include "mcp/disk_tools.hpp"

#include "api.hpp"
#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "disk.hpp"
#include "mcp/api_request_arguments.hpp"
#include "mcp/arguments.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvonel {

namespace {

// Byte limits are decimal, so the upload cap is 10,000,000 bytes, not 10 MiB. Several error
// messages write their limits out as text.
constexpr std::uint64_t kDefaultListLimit = 100;
constexpr std::uint64_t kMaxListLimit = 1000;
constexpr std::size_t kMaxFieldsBytes = 2048;
constexpr std::size_t kMaxUploadBytes = 10000000;
constexpr std::uint64_t kDefaultDownloadBytes = 1000000;
constexpr std::uint64_t kMaxDownloadBytes = 10000000;
constexpr std::size_t kMaxPublicKeyBytes = 8192;

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// Tab, space and visible ASCII: a header value anything else cannot be shown as text.
bool is_readable_header_text(std::string_view value) {
    // Example: "text/plain; charset=utf-8" passes. A value containing DEL (0x7F) or any byte of
    // 0x80 or above fails and is replaced by the default type.
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) {
            return false;
        }
    }
    return true;
}

// The content to upload: exactly one of the two members, as bytes.
std::string upload_content(const Json& arguments) {
    const std::optional<std::string> text = text_argument(arguments, "text_content");
    std::optional<std::string> base64 = text_argument(arguments, "base64_content");
    // Passing both members is rejected, and so is passing neither.
    if (text.has_value() == base64.has_value()) {
        throw Error("укажите ровно одно из text_content и base64_content");
    }
    if (text) {
        return *text;
    }
    // Base64 is decoded here, so the size limit in `disk_upload` applies to the decoded bytes, not
    // to the encoded text.
    return with_context("base64_content содержит некорректный Base64",
                        [&] { return base64_decode_checked(*base64); });
}

} // namespace

void guard_disk(const ServerState& state) {
    require_disk(state);
}

Json disk_get_info(Json /*arguments*/, const ServerState& state) {
    return fetch_disk_info(require_disk(state));
}

Json disk_list_resources(Json arguments, const ServerState& state) {
    const DiskClients& disk = require_disk(state);
    const std::string path = text_argument(arguments, "path").value_or("disk:/");
    const std::uint64_t limit = unsigned_argument(arguments, "limit").value_or(kDefaultListLimit);
    // Only `limit` is bounded, and the offset goes to the service as given.
    const std::uint64_t offset = unsigned_argument(arguments, "offset").value_or(0);
    const std::optional<std::string> fields = text_argument(arguments, "fields");

    check_disk_path(path);
    if (limit < 1 || limit > kMaxListLimit) {
        throw Error("limit должен быть от 1 до 1000");
    }
    QueryPairs query = {
        {"path", path}, {"limit", std::to_string(limit)}, {"offset", std::to_string(offset)}};
    if (fields) {
        // The length of `fields` is measured in bytes.
        if (is_blank(*fields) || fields->size() > kMaxFieldsBytes) {
            throw Error("fields должен содержать от 1 до 2048 символов");
        }
        query.emplace_back("fields", *fields);
    }
    return disk_get(*disk.api, "/v1/disk/resources", query);
}

Json disk_upload(Json arguments, const ServerState& state) {
    // The confirmation comes first, so that an unconfirmed upload is refused the same way
    // whether or not Disk is set up.
    if (!flag_only_true(arguments, "confirm_mutation")) {
        throw Error("загрузка файла требует подтверждения пользователя и confirm_mutation=true");
    }
    // The content is decoded before the Disk check, so malformed Base64 is reported even when Disk
    // is not set up.
    std::string content = upload_content(arguments);
    const DiskClients& disk = require_disk(state);
    const std::string path = require_argument(arguments, "path");
    const bool overwrite = flag_only_true(arguments, "overwrite");
    const std::optional<std::string> content_type = text_argument(arguments, "content_type");

    check_disk_path(path);
    if (content.size() > kMaxUploadBytes) {
        throw Error("размер загружаемого содержимого превышает " + std::to_string(kMaxUploadBytes) +
                    " байт");
    }
    // Checked before the upload link is asked for: a request that must fail asks nothing of
    // the service.
    if (content_type) {
        with_context("некорректный content_type", [&] { check_header_value(*content_type); });
    }

    // `overwrite` is sent as the literal text "true" or "false".
    const Json answer = disk_get(*disk.api, "/v1/disk/resources/upload",
                                 {{"path", path}, {"overwrite", overwrite ? "true" : "false"}});
    const Url link = check_transfer_href(answer);

    HttpRequest request;
    request.method = "PUT";
    request.url = link.text();
    // The content is moved into the request and is not used again after this line.
    request.body = std::move(content);
    request.content_type = content_type;
    HttpResponse response;
    try {
        response = disk.transfer->send(request);
    } catch (const HttpError& error) {
        throw Error("не удалось загрузить файл на Диск", error);
    }
    if (!is_success(response.status)) {
        throw Error("Диск не принял файл: HTTP " + status_text(response.status) + ": " +
                    shorten_outside_text(decode_utf8_lossy(response.body)));
    }
    Json result = Json::object();
    result["http_status"] = response.status;
    result["path"] = path;
    result["uploaded"] = true;
    return result;
}

// Unlike `disk_upload`, this tool requires Disk before it checks any argument.
Json disk_download(Json arguments, const ServerState& state) {
    const DiskClients& disk = require_disk(state);
    const std::optional<std::string> path = text_argument(arguments, "path");
    const std::optional<std::string> public_key = text_argument(arguments, "public_key");
    const std::uint64_t max_bytes =
        unsigned_argument(arguments, "max_bytes").value_or(kDefaultDownloadBytes);

    if (max_bytes < 1 || max_bytes > kMaxDownloadBytes) {
        throw Error("max_bytes должен быть от 1 до " + std::to_string(kMaxDownloadBytes));
    }
    std::string api_path;
    QueryPairs query;
    // When both are given, `public_key` chooses the public endpoint, and `path` goes along only as
    // an extra query member.
    if (public_key) {
        // A public key must be non-blank, at most 8192 bytes and free of control characters.
        if (is_blank(*public_key) || public_key->size() > kMaxPublicKeyBytes ||
            contains_control_character(*public_key)) {
            throw Error("некорректный public_key");
        }
        query.emplace_back("public_key", *public_key);
        if (path) {
            check_disk_path(*path);
            query.emplace_back("path", *path);
        }
        api_path = "/v1/disk/public/resources/download";
    } else if (path) {
        check_disk_path(*path);
        query.emplace_back("path", *path);
        api_path = "/v1/disk/resources/download";
    } else {
        throw Error("укажите path или public_key");
    }

    const Url link = check_transfer_href(disk_get(*disk.api, api_path, query));

    HttpRequest request;
    request.url = link.text();
    // The client stops reading once the limit is held instead of draining the rest; an
    // answer that is not a 2xx is read whole for its message.
    request.max_body_bytes = max_bytes;
    // The byte cap applies only to 2xx answers, so an error body is read whole for its message.
    request.limit_success_only = true;
    HttpResponse response;
    try {
        response = disk.transfer->send(request);
    } catch (const HttpError& error) {
        // The message tells a failure to send the request apart from a failure at a later stage,
        // such as reading the body.
        throw Error(error.stage == HttpError::Stage::Send ? "не удалось скачать файл с Диска"
                                                          : "не удалось прочитать файл",
                    error);
    }
    // A redirect lands here too: the transfer client does not follow it.
    if (!is_success(response.status)) {
        throw Error("Диск не отдал файл: HTTP " + status_text(response.status) + ": " +
                    shorten_outside_text(decode_utf8_lossy(response.body)));
    }
    std::string content_type = "application/octet-stream";
    if (const auto header = response.header("Content-Type");
        header && is_readable_header_text(*header)) {
        content_type = *header;
    }

    Json result = Json::object();
    // Base64 is always filled. `text` is filled only for valid UTF-8, so a body cut inside a
    // multi-byte character gives null `text` while `base64` still holds the bytes.
    result["base64"] = base64_encode(response.body);
    result["content_type"] = content_type;
    result["path"] = path ? Json(*path) : Json(nullptr);
    result["public_resource"] = public_key.has_value();
    // This is the number of bytes received, which is less than the file size when `truncated` is
    // true.
    result["size"] = response.body.size();
    result["text"] = is_valid_utf8(response.body) ? Json(response.body) : Json(nullptr);
    result["truncated"] = response.truncated;
    return result;
}

// The request is parsed before it runs, so a malformed generic request fails without being sent.
Json disk_api_request(Json arguments, const ServerState& state) {
    const DiskClients& disk = require_disk(state);
    const ApiRequest request = parse_api_request_args(arguments);
    return execute_api_request(disk_binding(disk), request);
}

} // namespace tarvonel
