#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/http_client.hpp"
#include "support/scoped_env.hpp"
#include "support/test_server.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/manual_clock.hpp"

namespace zevrindb::server::testing {

struct ServiceWorldOptions {
  bool standalone = true;
  bool desktop = true;  // the engine holds a secret store
  std::uint64_t session_idle_secs = 120;
  std::optional<LogController> log_controller = std::nullopt;
  bool file_logging = false;  // a log folder inside the data directory
  std::shared_ptr<auth::EntraFlowManager> entra = nullptr;
};

// A stand-in desktop opener (for ZEVRINDB_OPENER) that appends each argument
// list to a file as "<count>|<arg>|...".
class RecordingOpener {
 public:
  explicit RecordingOpener(const std::filesystem::path& dir, int exit_code = 0);
  std::string path() const { return script_.string(); }
  std::vector<std::string> calls() const;

 private:
  std::filesystem::path script_;
  std::filesystem::path record_;
};

// The real router over a real engine (filesystem settings in a temporary
// folder, the engine's own browser sessions) on loopback.
class ServiceWorld {
 public:
  explicit ServiceWorld(ServiceWorldOptions options = {});
  ~ServiceWorld();
  ServiceWorld(const ServiceWorld&) = delete;
  ServiceWorld& operator=(const ServiceWorld&) = delete;

  sdk::ZevrinDb& engine() { return *engine_; }
  const std::filesystem::path& data_dir() const { return dir_.path(); }
  std::filesystem::path log_dir() const { return dir_.path() / "logs"; }

  // A live browser session with the engine's idle limit.
  std::string open_session();
  bool session_alive(const std::string& token);
  // Registers `token` as member `connection_id` of the group.
  void add_to_group(const std::string& group_id, const std::string& connection_id, const std::string& token);

  // The browser sessions' idle clock; moved by hand.
  zevrindb::testing::ManualClock& session_clock() { return *session_clock_; }

  std::vector<Header> approved(std::vector<Header> more = {});
  std::vector<Header> as(const std::string& token, std::vector<Header> more = {});
  ClientResponse send(std::string_view method, std::string_view target, std::vector<Header> headers,
                      std::string_view body = {});

  template <typename T>
  T run(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future).get();
  }

 private:
  zevrindb::testing::TempDir dir_;
  std::uint64_t idle_secs_;
  std::shared_ptr<zevrindb::testing::ManualClock> session_clock_ = std::make_shared<zevrindb::testing::ManualClock>();
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<sdk::ZevrinDb> engine_;
  std::string approval_token_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace zevrindb::server::testing
