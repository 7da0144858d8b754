// The real `tarvonel-mcp gui` in a private X server, with fake `codex` and `claude` programs on
// PATH and a temporary HOME: the native window, what it shows before the clients answer, and
// one click path through it.
#include "../secret_service/signed_in_profile.hpp"
#include "eventually.hpp"
#include "process.hpp"
#include "temp_dir.hpp"
#include "x11_session.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

namespace tarvonel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Place {
    int x = 0, y = 0, width = 0, height = 0;
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};

// Where the window's description puts the named items in `state`, asked of the snapshot tool,
// which lays out the very same QML.
std::map<std::string, Place> places(const std::string& state, const std::string& names) {
    const std::string command =
        std::string(TARVONEL_WINDOW_SNAPSHOT) + " --where " + state + " " + names + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::map<std::string, Place> found;
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return found;
    }
    std::string out;
    std::array<char, 4096> buffer;
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        out.append(buffer.data(), got);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    std::istringstream lines(out);
    std::string name;
    Place place;
    while (lines >> name >> place.x >> place.y >> place.width >> place.height) {
        found[name] = place;
    }
    return found;
}

void write_program(const fs::path& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

TEST(RealWindowTest, FixedWindowRegistersInCursorThroughItsPanel) {
    TempDir home;
    const fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    // Both command-line clients answer, and neither has the profile yet.
    for (const std::string name : {"codex", "claude"}) {
        write_program(bin / name,
                      "echo \"" + name + " $*\" >> \"$HOME/calls\"\n" + R"(case "$1 $2" in
  "--version ") exit 0 ;;
  "mcp list") echo '[]'; exit 0 ;;
esac
exit 1
)");
    }
    ProcessOptions options;
    options.env["HOME"] = home.path().string();
    options.env["XDG_CONFIG_HOME"] = std::nullopt;
    options.env["PATH"] = bin.string() + ":/usr/bin:/bin";
    options.env["QT_QPA_PLATFORM"] = "xcb";

    const auto at =
        places("agent-panel", "nav0 nav6 agentButton agentRow_cursor agentsPill clientIdField");
    ASSERT_EQ(at.size(), 6u);

    Child gui({"gui"}, options);
    X11Session x11;
    const auto window = x11.wait_for_window("Тарвонел MCP", 60s);
    ASSERT_TRUE(window.has_value()) << "no window appeared: " << gui.err();

    const auto geometry = x11.geometry(*window);
    EXPECT_EQ(geometry.width, 1180);
    EXPECT_EQ(geometry.height, 800);
    const auto hints = x11.size_hints(*window);
    EXPECT_EQ(hints.min_width, 1180);
    EXPECT_EQ(hints.max_width, 1180);
    EXPECT_EQ(hints.min_height, 800);
    EXPECT_EQ(hints.max_height, 800);
    EXPECT_TRUE(fs::is_directory(home.path() / ".config/tarvonel-mcp/profiles/default"));
    // The window has been drawn: the background's colour outside the cards.
    EXPECT_TRUE(eventually([&] { return x11.pixel(*window, 10, 400) == 0xf4f5f8; }, 30s));
    // Nothing registered yet: the pill is grey.
    const Place pill = at.at("agentsPill");

    // The window is filled right after its first frame; the callbacks are connected once the
    // registration state has been asked of Claude Code, the last of the two programs.
    ASSERT_TRUE(eventually([&] {
        return read_text(home.path() / "calls").find("claude mcp get tarvonel-mcp") !=
               std::string::npos;
    }));
    x11.click(*window, at.at("nav6").centre_x(), at.at("nav6").centre_y());
    EXPECT_TRUE(eventually(
        [&] { return x11.pixel(*window, pill.x + 4, pill.centre_y()) == 0xeeeff4; }, 10s));
    x11.click(*window, at.at("agentButton").centre_x(), at.at("agentButton").centre_y());
    std::this_thread::sleep_for(500ms);
    x11.click(*window, at.at("agentRow_cursor").centre_x(), at.at("agentRow_cursor").centre_y());

    const fs::path config = home.path() / ".cursor" / "mcp.json";
    ASSERT_TRUE(eventually([&] { return fs::exists(config); }, 30s)) << "Cursor was not registered";
    const auto entry = nlohmann::json::parse(read_text(config))["mcpServers"]["tarvonel-mcp"];
    EXPECT_EQ(entry["args"], nlohmann::json::array({"serve", "--profile", "default"}));
    // "MCP-агенты  ·  1 подключено": the pill turns green.
    EXPECT_TRUE(eventually(
        [&] { return x11.pixel(*window, pill.x + 4, pill.centre_y()) == 0xeaf8f1; }, 10s));

    // A field that has the keyboard and is hidden with its page gives it up without a word
    // from QML.
    x11.click(*window, at.at("clientIdField").centre_x(), at.at("clientIdField").centre_y());
    std::this_thread::sleep_for(300ms);
    x11.click(*window, at.at("nav0").centre_x(), at.at("nav0").centre_y());
    std::this_thread::sleep_for(500ms);

    x11.request_close(*window);
    EXPECT_EQ(gui.wait(), 0) << gui.err();
    EXPECT_EQ(gui.err().find("QML"), std::string::npos) << gui.err();
}

