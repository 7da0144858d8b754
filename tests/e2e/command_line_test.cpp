// The command line of the built binary: commands, --profile, help, exit status and report, and
// a start with closed standard streams.
#include "core/json.hpp"
#include "core/text.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarvonel::testing {
namespace {

// The exact help text. Every help case expects it on standard error with status 0, while standard
// output stays empty.
const std::string kUsage = "Usage: tarvonel-mcp [gui|serve|doctor] [--profile <name>]\n";
// One report for every refused profile name: empty, blank, 41 characters, a non-Latin letter, a
// slash or a '!' all give this same line, so it never reveals which rule failed.
const std::string kNameError =
    "Error: имя профиля: 1–40 символов, только латинские буквы, цифры, '-' и '_'\n";
// Written when --profile is the last argument and has no value after it, whatever command comes
// first.
const std::string kMissingName = "Error: --profile требует имя профиля\n";
// Without a display `gui` writes only its own report: Qt's messages are among its causes.
const std::string kNoDisplay = "Error: the window cannot be shown\n\nCaused by:\n";

// No window system for the child, whatever this machine has.
ProcessOptions without_display() {
    // Each of the three variables is set to nullopt, so the child does not inherit it. This
    // includes QT_QPA_PLATFORM, so a host configured for offscreen cannot make `gui` succeed.
    ProcessOptions options;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        options.env[name] = std::nullopt;
    }
    return options;
}

// The report of a profile without token or settings (every test runs in an empty home).
std::string nothing_configured(const std::string& profile) {
    // doctor writes this line to standard error, as the cases compare it with result.err. The
    // profile appears after normalisation, so " Work " is reported as "work".
    return "Profile=" + profile +
           ": Tracker=false, Metrica=false, Webmaster=false, Direct=false, Wiki=false, "
           "Disk=false. No network request was made.\n";
}

// The first argument is quoted exactly as given, so an empty argument shows as '' and "serve "
// keeps its trailing blank.
std::string unknown(const std::string& command) {
    return "Error: unknown command '" + command + "'; use gui, serve or doctor\n";
}

// Brackets make empty and blank-padded arguments visible in failure messages: {"", " a"} prints as
// "[][ a]".
std::string printable(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& argument : arguments) {
        text += "[" + argument + "]";
    }
    return text;
}

// Each test gets its own TempHome, so doctor and serve find no token or saved settings.
// nothing_configured relies on this.
class CommandLineTest : public ::testing::Test {
  protected:
    TempHome home_;
};

// Every case runs the binary with empty standard input and no display. It checks the exit status
// and the whole of standard error, and requires standard output to be empty.
TEST_F(CommandLineTest, StatusAndStandardError) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    // A 40-character name is the longest one accepted; forty + "a" (41 characters) must fail with
    // kNameError.
    const std::string forty(40, 'a');
    const std::vector<Case> cases = {
        {{"-h"}, 0, kUsage},
        {{"--help"}, 0, kUsage},
        {{"help"}, 0, kUsage},
        {{"help", "extra", "arguments"}, 0, kUsage},
        {{"help", "--profile", " Work "}, 0, kUsage},
        {{"-h", "--profile", forty}, 0, kUsage},
        // The profile is read before the command is looked at.
        {{"help", "--profile"}, 1, kMissingName},
        {{"--help", "--profile", "bad!"}, 1, kNameError},
        {{"-h", "--profile", forty + "a"}, 1, kNameError},
        {{"nope", "--profile"}, 1, kMissingName},
        {{"nope", "--profile", "a/b"}, 1, kNameError},
        {{"--profile"}, 1, kMissingName},
        {{"--profile", "bad!"}, 1, kNameError},
        {{"serve", "--profile"}, 1, kMissingName},
        {{"serve", "--profile", "a/b"}, 1, kNameError},
        {{"serve", "--profile", ""}, 1, kNameError},
        {{"serve", "--profile", " \t "}, 1, kNameError},
        {{"serve", "--profile", "Ünder"}, 1, kNameError},
        {{"serve", "--profile", "bad!", "--profile", "good"}, 1, kNameError},
        {{"doctor", "--profile"}, 1, kMissingName},
        {{"gui", "--profile", "bad!"}, 1, kNameError},
        {{"gui", "--profile"}, 1, kMissingName},
        // The command is always the first argument.
        {{"--profile", "work", "serve"}, 1, unknown("--profile")},
        {{"GUI"}, 1, unknown("GUI")},
        {{"SERVE"}, 1, unknown("SERVE")},
        {{"Serve"}, 1, unknown("Serve")},
        {{"DOCTOR"}, 1, unknown("DOCTOR")},
        {{"HELP"}, 1, unknown("HELP")},
        {{"-H"}, 1, unknown("-H")},
        {{"serve "}, 1, unknown("serve ")},
        {{""}, 1, unknown("")},
        {{"run", "serve"}, 1, unknown("run")},
        {{"gui"}, 1, kNoDisplay},
        {{"gui", "--profile", "Work"}, 1, kNoDisplay},
        // A valid profile name that looks like an option never reaches Qt.
        {{"gui", "--profile", "-reverse"}, 1, kNoDisplay},
        {{"doctor"}, 0, nothing_configured("default")},
        {{"doctor", "--profile", " Work "}, 0, nothing_configured("work")},
        {{"doctor", "--profile", "one", "--profile", "two"}, 0, nothing_configured("one")},
        {{"doctor", "--profile", "bad!"}, 1, kNameError},
    };
    for (const auto& c : cases) {
        // Empty standard input means `serve` cases are not expected here. Every case here ends
        // before reading requests, or fails.
        const ProcessResult result = run_program(c.arguments, "", without_display());
        EXPECT_EQ(result.status, c.status) << printable(c.arguments);
        // The no-display report continues with causes from Qt whose wording varies, so only its
        // start and one known cause phrase are checked, not the whole text.
        if (c.err == kNoDisplay) {
            // rfind(prefix, 0) == 0 means the text starts with prefix; the same idiom is used
            // throughout these tests.
            EXPECT_EQ(result.err.rfind(kNoDisplay, 0), 0u) << printable(c.arguments) << result.err;
            EXPECT_NE(result.err.find("could not connect to display"), std::string::npos)
                << printable(c.arguments) << result.err;
        } else {
            EXPECT_EQ(result.err, c.err) << printable(c.arguments);
        }
        // Help, doctor and every error write only to standard error; standard output is reserved
        // for serve's protocol lines.
        EXPECT_EQ(result.out, "") << printable(c.arguments);
    }
}

