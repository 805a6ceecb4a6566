/*
 * Pins three outward faces of the error type: the user-facing message, the numeric order of its
 * kinds and the debug text. A variant struct converts implicitly to ZevrinDbError, and the tests
 * read it back through message(), kind(), variant_name() and debug(). The message and debug tables
 * are separate because some messages leave out fields that the debug form still prints.
 */
#include "zevrindb/core/error.hpp"

#include <gtest/gtest.h>

namespace zevrindb::core {
namespace {

using namespace errors;

// Pairs an error with its exact expected message. The first member is built by implicit
// conversion, so a row can simply start with a variant such as Locked{}.
struct MessageCase {
  ZevrinDbError error;
  std::string message;
};

// Every variant in declared order, with the text the user sees.
TEST(ZevrinDbErrorTest, MessageOfEveryVariant) {
  // Several rows show what a message holds back. Internal answers only "Internal error" and drops
  // "disk full", AIServiceError drops its second field, and ConfirmationRequired shows neither the
  // operations nor the token. ConnectionLimitReached and BadRequest do the reverse and pass their
  // text through with no prefix. MissingDatabase appears twice, with and without its optional
  // fields, because those must not alter the text; it also uses product names such as
  // "PostgreSQL", while UnsupportedDatabase prints the enumerator name "Mssql".
  const std::vector<MessageCase> cases = {
      {Connection{"refused"}, "Connection failed: refused"},
      {AzureDatabaseUnavailable{"sales"},
       "Azure SQL database 'sales' is currently unavailable (Azure error 40613). It may be paused, "
       "restarting, or undergoing failover. Check the database status in Azure Portal, then retry."},
      {OracleClientMissing{}, "Oracle Instant Client is not installed"},
      {InvalidCredentials{}, "Invalid username or password"},
      {PasswordRequired{"prod"}, "Saved connection 'prod' requires a password"},
      {DatabaseNotFound{"shop"}, "Database 'shop' does not exist"},
      {MissingDatabase{DatabaseType::Redshift, "Title", "Vault", MissingDatabaseRecordType::PamDatabase},
       "Amazon Redshift connections require a database name"},
      {MissingDatabase{DatabaseType::Postgres, {}, {}, {}}, "PostgreSQL connections require a database name"},
      {HostNotFound{"nohost"}, "Host 'nohost' could not be resolved"},
      {HostUnreachable{"db1", 5432}, "Cannot reach db1:5432 \u2014 connection refused or network unreachable"},
      {ConnectTimeout{"db", 5432, 10}, "Connection to db:5432 timed out after 10s"},
      {TlsError{"bad cert"}, "TLS/SSL error: bad cert"},
      {Query{"syntax"}, "Query failed: syntax"},
      {QueryTooLong{1048577, 1048576}, "Query too long: 1048577 bytes, max 1048576 bytes"},
      {QueryTimeout{30}, "Query exceeded 30s timeout"},
      {ReadOnlyMode{"DELETE"}, "Refused: DELETE changes data, and this connection is read-only"},
      {ConfirmationRequired{{"DROP"}, "tok"}, "Confirmation required for dangerous operation"},
      {ConnectionLimitReached{"Too many connections"}, "Too many connections"},
      {Auth{"expired"}, "Authentication failed: expired"},
      {SessionNotFound{}, "Session not found or expired"},
      {UnsupportedDatabase{DatabaseType::Mssql}, "Unsupported database type: Mssql"},
      {NotFound{"table x"}, "Not found: table x"},
      {Export{"disk"}, "Export error: disk"},
      {Import{"bad csv"}, "Import error: bad csv"},
      {RateLimited{}, "Rate limit exceeded"},
      {AIServiceError{"quota", "wait"}, "AI service error: quota"},
      {Internal{"disk full"}, "Internal error"},
      {BadRequest{"missing field"}, "missing field"},
      {NotSupported{"kill_session on Sqlite"}, "Not supported: kill_session on Sqlite"},
      {VaultAccessDenied{"denied"}, "Zevrin Vault: denied"},
      {McpClientRevoked{}, "MCP client has been revoked"},
      {McpNotAuthorized{"bad token"}, "MCP authorization failed: bad token"},
      {McpNoSession{}, "No MCP database session for this client \u2014 call the `connect` tool first"},
      {McpInvalidClientIdentity{"empty"}, "Invalid MCP client identity: empty"},
      {McpStateUnavailable{}, "MCP state storage is temporarily unavailable \u2014 retry"},
      {McpActivityLogFull{},
       "MCP activity log is full \u2014 ZevrinDB is blocking MCP tool calls until the user clears MCP "
       "activity or raises the size limit in Settings \u2192 MCP"},
      {McpActivityLimitBelowCurrentSize{}, "MCP activity is already larger than the requested size limit"},
      {Locked{}, "App is locked"},
      {StorageWrite{"No space left on device"}, "Could not save to storage: No space left on device"},
      {SecretsUnreadable{"bad tag"},
       "Saved secrets cannot be opened (bad tag). Nothing has been changed: unlock again, or if the secrets file or "
       "its keychain item was damaged, put back the one they were sealed with or start over with the factory reset."},
      {RequestTooLarge{1048577, 1048576}, "Request body too large: 1048577 bytes, max 1048576 bytes"},
  };
  for (const auto& c : cases) {
    // The variant name is added to the failure output so that a wrong row can be found without
    // counting through the table.
    EXPECT_EQ(c.error.message(), c.message) << variant_name(c.error.kind());
  }
}

TEST(ZevrinDbErrorTest, KindFollowsDeclaredOrder) {
  EXPECT_EQ(ZevrinDbError(Connection{"x"}).kind(), ErrorKind::Connection);
  // These numbers pin positions counted from zero, so inserting or moving a variant ahead of them
  // breaks the test. Counting the message table above gives the same result if the two
  // MissingDatabase rows count as one: McpNoSession lands on 31 and Locked on 36.
  EXPECT_EQ(static_cast<int>(ZevrinDbError(Locked{}).kind()), 36);
  EXPECT_EQ(static_cast<int>(ZevrinDbError(McpNoSession{}).kind()), 31);
  EXPECT_EQ(variant_name(ErrorKind::AIServiceError), "AIServiceError");
}

TEST(ZevrinDbErrorTest, DebugForm) {
  // The debug form has three shapes: a bare name for variants without fields, parentheses around a
  // single unnamed value, and braces with field names. Strings are quoted and escaped, so the
  // newline in the NotFound row must come out as a backslash and an n. Optional fields print as
  // Some(...) or None, and enumerators print without quotes.
  const std::vector<std::pair<ZevrinDbError, std::string>> cases = {
      {HostUnreachable{"db1", 5432}, R"(HostUnreachable { host: "db1", port: 5432 })"},
      {NotFound{"a \"b\"\n"}, R"(NotFound("a \"b\"\n"))"},
      {UnsupportedDatabase{DatabaseType::MongoDb}, "UnsupportedDatabase(MongoDb)"},
      {Locked{}, "Locked"},
      {Internal{"disk full"}, R"(Internal { message: "disk full" })"},
      {MissingDatabase{DatabaseType::Mysql, "t", {}, MissingDatabaseRecordType::DatabaseCredentials},
       R"(MissingDatabase { db_type: Mysql, record_title: Some("t"), vault_name: None, record_type: Some(DatabaseCredentials) })"},
      {ConfirmationRequired{{"DROP", "DELETE"}, "abc"},
       R"(ConfirmationRequired { operations: ["DROP", "DELETE"], confirmation_token: "abc" })"},
  };
  for (const auto& [error, debug] : cases) EXPECT_EQ(error.debug(), debug);
}

}  // namespace
}  // namespace zevrindb::core
