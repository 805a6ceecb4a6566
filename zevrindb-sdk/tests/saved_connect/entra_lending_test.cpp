// Lending a desktop session's Entra access token to MCP connects of the same
// SQL Server, with the recording factory standing in for SQL Server: who
// lends, who borrows which token, and what happens when lenders end.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "saved_connect/support/saved_connect_rig.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::sdk::saved_connect_tests {
namespace {

// The name in the text comes from saved(), which builds "Name of " plus the id, so this constant
// fits only records stored under the id "c".
constexpr std::string_view kNoSignIn =
    "Entra ID connection 'Name of c' has no active sign-in. Open it in ZevrinDB first, then retry.";

// Sets the authentication mode and leaves the other SQL Server options at their defaults.
core::MssqlAdvancedOptions mode(core::MssqlAuthMode auth_mode) {
  core::MssqlAdvancedOptions options;
  options.auth_mode = auth_mode;
  return options;
}

// A desktop session to a SQL Server with the given token.
core::ConnectionInfo desktop(std::string host, std::optional<std::uint16_t> port, std::string token) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Mssql;
  info.host = std::move(host);
  // An absent port is passed on as absent and not filled in with 1433, so the tests exercise how
  // the lending code itself treats it.
  info.port = port;
  info.username = "me@example.com";
  // The access token travels in the password field, which is why the tests below read tokens back
  // from there.
  info.password = core::SecretString(token);
  info.database = "sales";
  info.advanced_options = mode(core::MssqlAuthMode::aad_token);
  return info;
}

// Lending has to be asked for: a plain ConnectContext{} opens a session that does not lend, which
// later tests use as the counterexample.
ConnectContext lending() {
  ConnectContext context;
  context.may_lend_entra = true;
  return context;
}

// The record asks for token sign-in but carries no token, so a connect has to get one from the
// caller or from a lender.
core::SavedConnection token_record(std::string id, std::string host, std::optional<std::uint16_t> port = std::nullopt) {
  core::SavedConnection record = saved(std::move(id), "mssql", std::move(host), "sales");
  record.port = port;
  record.advanced_options = mode(core::MssqlAuthMode::aad_token);
  return record;
}

// Two sessions to one server lend different tokens, and the one opened last must supply the
// borrower.
TEST(EntraLending, TheBorrowerGetsTheTokenOfTheLastLender) {
  SavedConnectRig rig;
  rig.store(token_record("c", "sql.example.com"));
  rig.open(desktop("sql.example.com", std::nullopt, "token-A"), lending());
  rig.open(desktop("sql.example.com", std::nullopt, "token-B"), lending());

  auto borrower = rig.connect_saved("c", true);
  ASSERT_TRUE(borrower) << borrower.error().debug();
  ASSERT_FALSE(rig.created().empty());
  // The log also holds the two lenders' connects, so the last entry is the borrower's.
  EXPECT_EQ(rig.created().back().password.expose_secret(), "token-B");
  const auto secrets = rig.engine->session_secrets().get(*borrower);
  ASSERT_TRUE(secrets);
  EXPECT_TRUE(secrets->entra_borrowed);
  EXPECT_FALSE(secrets->entra_lend_since);  // a borrower never lends
  // The borrowed token must be in the session's kept secrets too, not just in what the driver
  // received.
  EXPECT_EQ(secrets->password.expose_secret(), "token-B");
}

// A lender is open throughout, so each outcome depends on the connect itself and not on whether a
// token could be had.
TEST(EntraLending, OnlyAnMcpConnectWithoutPasswordBorrows) {
  SavedConnectRig rig;
  rig.store(token_record("c", "sql.example.com"));
  rig.open(desktop("sql.example.com", std::nullopt, "lent-token"), lending());

  auto supplied = rig.connect_saved("c", true, std::string("own-token"));
  ASSERT_TRUE(supplied) << supplied.error().debug();
  EXPECT_EQ(rig.created().back().password.expose_secret(), "own-token");
  // A supplied password wins over the available lender, and the session is not marked as a
  // borrower. That mark matters later, because borrowers are closed along with their last lender.
  EXPECT_FALSE(rig.engine->session_secrets().get(*supplied)->entra_borrowed);

  // A desktop connect never borrows: without a password the token is simply missing.
  auto from_desktop = rig.connect_saved("c", false);
  ASSERT_FALSE(from_desktop);
  EXPECT_EQ(message_of(from_desktop.error()), "Azure AD authentication requires an access token");
}

