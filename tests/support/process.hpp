// Runs the built program as a child process over real pipes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvonel::testing {

// The path of the built `tarvonel-mcp`.
std::string program_path();

struct ProcessOptions {
    // Variables to set (a value) or remove (nullopt) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> env;
    // Standard streams (0, 1, 2) the program starts with closed instead of connected to a pipe.
    std::vector<int> closed_streams;
    // Standard input opened read-only from this path instead of a pipe (input is then unused).
    std::optional<std::string> stdin_path;
    // Another program to run instead of the built `tarvonel-mcp` (a test driver, say).
    std::optional<std::string> program;
};

struct ProcessResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs the program with `arguments`, writes `input` to its standard input, closes it, and
// collects everything it writes until it exits.
ProcessResult run_program(const std::vector<std::string>& arguments, const std::string& input = "",
                          const ProcessOptions& options = {});

// A running program whose standard streams the test drives line by line.
class Child {
  public:
    Child(const std::vector<std::string>& arguments, const ProcessOptions& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void send(const std::string& bytes);
    // The next line of standard output without its "\n"; nothing once it ends, or when no
    // line has come for a minute.
    std::optional<std::string> read_line();
    void close_stdin();
    void close_stdout();
    // Waits for the exit and returns the status; err() then holds all of standard error.
    int wait();
    const std::string& err() const { return err_; } // complete only after wait()
    int pid() const { return pid_; }

  private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_fd_ = -1;
    std::string out_buffer_;
    std::string err_;
    std::thread err_thread_;
    std::optional<int> status_;
};

} // namespace tarvonel::testing
