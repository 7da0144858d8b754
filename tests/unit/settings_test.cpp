/*
 * Checks how the four JSON files of a profile (tracker settings.json, wiki-settings.json,
 * oauth-settings.json and direct-settings.json) are loaded, saved and refused inside a temporary
 * home, along with the tracker config and wiki organisation builders. Loaders take the profile
 * name as given and reach the normalized directory. The tracker and wiki files are required, while
 * missing OAuth and Direct files give defaults. A failed read gives a two-part chain, a file label
 * and a cause naming the field with its line and column, and leaves the file and its directory
 * untouched. Writers produce an exact two-space-indented form, and profile-name errors reach the
 * caller unchanged, except that a blank client ID is refused before the name is checked.
 */
#include "core/error.hpp"
#include "profile_store/settings.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tarvonel {
namespace {

using testing::error_of;

namespace fs = std::filesystem;

// Every invalid profile name, whatever the call, gives this one message as the whole chain.
const char* const kNameError =
    "имя профиля: 1–40 символов, только латинские буквы, цифры, '-' и '_'";

// Reads the file's bytes unchanged, so a test can compare the exact written form, newlines
// included, and confirm a failed load left the text as it was.
std::string raw_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Lists the entries of a directory, so a test can confirm that no temporary or extra file was left
// beside the target.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Causes end with the place of the fault, as line and column numbers.
bool ends_with_position(const std::string& message) {
    return std::regex_search(message, std::regex(" at line [0-9]+ column [0-9]+$"));
}

class SettingsTest : public ::testing::Test {
  protected:
    // The directory of the profile work; loaders called with Work or " work " read from here too,
    // as the tests below show, since the name is normalized before the path is built.
    fs::path dir() const { return home_.profile_dir("work"); }
    fs::path file(const std::string& name) const { return dir() / name; }
    // Creates the directory first and writes in binary, so each test sets the exact bytes a loader
    // will meet.
    void put(const std::string& name, const std::string& bytes) const {
        fs::create_directories(dir());
        std::ofstream(file(name), std::ios::binary) << bytes;
    }

    testing::TempHome home_;
};

// Only the two organisation fields are required: queues default to empty and the base URL to the
// default, which uses https.
TEST_F(SettingsTest, TrackerSettingsWithOnlyTheRequiredFieldsGetDefaults) {
    put("settings.json", R"({"organization_id": "42", "organization_kind": "yandex360"})");
    const Settings settings = load_tracker_settings("work");
    EXPECT_EQ(settings.organization_id, "42");
    EXPECT_EQ(settings.organization_kind, "yandex360");
    EXPECT_TRUE(settings.allowed_queues.empty());
    EXPECT_EQ(settings.base_url, default_tracker_base_url());
    EXPECT_EQ(default_tracker_base_url().rfind("https://", 0), 0u);
}

// Extra keys at any depth are ignored, including a client_secret of null in the OAuth file and
// lang in the Direct file.
TEST_F(SettingsTest, EveryFileLoadsItsFieldsAndIgnoresExtraKeys) {
    put("settings.json", R"({"extra": {"deep": [1, {"x": null}]}, "organization_id": " 7 ",
        "organization_kind": "Cloud", "allowed_queues": ["A", "B"], "base_url": "x//",
        "token": 5})");
    // An empty organisation ID is read without complaint; refusing it is left to the builders.
    put("wiki-settings.json", R"({"organization_id": "", "organization_kind": "cloud", "x": 1})");
    put("oauth-settings.json", R"({"client_id": "id", "expires_at": 1700000000,
        "authorized_client_id": "old", "client_secret": null})");
    put("direct-settings.json", R"({"client_login": "agency", "sandbox": true, "lang": "ru"})");

    // Values come through unchanged: checking them is the job of the config builders.
    const Settings tracker = load_tracker_settings("Work");
    EXPECT_EQ(tracker.organization_id, " 7 ");
    EXPECT_EQ(tracker.organization_kind, "Cloud");
    EXPECT_EQ(tracker.allowed_queues, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(tracker.base_url, "x//");

    const WikiSettings wiki = load_wiki_settings(" work ");
    EXPECT_EQ(wiki.organization_id, "");
    EXPECT_EQ(wiki.organization_kind, "cloud");

    // OAuthSettings lists client ID, expiry and authorised client ID.
    EXPECT_EQ(load_oauth_settings("work"), (OAuthSettings{"id", 1700000000, "old"}));

    const DirectSettings direct = load_direct_settings("work");
    EXPECT_EQ(direct.client_login, "agency");
    EXPECT_TRUE(direct.sandbox);
}

