// The built `doctor` against the real Secret Service (the private keyring of
// scripts/with-secret-service.sh): its one line for the profiles that matter, no network
// request even with an expired token, and nothing created on disk. Keyring items are never
// deleted, so every case has a profile name of its own.
#include "fake_server.hpp"
#include "process.hpp"
#include "profile_store/profiles.hpp"
#include "profile_store/secret_store.hpp"
#include "profile_store/settings.hpp"
#include "signed_in_profile.hpp"
#include "temp_dir.hpp"
#include "test_helpers.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarvonel::testing {
namespace {

// Distinct secret values, so stderr can be searched for each of them.
const std::string kClientId = "app-id";
const std::string kAccess = "ACCESS-TOKEN-6c0e";
const std::string kRefresh = "REFRESH-TOKEN-d5a2";
const std::string kClientSecret = "CLIENT-SECRET-81bf";

// The single stderr line doctor prints for a profile; `flags` lists the six services.
std::string line(const std::string& profile, const std::string& flags) {
    return "Profile=" + profile + ": " + flags + ". No network request was made.\n";
}

class DoctorTest : public ::testing::Test {
  protected:
    // Client id and authorized client id are both kClientId, and all three keyring items are
    // seeded; `expires_at` is left unset unless given.
    void sign_in(const std::string& profile, std::optional<std::uint64_t> expires_at = {}) {
        save_oauth_settings(profile, {kClientId, expires_at, kClientId});
        seed_secret(kAccessTokenKey, profile, kAccess);
        seed_secret(kRefreshTokenKey, profile, kRefresh);
        seed_secret(kClientSecretKey, profile, kClientSecret);
    }

    TempHome home_;
};

TEST_F(DoctorTest, ReportsWhichClientsTheProfileCouldBuild) {
    struct Case {
        std::string profile;
        std::function<void(const std::string&)> prepare;
        std::string flags;
    };
    const auto tracker = [](const std::string& p) {
        save_tracker_settings(p, {"org-1", "yandex360", {}, ""});
    };
    const auto wiki = [](const std::string& p) { save_wiki_settings(p, {"org-2", "cloud"}); };
    // A token alone enables Metrica, Webmaster, Direct and Disk, and Tracker and Wiki also need
    // their settings. A broken Direct settings file does not turn Direct off. A changed client id,
    // a missing keyring item or unreadable OAuth settings turn every service off.
    const std::vector<Case> cases = {
        {"doc-no-token", [](const std::string&) {},
         "Tracker=false, Metrica=false, Webmaster=false, Direct=false, Wiki=false, Disk=false"},
        {"doc-settings-no-token",
         [&](const std::string& p) {
             tracker(p);
             wiki(p);
         },
         "Tracker=false, Metrica=false, Webmaster=false, Direct=false, Wiki=false, Disk=false"},
        {"doc-token-only", [&](const std::string& p) { sign_in(p); },
         "Tracker=false, Metrica=true, Webmaster=true, Direct=true, Wiki=false, Disk=true"},
        {"doc-everything",
         [&](const std::string& p) {
             sign_in(p);
             tracker(p);
             wiki(p);
         },
         "Tracker=true, Metrica=true, Webmaster=true, Direct=true, Wiki=true, Disk=true"},
        {"doc-broken-direct",
         [&](const std::string& p) {
             sign_in(p);
             write_text(direct_settings_path(normalize_profile_name(p)), "{\"sandbox\": 1");
         },
         "Tracker=false, Metrica=true, Webmaster=true, Direct=true, Wiki=false, Disk=true"},
        {"doc-client-changed",
         [&](const std::string& p) {
             sign_in(p);
             tracker(p);
             wiki(p);
             save_oauth_settings(p, {"app-other", std::nullopt, kClientId});
         },
         "Tracker=false, Metrica=false, Webmaster=false, Direct=false, Wiki=false, Disk=false"},
        {"doc-authorized-no-item",
         [&](const std::string& p) {
             save_oauth_settings(p, {kClientId, std::nullopt, kClientId});
             tracker(p);
         },
         "Tracker=false, Metrica=false, Webmaster=false, Direct=false, Wiki=false, Disk=false"},
        {"doc-broken-oauth-settings",
         [&](const std::string& p) {
             sign_in(p);
             tracker(p);
             write_text(oauth_settings_path(normalize_profile_name(p)), "[]");
         },
         "Tracker=false, Metrica=false, Webmaster=false, Direct=false, Wiki=false, Disk=false"},
    };
    // Keyring items are never deleted, so each case runs on its own profile name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        c.prepare(c.profile);
        const ProcessResult result = run_program({"doctor", "--profile", c.profile});
        // The report goes to stderr only.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, line(c.profile, c.flags));
    }
    // The profile name is the normalised one.
    sign_in("doc-named");
    // Spaces and capitals are normalised away, so the line names "doc-named".
    const ProcessResult named = run_program({"doctor", "--profile", "  DOC-Named "});
    EXPECT_EQ(named.err, line("doc-named", "Tracker=false, Metrica=true, Webmaster=true, "
                                           "Direct=true, Wiki=false, Disk=true"));
}

