#pragma once

// Programs this process starts for the window: argument vectors only, never a
// shell, with the child environment (no vault keys) and the default SIGPIPE.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace zevrindb::server::routes {

struct ChildOutcome {
  std::optional<int> exit_code;  // none when a signal ended it
  std::string stdout_text;       // bytes as written
  std::string stderr_text;
};

struct ChildFailure {
  bool timed_out = false;  // the limit passed first; the child was killed and reaped
  std::string message;
};

// Starts argv[0] (looked up on PATH when it has no slash) with `argv` as its
// arguments, standard input at end of file and both outputs captured, and
// waits for it at most `limit`. At the limit the child's whole process group
// is killed and the child reaped, so nothing it started keeps running.
// `timeout_message` is the failure text then.
boost::asio::awaitable<std::expected<ChildOutcome, ChildFailure>> run_child(std::vector<std::string> argv,
                                                                            std::chrono::milliseconds limit,
                                                                            std::string timeout_message);

// Starts argv without waiting for it; a thread of its own reaps it when it
// ends, so no zombie stays. The error says why it could not start.
std::expected<void, std::string> start_detached(std::vector<std::string> argv);

// Starts argv with nothing redirected and waits for its end.
std::expected<int, std::string> run_and_wait(std::vector<std::string> argv);

}  // namespace zevrindb::server::routes
