/*
 * Forks a child with its standard streams on pipes, serves those pipes from one poll loop until
 * both outputs end or the time runs out, then reaps the child. Feeding and draining in the same
 * loop keeps parent and child from blocking each other on full pipes. ExecChild does the child's
 * last steps, after the streams are in place.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

std::string CbgenPath() { return std::string(CBGEN_BINARY_DIR) + "/cbgen"; }

ProcessResult RunHeadless(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::string& input) {
  ProcessOptions options;
  options.cwd = cwd;
  options.input = input;
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
  return RunProcess(argv, options);
}

void ExecChild(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
  // Removals come before additions, so a name in both lists ends up set.
  for (const std::string& name : options.unset_env) unsetenv(name.c_str());
  for (const auto& [name, value] : options.set_env) setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // execv needs the closing null. The other pointers borrow from argv's strings, which must stay
  // alive until the call.
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  // Writing to a child that has closed its input then fails with -1 instead of killing the test
  // program.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid == 0) {
    if (options.close_stdin) {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
    } else {
      dup2(in_pipe[0], 0);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The child must drop the original ends: holding in_pipe's write end itself, it would never
    // see the end of its input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    ExecChild(argv, options);
  }
  // The parent drops the child's ends too, or its reads would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  int in_fd = in_pipe[1];
  if (options.close_stdin || options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // Without O_NONBLOCK, a write larger than the pipe's free space would stall the loop while the
    // child waits to be drained.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  size_t written = 0;
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The output gathered so far is kept, and the kill lets waitpid below return.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, n, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < n; ++i) {
      // A hang-up counts as an event as well, so a closed pipe is read until read gives 0 and its
      // descriptor is retired.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
      } else {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}