// A missing OAuth or Direct file gives an empty client ID, no expiry, no login and production, and
// reading creates no directory.
TEST_F(SettingsTest, MissingOAuthAndDirectFilesGiveDefaultsWithoutCreatingAnything) {
    EXPECT_EQ(load_oauth_settings("work"), (OAuthSettings{"", std::nullopt, std::nullopt}));
    const DirectSettings direct = load_direct_settings("work");
    EXPECT_EQ(direct.client_login, "");
    EXPECT_FALSE(direct.sandbox);
    EXPECT_FALSE(fs::exists(home_.path() / ".config"));

    // Present but with no members: the same defaults.
    put("oauth-settings.json", "{}");
    // Whitespace around an empty object is allowed.
    put("direct-settings.json", " {\n}\n");
    EXPECT_EQ(load_oauth_settings("work"), (OAuthSettings{"", std::nullopt, std::nullopt}));
    EXPECT_FALSE(load_direct_settings("work").sandbox);
}

// The tracker and wiki files are required: their absence names the full path and the system's text
// for ENOENT.
TEST_F(SettingsTest, MissingTrackerAndWikiFilesNameThePath) {
    const std::string cause = std::strerror(ENOENT);
    EXPECT_EQ(chain_text(error_of([] { load_tracker_settings("work"); })),
              "настройки не найдены: " + file("settings.json").string() + ": " + cause);
    EXPECT_EQ(chain_text(error_of([] { load_wiki_settings("work"); })),
              "настройки Вики не найдены: " + file("wiki-settings.json").string() + ": " + cause);
    EXPECT_FALSE(fs::exists(home_.path() / ".config"));
}

// A byte that cannot occur in UTF-8 fails while the file is read, so the error uses each loader's
// not-found label and not the parse label.
TEST_F(SettingsTest, TextThatIsNotUtf8CannotBeRead) {
    struct Case {
        const char* name;
        const char* label;
        std::function<void()> load;
    };
    const Case cases[] = {
        {"settings.json", "настройки", [] { load_tracker_settings("work"); }},
        {"wiki-settings.json", "настройки Вики", [] { load_wiki_settings("work"); }},
        {"oauth-settings.json", "настройки OAuth", [] { load_oauth_settings("work"); }},
        {"direct-settings.json", "настройки Директа", [] { load_direct_settings("work"); }},
    };
    for (const auto& c : cases) {
        // The same text goes into each file; the check comes before any field is looked at, so
        // every loader fails the same way.
        put(c.name, "{\"client_id\": \"\xFF\"}");
        EXPECT_EQ(chain_text(error_of(c.load)), std::string(c.label) +
                                                    " не найдены: " + file(c.name).string() +
                                                    ": stream did not contain valid UTF-8");
    }
}

