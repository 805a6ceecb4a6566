/*
 * Runs the desktop's opener program with one argument, either waiting for its exit status or only
 * starting it. Both public functions move the argument into a job on the blocking pool, so process
 * work does not hold up the coroutine's thread. The program is looked up anew for each call.
 */
#include "routes/opener.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "routes/child_process.hpp"
#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/blocking_pool.hpp"

namespace zevrindb::server::routes {

namespace asio = boost::asio;

namespace {

std::string opener_program() {
  const char* configured = base::raw("ZEVRINDB_OPENER");
  // A variable that is set but empty counts as not set.
  return configured != nullptr && *configured != '\0' ? configured : "xdg-open";
}

// The opener with exactly one argument; waits for it to end.
std::expected<void, std::string> run_opener(std::string argument) {
  const std::string opener = opener_program();
  auto ended = run_and_wait({opener, std::move(argument)});
  if (!ended) return std::unexpected(std::move(ended.error()));
  // A run that ended still fails on a nonzero status: 3 from the default opener gives "xdg-open
  // exited with status 3".
  if (*ended == 0) return {};
  return std::unexpected(fmt::format("{} exited with status {}", opener, *ended));
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> open_with_opener(std::string argument) {
  auto work = [argument = std::move(argument)]() mutable { return run_opener(std::move(argument)); };
  co_return co_await core::run_blocking(std::move(work));
}

asio::awaitable<std::expected<void, std::string>> start_opener(std::string argument) {
  auto work = [argument = std::move(argument)]() mutable {
    return start_detached({opener_program(), std::move(argument)});
  };
  co_return co_await core::run_blocking(std::move(work));
}

}  // namespace zevrindb::server::routes
