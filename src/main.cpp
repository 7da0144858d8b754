// Process entry: make the process safe to run as a child of an MCP client, then hand the
// arguments to the command line.
#include <csignal>
#include <curl/curl.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__APPLE__)
#include <pthread.h>
#endif

#include "command_line.hpp"

namespace {

// A closed standard stream would let the next file we open take its number, and a stray
// write would then land in that file.
void reopen_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    reopen_closed_standard_streams();
    // A client that goes away must make our next write fail, not end the process unannounced.
    std::signal(SIGPIPE, SIG_IGN);
#if defined(__APPLE__)
    // On Linux the main thread's name is the process name shown by ps, so it stays as it is.
    pthread_setname_np("main");
#endif
    // libcurl's global set-up is not done here: it brings up the TLS library and reads its
    // configuration, most of what the process would do before its first answer, and `help`
    // or a `serve` without a configured service never needs it. The first HTTP client does
    // it, on the main thread for `serve` and `doctor`; `gui` does it before its threads start.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = tarvonel::start_runtime(arguments);
    // Does nothing when no set-up was done.
    curl_global_cleanup();
    return status;
}