// Running with no arguments must behave exactly like `gui`: same status, same standard error and
// same empty standard output.
TEST_F(CommandLineTest, NoArgumentsRunsGui) {
    const ProcessResult none = run_program({}, "", without_display());
    const ProcessResult gui = run_program({"gui"}, "", without_display());
    EXPECT_EQ(none.status, gui.status);
    EXPECT_EQ(none.err, gui.err);
    EXPECT_EQ(none.out, gui.out);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err.rfind(kNoDisplay, 0), 0u) << none.err;
}

// Qt's own lines about the missing display are the report's causes, not lines before it.
TEST_F(CommandLineTest, GuiWithoutDisplayWritesOnlyItsReport) {
    // An empty string leaves QT_QPA_PLATFORM unset, and "xcb" names the X11 platform explicitly.
    // Both must give the same single report.
    for (const char* platform : {"", "xcb"}) {
        ProcessOptions options = without_display();
        if (*platform != '\0') {
            options.env["QT_QPA_PLATFORM"] = platform;
        }
        const ProcessResult result = run_program({"gui"}, "", options);
        EXPECT_EQ(result.status, 1) << platform;
        EXPECT_EQ(result.err.rfind(kNoDisplay, 0), 0u) << platform << ": " << result.err;
        // No line from Qt's "qt.qpa" logging category may appear; Qt's complaint reaches the user
        // only as a cause inside the report.
        EXPECT_EQ(result.err.find("qt.qpa"), std::string::npos) << platform << ": " << result.err;
        EXPECT_NE(result.err.find("could not connect to display"), std::string::npos)
            << platform << ": " << result.err;
        EXPECT_EQ(result.out, "") << platform;
    }
}

