// Runs a program as a child process for tests: feeds its standard input,
// collects its standard output and standard error, and returns its status.
#ifndef CBGEN_TESTS_SUPPORT_PROCESS_H_
#define CBGEN_TESTS_SUPPORT_PROCESS_H_

#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
  int exit_status = -1;  // 0..255, or -1 when killed by a signal
  int signal = 0;        // the signal that ended it, if any
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string cwd;                     // "" keeps the current folder
  std::string input;                   // written to standard input, then closed
  bool close_stdin = false;            // no standard input at all (/dev/null)
  std::vector<std::string> unset_env;  // removed from the environment
  std::vector<std::pair<std::string, std::string>> set_env;
  int timeout_seconds = 60;  // then the child is killed
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options);

// In a child just forked, with its standard streams set: goes to
// options.cwd, sets the environment as `options` says and runs argv (the
// program's path first). Exits with status 127 when that fails.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv, const ProcessOptions& options);

// Runs argv in the folder `cwd` with `input` on standard input and no
// display named (headless), as most process tests want.
ProcessResult RunHeadless(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::string& input);

// The built cbgen program.
std::string CbgenPath();

#endif  // CBGEN_TESTS_SUPPORT_PROCESS_H_
