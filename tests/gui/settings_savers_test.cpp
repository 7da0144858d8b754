// The Tracker, Wiki and Direct forms saved into the profile's settings files.
#include "core/error.hpp"
#include "gui/settings_savers.hpp"
#include "gui_test_support.hpp"
#include "profile_store/profiles.hpp"
#include "profile_store/settings.hpp"
#include "test_helpers.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarvonel::testing {
namespace {

namespace fs = std::filesystem;

// Expected whenever a name fails validation. The cases below show that a space, a slash and an
// empty name are all refused with it.
constexpr const char* kBadName = "имя профиля: 1–40 символов, только латинские буквы, цифры, "
                                 "'-' и '_'";

class SettingsSaversTest : public ::testing::Test {
  protected:
    // With the Tracker URL variable unset, the saver writes the default base_url that
    // TrackerFileHoldsExactlyTheNewRecord expects.
    SettingsSaversTest() { envs.set("TARVONEL_MCP_TRACKER_URL", std::nullopt); }

    // These helpers normalize the name the same way the savers do, so a save under " Work " is
    // read back from the file of "work".
    static fs::path tracker_file(const std::string& profile) {
        return tracker_settings_path(normalize_profile_name(profile));
    }
    static fs::path wiki_file(const std::string& profile) {
        return wiki_settings_path(normalize_profile_name(profile));
    }
    static fs::path direct_file(const std::string& profile) {
        return direct_settings_path(normalize_profile_name(profile));
    }

