// Time from starting `tarvonel-mcp gui` to the first drawn frame of its window, and its peak
// memory, side by side with a minimal Qt Quick window of the same size. Run it in an X server
// of its own:
//
//   scripts/with-xvfb.sh build/bench/bench_gui_start [--runs N]
//
// A frame counts as drawn when the window's pixel at (10, 10), outside the cards, has the
// background colour #f4f5f8; both programs are watched the same way.
#include "x11_session.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using tarvonel::testing::X11Session;

struct Run {
    double first_frame_ms = 0;
    double peak_mib = 0;
};

Run measure(const std::vector<std::string>& argv, const std::string& title,
            const std::filesystem::path& home) {
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("HOME=", 0) != 0 && text.rfind("XDG_CONFIG_HOME=", 0) != 0) {
            env_text.push_back(text);
        }
    }
    env_text.push_back("HOME=" + home.string());
    // No MCP client programs: the registration state is read from files only.
    env_text.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (auto& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);

    X11Session x11;
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argp[0], nullptr, nullptr, argp.data(), envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    Run run;
    std::optional<X11Session::WindowId> window;
    const auto give_up = start + std::chrono::seconds(60);
    while (Clock::now() < give_up) {
        if (!window) {
            window = x11.wait_for_window(title, std::chrono::seconds(0));
        }
        if (window && x11.pixel(*window, 10, 10) == 0xf4f5f8) {
            run.first_frame_ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (!window || run.first_frame_ms == 0) {
        std::fprintf(stderr, "%s: no frame within a minute\n", argv[0].c_str());
        std::exit(1);
    }
    x11.request_close(*window);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int runs = 15;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--runs") {
            runs = std::atoi(argv[i + 1]);
        }
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-gui-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path home = pattern;

    std::vector<double> gui_ms, gui_mib, floor_ms, floor_mib;
    // One uncounted warm-up of each, then the two in turn.
    measure({TARVONEL_MCP_BINARY, "gui"}, "Тарвонел MCP", home);
    measure({BENCH_GUI_FLOOR}, "bench floor", home);
    for (int i = 0; i < runs; ++i) {
        const Run gui = measure({TARVONEL_MCP_BINARY, "gui"}, "Тарвонел MCP", home);
        const Run floor = measure({BENCH_GUI_FLOOR}, "bench floor", home);
        gui_ms.push_back(gui.first_frame_ms);
        gui_mib.push_back(gui.peak_mib);
        floor_ms.push_back(floor.first_frame_ms);
        floor_mib.push_back(floor.peak_mib);
    }
    std::printf("first frame, %d runs each (median, min, max):\n", runs);
    std::printf("  tarvonel-mcp gui   %7.1f ms  %7.1f  %7.1f   peak %6.1f MiB\n", median(gui_ms),
                *std::min_element(gui_ms.begin(), gui_ms.end()),
                *std::max_element(gui_ms.begin(), gui_ms.end()), median(gui_mib));
    std::printf("  minimal window     %7.1f ms  %7.1f  %7.1f   peak %6.1f MiB\n", median(floor_ms),
                *std::min_element(floor_ms.begin(), floor_ms.end()),
                *std::max_element(floor_ms.begin(), floor_ms.end()), median(floor_mib));
    std::printf("  ratio              %7.2f x\n", median(gui_ms) / median(floor_ms));
    std::filesystem::remove_all(home);
    return 0;
}