TEST_F(DoctorTest, SendsNothingRefreshesNothingAndCreatesNothing) {
    FakeServer fake;
    // Any request gets a 200, so any network use shows up in request_count instead of failing the
    // run.
    fake.otherwise([](const RecordedRequest&) { return reply(200, "{}"); });
    ProcessOptions options;
    // Points every endpoint at the fake.
    for (const auto& [name, value] : all_endpoints_at(fake.url())) {
        options.env[name] = value;
    }

    // Due for a refresh long ago, with everything a refresh would need.
    const std::string profile = "doc-expired";
    // An expiry of 1 is long past.
    sign_in(profile, 1);
    save_tracker_settings(profile, {"org-1", "cloud", {}, fake.url()});
    save_wiki_settings(profile, {"org-2", "yandex360"});
    // A snapshot of the whole home, so any file doctor writes would show.
    const auto before = tree_of(home_.path());

    const ProcessResult result = run_program({"doctor", "--profile", profile}, "", options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, line(profile, "Tracker=true, Metrica=true, Webmaster=true, "
                                        "Direct=true, Wiki=true, Disk=true"));
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_EQ(tree_of(home_.path()), before);
    // The keyring still holds the old tokens, so no refresh took place.
    EXPECT_EQ(lookup_secret(kAccessTokenKey, profile), kAccess);
    EXPECT_EQ(lookup_secret(kRefreshTokenKey, profile), kRefresh);
    for (const std::string& secret : {kAccess, kRefresh, kClientSecret}) {
        EXPECT_EQ(result.err.find(secret), std::string::npos);
    }

    // A profile that was never used, in a home where the data directory does not exist yet.
    TempHome empty;
    const ProcessResult fresh = run_program({"doctor", "--profile", "doc-never-used"}, "", options);
    EXPECT_EQ(fresh.status, 0);
    EXPECT_EQ(fresh.err, line("doc-never-used", "Tracker=false, Metrica=false, Webmaster=false, "
                                                "Direct=false, Wiki=false, Disk=false"));
    EXPECT_TRUE(tree_of(empty.path()).empty());
    // Without --profile the line names "default".
    const ProcessResult defaults = run_program({"doctor"}, "", options);
    EXPECT_EQ(defaults.status, 0);
    EXPECT_EQ(defaults.err, line("default", "Tracker=false, Metrica=false, Webmaster=false, "
                                            "Direct=false, Wiki=false, Disk=false"));
    EXPECT_TRUE(tree_of(empty.path()).empty());
    EXPECT_EQ(fake.request_count(), 0u);
}

} // namespace
} // namespace tarvonel::testing