    TempHome home;
    ScopedEnvs envs;
};

// The queue text is split on commas and blanks around each key are trimmed. Only a–z are
// uppercased, then empties and duplicates are dropped and the rest sorted by bytes. For example, "
// dev , ops ,DEV,, qa" gives DEV, OPS, QA, and "B2,b10,a_1" gives A_1, B10, B2, because '1' sorts
// before '2'.
TEST_F(SettingsSaversTest, QueueListText) {
    struct Case {
        std::string text;
        std::vector<std::string> queues;
    };
    const std::vector<Case> cases = {
        {" dev , ops ,DEV,, qa", {"DEV", "OPS", "QA"}},
        {"b,a", {"A", "B"}},
        {"Dev,dev", {"DEV"}},
        {"", {}},
        {" \t ", {}},
        {",, ,", {}},
        {"\xC2\xA0ops\xE3\x80\x80,\ndev\r\n", {"DEV", "OPS"}}, // Unicode blanks around keys
        {"q\xC3\xA4x", {"Q\xC3\xA4X"}},                        // only a-z change case
        {"B2,b10,a_1", {"A_1", "B10", "B2"}},                  // byte order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        // Every case saves over the same profile, so each one reads back only what it has just
        // written.
        save_tracker_settings("default", "org-1", false, c.text);
        EXPECT_EQ(load_tracker_settings("default").allowed_queues, c.queues);
    }
}

TEST_F(SettingsSaversTest, TrackerFileHoldsExactlyTheNewRecord) {
    // A hand-edited base URL and an extra member are not kept.
    write_text(tracker_file("work"), R"({"organization_id":"old","organization_kind":"cloud",)"
                                     R"("allowed_queues":["OLD"],"base_url":"http://127.0.0.1:9",)"
                                     R"("extra":1})");
    // The name " Work " is normalized and the organisation id loses its spaces and tab. The file
    // is then rewritten with exactly four members in a fixed order, two-space indentation and no
    // trailing newline. The old base_url and extra are gone.
    save_tracker_settings(" Work ", "  org-42\t", true, "ops, dev");
    EXPECT_EQ(read_text(tracker_file("work")),
              "{\n"
              "  \"organization_id\": \"org-42\",\n"
              "  \"organization_kind\": \"cloud\",\n"
              "  \"allowed_queues\": [\n"
              "    \"DEV\",\n"
              "    \"OPS\"\n"
              "  ],\n"
              "  \"base_url\": \"https://api.tracker.yandex.net\"\n"
              "}");
    // The flag false gives kind "yandex360", and a blank queue text gives an empty array.
    save_tracker_settings("work", "org-42", false, " ");
    const std::string text = read_text(tracker_file("work"));
    EXPECT_NE(text.find("\"organization_kind\": \"yandex360\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"allowed_queues\": []"), std::string::npos) << text;
}

TEST_F(SettingsSaversTest, WikiAndDirectRecords) {
    // The Wiki record holds only the id and the kind. Direct keeps an empty login when the given
    // one is blank and trims it otherwise.
    save_wiki_settings("work", " org-7 ", true);
    EXPECT_EQ(read_text(wiki_file("work")),
              "{\n  \"organization_id\": \"org-7\",\n  \"organization_kind\": \"cloud\"\n}");
    save_wiki_settings("work", "org-7", false);
    EXPECT_EQ(load_wiki_settings("work").organization_kind, "yandex360");

    save_direct_settings("work", " \t ", true);
    EXPECT_EQ(read_text(direct_file("work")),
              "{\n  \"client_login\": \"\",\n  \"sandbox\": true\n}");
    save_direct_settings("work", " agency-client ", false);
    const DirectSettings direct = load_direct_settings("work");
    EXPECT_EQ(direct.client_login, "agency-client");
    EXPECT_FALSE(direct.sandbox);
}

TEST_F(SettingsSaversTest, HostileValuesAreKeptAsText) {
    // Quotes, a backslash, a newline and a control byte must round-trip unchanged through all
    // three files. The queue text is split only on its comma: "\"Q\",\n]" becomes "\"Q\"" and "]".
    const std::string org = "a\"b\\c\nX-Evil: 1\x01}";
    save_tracker_settings("work", org, false, "\"Q\",\n]");
    save_wiki_settings("work", org, false);
    save_direct_settings("work", org, false);
    EXPECT_EQ(load_tracker_settings("work").organization_id, org);
    EXPECT_EQ(load_tracker_settings("work").allowed_queues,
              std::vector<std::string>({"\"Q\"", "]"}));
    EXPECT_EQ(load_wiki_settings("work").organization_id, org);
    EXPECT_EQ(load_direct_settings("work").client_login, org);
}

// Each refused save must leave the whole temporary home identical to the snapshot taken before the
// loop. The marker texts in the three files would reveal any overwrite.
TEST_F(SettingsSaversTest, RefusedFormsLeaveTheFilesAsTheyWere) {
    struct Case {
        const char* label;
        std::function<void()> save;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"Tracker, blank organisation", [] { save_tracker_settings("work", " \t", true, "A"); },
         "укажите ID организации"},
        {"Wiki, blank organisation", [] { save_wiki_settings("work", "\xC2\xA0", true); },
         "укажите ID организации Вики"},
        // The Tracker saver tests the name first, the Wiki saver the organisation first.
        {"Tracker, bad name and blank organisation",
         [] { save_tracker_settings("bad name", "", false, ""); }, kBadName},
        {"Wiki, bad name and blank organisation", [] { save_wiki_settings("bad name", "", false); },
         "укажите ID организации Вики"},
        {"Wiki, bad name", [] { save_wiki_settings("Bad/Name", "org", false); }, kBadName},
        {"Direct, bad name", [] { save_direct_settings("", "login", false); }, kBadName},
    };
    write_text(tracker_file("work"), "tracker before");
    write_text(wiki_file("work"), "wiki before");
    write_text(direct_file("work"), "direct before");
    const auto before = tree_of(home.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Error error = error_of(c.save);
        EXPECT_EQ(chain_text(error), c.message);
        EXPECT_EQ(tree_of(home.path()), before);
    }
}

// Two ways a write can fail, each giving a two-element error chain: the profile directory cannot
// be created because a file sits at its path, or the settings file cannot be written because a
// directory already has its name.
TEST_F(SettingsSaversTest, WriteFailures) {
    // The profile's directory is taken by a file.
    write_text(home.app_dir() / "profiles" / "blocked", "not a directory");
    Error error = error_of([] { save_direct_settings("blocked", "", false); });
    EXPECT_EQ(error.message(), "не удалось создать каталог настроек");
    EXPECT_EQ(error.chain().size(), 2u);
    EXPECT_EQ(read_text(home.app_dir() / "profiles" / "blocked"), "not a directory");

    // The file's name is taken by a directory, which stays as it is.
    fs::create_directories(wiki_file("work") / "inside");
    error = error_of([] { save_wiki_settings("work", "org", false); });
    EXPECT_EQ(error.message(), "не удалось сохранить " + wiki_file("work").string());
    EXPECT_EQ(error.chain().size(), 2u);
    EXPECT_TRUE(fs::is_directory(wiki_file("work") / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(wiki_file("work").parent_path()),
                            fs::directory_iterator()),
              1); // no temporary file left beside it
}

} // namespace
} // namespace tarvonel::testing
