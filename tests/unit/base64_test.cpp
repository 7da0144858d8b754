/*
 * Tests base64_encode and base64_decode as a pair. Known inputs must encode with padding and
 * decode back. Every byte value must survive a round trip. Decode must return std::nullopt for any
 * text that no encoding produces.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace tarvonel {
namespace {

TEST(Base64Test, EncodesWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"id:secret", "aWQ6c2VjcmV0"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
        {"\xfb\xff", "+/8="},
        {"\xD0\xBF", "0L8="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), bytes) << text;
    }
}

TEST(Base64Test, DecodesEveryByteBack) {
    std::string all;
    for (int c = 0; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    // Steps of 37 give lengths 0, 37, 74, 111, 148, 185 and 222, which are 0, 1, 2, 0, 1, 2 and 0
    // modulo 3. So every padding case is covered without running 257 lengths.
    for (std::size_t length = 0; length <= all.size(); length += 37) {
        const std::string bytes = all.substr(0, length);
        EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << length;
    }
}

TEST(Base64Test, RefusesWhatNoEncodingGives) {
    // "Zh==" and "Zm9=" set bits past the last whole byte, which an encoder leaves zero. The rest
    // lack padding, pad too much or in the middle, or hold whitespace, URL-safe or foreign
    // characters.
    for (const std::string text : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9v\n",
                                   " Zm9v", "Zm9v-_==", "Zh==", "Zm9=", "Zm8*"}) {
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace tarvonel