// Asks the connector for a token directly, without a connect. The lender has no port, so a request
// for 1433 matches it while one for 1434 does not.
TEST(EntraLending, ServerMatchIgnoresLetterCaseAndTakesAbsentPortAs1433) {
  struct Case {
    std::string host;
    std::optional<std::uint16_t> port;
    bool borrows;
  };
  const std::vector<Case> cases = {
      {"SQL.Example.COM", 1433, true},
      {"sql.example.com", std::nullopt, true},
      {"sql.example.com", 1434, false},
      {"sql2.example.com", std::nullopt, false},
  };
  SavedConnectRig rig;
  rig.open(desktop("sql.example.com", std::nullopt, "lent-token"), lending());
  for (const Case& c : cases) {
    const auto token = rig.engine->connector().borrow_entra_token(c.host, c.port);
    // The 0 for an absent port appears only in the failure message and takes no part in the
    // lookup.
    EXPECT_EQ(token.has_value(), c.borrows) << c.host << ":" << c.port.value_or(0);
  }
  // A fresh rig is needed: with the first lender still open, the request without a port would find
  // it and the check for no token would fail.
  SavedConnectRig other_port;
  other_port.open(desktop("sql.example.com", 1434, "lent-token"), lending());
  EXPECT_FALSE(other_port.engine->connector().borrow_entra_token("sql.example.com", std::nullopt));
  EXPECT_TRUE(other_port.engine->connector().borrow_entra_token("SQL.example.com", 1434));
}

// Each case leaves the server without a usable lender, for a different reason. A password is
// stored as well, to show that it does not serve as a fallback.
TEST(EntraLending, WithoutALenderALocalTokenConnectionFailsEvenWithAStoredPassword) {
  struct Case {
    std::string name;
    std::function<void(SavedConnectRig&)> sessions;
  };
  const std::vector<Case> cases = {
      {"no session", [](SavedConnectRig&) {}},
      {"another kind on that host",
       [](SavedConnectRig& rig) {
         // Same host and same permission to lend as a real lender, so the kind of database is what
         // rules this session out.
         core::ConnectionInfo postgres;
         postgres.host = "sql.example.com";
         postgres.password = core::SecretString("pw");
         rig.open(postgres, lending());
       }},
      {"session not allowed to lend",
       [](SavedConnectRig& rig) { rig.open(desktop("sql.example.com", std::nullopt, "token"), ConnectContext{}); }},
  };
  for (const Case& c : cases) {
    SavedConnectRig rig;
    c.sessions(rig);
    core::SavedConnection record = token_record("c", "sql.example.com");
    // Both the flag and the stored secret are set, so the record looks like one whose password
    // could be fetched.
    record.has_password = true;
    rig.store(record);
    rig.store_password("c", "stored-token");
    // Counted after the case has opened its own sessions, so an equal count later means that the
    // refused connect left none behind.
    const std::size_t before = rig.engine->sessions().size();

    auto refused = rig.connect_saved("c", true);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_TRUE(refused.error().get_if<core::errors::Connection>() != nullptr) << c.name;
    EXPECT_EQ(message_of(refused.error()), kNoSignIn) << c.name;
    EXPECT_EQ(rig.engine->sessions().size(), before) << c.name;
    // The refusal must come before the secret store is asked. store_password writes to the file
    // directly and not through this wrapper, so the test's own write does not show up in the
    // calls.
    EXPECT_TRUE(rig.secrets->calls().empty()) << c.name;
  }
}

TEST(EntraLending, ALenderEndingDuringTheConnectClosesTheNewSession) {
  SavedConnectRig rig;
  rig.store(token_record("c", "sql.example.com"));
  const std::string lender = rig.open(desktop("sql.example.com", std::nullopt, "lent-token"), lending());

  // The lender disconnects while the borrower's driver is being made.
  auto once = std::make_shared<std::atomic<bool>>(false);
  *rig.hook = [&rig, lender, once] {
    // The exchange lets only the first driver creation disconnect the lender. Waiting in run() is
    // possible here because the hook runs on a blocking pool thread, leaving the rig's own threads
    // free to carry out the disconnect.
    if (!once->exchange(true)) (void)rig.run(rig.engine->teardown().disconnect(lender));
  };
  // The lender is still there when the token is borrowed and gone once the driver exists, so only
  // a second look after the connect can notice it.
  auto borrower = rig.connect_saved("c", true);
  ASSERT_FALSE(borrower);
  EXPECT_EQ(message_of(borrower.error()), kNoSignIn);
  // Zero and not one: the lender closed itself and the borrower's new session must be closed
  // again, secrets included.
  EXPECT_EQ(rig.engine->sessions().size(), 0u);
  EXPECT_EQ(rig.engine->session_secrets().size(), 0u);
}

