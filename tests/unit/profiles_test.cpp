/*
 * Checks profile-name normalisation, the location of the per-user application directory and the
 * profile directories below it, each inside a TempHome under whose path app_data_dir resolves.
 * Name tests pass raw text to normalize_profile_name and expect either the trimmed, lowercased
 * name or an Error whose whole chain is kNameError. Directory tests build a layout under profiles/
 * by hand, then check what list_profiles, ensure_profile_dir and read_active_profile report or
 * create. They also check cases where these calls must leave the disk unchanged. The helpers turn
 * names into strings so a whole list compares in one expectation.
 */
#include "core/error.hpp"
#include "profile_store/profiles.hpp"
#include "temp_dir.hpp"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvonel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Exact text every refused name must produce as its whole error chain, with no cause appended;
// secret_store_test repeats the same string, so the two must change together.
const char* const kNameError =
    "имя профиля: 1–40 символов, только латинские буквы, цифры, '-' и '_'";

void put_bytes(const fs::path& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the bytes are on
    // disk before the next line runs; binary mode keeps \r\n and stray bytes exactly as given.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Converts ProfileName values to their text so a listing can be compared against a plain vector of
// strings in one EXPECT_EQ.
std::vector<std::string> texts(const std::vector<ProfileName>& names) {
    std::vector<std::string> out;
    for (const auto& name : names) {
        out.push_back(name.text());
    }
    return out;
}

using Names = std::vector<std::string>;

// Leading and trailing white space, including the non-breaking and ideographic spaces, is trimmed
// and ASCII capitals are lowercased. The 40-character limit applies after trimming, so two spaces,
// 40 letters and a newline still pass.
TEST(ProfileNameTest, AcceptedNamesNormalise) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {" Work ", "work"},
        {"A-1_b", "a-1_b"},
        {"default", "default"},
        {"\tQA\r\n", "qa"},
        {"\xC2\xA0team\xC2\xA0", "team"},         // U+00A0 around
        {"\xE3\x80\x80Team\xE3\x80\x80", "team"}, // U+3000 around
        {"0", "0"},
        {"-", "-"},
        {"_", "_"},
        {std::string(40, 'a'), std::string(40, 'a')},
        {"  " + std::string(40, 'Z') + "\n", std::string(40, 'z')}, // trimmed before counting
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_profile_name(c.input).text(), c.expected)
            << ::testing::PrintToString(c.input);
    }
}

// Covers empty and all-blank text, non-ASCII letters, dots and slashes that could leave the
// profiles directory, 41 characters, a zero-width space, an embedded NUL, an invalid byte and
// other punctuation.
TEST(ProfileNameTest, RefusedNamesGiveTheNameError) {
    const std::string cases[] = {
        "",
        "   ",
        "\xE3\x80\x80",
        "\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0", // Cyrillic
        "my work",
        "my.work",
        ".",
        "..",
        "../x",
        "a/b",
        "a\\b",
        std::string(41, 'a'),
        "\xE2\x80\x8Bwork", // U+200B is not white space
        "work\xE2\x80\x8B",
        "\xC3\x84", // a capital with a diacritic stays non-ASCII
        "work\0"s,
        "w\xFF",
        "a+b",
        "a:b",
    };
    for (const auto& input : cases) {
        try {
            normalize_profile_name(input);
            // Reached only when nothing was thrown; the loop goes on, so every wrongly accepted
            // input is reported, not just the first.
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(input);
        } catch (const Error& error) {
            EXPECT_EQ(chain_text(error), kNameError) << ::testing::PrintToString(input);
        }
    }
}