// What is not a regular file, after links, or is over 1 MiB, is not read: it fails as an
// unreadable file does, at once, and stays as it was.
TEST_F(SettingsTest, OnlyRegularFilesUpTo1MiBAreRead) {
    struct Loader {
        const char* name;
        const char* label;
        std::function<void()> load;
    };
    const Loader loaders[] = {
        {"settings.json", "настройки", [] { load_tracker_settings("work"); }},
        {"wiki-settings.json", "настройки Вики", [] { load_wiki_settings("work"); }},
        {"oauth-settings.json", "настройки OAuth", [] { load_oauth_settings("work"); }},
        {"direct-settings.json", "настройки Директа", [] { load_direct_settings("work"); }},
    };
    // 2 bytes of {} plus 1 MiB − 1 spaces: one byte over the limit.
    const std::string over = "{}" + std::string(1024 * 1024 - 1, ' ');
    struct Kind {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string cause;
    };
    // Links are followed: a link to /dev/zero is refused as not a regular file, and a link to a
    // directory fails as the directory itself does, with EISDIR.
    const Kind kinds[] = {
        {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "not a regular file"},
        {"a link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
         "not a regular file"},
        {"a directory", [](const fs::path& path) { fs::create_directory(path); },
         std::strerror(EISDIR)},
        {"a link to a directory", [](const fs::path& path) { fs::create_symlink(".", path); },
         std::strerror(EISDIR)},
        {"a file over 1 MiB",
         [&](const fs::path& path) { std::ofstream(path, std::ios::binary) << over; },
         "file is larger than 1 MiB"},
    };
    for (const auto& kind : kinds) {
        for (const auto& loader : loaders) {
            SCOPED_TRACE(std::string(loader.name) + " is " + kind.name);
            // Each pairing starts from an empty directory holding only the made entry.
            fs::remove_all(dir());
            fs::create_directories(dir());
            kind.make(file(loader.name));
            EXPECT_EQ(chain_text(error_of(loader.load)),
                      std::string(loader.label) + " не найдены: " + file(loader.name).string() +
                          ": " + kind.cause);
            // The entry is neither replaced nor joined by another file.
            EXPECT_EQ(names_in(dir()), std::set<std::string>{loader.name});
        }
    }
    // Exactly 1 MiB is still read.
    for (const auto& loader : loaders) {
        fs::remove_all(dir());
        // The JSON object is 54 bytes; 1 MiB − 54 newlines bring the file to exactly 1,048,576
        // bytes, which every loader accepts. The OAuth and Direct loaders ignore the two
        // organisation keys.
        put(loader.name, R"({"organization_id": "1", "organization_kind": "cloud"})" +
                             std::string(1024 * 1024 - 54, '\n'));
        ASSERT_EQ(fs::file_size(file(loader.name)), 1024u * 1024u);
        EXPECT_NO_THROW(loader.load()) << loader.name;
    }
}

// Member positions are counted as the text is parsed, not again from its start for each
// member: a file of 200,000 members loads at once (a recount would take many minutes), and a
// wrong field after them is still placed exactly.
TEST_F(SettingsTest, AFileWithManyMembersLoadsInOnePass) {
    const std::size_t count = 200000;
    std::string text = R"({"organization_id": "1", "organization_kind": "cloud",)";
    // Each member "":0, is 5 bytes: 200,000 of them come to 1,000,000 bytes, kept under 1 MiB by
    // the check below so the size limit does not interfere.
    text.reserve(text.size() + 5 * count + 64);
    for (std::size_t i = 0; i < count; ++i) {
        // Repeated empty keys are read and ignored.
        text += "\"\":0,";
    }
    const std::string ok = text + R"("base_url": "u"})";
    ASSERT_LE(ok.size(), 1024u * 1024u);
    put("settings.json", ok);
    EXPECT_EQ(load_tracker_settings("work").base_url, "u");

    put("settings.json", text + "\n\"base_url\": 5}");
    EXPECT_EQ(chain_text(error_of([] { load_tracker_settings("work"); })),
              "не удалось прочитать настройки: invalid type for field `base_url`: expected a "
              "string at line 2 column 13");
}

