#include "routes/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/child_env.hpp"
#include "zevrindb/core/unique_fd.hpp"

namespace zevrindb::server::routes {

namespace {

using Clock = std::chrono::steady_clock;

using Fd = ::zevrindb::core::UniqueFd;

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(fmt::format("pipe: {}", std::strerror(errno)));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

struct SpawnPlan {
  bool capture = false;    // stdin from /dev/null, stdout and stderr to pipes
  bool own_group = false;  // a process group of its own, so a time limit can end it all
};

struct Spawned {
  pid_t pid = -1;
  Fd out;
  Fd err;
};

std::expected<Spawned, std::string> spawn(std::vector<std::string> argv, SpawnPlan plan) {
  if (argv.empty()) return std::unexpected(std::string("no program to start"));
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  // The program ignores SIGPIPE; what it starts expects the default.
  sigset_t reset;
  ::sigemptyset(&reset);
  ::sigaddset(&reset, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attributes, &reset);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (plan.own_group) {
    ::posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  ::posix_spawnattr_setflags(&attributes, flags);

  Spawned child;
  std::optional<Pipe> out;
  std::optional<Pipe> err;
  if (plan.capture) {
    auto made_out = make_pipe();
    auto made_err = make_pipe();
    if (!made_out || !made_err) {
      ::posix_spawn_file_actions_destroy(&actions);
      ::posix_spawnattr_destroy(&attributes);
      return std::unexpected(made_out ? made_err.error() : made_out.error());
    }
    out = std::move(*made_out);
    err = std::move(*made_err);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
  }
  core::ChildEnvironment environment;
  const int spawned = ::posix_spawnp(&child.pid, args[0], &actions, &attributes, args.data(), environment.envp());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::unexpected(fmt::format("cannot start {}: {}", argv[0], std::strerror(spawned)));
  if (plan.capture) {
    child.out = std::move(out->read);
    child.err = std::move(err->read);
  }
  return child;
}

std::optional<int> exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Ends the child's group and reaps the child.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  wait_for(pid);
}

std::expected<ChildOutcome, ChildFailure> run_captured(std::vector<std::string> argv, std::chrono::milliseconds limit,
                                                       const std::string& timeout_message) {
  const auto deadline = Clock::now() + limit;
  auto started = spawn(std::move(argv), {.capture = true, .own_group = true});
  if (!started) return std::unexpected(ChildFailure{false, std::move(started.error())});
  ChildOutcome outcome;
  std::array<Fd*, 2> fds = {&started->out, &started->err};
  std::array<std::string*, 2> sinks = {&outcome.stdout_text, &outcome.stderr_text};
  const auto remaining_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
  };

  // Both outputs to their end: the child (and anything holding its pipes) is done writing.
  while (fds[0]->get() >= 0 || fds[1]->get() >= 0) {
    std::array<pollfd, 2> polled{};
    for (std::size_t i = 0; i < 2; ++i) polled[i] = {fds[i]->get(), POLLIN, 0};
    const int ready = ::poll(polled.data(), polled.size(), remaining_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      kill_and_reap(started->pid);
      return std::unexpected(ChildFailure{false, fmt::format("poll: {}", std::strerror(errno))});
    }
    if (ready == 0) {
      kill_and_reap(started->pid);
      return std::unexpected(ChildFailure{true, timeout_message});
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      char buffer[8192];
      const ssize_t n = ::read(polled[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i]->reset();
      }
    }
  }
  // Outputs closed; the child may still be on its way out.
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(started->pid, &status, WNOHANG);
    if (done == started->pid) {
      outcome.exit_code = exit_code_of(status);
      return outcome;
    }
    if (done < 0 && errno != EINTR) return std::unexpected(ChildFailure{false, "the child could not be waited for"});
    if (Clock::now() >= deadline) {
      kill_and_reap(started->pid);
      return std::unexpected(ChildFailure{true, timeout_message});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

boost::asio::awaitable<std::expected<ChildOutcome, ChildFailure>> run_child(std::vector<std::string> argv,
                                                                            std::chrono::milliseconds limit,
                                                                            std::string timeout_message) {
  auto work = [argv = std::move(argv), limit, message = std::move(timeout_message)]() mutable {
    return run_captured(std::move(argv), limit, message);
  };
  co_return co_await core::run_blocking(std::move(work));
}

std::expected<void, std::string> start_detached(std::vector<std::string> argv) {
  auto started = spawn(std::move(argv), {});
  if (!started) return std::unexpected(std::move(started.error()));
  std::thread([pid = started->pid] { wait_for(pid); }).detach();
  return {};
}

std::expected<int, std::string> run_and_wait(std::vector<std::string> argv) {
  const std::string program = argv.empty() ? std::string() : argv.front();
  auto started = spawn(std::move(argv), {});
  if (!started) return std::unexpected(std::move(started.error()));
  const int status = wait_for(started->pid);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::unexpected(fmt::format("{} was ended by a signal", program));
}

}  // namespace zevrindb::server::routes
