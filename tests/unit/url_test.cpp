/*
 * Tests for the URL helpers: form encoding of query pairs, appending a query to a URL, encoding
 * one path segment, parsing an absolute URL into its parts, and refusing control bytes. Encoding
 * is checked both against fixed strings and by round trip through the test decoder `decode_query`.
 * Parse failures must throw `Error`, and the error message must not contain the rejected text.
 */
#include "core/error.hpp"
#include "core/url.hpp"
#include "fake_server.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace tarvonel {
namespace {

using testing::decode_query;

TEST(FormUrlencodeTest, EncodesEveryByteThatCouldEndAPair) {
    EXPECT_EQ(form_urlencode({}), "");
    // A space becomes '+', while '&', '=' and '+' are percent-encoded, so a value can neither end
    // its pair nor decode back as a space.
    EXPECT_EQ(form_urlencode({{"q", "a b&c=d+e"}}), "q=a+b%26c%3Dd%2Be");
    EXPECT_EQ(form_urlencode({{"a", "1"}, {"b", ""}}), "a=1&b=");
    // '*', '-', '.' and '_' stay as they are but '~' is encoded, and each byte above 127 is
    // encoded on its own.
    EXPECT_EQ(form_urlencode({{"k", "*-._~%#?/\xC3\xA9"}}), "k=*-._%7E%25%23%3F%2F%C3%A9");
}

TEST(FormUrlencodeTest, DecodesBackToTheSamePairs) {
    // The cases include empty keys and values, and a NUL built with an explicit length of 3 so the
    // byte after it stays in the string.
    const QueryPairs cases[] = {
        {{"q", "a&b=c"}},
        {{"a=b", "c&d"}, {"e", "f"}},
        {{"plus", "1+1=2"}, {"space", " lead and trail "}},
        {{"percent", "100%"}, {"encoded", "%26"}},
        {{"ru", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}, {"emoji", "\xF0\x9F\x98\x80"}},
        {{"", ""}, {"empty", ""}},
        {{"nul", std::string("a\0b", 3)}, {"lines", "a\r\nb"}},
    };
    for (const auto& pairs : cases) {
        const std::string encoded = form_urlencode(pairs);
        // Streaming the encoded text shows which form failed to decode back.
        EXPECT_EQ(decode_query(encoded), pairs) << encoded;
    }
}

TEST(WithQueryTest, AppendsPairs) {
    const QueryPairs pairs{{"a", "1 2"}};
    // An existing query gets '&' before the new pairs, a bare trailing '?' gets no extra '&', and
    // a fragment stays after the new query.
    const std::pair<std::string, std::string> cases[] = {
        {"http://h/p", "http://h/p?a=1+2"},
        {"http://h/p?b=2", "http://h/p?b=2&a=1+2"},
        {"http://h/p?", "http://h/p?a=1+2"},
        {"http://h/p#top", "http://h/p?a=1+2#top"},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(with_query(url, pairs), expected);
    }
    // With no pairs, the URL comes back unchanged, even when its query is a lone key.
    EXPECT_EQ(with_query("http://h/p?x", {}), "http://h/p?x");
}

TEST(EncodePathSegmentTest, KeepsTheSegmentWhole) {
    // '%' is itself encoded, so an already encoded "%2F" becomes "%252F" rather than being kept or
    // decoded; ':' and '@' stay, and ".." is left as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"plain-name_1.txt", "plain-name_1.txt"},
        {"%", "%25"},
        {"%2F", "%252F"},
        {"a/b", "a%2Fb"},
        {"a\\b", "a%5Cb"},
        {"a?b#c", "a%3Fb%23c"},
        {"a b", "a%20b"},
        {"QUEUE-1:x@y", "QUEUE-1:x@y"},
        {"\xC3\xA9", "%C3%A9"},
        {"", ""},
        {"..", ".."},
    };
    for (const auto& [segment, expected] : cases) {
        EXPECT_EQ(encode_path_segment(segment), expected) << segment;
    }
}

