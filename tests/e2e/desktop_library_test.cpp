// The executable serves without the UI toolkit: Qt lives in the desktop library beside it,
// which only `gui` loads.
#include "process.hpp"
#include "temp_dir.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace tarvonel::testing {
namespace {

namespace fs = std::filesystem;

// Runs the command through the shell with popen and collects all of its standard output in 4 KiB
// reads until fread returns 0. The test fails if popen fails (an empty string is returned) or if
// pclose reports a non-zero status.
std::string command_output(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string out;
    std::array<char, 4096> buffer;
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        out.append(buffer.data(), got);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

// The NEEDED entries of an ELF file's dynamic section.
std::set<std::string> needed_libraries(const std::string& path) {
    std::set<std::string> needed;
    // The path is wrapped in single quotes for the shell; readelf -d prints the dynamic section.
    const std::string dump = command_output("readelf -d '" + path + "'");
    // readelf prints each dependency as "(NEEDED) Shared library: [name]". The name is taken from
    // between the brackets after each marker, and the next search starts one character past the
    // marker just handled.
    for (std::size_t at = dump.find("(NEEDED)"); at != std::string::npos;
         at = dump.find("(NEEDED)", at + 1)) {
        const auto open = dump.find('[', at);
        const auto close = dump.find(']', open);
        needed.insert(dump.substr(open + 1, close - open - 1));
    }
    return needed;
}

// Every NEEDED entry of the executable must be on this allow-list. Because Qt is not on it, any
// link against a Qt library fails the test.
TEST(DesktopLibraryTest, ExecutableNeedsOnlyTheHttpAndSecretLibrariesAndTheRunTime) {
    // libsecret brings its GLib object system; the sanitizer run time comes with its build.
    const std::set<std::string> allowed = {
        "libcurl.so.4",    "libsecret-1.so.0", "libglib-2.0.so.0", "libgobject-2.0.so.0",
        "libgio-2.0.so.0", "libstdc++.so.6",   "libm.so.6",        "libgcc_s.so.1",
        "libc.so.6",       "libasan.so.8",     "libubsan.so.1",    "ld-linux-x86-64.so.2"};
    const auto needed = needed_libraries(program_path());
    // These two must actually be linked, not merely allowed.
    EXPECT_TRUE(needed.count("libcurl.so.4"));
    EXPECT_TRUE(needed.count("libsecret-1.so.0"));
    for (const std::string& library : needed) {
        EXPECT_TRUE(allowed.count(library)) << program_path() << " needs " << library;
    }
    // The desktop library is looked up in the same directory as the executable.
    const auto desktop = fs::path(program_path()).parent_path() / "libtarvonel-desktop.so";
    ASSERT_TRUE(fs::exists(desktop));
    bool has_qt = false;
    for (const std::string& library : needed_libraries(desktop.string())) {
        // Any NEEDED entry whose name starts with libQt6 counts as Qt.
        has_qt = has_qt || library.rfind("libQt6", 0) == 0;
    }
    EXPECT_TRUE(has_qt) << "the desktop library is where Qt is linked";
}

TEST(DesktopLibraryTest, MissingDesktopLibraryIsAnErrorNamingIt) {
    TempDir dir;
    // Only the executable is copied into an empty directory, so no desktop library stands beside
    // the copy.
    const fs::path copy = dir.path() / "tarvonel-mcp";
    fs::copy_file(program_path(), copy);
    // owner_all gives the owner read, write and execute rights, so the copy can be run.
    fs::permissions(copy, fs::perms::owner_all);
    TempHome home;
    ProcessOptions options;
    options.program = copy.string();
    const ProcessResult gui = run_program({"gui"}, "", options);
    EXPECT_EQ(gui.status, 1);
    // The report must name the full path where the library was looked for: the copy's own
    // directory.
    EXPECT_EQ(gui.err.rfind("Error: cannot load the desktop library " +
                                (dir.path() / "libtarvonel-desktop.so").string(),
                            0),
              0u)
        << gui.err;
    // Serving never needs it.
    const ProcessResult help = run_program({"help"}, "", options);
    // help succeeds from the same lone copy, showing that only `gui` loads the library.
    EXPECT_EQ(help.status, 0) << help.err;
}

} // namespace
} // namespace tarvonel::testing