// Each missing field gives a two-part chain, and when both organisation fields are missing
// organization_id is named first.
TEST_F(SettingsTest, MissingRequiredFieldsNameTheFieldAndPlace) {
    struct Case {
        const char* name;
        std::string content;
        std::function<void()> load;
        std::string chain;
    };
    const Case cases[] = {
        {"settings.json", "{\n  \"organization_id\": \"42\"\n}", [] { load_tracker_settings("w"); },
         "не удалось прочитать настройки: missing field `organization_kind` at line 3 column 1"},
        {"settings.json", R"({"organization_kind": "cloud"})", [] { load_tracker_settings("w"); },
         "не удалось прочитать настройки: missing field `organization_id` at line 1 column 30"},
        {"settings.json", "{}", [] { load_tracker_settings("w"); },
         "не удалось прочитать настройки: missing field `organization_id` at line 1 column 2"},
        {"wiki-settings.json", R"({"organization_id": "1"})", [] { load_wiki_settings("w"); },
         "не удалось прочитать настройки Вики: missing field `organization_kind` at line 1 "
         "column 24"},
    };
    for (const auto& c : cases) {
        // Loaded for profile w, so this test makes that directory itself.
        fs::create_directories(home_.profile_dir("w"));
        std::ofstream(home_.profile_dir("w") / c.name, std::ios::binary) << c.content;
        // Two parts: the read label and the positioned cause.
        const Error error = error_of(c.load);
        EXPECT_EQ(error.chain().size(), 2u);
        EXPECT_EQ(chain_text(error), c.chain);
    }
}

