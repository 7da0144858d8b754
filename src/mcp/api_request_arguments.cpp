/*
 * Turns the JSON arguments of the generic API-request tools into an ApiRequest, and builds the
 * input schema those tools advertise. parse_api_request_args is the entry point. It normalises and
 * checks the method, applies the confirmation guard, then reads query, multipart parts, response
 * limit, path and bodies in that order. It throws Error at the first bad member, so a caller never
 * gets a partly filled request. query_pairs and multipart_field_pairs flatten JSON objects into
 * ordered name/value pairs, with query_value_to_string rendering each value as text. Every
 * property the schema lists except target is read by the parser here.
 */
#include "mcp/api_request_arguments.hpp"

#include "core/error.hpp"
#include "mcp/arguments.hpp"

#include <cstdint>
#include <utility>

namespace tarvonel {

namespace {

// The one message query_value_to_string throws, for anything that is not a string, number, boolean
// or array, such as an object, or a null inside an array.
constexpr const char* kQueryValueMessage =
    "значения query должны быть строками, числами, boolean или массивами";

// Only the bytes a to z change, one at a time, so "Post" becomes "POST". Bytes outside ASCII pass
// through unchanged, and no locale is consulted.
std::string upper_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// Called after upper_ascii, so "patch" is accepted even though the schema's enum lists only
// upper-case names; the five names here are the same five as in that enum.
bool is_known_method(const std::string& method) {
    return method == "GET" || method == "POST" || method == "PUT" || method == "DELETE" ||
           method == "PATCH";
}

// An absent member gives ApiRequest's own default, the same number the schema advertises as its
// default. A present member must be an integer from 1 to kMaxApiResponseBytes, so 0, -5, 5.5, the
// text "100" and an explicit null all throw the same message.
std::uint64_t parse_max_response_bytes(const Json& arguments) {
    const Json* member = find_argument(arguments, "max_response_bytes");
    if (member == nullptr) {
        return ApiRequest{}.max_response_bytes;
    }
    const auto value = as_unsigned(*member);
    if (!value || *value < 1 || *value > kMaxApiResponseBytes) {
        throw Error("max_response_bytes должен быть от 1 до " +
                    std::to_string(kMaxApiResponseBytes));
    }
    return *value;
}

// When `file` is not an object, every lookup finds nothing, so the error is the missing-filename
// one. content_type is read strictly, so a number there throws, while field_name is read
// leniently.
MultipartFile parse_multipart_file(const Json& file) {
    MultipartFile result;
    // A field name of the wrong type is no reason to refuse the upload: the usual name serves.
    if (auto field_name = text_argument(file, "field_name")) {
        result.field_name = std::move(*field_name);
    }
    auto filename = text_argument(file, "filename");
    if (!filename) {
        throw Error("multipart_file.filename обязателен");
    }
    result.filename = std::move(*filename);
    result.content_type = string_argument(file, "content_type");
    auto content = text_argument(file, "content");
    if (!content) {
        throw Error("multipart_file.content обязателен");
    }
    result.content = std::move(*content);
    return result;
}

} // namespace

// Builds the schema fresh on each call, because path_description differs per tool. Only method and
// path are required; every other rule, such as confirmation or body combinations, is checked by
// the parser or the executor rather than by the schema.
Json api_request_schema(const std::string& path_description, bool with_target) {
    Json properties = {
        {"method",
         {{"type", "string"}, {"enum", Json::array({"GET", "POST", "PUT", "PATCH", "DELETE"})}}},
        {"path", {{"type", "string"}, {"description", path_description}}},
        {"query",
         {{"type", "object"},
          {"additionalProperties",
           {{"type", Json::array({"string", "number", "boolean", "array", "null"})},
            {"items", {{"type", Json::array({"string", "number", "boolean"})}}}}},
          {"description", "Query parameters. Arrays are encoded as comma-separated values."}}},
        // Any JSON value, spelled out: some clients read a missing type as "string" and the
        // body then arrives as a quoted text.
        {"json_body",
         {{"type", Json::array({"object", "array", "string", "number", "boolean", "null"})},
          {"description", "JSON request body"}}},
        {"text_body",
         {{"type", "string"},
          {"description",
           "Raw text body, for example CSV; cannot be combined with json_body or multipart"}}},
        {"content_type", {{"type", "string"}, {"description", "Content-Type for text_body"}}},
        {"multipart_fields", {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}},
        {"multipart_file",
         {{"type", "object"},
          {"properties",
           {
               {"field_name", {{"type", "string"}, {"default", "file"}}},
               {"filename", {{"type", "string"}}},
               {"content_type", {{"type", "string"}}},
               {"content", {{"type", "string"}, {"description", "UTF-8 file content"}}},
           }},
          {"required", Json::array({"filename", "content"})},
          {"additionalProperties", false}}},
        {"max_response_bytes",
         {{"type", "integer"},
          {"minimum", 1},
          {"maximum", kMaxApiResponseBytes},
          {"default", ApiRequest{}.max_response_bytes}}},
        {"confirm_mutation",
         {{"type", "boolean"},
          {"default", false},
          {"description", "Set true only after the user confirms a non-GET request"}}},
    };
    // Only Metrica's request tool passes true, adding a "target" enum that defaults to "api".
    if (with_target) {
        properties["target"] = {
            {"type", "string"},
            {"enum", Json::array({"api", "measurement"})},
            {"default", "api"},
            {"description", "Use measurement with path /collect for Measurement Protocol"}};
    }
    return Json{{"type", "object"},
                {"properties", std::move(properties)},
                {"required", Json::array({"method", "path"})},
                {"additionalProperties", false}};
}

// Renders one query value as text: true gives "true", 3 gives "3", "x" stays "x". Anything else
// falls through to the throw at the end.
std::string query_value_to_string(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>() ? "true" : "false";
    }
    if (value.is_number()) {
        // The writer gives integers as digits and other numbers in their shortest form that
        // reads back as the same number.
        return to_compact_json(value);
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // Elements are rendered recursively and joined by commas: [1, "a", true] gives "1,a,true", an
    // empty array gives an empty text, and a nested array is flattened into the same list. A comma
    // inside an element is not escaped, so ["a,b"] and ["a","b"] yield the same text.
    if (value.is_array()) {
        std::string joined;
        bool first = true;
        for (const Json& element : value) {
            if (!first) {
                joined += ',';
            }
            first = false;
            joined += query_value_to_string(element);
        }
        return joined;
    }
    throw Error(kQueryValueMessage);
}

// A non-object argument yields no pairs rather than an error; parse_api_request_args makes that
// check itself before calling.
QueryPairs query_pairs(const Json& query) {
    QueryPairs pairs;
    if (!query.is_object()) {
        return pairs;
    }
    // Objects keep their keys sorted, so the walk is in ascending byte order.
    for (const auto& [name, value] : query.items()) {
        // A null value drops the whole parameter, which is the "null" the schema allows. A null
        // inside an array is not skipped and throws in query_value_to_string.
        if (value.is_null()) {
            continue;
        }
        pairs.emplace_back(name, query_value_to_string(value));
    }
    return pairs;
}

QueryPairs multipart_field_pairs(const Json& fields) {
    QueryPairs pairs;
    if (!fields.is_object()) {
        return pairs;
    }
    for (const auto& [name, value] : fields.items()) {
        // Unlike query, a null field is not skipped: {"a": null} throws, because every value must
        // be a string.
        if (!value.is_string()) {
            throw Error("значения multipart_fields должны быть строками");
        }
        pairs.emplace_back(name, value.get<std::string>());
    }
    return pairs;
}

// Members are checked in a fixed order, so with several bad members the error reported is the
// first one in this sequence.
ApiRequest parse_api_request_args(const Json& arguments) {
    ApiRequest request;

    // A missing or non-string method fails as "method is required" before the enum check runs.
    request.method = upper_ascii(require_argument(arguments, "method"));
    if (!is_known_method(request.method)) {
        throw Error("method должен быть GET, POST, PUT, PATCH или DELETE");
    }

    // Runs before any other member is read, so an unconfirmed DELETE reports the confirmation
    // error even if its query is also invalid. Only the JSON value true passes: "true" as text or
    // 1 does not.
    if (request.method != "GET" && !flag_only_true(arguments, "confirm_mutation")) {
        throw Error("для изменяющего запроса сначала подтвердите действие с пользователем, "
                    "затем передайте confirm_mutation=true");
    }

    // A present query that is not an object, null included, throws here; query_pairs on its own
    // would return no pairs instead.
    if (const Json* query = find_argument(arguments, "query")) {
        if (!query->is_object()) {
            throw Error("query должен быть объектом");
        }
        request.query = query_pairs(*query);
    }

    if (const Json* fields = find_argument(arguments, "multipart_fields")) {
        if (!fields->is_object()) {
            throw Error("multipart_fields должен быть объектом строк");
        }
        request.multipart_fields = multipart_field_pairs(*fields);
    }

    // A present multipart_file of any type goes to parse_multipart_file, which reports a
    // non-object as a missing filename.
    if (const Json* file = find_argument(arguments, "multipart_file")) {
        request.multipart_file = parse_multipart_file(*file);
    }

    // Always assigned, so an absent member leaves the default in place.
    request.max_response_bytes = parse_max_response_bytes(arguments);

    // Read after the other checks, so a missing path is reported only once method, confirmation,
    // query, multipart and size limit have passed; an empty path passes.
    request.path = require_argument(arguments, "path");

    // A present null is a body too (the JSON text null), so that the executor can refuse it
    // next to a text body instead of sending the text alone.
    if (const Json* body = find_argument(arguments, "json_body")) {
        request.json_body = *body;
    }

    // Both are read strictly: an explicit null for text_body or content_type throws instead of
    // counting as absent.
    request.text_body = string_argument(arguments, "text_body");
    request.content_type = string_argument(arguments, "content_type");

    return request;
}

} // namespace tarvonel