// What the user sees while the clients' programs still run: a Codex that does not answer its
// server list until the test lets it holds the window's UI thread, so the window shows what
// it had before them.
TEST(RealWindowTest, FirstFrameShowsTheSignedInProfileAndTheLogoWhileTheClientsStillRun) {
    TempDir home;
    const fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    write_program(bin / "codex", R"(echo "codex $*" >> "$HOME/calls"
case "$1 $2" in
  "--version ") exit 0 ;;
  "mcp list") i=0; while [ ! -e "$HOME/go" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done
              echo '[]'; exit 0 ;;
esac
exit 1
)");
    write_program(bin / "claude", R"(echo "claude $*" >> "$HOME/calls"
[ "$1" = --version ] && exit 0
exit 1
)");
    const std::string profile = "first-frame";
    const fs::path app_dir = home.path() / ".config/tarvonel-mcp";
    write_text(app_dir / "active-profile", profile);
    write_text(app_dir / "profiles" / profile / "oauth-settings.json",
               R"({"client_id": "cid", "authorized_client_id": "cid"})");
    seed_secret(kAccessTokenKey, profile, "token");

    ProcessOptions options;
    options.env["HOME"] = home.path().string();
    options.env["XDG_CONFIG_HOME"] = std::nullopt;
    options.env["PATH"] = bin.string() + ":/usr/bin:/bin";
    options.env["QT_QPA_PLATFORM"] = "xcb";
    // The window opens on the Tracker page.
    const auto at = places("default", "nav6 trackerPanel logo");
    ASSERT_EQ(at.size(), 3u);

    Child gui({"gui"}, options);
    X11Session x11;
    const auto window = x11.wait_for_window("Тарвонел MCP", 60s);
    ASSERT_TRUE(window.has_value()) << "no window appeared: " << gui.err();
    EXPECT_TRUE(eventually([&] { return x11.pixel(*window, 10, 400) == 0xf4f5f8; }, 30s));
    ASSERT_TRUE(eventually(
        [&] {
            return read_text(home.path() / "calls").find("codex mcp list") != std::string::npos;
        },
        30s));

    // Still inside Codex's list: the sidebar's mark of the profile and the Tracker page's
    // account panel are green, and the logo is drawn.
    const Place nav = at.at("nav6");
    EXPECT_EQ(x11.pixel(*window, nav.x + nav.width - 14, nav.y + 17), 0x25a56au);
    const Place panel = at.at("trackerPanel");
    EXPECT_EQ(x11.pixel(*window, panel.x + 14, panel.y + 29), 0x25a56au);
    const Place logo = at.at("logo");
    const std::uint32_t blue = x11.pixel(*window, logo.x + 6, logo.y + logo.height / 2);
    EXPECT_GT(blue & 0xff, ((blue >> 16) & 0xff) + 80) << std::hex << blue;
    EXPECT_EQ(read_text(home.path() / "calls").find("claude"), std::string::npos);

    write_text(home.path() / "go", "");
    EXPECT_TRUE(eventually(
        [&] {
            return read_text(home.path() / "calls").find("claude mcp get") != std::string::npos;
        },
        30s));
    x11.request_close(*window);
    EXPECT_EQ(gui.wait(), 0) << gui.err();
    EXPECT_EQ(gui.err().find("QML"), std::string::npos) << gui.err();
}

} // namespace
} // namespace tarvonel::testing
