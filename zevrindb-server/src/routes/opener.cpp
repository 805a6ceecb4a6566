#include "routes/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/child_env.hpp"

namespace zevrindb::server::routes {

namespace asio = boost::asio;

namespace {

// The desktop's opener (ZEVRINDB_OPENER, else xdg-open), run without a shell
// with exactly one argument; waits for it to end.
std::expected<void, std::string> run_opener(std::string argument) {
  const char* configured = std::getenv("ZEVRINDB_OPENER");
  std::string opener = configured != nullptr && *configured != '\0' ? configured : "xdg-open";
  char* argv[] = {opener.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // The program ignores SIGPIPE; the opener and what it starts expect the default.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t reset;
  ::sigemptyset(&reset);
  ::sigaddset(&reset, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attributes, &reset);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  core::ChildEnvironment environment;
  const int spawned = ::posix_spawnp(&pid, opener.c_str(), nullptr, &attributes, argv, environment.envp());
  ::posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::unexpected(fmt::format("cannot start {}: {}", opener, std::strerror(spawned)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(fmt::format("{} could not be waited for", opener));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return std::unexpected(fmt::format("{} exited with status {}", opener, WEXITSTATUS(status)));
  return std::unexpected(fmt::format("{} was ended by a signal", opener));
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> open_with_opener(std::string argument) {
  auto work = [argument = std::move(argument)]() mutable { return run_opener(std::move(argument)); };
  co_return co_await core::run_blocking(std::move(work));
}

}  // namespace zevrindb::server::routes