// With HOME at the temporary home, the directory is home/.config/tarvonel-mcp unless
// XDG_CONFIG_HOME holds an absolute path.
TEST(AppDataDirTest, LinuxLocationFollowsXdgConfigHome) {
    testing::TempHome home;
    EXPECT_EQ(app_data_dir(), home.path() / ".config" / "tarvonel-mcp");
    {
        testing::ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/config");
        EXPECT_EQ(app_data_dir(), fs::path("/srv/config/tarvonel-mcp"));
    }
    // Relative or empty values are ignored.
    for (const char* ignored : {"relative/config", "", "~/config"}) {
        testing::ScopedEnv xdg("XDG_CONFIG_HOME", std::string(ignored));
        EXPECT_EQ(app_data_dir(), home.path() / ".config" / "tarvonel-mcp") << ignored;
    }
}

// When HOME is unset (empty optional) or set to an empty string, the home directory comes from the
// current user's password database entry instead.
TEST(AppDataDirTest, WithoutHomeTheUserDatabaseIsUsed) {
    testing::TempHome home;
    const passwd* entry = ::getpwuid(::getuid());
    // Without an entry for this uid the expected path cannot be built, so the test stops here.
    ASSERT_NE(entry, nullptr);
    const fs::path expected = fs::path(entry->pw_dir) / ".config" / "tarvonel-mcp";
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        testing::ScopedEnv unset_home("HOME", value);
        EXPECT_EQ(app_data_dir(), expected);
    }
}

// The path functions only compute locations from the normalised name; the last check shows that
// none of them creates the application directory.
TEST(ProfilePathsTest, SettingsFilesLiveInTheProfileDirectory) {
    testing::TempHome home;
    const ProfileName work = normalize_profile_name("Work");
    const fs::path dir = home.profile_dir("work");
    EXPECT_EQ(tracker_settings_path(work), dir / "settings.json");
    EXPECT_EQ(wiki_settings_path(work), dir / "wiki-settings.json");
    EXPECT_EQ(oauth_settings_path(work), dir / "oauth-settings.json");
    EXPECT_EQ(direct_settings_path(work), dir / "direct-settings.json");
    EXPECT_EQ(active_profile_path(), home.app_dir() / "active-profile");
    EXPECT_FALSE(fs::exists(home.app_dir()));
}

// Each test gets a fresh TempHome; profiles() is the directory list_profiles scans, and make_dir
// creates an entry there together with its parents.
class ProfileDirsTest : public ::testing::Test {
  protected:
    fs::path profiles() const { return home_.app_dir() / "profiles"; }
    void make_dir(const std::string& name) const { fs::create_directories(profiles() / name); }
    Names listed() const { return texts(list_profiles()); }

    testing::TempHome home_;
};

// Listing with no profiles directory still offers default and must not create .config as a side
// effect.
TEST_F(ProfileDirsTest, NoProfilesDirectoryListsDefaultAndCreatesNothing) {
    EXPECT_EQ(listed(), Names{"default"});
    EXPECT_FALSE(fs::exists(home_.path() / ".config"));
}

TEST_F(ProfileDirsTest, EmptyProfilesDirectoryListsDefault) {
    fs::create_directories(profiles());
    EXPECT_EQ(listed(), Names{"default"});
}

// Only real directories whose names pass the name rules are listed. Plain files, the symlink to a
// directory, and names with a blank, a dot, 41 characters, non-ASCII or invalid bytes are skipped.
TEST_F(ProfileDirsTest, OnlyProfileDirectoriesAreListedSortedAndOnce) {
    make_dir("work");
    make_dir("Work");
    make_dir("beta");
    make_dir("Alpha-1");
    make_dir("has blank");
    make_dir("dot.inside");
    make_dir(std::string(41, 'x'));
    make_dir("\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0");
    make_dir("\xFF\xFE"); // not UTF-8
    put_bytes(profiles() / "plainfile", "x");
    fs::create_directories(home_.path() / "elsewhere");
    fs::create_directory_symlink(home_.path() / "elsewhere", profiles() / "linked");
    // Alpha-1 is reported lowercased, work and Work merge into one entry, and the result comes
    // sorted.
    EXPECT_EQ(listed(), (Names{"alpha-1", "beta", "work"}));
}

