// The connection cap under the usual 1,024-descriptor limit: a client that
// holds more idle sockets than the server has descriptors for does not keep
// a new request from being answered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "support/http_client.hpp"
#include "support/signed_in.hpp"
#include "support/test_server.hpp"
#include "zevrindb/testing/manual_clock.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::server {
namespace {

// Lowers the soft descriptor limit for the test's life.
class SoftDescriptorLimit {
 public:
  explicit SoftDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    rlimit lowered = before_;
    lowered.rlim_cur = std::min(soft, before_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }

 private:
  rlimit before_{};
};

// A child process holding `count` idle connections to the port (it raises
// its own limit to do so) until it is ended.
class IdleSockets {
 public:
  IdleSockets(std::uint16_t port, int count) {
    const std::string script =
        "import os, resource, signal, socket, sys\n"
        "soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, " +
        std::to_string(count + 256) +
        "), hard))\n"
        "held = []\n"
        "for _ in range(" +
        std::to_string(count) +
        "):\n"
        "    s = socket.socket(); s.connect(('127.0.0.1', " +
        std::to_string(port) +
        ")); held.append(s)\n"
        "signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))\n"
        "print('ready', os.getpid(), flush=True)\n"
        "signal.pause()\n";
    const std::string command = zevrindb::testing::python_interpreter() + " -c \"$ZEVRINDB_IDLE_SOCKETS\"";
    ::setenv("ZEVRINDB_IDLE_SOCKETS", script.c_str(), 1);
    child_ = ::popen(command.c_str(), "r");
    ::unsetenv("ZEVRINDB_IDLE_SOCKETS");
    if (child_ == nullptr) return;
    char line[128] = {};
    if (std::fgets(line, sizeof line, child_) != nullptr) std::sscanf(line, "ready %d", &pid_);
  }
  ~IdleSockets() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (child_ != nullptr) ::pclose(child_);
  }
  bool ready() const { return pid_ > 0; }

 private:
  FILE* child_ = nullptr;
  int pid_ = 0;
};

RouterOptions health_answers() {
  RouterOptions options;
  options.replace(Method::Get, "/api/health",
                  [](const AppState&, Request&, RouteInput&) -> boost::asio::awaitable<Response> {
                    co_return Response::text(200, "up");
                  });
  return options;
}

TEST(ConnectionLimits, IdleSocketsBeyondTheDescriptorLimitDoNotShutOutANewRequest) {
  SoftDescriptorLimit limit(1024);
  // The read time-outs run on a clock that never moves: no idle socket is
  // closed for idling, so an answer can only come from the server making room.
  testing::TestServer server(build_router(testing::signed_in_desktop_state(), health_answers()), 2, {},
                             std::make_shared<zevrindb::testing::ManualClock>());
  IdleSockets idle(server.port(), 1100);
  ASSERT_TRUE(idle.ready()) << "the child could not open its sockets";

  const auto answer = testing::fetch(server.port(), "GET", "/api/health", {{"host", "localhost"}});
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "up");
}

}  // namespace
}  // namespace zevrindb::server
