#include "zevrindb/testing/scripted_peer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace zevrindb::testing {

ScriptedPeer::ScriptedPeer(std::vector<std::string> argv, int startup_timeout_ms) {
  // Close-on-exec: a peer another test thread starts later must not hold
  // this pipe open, or this peer's end would never be seen.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    setpgid(0, 0);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  stdout_fd_ = fds[0];
  reader_ = LineReader(stdout_fd_, "the scripted peer");
  const std::string first = read_line(startup_timeout_ms);
  if (first.rfind("PORT ", 0) != 0) {
    throw std::runtime_error("scripted peer did not announce its port (got '" + first + "')");
  }
  port_ = static_cast<std::uint16_t>(std::stoi(first.substr(5)));
}

ScriptedPeer::~ScriptedPeer() {
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::string ScriptedPeer::read_line(int timeout_ms) { return reader_.read_line(timeout_ms); }

}  // namespace zevrindb::testing
