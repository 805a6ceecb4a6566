// Teardown against the PostgreSQL test server: the connections a driver held
// leave pg_stat_activity when its session ends.

#include <string>

#include <gtest/gtest.h>

#include "teardown/pg_server.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::sdk::teardown_tests {
namespace {

// Ends sessions by an explicit disconnect and by the sweep of expired drivers, then checks on the
// server that their connections are gone. Each case first runs a query, so that there is a
// connection to lose.
TEST_F(PgEngineTest, DisconnectClosesTheDriversConnections) {
  const std::string token = rig.connect(pg_test_record(database));
  ASSERT_EQ(scalar(token, "SELECT current_database()"), database);
  ASSERT_GT(server.connections_to(database), 0);

  ASSERT_TRUE(rig.run(engine.teardown().disconnect(token)));
  EXPECT_TRUE(closes(database));
  EXPECT_EQ(rig.audit->entries(core::AuditAction::Disconnect).size(), 1u);
}

TEST_F(PgEngineTest, SweepClosesTheConnectionsOfAnExpiredSession) {
  const std::string expired = rig.connect(pg_test_record(database));
  ASSERT_EQ(scalar(expired, "SELECT current_database()"), database);
  rig.lapse();
  const std::string other_database = server.create_database();
  // Connected after the lapse, so the sweep must count only the first session. Its own database
  // keeps its connections out of the closes(database) check.
  const std::string live = rig.connect(pg_test_record(other_database));

  EXPECT_EQ(rig.run(engine.teardown().cleanup_expired_drivers()), 1u);
  EXPECT_TRUE(closes(database));
  EXPECT_EQ(scalar(live, "SELECT current_database()"), other_database);
}

}  // namespace
}  // namespace zevrindb::sdk::teardown_tests