// Every read failure, whether a wrong type or broken syntax, keeps the outer read label, carries a
// positioned cause, and leaves the file and directory as they were.
TEST_F(SettingsTest, WrongTypesAndBrokenTextAreReadErrorsThatLeaveTheFileAlone) {
    struct Case {
        const char* name;
        std::string content;
        const char* field; // named by the cause; nullptr for a syntax error
    };
    const std::string ids = R"("organization_id": "1", "organization_kind": "cloud")";
    // expires_at refuses negatives, fractions, strings, booleans and 18446744073709551616, one
    // more than the largest 64-bit unsigned value; null as the whole text and a second value after
    // the object are syntax errors.
    const Case cases[] = {
        {"settings.json", R"({"organization_id": 42, "organization_kind": "cloud"})",
         "organization_id"},
        {"settings.json", R"({"organization_id": "1", "organization_kind": null})",
         "organization_kind"},
        {"settings.json", "{" + ids + R"(, "allowed_queues": "QUEUE"})", "allowed_queues"},
        {"settings.json", "{" + ids + R"(, "allowed_queues": ["A", 1]})", "allowed_queues"},
        {"settings.json", "{" + ids + R"(, "allowed_queues": null})", "allowed_queues"},
        {"settings.json", "{" + ids + R"(, "base_url": null})", "base_url"},
        {"settings.json", "{" + ids + R"(, "base_url": ["x"]})", "base_url"},
        {"settings.json", "[" + ids + "]", nullptr},
        {"settings.json", "{" + ids + ",}", nullptr},
        {"wiki-settings.json", R"({"organization_id": null, "organization_kind": "cloud"})",
         "organization_id"},
        {"wiki-settings.json", R"({"organization_id": "1", "organization_kind": 360})",
         "organization_kind"},
        {"wiki-settings.json", "", nullptr},
        {"oauth-settings.json", R"({"client_id": null})", "client_id"},
        {"oauth-settings.json", R"({"client_id": 5})", "client_id"},
        {"oauth-settings.json", R"({"expires_at": -1})", "expires_at"},
        {"oauth-settings.json", R"({"expires_at": 1.5})", "expires_at"},
        {"oauth-settings.json", R"({"expires_at": -0.5})", "expires_at"},
        {"oauth-settings.json", R"({"expires_at": 18446744073709551616})", "expires_at"},
        {"oauth-settings.json", R"({"expires_at": "1700000000"})", "expires_at"},
        {"oauth-settings.json", R"({"expires_at": true})", "expires_at"},
        {"oauth-settings.json", R"({"authorized_client_id": 7})", "authorized_client_id"},
        {"oauth-settings.json", "null", nullptr},
        {"oauth-settings.json", R"({"client_id": "a"} {})", nullptr},
        {"direct-settings.json", R"({"client_login": null})", "client_login"},
        {"direct-settings.json", R"({"sandbox": "true"})", "sandbox"},
        {"direct-settings.json", R"({"sandbox": 1})", "sandbox"},
        {"direct-settings.json", R"({"sandbox": null})", "sandbox"},
        {"direct-settings.json", R"({"sandbox": tru})", nullptr},
    };
    // Picks the loader by file name; anything not matched is the Direct file.
    const auto load = [](const std::string& name) {
        if (name == "settings.json") {
            load_tracker_settings("work");
        } else if (name == "wiki-settings.json") {
            load_wiki_settings("work");
        } else if (name == "oauth-settings.json") {
            load_oauth_settings("work");
        } else {
            load_direct_settings("work");
        }
    };
    const std::map<std::string, std::string> labels = {
        {"settings.json", "настройки"},
        {"wiki-settings.json", "настройки Вики"},
        {"oauth-settings.json", "настройки OAuth"},
        {"direct-settings.json", "настройки Директа"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // Starts every case from an empty directory, so the names check below sees only the file
        // just put.
        fs::remove_all(dir());
        put(c.name, c.content);
        const Error error = error_of([&] { load(c.name); });
        // ASSERT, so the index below is only read when the chain has its two parts.
        ASSERT_EQ(error.chain().size(), 2u);
        EXPECT_EQ(error.message(), "не удалось прочитать " + labels.at(c.name));
        const std::string& cause = error.chain()[1];
        if (c.field != nullptr) {
            // The field is looked for inside backticks, as the cause quotes it.
            EXPECT_NE(cause.find(std::string("`") + c.field + "`"), std::string::npos) << cause;
        }
        EXPECT_TRUE(ends_with_position(cause)) << cause;
        // The failed read changed none of the file's bytes.
        EXPECT_EQ(raw_bytes(file(c.name)), c.content);
        EXPECT_EQ(names_in(dir()), std::set<std::string>{c.name});
    }
}

// An expiry or a login of the wrong type must not bring its value into the error.
TEST_F(SettingsTest, ReadErrorsDoNotQuoteTheValueFound) {
    const std::string secret = "y0_AgAAAAB3SeCrEtToKeN";
    put("oauth-settings.json", R"({"client_id": "id", "expires_at": ")" + secret + R"("})");
    put("direct-settings.json", R"({"client_login": [")" + secret + R"("]})");
    for (const auto& text : {chain_text(error_of([] { load_oauth_settings("work"); })),
                             chain_text(error_of([] { load_direct_settings("work"); }))}) {
        EXPECT_EQ(text.find("SeCrEt"), std::string::npos) << text;
    }
}

// An expiry may be null, 0 or the largest 64-bit unsigned value; a missing client_id reads as
// empty.
TEST_F(SettingsTest, OAuthExpiryIsANonNegativeIntegerOrNull) {
    struct Case {
        std::string content;
        OAuthSettings expected;
    };
    const Case cases[] = {
        {R"({"client_id": "c", "expires_at": null, "authorized_client_id": null})",
         {"c", std::nullopt, std::nullopt}},
        {R"({"client_id": "c", "expires_at": 0})", {"c", 0, std::nullopt}},
        {R"({"expires_at": 18446744073709551615, "authorized_client_id": "a"})",
         {"", std::numeric_limits<std::uint64_t>::max(), "a"}},
    };
    for (const auto& c : cases) {
        put("oauth-settings.json", c.content);
        EXPECT_EQ(load_oauth_settings("work"), c.expected) << c.content;
    }
}

// Saved files use two-space indents, keys in record order, null for absent values and no final
// newline; quotes and backslashes are escaped, UTF-8 bytes are written as they are, and an empty
// authorised ID stays distinct from null.
TEST_F(SettingsTest, SavedOAuthSettingsHaveTheirExactFormAndReadBack) {
    struct Case {
        OAuthSettings settings;
        std::string text;
    };
    const Case cases[] = {
        {{"abc", 1700000000, "abc"},
         "{\n  \"client_id\": \"abc\",\n  \"expires_at\": 1700000000,\n"
         "  \"authorized_client_id\": \"abc\"\n}"},
        // Stored untrimmed; absent values written as null.
        {{" id ", std::nullopt, std::nullopt},
         "{\n  \"client_id\": \" id \",\n  \"expires_at\": null,\n"
         "  \"authorized_client_id\": null\n}"},
        {{"a\"b\\c \xD0\xB6", 0, ""},
         "{\n  \"client_id\": \"a\\\"b\\\\c \xD0\xB6\",\n  \"expires_at\": 0,\n"
         "  \"authorized_client_id\": \"\"\n}"},
    };
    // Each save replaces the file; saving under " Work " reaches the work directory.
    for (const auto& c : cases) {
        save_oauth_settings(" Work ", c.settings); // creates every missing parent
        EXPECT_EQ(raw_bytes(file("oauth-settings.json")), c.text);
        EXPECT_EQ(load_oauth_settings("work"), c.settings);
        // No temporary file is left beside the saved one.
        EXPECT_EQ(names_in(dir()), std::set<std::string>{"oauth-settings.json"});
    }
}

TEST_F(SettingsTest, BlankClientIdIsRefusedBeforeAnyDirectoryIsMade) {
    // Blank covers whitespace alone, including two multibyte UTF-8 sequences the check treats as
    // blank.
    for (const char* blank : {"", "   ", "\t\n", "\xC2\xA0", "\xE3\x80\x80 "}) {
        const Error error = error_of([&] { save_oauth_settings("work", {blank, 1, "x"}); });
        EXPECT_EQ(chain_text(error), "укажите client_id OAuth-приложения");
    }
    // Even a bad profile name comes second.
    EXPECT_EQ(chain_text(error_of([] {
                  save_oauth_settings("../x", {" ", 1, "x"});
              })),
              "укажите client_id OAuth-приложения");
    // Neither refusal made any directory.
    EXPECT_FALSE(fs::exists(home_.path() / ".config"));
}

TEST_F(SettingsTest, OtherWritersUseTheRecordOrderAndReadBack) {
    const Settings tracker{"42", "yandex360", {"A", "B"}, "https://tracker.example"};
    save_tracker_settings("work", tracker);
    EXPECT_EQ(raw_bytes(file("settings.json")),
              "{\n  \"organization_id\": \"42\",\n  \"organization_kind\": \"yandex360\",\n"
              "  \"allowed_queues\": [\n    \"A\",\n    \"B\"\n  ],\n"
              "  \"base_url\": \"https://tracker.example\"\n}");
    const Settings tracker_back = load_tracker_settings("work");
    EXPECT_EQ(tracker_back.organization_id, tracker.organization_id);
    EXPECT_EQ(tracker_back.organization_kind, tracker.organization_kind);
    EXPECT_EQ(tracker_back.allowed_queues, tracker.allowed_queues);
    EXPECT_EQ(tracker_back.base_url, tracker.base_url);

    // An empty queue list is written as []; a filled one puts each item on its own line at four
    // spaces.
    save_tracker_settings("work", {"1", "cloud", {}, "u"});
    EXPECT_EQ(raw_bytes(file("settings.json")),
              "{\n  \"organization_id\": \"1\",\n  \"organization_kind\": \"cloud\",\n"
              "  \"allowed_queues\": [],\n  \"base_url\": \"u\"\n}");
    EXPECT_EQ(load_tracker_settings("work").organization_id, "1"); // read again, not cached

    save_wiki_settings("work", {"7", "cloud"});
    EXPECT_EQ(raw_bytes(file("wiki-settings.json")),
              "{\n  \"organization_id\": \"7\",\n  \"organization_kind\": \"cloud\"\n}");
    EXPECT_EQ(load_wiki_settings("work").organization_id, "7");

    save_direct_settings("work", {"agency-client", true});
    EXPECT_EQ(raw_bytes(file("direct-settings.json")),
              "{\n  \"client_login\": \"agency-client\",\n  \"sandbox\": true\n}");
    const DirectSettings direct = load_direct_settings("work");
    EXPECT_EQ(direct.client_login, "agency-client");
    EXPECT_TRUE(direct.sandbox);

    // No OAuth file appears, since this test never saved one.
    EXPECT_EQ(names_in(dir()), (std::set<std::string>{"settings.json", "wiki-settings.json",
                                                      "direct-settings.json"}));
}

TEST_F(SettingsTest, WriteFailuresNameWhatFailed) {
    // The target is a directory with content: the rename fails even for root.
    fs::create_directories(file("oauth-settings.json") / "inside");
    // The error names the target path and the system's text for EISDIR.
    EXPECT_EQ(chain_text(error_of([] {
                  save_oauth_settings("work", {"id", 1, "id"});
              })),
              "не удалось сохранить " + file("oauth-settings.json").string() + ": " +
                  std::strerror(EISDIR));
    // The blocking directory and its content survive, and no temporary file is left next to it.
    EXPECT_TRUE(fs::is_directory(file("oauth-settings.json") / "inside"));
    EXPECT_EQ(names_in(dir()), std::set<std::string>{"oauth-settings.json"});

    // The profile's directory cannot be made because a file stands in its place.
    fs::create_directories(home_.app_dir() / "profiles");
    // A plain file where the profile's directory should be.
    std::ofstream(home_.profile_dir("other")) << "x";
    const Error error = error_of([] { save_direct_settings("other", {"", false}); });
    // Two parts: the label here and the system's cause, whose text is not pinned.
    ASSERT_EQ(error.chain().size(), 2u);
    EXPECT_EQ(error.message(), "не удалось создать каталог настроек");
    EXPECT_EQ(raw_bytes(home_.profile_dir("other")), "x");
}

// Covers traversal, a space, an empty name, a dot, a non-Latin letter and 41 characters, one over
// the 40 allowed, for every loader and writer and for tracker_config_for_profile: each gives the
// name error alone and makes no directory.
TEST_F(SettingsTest, ProfileNameErrorsPassThroughUnchanged) {
    const std::function<void()> actions[] = {
        [] { load_tracker_settings("../x"); },
        [] { load_wiki_settings("../x"); },
        [] { load_oauth_settings("my work"); },
        [] { load_direct_settings(""); },
        [] {
            save_oauth_settings("../x", {"id", std::nullopt, std::nullopt});
        },
        [] {
            save_tracker_settings("a.b", {"1", "cloud", {}, "u"});
        },
        [] {
            save_wiki_settings("\xD0\xB6", {"1", "cloud"});
        },
        [] {
            save_direct_settings(std::string(41, 'a'), {"", false});
        },
        [] { tracker_config_for_profile("../x", "token"); },
    };
    for (const auto& action : actions) {
        const Error error = error_of(action);
        EXPECT_EQ(error.chain().size(), 1u);
        EXPECT_EQ(error.message(), kNameError);
    }
    EXPECT_FALSE(fs::exists(home_.path() / ".config"));
}

TEST(TrackerConfigTest, BuildsTheConnectionConfig) {
    const Settings settings{"org-1", "cloud", {"Q1", "Q2"}, "https://tracker.example//"};
    // The token is taken as given, spaces included.
    const TrackerConfig config = tracker_config(settings, " token ");
    EXPECT_EQ(config.organization_kind, OrganizationKind::Cloud);
    EXPECT_EQ(config.organization_id, "org-1");
    EXPECT_EQ(config.base_url, "https://tracker.example");
    EXPECT_EQ(config.token, " token "); // taken unchanged
    EXPECT_EQ(config.allowed_queues, (std::vector<std::string>{"Q1", "Q2"}));

    struct Case {
        const char* base_url;
        const char* expected;
    };
    // All trailing slashes go, so "/" becomes empty, while inner slashes stay.
    const Case urls[] = {{"x//", "x"}, {"x", "x"}, {"https://h/v3/", "https://h/v3"},
                         {"/", ""},    {"", ""},   {"a/b", "a/b"}};
    for (const auto& c : urls) {
        EXPECT_EQ(tracker_config({"1", "yandex360", {}, c.base_url}, "t").base_url, c.expected);
    }
    EXPECT_EQ(tracker_config({"1", "yandex360", {}, "u"}, "t").organization_kind,
              OrganizationKind::Yandex360);
}

TEST(TrackerConfigTest, RefusesAnEmptyTokenFirstThenAnUnknownKind) {
    struct Case {
        const char* kind;
        const char* token;
        const char* chain;
    };
    // An empty token is refused before the kind is looked at; kinds must be exactly cloud or
    // yandex360, and the error repeats the kind as written.
    const Case cases[] = {
        {"yandex360", "", "токен пуст"},
        {"Cloud", "", "токен пуст"},
        {"Cloud", "t", "неизвестный тип организации: Cloud"},
        {" cloud", "t", "неизвестный тип организации:  cloud"},
        {"Yandex360", "t", "неизвестный тип организации: Yandex360"},
        {"", "t", "неизвестный тип организации: "},
    };
    for (const auto& c : cases) {
        const Error error = error_of([&] { tracker_config({"1", c.kind, {}, "u"}, c.token); });
        EXPECT_EQ(chain_text(error), c.chain);
    }
}

TEST_F(SettingsTest, TrackerConfigForProfileLoadsThenNeedsAToken) {
    // Missing settings win over a missing token.
    EXPECT_EQ(outermost_text(error_of([] { tracker_config_for_profile("work", std::nullopt); })),
              "настройки не найдены: " + file("settings.json").string());

    // With settings present the token is checked next, absent before empty, and only then the
    // kind.
    put("settings.json", R"({"organization_id": "9", "organization_kind": "Cloud"})");
    EXPECT_EQ(chain_text(error_of([] { tracker_config_for_profile("work", std::nullopt); })),
              "единый OAuth-токен профиля не найден");
    EXPECT_EQ(chain_text(error_of([] { tracker_config_for_profile("work", ""); })), "токен пуст");
    EXPECT_EQ(chain_text(error_of([] { tracker_config_for_profile("work", "t"); })),
              "неизвестный тип организации: Cloud");

    put("settings.json", R"({"organization_id": "9", "organization_kind": "yandex360"})");
    // Loaded under Work, the config carries the defaults for base URL and queues.
    const TrackerConfig config = tracker_config_for_profile("Work", "tok");
    EXPECT_EQ(config.organization_kind, OrganizationKind::Yandex360);
    EXPECT_EQ(config.organization_id, "9");
    EXPECT_EQ(config.base_url, default_tracker_base_url());
    EXPECT_EQ(config.token, "tok");
    EXPECT_TRUE(config.allowed_queues.empty());
}

// An empty token passes here; tracker_config is where an empty one is refused.
TEST(ProfileTokenTest, OnlyAMissingTokenIsAnError) {
    EXPECT_EQ(chain_text(error_of([] { require_profile_token(std::nullopt); })),
              "единый OAuth-токен профиля не найден");
    EXPECT_EQ(require_profile_token(std::string("y0_token")), "y0_token");
    EXPECT_EQ(require_profile_token(std::string()), "");
}

// The organisation ID is copied untrimmed and may be empty; the kind must match exactly, and the
// error repeats it as given.
TEST(WikiOrganizationTest, KindIsExactAndTheIdIsCopied) {
    const WikiOrganization cloud = parse_wiki_org({"", "cloud"});
    EXPECT_EQ(cloud.kind, OrganizationKind::Cloud);
    EXPECT_EQ(cloud.organization_id, "");
    const WikiOrganization yandex = parse_wiki_org({" 77 ", "yandex360"});
    EXPECT_EQ(yandex.kind, OrganizationKind::Yandex360);
    EXPECT_EQ(yandex.organization_id, " 77 ");
    for (const char* kind : {"Cloud", "cloud ", "360", ""}) {
        EXPECT_EQ(chain_text(error_of([&] {
                      parse_wiki_org({"1", kind});
                  })),
                  std::string("неизвестный тип организации Вики: ") + kind);
    }
}

} // namespace
} // namespace tarvonel
