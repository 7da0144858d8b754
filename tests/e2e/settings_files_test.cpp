// Settings files that are not regular files, or too large, through the built `serve` and
// `doctor`: each ends at once as an unreadable file does, never waits for a FIFO's writer and
// never reads a device that does not end.
#include "process.hpp"
#include "temp_dir.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace tarvonel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kNothingConfigured =
    "Profile=default: Tracker=false, Metrica=false, Webmaster=false, Direct=false, Wiki=false, "
    "Disk=false. No network request was made.\n";

// A tool call that needs the services built from the settings, answered with the guard's error.
const std::string kDirectCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"direct_get_client","arguments":{}}})"
    "\n";
const std::string kDirectAnswer =
    R"({"error":{"code":-32602,"message":"Директ не настроен; подключите профиль в Тарвонел MCP"},"id":1,"jsonrpc":"2.0"})"
    "\n";

struct Kind {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string cause;
};

const Kind kKinds[] = {
    {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
     "not a regular file"},
    {"a link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
     "not a regular file"},
    {"a directory", [](const fs::path& path) { fs::create_directory(path); },
     std::strerror(EISDIR)},
    {"a file over 1 MiB",
     [](const fs::path& path) {
         std::ofstream(path, std::ios::binary) << "{}" << std::string(1024 * 1024, ' ');
     },
     "file is larger than 1 MiB"},
};

const char* const kFiles[] = {"settings.json", "wiki-settings.json", "oauth-settings.json",
                              "direct-settings.json"};

class SettingsFilesTest : public ::testing::Test {
  protected:
    TempHome home_;
};

TEST_F(SettingsFilesTest, ServeAndDoctorEndWhateverTheFileIs) {
    for (const auto& kind : kKinds) {
        for (const char* name : kFiles) {
            SCOPED_TRACE(std::string(name) + " is " + kind.name);
            const fs::path dir = home_.profile_dir("default");
            fs::remove_all(dir);
            fs::create_directories(dir);
            kind.make(dir / name);

            const ProcessResult doctor = run_program({"doctor"});
            EXPECT_EQ(doctor.status, 0);
            EXPECT_EQ(doctor.out, "");
            EXPECT_EQ(doctor.err, kNothingConfigured);

            const ProcessResult serve = run_program({"serve"}, kDirectCall);
            EXPECT_EQ(serve.status, 0);
            EXPECT_EQ(serve.out, kDirectAnswer);
            // Only the token refresh at start reports what it could not read.
            if (std::string(name) == "oauth-settings.json") {
                EXPECT_EQ(serve.err, "Profile=default: OAuth refresh failed: настройки OAuth не "
                                     "найдены: " +
                                         (dir / name).string() + ": " + kind.cause + "\n");
            } else {
                EXPECT_EQ(serve.err, "");
            }
            EXPECT_EQ(fs::exists(dir / name), true);
        }
    }
}

} // namespace
} // namespace tarvonel::testing
