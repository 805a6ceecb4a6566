/*
 * Runs a helper program as a child process: standard output comes back through a pipe that
 * read_line reads, and standard input gets one text and then ends. The destructor signals the
 * child and its group, then blocks until the child has exited.
 */
#include "support/daemon_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace zevrindb::desktop::testing {

DaemonProcess::DaemonProcess(std::vector<std::string> argv, std::vector<std::string> extra_env, std::string input) {
  // Everything the child needs is built before fork: only exec-safe calls after it.
  std::vector<std::string> env_text(std::move(extra_env));
  for (char** e = environ; *e != nullptr; ++e) {
    // An extra "HOME=/x" drops the inherited "HOME=/root"; matching up to the "=" keeps
    // "HOMEPAGE=..." from counting as HOME.
    const char* eq = std::strchr(*e, '=');
    const std::string name(*e, eq != nullptr ? static_cast<std::size_t>(eq - *e) : std::strlen(*e));
    bool overridden = false;
    for (const auto& extra : env_text) overridden = overridden || extra.rfind(name + "=", 0) == 0;
    if (!overridden) env_text.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  int out[2];
  int in[2];
  if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    dup2(in[0], STDIN_FILENO);
    close(out[0]);
    close(out[1]);
    close(in[0]);
    close(in[1]);
    execvpe(args[0], args.data(), envp.data());
    // Reached when exec failed; _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  stdout_fd_ = out[0];
  reader_ = zevrindb::testing::LineReader(stdout_fd_, "the daemon");
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    close(in[1]);
    throw std::runtime_error("cannot write to " + argv[0]);
  }
  // The child sees end of input only once this last write end is closed.
  close(in[1]);
}

DaemonProcess::~DaemonProcess() {
  if (pid_ > 0) {
    kill(-pid_, SIGTERM);
    // Reaches a child that has not yet run setpgid, when the group does not exist.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::string DaemonProcess::read_line(int timeout_ms) { return reader_.read_line(timeout_ms); }

}  // namespace zevrindb::desktop::testing
