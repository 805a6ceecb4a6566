// Against a real Redshift cluster named by ZEVRINDB_TEST_REDSHIFT_HOST, _PORT,
// _USER, _PASSWORD and _DB; runs only where those are set.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "zevrindb/driver_redshift/factory.hpp"
#include "zevrindb/driver_redshift/session.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::driver_redshift {
namespace {

core::ConnectionInfo cluster() {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Redshift;
  info.host = testing::require_env("ZEVRINDB_TEST_REDSHIFT_HOST");
  info.port = static_cast<std::uint16_t>(std::stoi(testing::require_env("ZEVRINDB_TEST_REDSHIFT_PORT")));
  info.username = testing::require_env("ZEVRINDB_TEST_REDSHIFT_USER");
  info.password = core::SecretString(testing::require_env("ZEVRINDB_TEST_REDSHIFT_PASSWORD"));
  info.database = testing::require_env("ZEVRINDB_TEST_REDSHIFT_DB");
  info.ssl_mode = core::SslMode::require;
  return info;
}

TEST(LiveCluster, ConnectsVerifiedAndReadsItsOwnTypes) {
  auto driver = RedshiftDriverFactory::build(cluster());
  ASSERT_TRUE(driver) << driver.error().message();
  const auto version = (*driver)->server_version();
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->starts_with("Redshift ")) << *version;

  auto rows = (*driver)->execute(
      "SELECT JSON_PARSE('{\"a\":1}') AS s, 'ab'::varbyte AS b, 1.5::double precision AS d, "
      "'2024-05-06 07:08:09.123456'::timestamp AS t");
  ASSERT_TRUE(rows) << rows.error().message();
  const auto& result = std::get<core::QueryResult>(rows->value);
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.columns[0].data_type, "SUPER");
  EXPECT_EQ(result.columns[1].data_type, "VARBYTE");
  EXPECT_EQ(result.rows[0][2], core::CellValue::floating(1.5));
  EXPECT_EQ(result.rows[0][3], core::CellValue::text("2024-05-06 07:08:09.123456"));
}

TEST(LiveCluster, SessionStatementIsCancelledFromAnotherThread) {
  auto driver = RedshiftDriverFactory::build(cluster());
  ASSERT_TRUE(driver) << driver.error().message();
  auto session = (*driver)->open_session();
  ASSERT_TRUE(session) << session.error().message();
  auto handle = (*session)->cancel_handle();
  auto watcher = RedshiftDriverFactory::build(cluster());
  ASSERT_TRUE(watcher) << watcher.error().message();
  // Cancels once the cluster runs the statement; the marker is split in the
  // watcher's own text so that it does not find itself.
  bool seen = false;
  std::thread canceller([&] {
    seen = testing::wait_until(
        [&] {
          auto running = (*watcher)->execute("SELECT COUNT(*) FROM stv_inflight WHERE text LIKE '%cancel' || '-me%'");
          if (!running) return false;
          const auto* counted = std::get_if<core::QueryResult>(&running->value);
          return counted != nullptr && !counted->rows.empty() && counted->rows[0][0] != core::CellValue::integer(0);
        },
        std::chrono::seconds(60));
    handle->cancel();
  });
  auto slow = (*session)->execute_with_max_rows(
      "SELECT /* cancel-me */ COUNT(*) FROM stv_blocklist a, stv_blocklist b, stv_blocklist c", 10);
  canceller.join();
  EXPECT_TRUE(seen) << "the statement never showed in stv_inflight";
  EXPECT_TRUE((*session)->is_alive());
  EXPECT_FALSE(slow) << "the statement was cancelled";
  EXPECT_TRUE((*session)->execute_with_max_rows("SELECT 1", 10));
}

}  // namespace
}  // namespace zevrindb::driver_redshift
