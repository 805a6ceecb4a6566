/*
 * Pins down how an engine error becomes an HTTP answer: status, exact JSON text, headers and the
 * log event that goes with it. A table pairs errors with their expected answers, and one loop
 * converts each through ApiError while a log capture is active. The kinds met on the way are
 * gathered to prove at the end that no variant lacks a row. A second test covers message bytes
 * that cannot stand in JSON as they are.
 */
#include "zevrindb/server/api_error.hpp"

#include <gtest/gtest.h>

#include <set>

#include "zevrindb/core/logging.hpp"

namespace zevrindb::server {
namespace {

using namespace core::errors;
namespace logging = core::logging;

// One row of the table. The body is compared as text, so the order of the keys and the spacing
// matter as much as the values.
struct ErrorCase {
  core::ZevrinDbError error;
  // Serves twice: as the expected HTTP status, repeated inside `body`, and as what decides the
  // expected log level and message.
  unsigned status;
  // The inner object only; the loop wraps it in {"error":...} before comparing.
  std::string body;
};

// Every variant in declared order, with its whole answer.
TEST(ApiErrorTest, EveryVariantTable) {
  const std::vector<ErrorCase> cases = {
      {Connection{"refused"}, 502,
       R"({"code":"CONNECTION_FAILED","message":"Connection failed: refused","status":502})"},
      {AzureDatabaseUnavailable{"sales"}, 503,
       R"({"code":"AZURE_DATABASE_UNAVAILABLE","message":"Azure SQL database 'sales' is currently unavailable (Azure error 40613). It may be paused, restarting, or undergoing failover. Check the database status in Azure Portal, then retry.","status":503})"},
      {OracleClientMissing{}, 502,
       R"({"code":"ORACLE_CLIENT_MISSING","message":"Oracle Instant Client is not installed","status":502})"},
      {InvalidCredentials{}, 401,
       R"({"code":"INVALID_CREDENTIALS","message":"Invalid username or password","status":401})"},
      {PasswordRequired{"prod"}, 428,
       R"({"code":"PASSWORD_REQUIRED","message":"Saved connection 'prod' requires a password","status":428})"},
      {DatabaseNotFound{"shop"}, 404,
       R"({"code":"DATABASE_NOT_FOUND","message":"Database 'shop' does not exist","status":404})"},
      {MissingDatabase{core::DatabaseType::Postgres, {}, {}, {}}, 400,
       R"({"code":"MISSING_DATABASE","message":"PostgreSQL connections require a database name","status":400,"db_type":"postgres","record_title":null,"vault_name":null,"record_type":null})"},
      {MissingDatabase{core::DatabaseType::DynamoDb, "Orders", "Team", core::MissingDatabaseRecordType::PamDatabase},
       400,
       R"({"code":"MISSING_DATABASE","message":"Amazon DynamoDB connections require a database name","status":400,"db_type":"dynamodb","record_title":"Orders","vault_name":"Team","record_type":"pamDatabase"})"},
      {MissingDatabase{core::DatabaseType::Mysql, "T", {}, core::MissingDatabaseRecordType::DatabaseCredentials}, 400,
       R"({"code":"MISSING_DATABASE","message":"MySQL connections require a database name","status":400,"db_type":"mysql","record_title":"T","vault_name":null,"record_type":"databaseCredentials"})"},
      {HostNotFound{"nohost"}, 502,
       R"({"code":"HOST_NOT_FOUND","message":"Host 'nohost' could not be resolved","status":502})"},
      {HostUnreachable{"db1", 5432}, 502,
       "{\"code\":\"HOST_UNREACHABLE\",\"message\":\"Cannot reach db1:5432 \u2014 connection refused or network "
       "unreachable\",\"status\":502}"},
      {ConnectTimeout{"db", 5432, 10}, 504,
       R"({"code":"CONNECT_TIMEOUT","message":"Connection to db:5432 timed out after 10s","status":504})"},
      {TlsError{"bad cert"}, 502, R"({"code":"TLS_ERROR","message":"TLS/SSL error: bad cert","status":502})"},
      {Query{"syntax"}, 400, R"({"code":"QUERY_FAILED","message":"Query failed: syntax","status":400})"},
      {QueryTooLong{11, 10}, 413,
       R"({"code":"QUERY_TOO_LONG","message":"Query too long: 11 bytes, max 10 bytes","status":413})"},
      {RequestTooLarge{11, 10}, 413,
       R"({"code":"REQUEST_TOO_LARGE","message":"Request body too large: 11 bytes, max 10 bytes","status":413})"},
      {QueryTimeout{30}, 504, R"({"code":"QUERY_TIMEOUT","message":"Query exceeded 30s timeout","status":504})"},
      {ReadOnlyMode{"DELETE"}, 403,
       R"({"code":"READ_ONLY_MODE","message":"Refused: DELETE changes data, and this connection is read-only","status":403})"},
      {ConfirmationRequired{{"DROP TABLE", "DELETE without WHERE"}, "tok-1"}, 409,
       R"({"code":"CONFIRMATION_REQUIRED","message":"Confirmation required for dangerous operation","status":409,"operations":["DROP TABLE","DELETE without WHERE"],"confirmation_token":"tok-1"})"},
      {ConnectionLimitReached{"Too many"}, 409,
       R"({"code":"CONNECTION_LIMIT_REACHED","message":"Too many","status":409})"},
      {Auth{"expired"}, 401, R"({"code":"AUTH_FAILED","message":"Authentication failed: expired","status":401})"},
      {SessionNotFound{}, 401, R"({"code":"SESSION_NOT_FOUND","message":"Session not found or expired","status":401})"},
      {UnsupportedDatabase{core::DatabaseType::Mssql}, 400,
       R"({"code":"UNSUPPORTED_DATABASE","message":"Unsupported database type: Mssql","status":400})"},
      {NotFound{"x"}, 404, R"({"code":"NOT_FOUND","message":"Not found: x","status":404})"},
      {Export{"disk"}, 500, R"({"code":"EXPORT_FAILED","message":"Export error: disk","status":500})"},
      {Import{"csv"}, 400, R"({"code":"IMPORT_FAILED","message":"Import error: csv","status":400})"},
      {RateLimited{}, 429, R"({"code":"RATE_LIMITED","message":"Rate limit exceeded","status":429})"},
      {AIServiceError{"Quota exceeded...", "Wait a minute"}, 502,
       R"({"code":"AI_SERVICE_ERROR","message":"Quota exceeded. Wait a minute","reason":"Quota exceeded...","action":"Wait a minute","status":502})"},
      {AIServiceError{"Quota exceeded...", ""}, 502,
       R"({"code":"AI_SERVICE_ERROR","message":"Quota exceeded...","reason":"Quota exceeded...","action":"","status":502})"},
      {Internal{"secret detail"}, 500, R"({"code":"INTERNAL_ERROR","message":"Internal error","status":500})"},
      {BadRequest{"as given"}, 400, R"({"code":"BAD_REQUEST","message":"as given","status":400})"},
      {NotSupported{"POST /api/settings"}, 501,
       R"({"code":"NOT_SUPPORTED","message":"Not supported: POST /api/settings","status":501})"},
      {VaultAccessDenied{"no"}, 403, R"({"code":"VAULT_ACCESS_DENIED","message":"Zevrin Vault: no","status":403})"},
      {McpClientRevoked{}, 403, R"({"code":"CLIENT_REVOKED","message":"MCP client has been revoked","status":403})"},
      {McpNotAuthorized{"bad"}, 403,
       R"({"code":"MCP_NOT_AUTHORIZED","message":"MCP authorization failed: bad","status":403})"},
      {McpNoSession{}, 403,
       "{\"code\":\"MCP_NO_SESSION\",\"message\":\"No MCP database session for this client \u2014 call the `connect` "
       "tool first\",\"status\":403}"},
      {McpInvalidClientIdentity{"empty"}, 400,
       R"({"code":"INVALID_CLIENT_IDENTITY","message":"Invalid MCP client identity: empty","status":400})"},
      {McpStateUnavailable{}, 503,
       "{\"code\":\"MCP_STATE_UNAVAILABLE\",\"message\":\"MCP state storage is temporarily unavailable \u2014 "
       "retry\",\"status\":503}"},
      {McpActivityLogFull{}, 403,
       "{\"code\":\"MCP_ACTIVITY_LOG_FULL\",\"message\":\"MCP activity log is full \u2014 ZevrinDB is blocking MCP "
       "tool calls until the user clears MCP activity or raises the size limit in Settings \u2192 "
       "MCP\",\"status\":403}"},
      {McpActivityLimitBelowCurrentSize{}, 409,
       R"({"code":"MCP_ACTIVITY_LIMIT_BELOW_CURRENT_SIZE","message":"MCP activity is already larger than the requested size limit","status":409})"},
      {Locked{}, 423, R"({"code":"LOCKED","message":"App is locked","status":423})"},
      {StorageWrite{"Read-only file system"}, 507,
       R"({"code":"STORAGE_WRITE_FAILED","message":"Could not save to storage: Read-only file system","status":507})"},
      {SecretsUnreadable{"bad tag"}, 409,
       R"({"code":"SECRETS_UNREADABLE","message":"Saved secrets cannot be opened (bad tag). Nothing has been changed: unlock again, or if the secrets file or its keychain item was damaged, put back the one they were sealed with or start over with the factory reset.","status":409})"},
  };
  // A set, so variants with several rows count once in the final comparison.
  std::set<core::ErrorKind> kinds;
  for (const auto& c : cases) {
    // Names the failing row, which the line number inside the loop cannot do.
    SCOPED_TRACE(c.error.debug());
    kinds.insert(c.error.kind());
    // Must exist before the conversion below, which is what logs. A new capture for each row keeps
    // the events of earlier rows out of the count.
    logging::LogCapture capture;
    const auto response = ApiError(c.error).into_response();
    EXPECT_EQ(response.status, c.status);
    // The body holds this one member and nothing after it, not even a line break.
    EXPECT_EQ(response.body, "{\"error\":" + c.body + "}");
    EXPECT_EQ(response.headers.get("content-type"), "application/json");
    // Together with the line above, this proves that content-type is the sole header, so a header
    // added to error answers has to be reflected here.
    EXPECT_EQ(response.headers.size(), 1u);

    // Filtered by log target, so events logged elsewhere do not disturb the count.
    const auto events = capture.events("zevrindb_server::error");
    // Fatal on purpose: events[0] would be out of range if nothing had been logged. A failure here
    // ends the whole test, so later rows are not tried.
    ASSERT_EQ(events.size(), 1u);
    // The split is at 500: StorageWrite with 507 is logged as Error, Locked with 423 as Debug.
    EXPECT_EQ(events[0].level, c.status >= 500 ? logging::Level::Error : logging::Level::Debug);
    EXPECT_EQ(events[0].message, c.status >= 500 ? "API error \u2192 5xx response" : "API error \u2192 4xx response");
    // The log carries the error's debug() form and not the message sent to the client; the two
    // differ for Internal, whose client message is fixed.
    EXPECT_EQ(events[0].field("error"), c.error.debug());
  }
  // A variant added to the error type without a row here makes the two numbers differ, so the
  // table has to grow with it.
  EXPECT_EQ(kinds.size(), std::variant_size_v<core::ZevrinDbError::Variant>);
}

// JSON text has to be UTF-8, so a message built from raw bytes, such as a table name in another
// encoding, must be repaired on the way out.
TEST(ApiErrorTest, BytesThatAreNotUtf8StillGiveValidJson) {
  // 0xFF and 0xFE can occur nowhere in UTF-8. Each is replaced on its own by U+FFFD, the bytes EF
  // BF BD, so two bad bytes give two replacement characters while the text before them is kept.
  const auto response = ApiError(core::errors::NotFound{"table \xFF\xFE"}).into_response();
  EXPECT_EQ(
      response.body,
      "{\"error\":{\"code\":\"NOT_FOUND\",\"message\":\"Not found: table \xEF\xBF\xBD\xEF\xBF\xBD\",\"status\":404}}");
}

}  // namespace
}  // namespace zevrindb::server
