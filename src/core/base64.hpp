// Standard Base64 (the "+/" alphabet) with "=" padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvonel {

std::string base64_encode(std::string_view bytes);

// The bytes of a padded Base64 text, or nothing when it is not one: a length that is not a
// multiple of 4, a byte outside the alphabet (white space included), padding anywhere but at
// the end, or unused bits that are not zero (so every text decodes from one encoding only).
std::optional<std::string> base64_decode(std::string_view text);

// The same decoding; a text that is not one throws Error saying what is wrong with it (the
// message names a byte position, never quotes the text).
std::string base64_decode_checked(std::string_view text);

} // namespace tarvonel
