// `gui` opens the profile named in "active-profile" only when that is a small regular file:
// whatever else stands there (a FIFO, a link to a device, a directory, a huge file) opens
// "default" at once. The window runs offscreen; the profile it opened shows as the profile
// directory it creates before anything else of the start.
#include "process.hpp"
#include "temp_dir.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace tarvonel::testing {
namespace {

namespace fs = std::filesystem;

void put_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ActiveProfileTest, GuiOpensDefaultForAnythingButASmallRegularFile) {
    struct Case {
        const char* label;
        std::function<void(const fs::path& active, const fs::path& spare)> make;
        std::string opened;
    };
    const Case cases[] = {
        {"a name", [](const fs::path& active, const fs::path&) { put_bytes(active, "Work\n"); },
         "work"},
        {"a fifo",
         [](const fs::path& active, const fs::path&) {
             ASSERT_EQ(::mkfifo(active.c_str(), 0600), 0);
         },
         "default"},
        {"a link to /dev/zero",
         [](const fs::path& active, const fs::path&) { fs::create_symlink("/dev/zero", active); },
         "default"},
        {"a directory",
         [](const fs::path& active, const fs::path&) { fs::create_directory(active); }, "default"},
        {"a name with 8 MiB of blanks",
         [](const fs::path& active, const fs::path&) {
             std::ofstream file(active, std::ios::binary);
             file << "work";
             const std::string blanks(1024 * 1024, ' ');
             for (int i = 0; i < 8; ++i) {
                 file << blanks;
             }
         },
         "default"},
        {"a name in invalid UTF-8",
         [](const fs::path& active, const fs::path&) { put_bytes(active, "work\xFF"); }, "default"},
        {"a path", [](const fs::path& active, const fs::path&) { put_bytes(active, "../x"); },
         "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir home;
        const fs::path app_dir = home.path() / ".config" / "tarvonel-mcp";
        fs::create_directories(app_dir);
        c.make(app_dir / "active-profile", home.path());

        ProcessOptions options;
        options.env["HOME"] = home.path().string();
        options.env["XDG_CONFIG_HOME"] = std::nullopt;
        options.env["QT_QPA_PLATFORM"] = "offscreen";
        options.env["DISPLAY"] = std::nullopt;
        options.env["WAYLAND_DISPLAY"] = std::nullopt;
        // No keyring and no MCP clients: the rest of the start fails fast and quietly.
        options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
        options.env["PATH"] = "/nonexistent";
        Child gui({"gui"}, options);

        // Only a guard against a start that never gets there.
        const fs::path opened = app_dir / "profiles" / c.opened;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::is_directory(opened) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(fs::is_directory(opened)) << "the window did not open " << c.opened;
        ::kill(gui.pid(), SIGKILL);
        gui.wait();
        // The one profile it opened, and no other.
        std::size_t profiles = 0;
        if (fs::is_directory(app_dir / "profiles")) {
            for ([[maybe_unused]] const auto& entry :
                 fs::directory_iterator(app_dir / "profiles")) {
                ++profiles;
            }
        }
        EXPECT_EQ(profiles, 1u);
    }
}

} // namespace
} // namespace tarvonel::testing