TEST(UrlParseTest, Parts) {
    struct Case {
        std::string text;
        std::string scheme;
        std::string host;
        std::optional<std::string> port;
        bool user;
        bool password;
        std::string path;
        std::optional<std::string> query;
    };
    // The expectations show that the scheme is lowercased but host case is kept, "A/../B" resolves
    // to "/B", "127.1" becomes dotted form, percent-encoded dots are not resolved, and the
    // fragment is not part of the query.
    const Case cases[] = {
        {"https://example.com", "https", "example.com", std::nullopt, false, false, "/",
         std::nullopt},
        {"http://user:pw@h:8080/p?q=1#f", "http", "h", "8080", true, true, "/p", "q=1"},
        {"http://user@h/", "http", "h", std::nullopt, true, false, "/", std::nullopt},
        {"http://:pw@h/", "http", "h", std::nullopt, true, true, "/", std::nullopt},
        {"http://[::1]:9/x", "http", "[::1]", "9", false, false, "/x", std::nullopt},
        {"HTTPS://Example.COM/A/../B", "https", "Example.COM", std::nullopt, false, false, "/B",
         std::nullopt},
        {"http://127.1/", "http", "127.0.0.1", std::nullopt, false, false, "/", std::nullopt},
        {"https://h/%2e%2e/x", "https", "h", std::nullopt, false, false, "/%2e%2e/x", std::nullopt},
    };
    for (const auto& c : cases) {
        const Url url = Url::parse(c.text);
        EXPECT_EQ(url.scheme(), c.scheme) << c.text;
        EXPECT_EQ(url.host(), c.host) << c.text;
        EXPECT_EQ(url.port(), c.port) << c.text;
        EXPECT_EQ(url.has_user(), c.user) << c.text;
        EXPECT_EQ(url.has_password(), c.password) << c.text;
        EXPECT_EQ(url.path(), c.path) << c.text;
        EXPECT_EQ(url.query(), c.query) << c.text;
    }
}

TEST(UrlParseTest, RefusesWhatIsNotAnAbsoluteUrl) {
    // Cases cover an empty text, a missing scheme or host, a space in the host, a port above
    // 65535, an unknown scheme and a trailing CR LF.
    for (const std::string text : {"", "example.com/x", "/relative", "http://", "http://a b/",
                                   "http://h:99999/", "unknown-scheme://h/", "http://h/\r\n"}) {
        try {
            Url::parse(text);
            ADD_FAILURE() << text;
        } catch (const Error& error) {
            EXPECT_FALSE(error.message().empty()) << text;
            // For texts longer than 8 bytes, the message must not contain the input at all.
            if (text.size() > 8) {
                EXPECT_EQ(error.message().find(text), std::string::npos) << text;
            }
        }
    }
}

// libcurl reads a URL as a C string: a NUL must be refused like every other control byte,
// never cut the URL short.
TEST(UrlParseTest, RefusesControlBytesNulIncluded) {
    // Lengths are given explicitly, because a literal with an embedded NUL would otherwise be cut
    // at that NUL.
    for (const std::string& text :
         {std::string("http://h/api\0", 13), std::string("http://h/a\0/b", 13),
          std::string("http://h\0.evil/", 15), std::string("http://h/a\x01"),
          std::string("http://h/a\x1f"), std::string("http://h/a\x7f"),
          std::string("http://h/\t")}) {
        EXPECT_THROW(Url::parse(text), Error);
        // The standalone byte check must refuse the same texts as `parse`.
        EXPECT_THROW(check_url_bytes(text), Error);
    }
    EXPECT_NO_THROW(check_url_bytes("http://h/a?b=c#d"));
    EXPECT_NO_THROW(check_url_bytes("http://h/\xD0\xBF")); // bytes above 127 are not control bytes
}

} // namespace
} // namespace tarvonel
