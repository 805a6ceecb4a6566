// MCP sessions that borrowed a desktop Entra sign-in end with the last
// session that lends it to their server, and only then.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "teardown/common.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::sdk::teardown_tests {
namespace {

namespace logging = core::logging;

// The tests open sessions that lend an Entra sign-in and sessions that borrow one, end the
// lenders, and check which borrowers survive. `lender` and `borrower` differ in the context flags
// they connect with. The tests then look at the engine's session table, the captured log, the
// audit entries and the shared driver log. The driver log must be declared before the rig, whose
// initializer uses it, and `engine` is only a reference into the rig.
class Borrowers : public ::testing::Test {
 protected:
  std::shared_ptr<DriverLog> drivers = std::make_shared<DriverLog>();
  EngineRig rig{recording_rig(drivers)};
  ZevrinDb& engine = *rig.engine;

  std::string lender(std::string host, std::optional<std::uint16_t> port) {
    ConnectContext context;
    context.may_lend_entra = true;
    return rig.connect(entra_record(std::move(host), port), context);
  }
  std::string borrower(core::ConnectionInfo info) {
    ConnectContext context;
    context.entra_borrowed = true;
    context.read_only = true;
    return rig.connect(info, context);
  }
  // Only asks whether the session is still registered; the value of the flag itself is not read.
  bool live(const std::string& token) { return engine.teardown().session_active_flag(token).has_value(); }
  std::vector<logging::CapturedEvent> closed_events(const logging::LogCapture& capture) {
    return with_message(capture, "Closed MCP sessions borrowing an ended desktop Entra sign-in");
  }
};

TEST_F(Borrowers, LastLenderClosesTheBorrowersOfItsServerOnly) {
  // The two lenders count as one server: letter case in the host is ignored and a missing port
  // equals 1433.
  const std::string first = lender("SQL.example.com", std::nullopt);
  const std::string second = lender("sql.example.com", 1433);
  struct Borrower {
    std::string name;
    core::ConnectionInfo info;
    bool released;
  };
  // Host and port match the lenders exactly, so only the database type keeps this session alive.
  core::ConnectionInfo not_mssql = postgres_record("sql.example.com");
  not_mssql.port = 1433;
  std::vector<Borrower> borrowers = {
      {"same server, port 1433", entra_record("sql.example.com", 1433), true},
      {"letter case, no port", entra_record("Sql.Example.COM", std::nullopt), true},
      {"port 1434", entra_record("sql.example.com", 1434), false},
      {"other server", entra_record("other.example.com", std::nullopt), false},
      {"not SQL Server", not_mssql, false},
  };
  std::vector<std::string> tokens;
  for (const Borrower& b : borrowers) tokens.push_back(borrower(b.info));

  logging::LogCapture capture;
  ASSERT_TRUE(rig.run(engine.teardown().disconnect(first)));
  // The second lender still serves the same server, so nothing may close yet.
  for (std::size_t i = 0; i < tokens.size(); ++i) EXPECT_TRUE(live(tokens[i])) << borrowers[i].name;
  EXPECT_TRUE(closed_events(capture).empty());

  ASSERT_TRUE(rig.run(engine.teardown().disconnect(second)));
  // The lender's disconnect returned after its borrowers were gone.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(live(tokens[i]), !borrowers[i].released) << borrowers[i].name;
    EXPECT_EQ(rig.run(engine.teardown().session_exists(tokens[i])), !borrowers[i].released) << borrowers[i].name;
  }
  const auto closed = closed_events(capture);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].level, logging::Level::Info);
  // Two rows are marked as released, and one event reports them together.
  EXPECT_EQ(closed[0].field("closed"), "2");
}

TEST_F(Borrowers, FailingBorrowerCloseDoesNotStopTheRest) {
  const std::string lending = lender("sql.example.com", std::nullopt);
  std::vector<std::string> tokens;
  for (int i = 0; i < 3; ++i) tokens.push_back(borrower(entra_record("sql.example.com", std::nullopt)));
  // Set only after connecting, so every close from here on fails, the lender's included.
  drivers->fail_close = true;
  ASSERT_TRUE(rig.run(engine.teardown().disconnect(lending)));
  for (const std::string& token : tokens) EXPECT_FALSE(live(token));
  // One lender and three borrowers make four entries, so a failed driver close does not cost a
  // session its audit entry.
  EXPECT_EQ(rig.audit->entries(core::AuditAction::Disconnect).size(), 4u);
  // Driver closes run in the background, so the count is waited for. It includes failed closes.
  EXPECT_TRUE(eventually([&] { return drivers->closed == 4; }));
}

TEST_F(Borrowers, NoBorrowerNoMessage) {
  const std::string lending = lender("sql.example.com", std::nullopt);
  logging::LogCapture capture;
  ASSERT_TRUE(rig.run(engine.teardown().disconnect(lending)));
  EXPECT_TRUE(closed_events(capture).empty());
}

}  // namespace
}  // namespace zevrindb::sdk::teardown_tests