// Calls the recheck directly. The last argument says whether the token was borrowed, and only then
// does a missing lender matter.
TEST(EntraLending, RecheckPassesWithoutBorrowOrWithALender) {
  SavedConnectRig rig;
  // This session may not lend, so the server has no lender, and the recheck passes purely because
  // nothing was borrowed.
  const std::string plain = rig.open(desktop("sql.example.com", std::nullopt, "own"), ConnectContext{});
  EXPECT_TRUE(
      rig.run(rig.engine->connector().recheck_entra_lender("n", plain, "sql.example.com", std::nullopt, false)));
  EXPECT_TRUE(rig.engine->sessions().contains(plain));

  ConnectContext borrowed;
  borrowed.entra_borrowed = true;
  // Marked as a borrower by hand while no lender exists, the state a connect is in when its lender
  // has just ended.
  const std::string orphan = rig.open(desktop("sql.example.com", std::nullopt, "copied"), borrowed);
  auto failed =
      rig.run(rig.engine->connector().recheck_entra_lender("Sales", orphan, "sql.example.com", std::nullopt, true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(message_of(failed.error()),
            "Entra ID connection 'Sales' has no active sign-in. Open it in ZevrinDB first, then retry.");
  // A failed recheck closes the session as well as returning the error.
  EXPECT_FALSE(rig.engine->sessions().contains(orphan));

  // Spelled in other letter case and with an explicit 1433, yet it counts as a lender for the
  // session opened next without a port.
  rig.open(desktop("SQL.example.com", 1433, "lent"), lending());
  const std::string kept = rig.open(desktop("sql.example.com", std::nullopt, "copied"), borrowed);
  EXPECT_TRUE(
      rig.run(rig.engine->connector().recheck_entra_lender("Sales", kept, "sql.example.com", std::nullopt, true)));
  EXPECT_TRUE(rig.engine->sessions().contains(kept));
}

TEST(EntraLending, TheLastLenderOfAServerTakesItsBorrowersAlong) {
  SavedConnectRig rig;
  rig.store(token_record("a", "sql-a.example.com"));
  rig.store(token_record("b", "sql-b.example.com"));
  const std::string lender_a1 = rig.open(desktop("sql-a.example.com", std::nullopt, "a1"), lending());
  // One lender names port 1433 and the other names none. They count as the same server, so either
  // one keeps the borrowers alive.
  const std::string lender_a2 = rig.open(desktop("sql-a.example.com", 1433, "a2"), lending());
  rig.open(desktop("sql-b.example.com", std::nullopt, "b1"), lending());
  const std::string borrower_a1 = rig.connect_saved("a", true).value();
  const std::string borrower_a2 = rig.connect_saved("a", true).value();
  // The control: its own lender stays open, so it must survive the end of both lenders of the
  // other server.
  const std::string borrower_b = rig.connect_saved("b", true).value();

  // Another lender to the same server remains: borrowers stay.
  ASSERT_TRUE(rig.run(rig.engine->teardown().disconnect(lender_a1)));
  EXPECT_TRUE(rig.engine->sessions().contains(borrower_a1));
  EXPECT_TRUE(rig.engine->sessions().contains(borrower_a2));

  ASSERT_TRUE(rig.run(rig.engine->teardown().disconnect(lender_a2)));
  EXPECT_FALSE(rig.engine->sessions().contains(borrower_a1));
  EXPECT_FALSE(rig.engine->sessions().contains(borrower_a2));
  EXPECT_TRUE(rig.engine->sessions().contains(borrower_b));

  // A borrower left open does not make its server lendable.
  EXPECT_FALSE(rig.engine->connector().has_lendable_session("sql-a.example.com", std::nullopt));
  // With both lenders gone a new connect is refused just like one that never had a lender.
  auto late = rig.connect_saved("a", true);
  ASSERT_FALSE(late);
  EXPECT_EQ(message_of(late.error()),
            "Entra ID connection 'Name of a' has no active sign-in. Open it in ZevrinDB first, then retry.");
}

}  // namespace
}  // namespace zevrindb::sdk::saved_connect_tests