// The initialize answer carries the profile name in serverInfo and in the instructions. It
// therefore shows which profile serve opened after trimming, lowercasing and option parsing.
TEST_F(CommandLineTest, ServeUsesTheNormalisedProfile) {
    struct Case {
        std::vector<std::string> arguments;
        std::string profile;
    };
    // This name is 40 characters, uses every allowed character class and is already lowercase, so
    // normalising it must leave it unchanged.
    const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789-_ab";
    const std::vector<Case> cases = {
        {{"serve"}, "default"},
        {{"serve", "--profile", " Work "}, "work"},
        {{"serve", "--profile", "\tWORK_1-a\n"}, "work_1-a"},
        {{"serve", "--profile", "one", "--profile", "two"}, "one"},
        {{"serve", "extra", "--profile", "x"}, "x"},
        {{"serve", "--profile", "x", "more", "arguments"}, "x"},
        {{"serve", "--profile", forty}, forty},
        // Only the exact option counts; anything else after the command is ignored.
        {{"serve", "--Profile", "work"}, "default"},
        {{"serve", "--profile=work"}, "default"},
        // "--profile" itself is a valid name.
        {{"serve", "--profile", "--profile"}, "--profile"},
    };
    // A single initialize request. When input ends after it, serve exits with status 0.
    const std::string request = R"({"id":1,"method":"initialize"})"
                                "\n";
    for (const auto& c : cases) {
        const ProcessResult result = run_program(c.arguments, request);
        // Parsing the output makes sense only if serve succeeded, so a failure here stops the
        // case.
        ASSERT_EQ(result.status, 0) << printable(c.arguments) << result.err;
        EXPECT_EQ(result.err, "") << printable(c.arguments);
        const Json answer = Json::parse(result.out);
        EXPECT_EQ(answer["result"]["serverInfo"],
                  (Json{{"name", "tarvonel-mcp-" + c.profile}, {"version", "0.1.0"}}))
            << printable(c.arguments);
        const std::string instructions = answer["result"]["instructions"];
        // Only the start of the instructions is checked. initialize_answer in the serve loop tests
        // spells out the full text.
        EXPECT_EQ(instructions.rfind("Тарвонел MCP profile '" + c.profile + "'. Always", 0), 0u)
            << instructions;
    }
}

TEST_F(CommandLineTest, ArgumentsThatAreNotUtf8AreRefused) {
    // The bad bytes sit in the command itself, in the profile value, or in an extra argument that
    // help would otherwise ignore. All of these must be refused.
    const std::vector<std::vector<std::string>> cases = {
        {"\xff"},
        {"serve\xc3"},
        {"serve", "--profile", "\xff"},
        {"serve", "--profile", "w\xc3(rk"},
        {"help", "\xed\xa0\x80"},
    };
    for (const auto& arguments : cases) {
        // The ping is never answered, because arguments are checked before anything is read.
        const ProcessResult result = run_program(arguments, R"({"id":1,"method":"ping"})"
                                                            "\n");
        EXPECT_EQ(result.status, 1) << printable(arguments);
        EXPECT_EQ(result.out, "") << printable(arguments);
        // One report line of valid text: the bad bytes are not echoed.
        EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
        // The first newline is the last character, so the report is exactly one line.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        EXPECT_TRUE(is_valid_utf8(result.err)) << result.err;
    }
}

// Each case closes the listed standard descriptors in the child before it starts, then compares
// status, standard output and standard error in full.
TEST_F(CommandLineTest, ClosedStandardStreamsAreReopened) {
    struct Case {
        const char* name;
        std::vector<int> closed;
        std::vector<std::string> arguments;
        std::string input;
        int status;
        std::string out;
        std::string err;
    };
    const std::string ping = R"({"id":1,"method":"ping"})"
                             "\n";
    // The ping answer. Its keys are sorted, so "id" comes before "jsonrpc" even though the request
    // did not order them that way.
    const std::string answer = R"({"id":1,"jsonrpc":"2.0","result":{}})"
                               "\n";
    // Short aliases, so the closed-descriptor lists in the table stay readable.
    const int in = STDIN_FILENO;
    const int out = STDOUT_FILENO;
    const int err = STDERR_FILENO;
    const std::vector<Case> cases = {
        // A closed standard input reads as an empty one.
        {"serve without stdin", {in}, {"serve"}, "", 0, "", ""},
        // Answers written to a closed standard output vanish instead of failing.
        {"serve without stdout", {out}, {"serve"}, ping + ping, 0, "", ""},
        {"serve without stderr", {err}, {"serve"}, ping, 0, answer, ""},
        {"serve without stdout and stderr", {out, err}, {"serve"}, ping, 0, "", ""},
        {"serve without any", {in, out, err}, {"serve"}, "", 0, "", ""},
        {"help without stderr", {err}, {"help"}, "", 0, "", ""},
        {"help without stdin and stdout", {in, out}, {"help"}, "", 0, "", kUsage},
        {"failure without stderr", {err}, {"nope"}, "", 1, "", ""},
        {"failure without stdin", {in}, {"nope"}, "", 1, "", unknown("nope")},
        {"no arguments without any", {in, out, err}, {}, "", 1, "", ""},
    };
    for (const auto& c : cases) {
        ProcessOptions options;
        // closed_streams tells run_program which of the child's standard descriptors to close. The
        // binary must start anyway and treat them as described in the cases.
        options.closed_streams = c.closed;
        const ProcessResult result = run_program(c.arguments, c.input, options);
        // The status message includes standard error, which is the only clue to why a start with
        // closed streams failed.
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
    }
}

} // namespace
} // namespace tarvonel::testing
