#pragma once

// An engine built through the builder on a run time of the test's own, so the
// session manager's sweep and the flush task live exactly as long as the test.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "zevrindb/core/blocking_pool.hpp"

#include "engine_doubles.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk::testing {

inline core::ConnectionInfo sqlite_record(const std::filesystem::path& file) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Sqlite;
  info.host = file.string();
  return info;
}

class EngineHarness : public ::testing::Test {
 protected:
  boost::asio::io_context io;
  zevrindb::testing::TempDir dir;
  std::unique_ptr<ZevrinDb> engine;

  ~EngineHarness() override {
    engine.reset();  // before the run time its tasks live on
    // A pool thread that has just answered still holds work on the run time.
    (void)core::BlockingPool::shared().wait_idle(std::chrono::seconds(10));
  }

  void build(ZevrinDbBuilder builder) { engine = std::move(builder).build(io.get_executor()); }

  template <typename T>
  T run(boost::asio::awaitable<T> work) {
    return run_on(io, std::move(work));
  }

  std::expected<std::string, core::ZevrinDbError> connect(const core::ConnectionInfo& info,
                                                          ConnectContext context = {}) {
    return run(engine->connector().connect_with_context_inner(info, std::move(context)));
  }
  std::filesystem::path sqlite_file(const std::string& name = "app.db") { return dir.path() / name; }
};

}  // namespace zevrindb::sdk::testing