// default is only a fallback: once any real profile is listed it is not added.
TEST_F(ProfileDirsTest, DefaultIsAddedOnlyToAnOtherwiseEmptyList) {
    make_dir("work");
    EXPECT_EQ(listed(), Names{"work"});
}

// A regular file named like a profile does not count, so the list is empty and default is added.
TEST_F(ProfileDirsTest, OnlyEntriesThatAreNotProfilesListDefault) {
    make_dir("has blank");
    put_bytes(profiles() / "work", "a file named like a profile");
    EXPECT_EQ(listed(), Names{"default"});
}

// When profiles is a regular file, listing throws a two-entry chain: the fixed message, then a
// cause whose text is only checked to be non-empty.
TEST_F(ProfileDirsTest, ProfilesPathThatIsAFileCannotBeListed) {
    fs::create_directories(home_.app_dir());
    put_bytes(profiles(), "not a directory");
    try {
        list_profiles();
        ADD_FAILURE() << "listed a plain file";
    } catch (const Error& error) {
        ASSERT_EQ(error.chain().size(), 2u);
        EXPECT_EQ(error.message(), "не удалось прочитать список профилей");
        EXPECT_FALSE(error.chain()[1].empty());
    }
}

TEST_F(ProfileDirsTest, EnsureCreatesTheDirectoryWithItsParents) {
    // The name is normalised before the directory is made, so " Work " creates work and never a
    // directory with spaces in its name.
    EXPECT_EQ(ensure_profile_dir(" Work ").text(), "work");
    EXPECT_TRUE(fs::is_directory(home_.profile_dir("work")));
    EXPECT_FALSE(fs::exists(home_.profile_dir(" Work ")));
    // An existing directory, with content, is success and stays as it was.
    put_bytes(home_.profile_dir("work") / "settings.json", "{}");
    // A second call on an existing directory succeeds and leaves its content as it was.
    EXPECT_EQ(ensure_profile_dir("work").text(), "work");
    EXPECT_TRUE(fs::exists(home_.profile_dir("work") / "settings.json"));
    EXPECT_EQ(listed(), Names{"work"});
}

// Both spellings normalise to work and so hit the same regular file; the file must survive both
// failed attempts.
TEST_F(ProfileDirsTest, EnsureFailsWhereAFileStands) {
    fs::create_directories(profiles());
    put_bytes(profiles() / "work", "x");
    for (const char* name : {"work", "WORK"}) {
        try {
            ensure_profile_dir(name);
            ADD_FAILURE() << "made a profile where a file stands";
        } catch (const Error& error) {
            ASSERT_EQ(error.chain().size(), 2u);
            EXPECT_EQ(error.message(), "не удалось создать каталог профиля");
            EXPECT_FALSE(error.chain()[1].empty());
        }
    }
    EXPECT_TRUE(fs::is_regular_file(profiles() / "work"));
}

// Here the blocking file is the parent profiles itself, and the failure gives the same two-entry
// error.
TEST_F(ProfileDirsTest, EnsureFailsWhenAParentIsAFile) {
    fs::create_directories(home_.app_dir());
    put_bytes(profiles(), "x");
    try {
        ensure_profile_dir("work");
        ADD_FAILURE() << "made a profile below a file";
    } catch (const Error& error) {
        ASSERT_EQ(error.chain().size(), 2u);
        EXPECT_EQ(error.message(), "не удалось создать каталог профиля");
    }
}

// Validation comes first: for a refused name not even the application directory may appear.
TEST_F(ProfileDirsTest, EnsureRefusesABadNameBeforeTouchingTheDisk) {
    for (const char* name : {"../x", "", "my work"}) {
        try {
            ensure_profile_dir(name);
            ADD_FAILURE() << "accepted " << name;
        } catch (const Error& error) {
            EXPECT_EQ(chain_text(error), kNameError);
        }
    }
    EXPECT_FALSE(fs::exists(home_.path() / ".config"));
}

