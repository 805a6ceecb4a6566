// Matching a session's secrets to a SQL Server target, and what makes a
// session a lender.

#include <gtest/gtest.h>

#include "zevrindb/sdk/active_session.hpp"

namespace zevrindb::sdk {
namespace {

// Leaves entra_lend_since unset, so the result is not a lender until a test sets that field.
SessionSecrets server(std::string host, std::optional<std::uint16_t> port,
                      core::DatabaseType kind = core::DatabaseType::Mssql) {
  SessionSecrets secrets;
  secrets.host = std::move(host);
  secrets.port = port;
  secrets.database_type = kind;
  return secrets;
}

// A missing port on either side stands for 1433, so nullopt matches 1433 both ways round and 1434
// neither way. The host must match over its full length, so "sql.example.ne" fails against
// "sql.example.net", and a Postgres session fails even with an equal host.
TEST(SessionSecrets, MatchesASqlServerTargetIgnoringAsciiCase) {
  struct Case {
    SessionSecrets secrets;
    std::string host;
    std::optional<std::uint16_t> port;
    bool match;
  };
  const Case cases[] = {
      {server("SQL.Example.net", std::nullopt), "sql.example.NET", 1433, true},
      {server("sql.example.net", 1433), "sql.example.net", std::nullopt, true},
      {server("sql.example.net", 1434), "sql.example.net", std::nullopt, false},
      {server("sql.example.net", std::nullopt), "sql.example.net", 1434, false},
      {server("sql.example.net", 1434), "sql.example.net", 1434, true},
      {server("sql.example.net", std::nullopt, core::DatabaseType::Postgres), "sql.example.net", std::nullopt, false},
      {server("sql.example.net", std::nullopt), "sql.example.ne", std::nullopt, false},
      // Only ASCII letters fold: "É" and "é" are different bytes.
      {server("\xC3\x89tude", std::nullopt), "\xC3\xA9tude", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.secrets.is_mssql_server(c.host, c.port), c.match) << c.secrets.host << " vs " << c.host;
  }
}

// Host and port alone are not enough: lendable_server() stays empty until entra_lend_since holds a
// time. After that it returns the stored pair, here with port 1444 and not the default.
TEST(SessionSecrets, OnlyALenderNamesItsServer) {
  SessionSecrets secrets = server("sql.example.net", 1444);
  EXPECT_EQ(secrets.lendable_server(), std::nullopt);
  secrets.entra_lend_since = std::chrono::steady_clock::now();
  const auto lent = secrets.lendable_server();
  ASSERT_TRUE(lent);
  EXPECT_EQ(lent->first, "sql.example.net");
  EXPECT_EQ(lent->second, 1444);
}

}  // namespace
}  // namespace zevrindb::sdk