// File content goes through the same normalisation as a typed name; content that would be refused,
// and a missing or unreadable file, yield default rather than an error.
TEST_F(ProfileDirsTest, ActiveProfileFallsBackToDefault) {
    struct Case {
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        {"Work\n", "work"},
        {"team-2", "team-2"},
        {"  Team_3 \r\n", "team_3"},
        {"../x", "default"},
        {"", "default"},
        {"two words", "default"},
        {"work\xFF", "default"},
        {std::string(41, 'a'), "default"},
    };
    EXPECT_EQ(read_active_profile().text(), "default"); // no application directory at all
    fs::create_directories(home_.app_dir());
    EXPECT_EQ(read_active_profile().text(), "default"); // no file
    for (const auto& c : cases) {
        put_bytes(home_.app_dir() / "active-profile", c.content);
        EXPECT_EQ(read_active_profile().text(), c.expected) << ::testing::PrintToString(c.content);
    }
    fs::remove(home_.app_dir() / "active-profile");
    // A directory in place of the file cannot be read as text, which also falls back to default.
    fs::create_directory(home_.app_dir() / "active-profile");
    EXPECT_EQ(read_active_profile().text(), "default"); // unreadable
}

// "active-profile" is read only when it is a regular file of at most 4 KiB; anything else
// opens "default" at once, without waiting for a writer or reading without end.
TEST_F(ProfileDirsTest, ActiveProfileThatIsNoSmallRegularFileOpensDefault) {
    const fs::path active = home_.app_dir() / "active-profile";
    const fs::path elsewhere = home_.path() / "elsewhere";
    fs::create_directories(home_.app_dir());
    fs::create_directories(elsewhere);
    ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0600), 0);
    put_bytes(elsewhere / "named", "Work\n");
    // Four name characters plus 4092 spaces give exactly 4096 bytes, the limit; one more space
    // passes it, so the same trimmed name is accepted in one case and refused in the other.
    const std::string padded = "work" + std::string(4096 - 4, ' ');
    struct Case {
        const char* label;
        std::function<void()> make;
        std::string expected;
    };
    // Links to a regular file are followed, while a FIFO, a device or a directory, directly or
    // through a link, is never read.
    const Case cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(active.c_str(), 0600), 0); }, "default"},
        {"link to a fifo", [&] { fs::create_symlink(elsewhere / "fifo", active); }, "default"},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", active); }, "default"},
        {"directory", [&] { fs::create_directory(active); }, "default"},
        {"link to a directory", [&] { fs::create_symlink(elsewhere, active); }, "default"},
        {"name and blanks beyond 4 KiB", [&] { put_bytes(active, padded + " "); }, "default"},
        {"name and blanks of 4 KiB", [&] { put_bytes(active, padded); }, "work"},
        {"link to a regular file", [&] { fs::create_symlink(elsewhere / "named", active); },
         "work"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // remove_all clears whatever the previous case left, including a directory, so each make
        // starts from an empty slot.
        fs::remove_all(active);
        c.make();
        // Reading runs on its own thread so a reader blocked opening a FIFO cannot hang the test
        // itself.
        auto read = std::async(std::launch::async, [] { return read_active_profile().text(); });
        // Thirty seconds is only a ceiling for a hung read; the expected behaviour is to return at
        // once.
        if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // A reader stuck on a FIFO: give it a writer, so the test ends and reports.
            const int writer = ::open((elsewhere / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
            const int own = ::open(active.c_str(), O_WRONLY | O_NONBLOCK);
            for (const int fd : {writer, own}) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            ADD_FAILURE() << "reading did not finish";
        }
        // get waits for a reader released above and rethrows any exception raised on its thread.
        EXPECT_EQ(read.get(), c.expected);
    }
}

} // namespace
} // namespace tarvonel
