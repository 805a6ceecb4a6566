// The connection-target checks: typed-in connections and stored targets,
// over tables of texts that must pass or be refused with a given message.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/sdk/target_checks.hpp"
#include "zevrindb/testing/scoped_env.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk {
namespace {

using core::DatabaseType;

// The tests here feed tables of inputs to the host, SQLite path, whole-connection and
// stored-target validators. Each validator's result goes through `outcome`, which turns it into
// plain text, and that text is compared with the refusal named in the row, where an empty text
// means the input must pass. The constants hold the refusal texts that several tables share, so a
// reworded message in the SDK has to be changed here as well. Small builders put together
// connection records and driver options, so that a row shows only the values that matter to it.
constexpr std::string_view kSocket = "Unix socket paths are not permitted as a database host";
constexpr std::string_view kMetadata = "Cloud instance metadata endpoints are not permitted as a database host";
// Shares are the one SQLite refusal with two wordings. This long one is expected from
// `validate_sqlite_path` and `validate_connect_info`, the short one below from
// `validate_sqlite_path_inline` and `validate_saved_connection_host`.
constexpr std::string_view kShareConnect =
    "SQLite path must not be a UNC / network share \u2014 opening one would leak SMB credentials";
constexpr std::string_view kShareSaved = "SQLite path must not be a UNC / network share";
constexpr std::string_view kDotDot = "SQLite path must not contain '..' segments";
constexpr std::string_view kUnixDir = "SQLite path is not permitted under a sensitive system directory";
constexpr std::string_view kWindowsDir = "SQLite path is not permitted under a sensitive Windows system directory";

// The refusal text, "" when the check passed; anything but Connection fails the test.
std::string outcome(const CheckResult& result) {
  if (result) return "";
  const auto* connection = result.error().get_if<core::errors::Connection>();
  // A fatal ASSERT needs a function returning void, so this records the failure and goes on. The
  // next line must therefore cope with a null pointer, and returns the debug text in that case.
  EXPECT_NE(connection, nullptr) << result.error().debug();
  return connection ? connection->message : result.error().debug();
}

// `refusal` only views its text, so it must point at something that outlives the table, such as a
// literal or one of the constants above. `input` owns its text because some rows build it at run
// time.
struct Case {
  std::string input;
  std::string_view refusal;  // empty: passes
};

TEST(HostCheck, SocketsAndMetadataEndpoints) {
  // The metadata rows pin down what is ignored before comparing: letter case, trailing dots and
  // surrounding blanks, including the Unicode ones U+00A0 and U+2003. What is left has to match as
  // a whole, so "169.254.169.2540" and "metadata.google.internal.example.com" pass. The socket
  // rule looks at the untrimmed text instead, which is why "/tmp" is refused and " /tmp" is not.
  // Empty, blank and dots-only hosts pass here; refusing an empty host is left to other checks.
  const std::vector<Case> cases = {
      {"/tmp", kSocket},
      {"/var/run/postgresql", kSocket},
      {" /tmp", ""},  // not a path once it does not start with "/"; and no metadata host
      {"169.254.169.254", kMetadata},
      {"169.254.169.254.", kMetadata},
      {"169.254.169.254...", kMetadata},
      {" 169.254.169.254 ", kMetadata},
      {"\u00a0169.254.169.254\u2003", kMetadata},
      {"100.100.100.200", kMetadata},
      {"192.0.0.192", kMetadata},
      {"fd00:ec2::254", kMetadata},
      {"FD00:EC2::254", kMetadata},
      {"METADATA.GOOGLE.INTERNAL.", kMetadata},
      {"metadata.google.internal", kMetadata},
      {"169.254.169.25", ""},
      {"169.254.169.2540", ""},
      {"x169.254.169.254", ""},
      {"metadata.google.internal.example.com", ""},
      {"...", ""},
      {"   ", ""},
      {"", ""},
      {"db.example.com", ""},
  };
  // Each row runs three times: the single-host check and the Postgres connect check must give the
  // same answer, while the SQLite connect check must let the same text through.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(validate_single_host_no_smuggling(c.input)), c.refusal) << c.input;
    EXPECT_EQ(outcome(validate_connect_host(DatabaseType::Postgres, c.input)), c.refusal) << c.input;
    // SQLite hosts are file paths, checked elsewhere.
    EXPECT_EQ(outcome(validate_connect_host(DatabaseType::Sqlite, c.input)), "") << c.input;
  }
}

TEST(SqlitePath, AcceptedAndRefusedPaths) {
  // Relative paths are read from the home folder, which as root is /root.
  const zevrindb::testing::TempDir home;
  // Without a fixed home folder, rows such as "etc/x.db" would depend on who runs the tests: for
  // root they would land under /root.
  const zevrindb::testing::ScopedEnv home_env("HOME", home.path().string());
  // Directories are compared by whole segments, without regard to case: "/etcetera/x.db" passes
  // while "/etc" and "/ETC/passwd" do not. Empty and "." segments drop out, so "/ETC//./passwd" is
  // still under /etc, and a backslash separates like a slash. The Windows rows hold for different
  // drive letters, with or without a separator after the colon. A ".." is refused only as a full
  // segment, so "a..b/..." passes, and it is refused for itself: "/Users/me/../etc/a.db" would
  // resolve to /Users/etc, yet it gets the ".." text.
  const std::vector<Case> cases = {
      {"", ""},
      {"main", ""},
      {":memory:", ""},
      {"localhost", ""},
      {"Main", ""},
      {"MAIN", ""},
      {"/tmp", ""},
      {"///tmp/x.db", ""},
      {"/etcetera/x.db", ""},
      {"etc/x.db", ""},
      {"etc/a.db", ""},
      {"/var/dbx/a.db", ""},
      {"/Users/me/etc/a.db", ""},
      {"D:\\data\\x.db", ""},
      {"C:", ""},
      {"/", ""},
      {"//", ""},
      {"/\\server\\x.db", ""},  // a slash then a backslash is not a share
      {"a..b/...", ""},
      {"/etc", kUnixDir},
      {"/etc/x.db", kUnixDir},
      {"/ETC/passwd", kUnixDir},
      {"/ETC//./passwd", kUnixDir},
      {"/ETC/hosts.db", kUnixDir},
      {"/private/var/db/x.db", kUnixDir},
      {"/var/spool/x", kUnixDir},
      {"/usr/local/x.db", kUnixDir},
      {"\\etc\\x.db", kUnixDir},
      {"C:\\Windows\\System32\\config\\SAM", kWindowsDir},
      {"c:/WINDOWS/system32/config/x.db", kWindowsDir},
      {"D:\\Program Files (x86)\\App\\x.db", kWindowsDir},
      {"c:/ProgramData/x.db", kWindowsDir},
      {"z:$Recycle.Bin/x", kWindowsDir},
      {"data/../x.db", kDotDot},
      {"/Users/me/../etc/a.db", kDotDot},
      {"..", kDotDot},
  };
  // Both validators can be held to one expected text because no row is a network share, the case
  // in which their wordings differ.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(validate_sqlite_path(c.input)), c.refusal) << c.input;
    EXPECT_EQ(outcome(validate_sqlite_path_inline(c.input)), c.refusal) << c.input;
  }
}

TEST(SqlitePath, NetworkSharesWithEachFamilysText) {
  // Either kind of doubled separator makes a share once a server name follows: `\\s` is enough,
  // with no share or file after it. In the table above, "//" alone and "///tmp/x.db" pass.
  for (const std::string path : {"\\\\server\\share\\x.db", "//server/share/x.db", "//server/x.db", "\\\\s"}) {
    EXPECT_EQ(outcome(validate_sqlite_path(path)), kShareConnect) << path;
    EXPECT_EQ(outcome(validate_sqlite_path_inline(path)), kShareSaved) << path;
  }
}

// Builds a record with only the kind, host and database set; port, host list and options keep
// their defaults. For SQLite the host and the database are both checked as paths, so a row that
// aims at one field must put an acceptable value in the other.
core::ConnectionInfo connection(DatabaseType kind, std::string host, std::string database = "app") {
  core::ConnectionInfo info;
  info.database_type = kind;
  info.host = std::move(host);
  info.database = std::move(database);
  return info;
}

TEST(SqlitePath, WhatSqliteWouldOpenIsHeldToTheRule) {
  const zevrindb::testing::TempDir home;
  // With "/" as the home folder, the relative row "etc/shadow" means /etc/shadow, which shows that
  // relative paths are joined to the home folder before the directory rule is applied.
  const zevrindb::testing::ScopedEnv home_env("HOME", "/");
  const std::filesystem::path link = home.path() / "shadow.db";
  // The link's own path lies in the temporary folder and would pass by its text alone, so the rows
  // that use it are refused only if the check follows links. The target is never opened by this
  // test.
  std::filesystem::create_symlink("/etc/shadow", link);
  const std::vector<Case> cases = {
      {"file:/etc/shadow", kUnixDir},
      {"file:///etc/shadow", kUnixDir},
      {"file:%2Fetc%2Fshadow", kUnixDir},
      {"file:/etc/shadow?mode=ro", kUnixDir},
      {"etc/shadow", kUnixDir},  // from the home folder "/", whatever the working folder
      {link.string(), kUnixDir},
      {"file:" + link.string(), kUnixDir},
      {"file:" + (home.path() / "x.db").string() + "?mode=ro", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(validate_sqlite_path(c.input)), c.refusal) << c.input;
    EXPECT_EQ(outcome(validate_sqlite_path_inline(c.input)), c.refusal) << c.input;
    // The same in either field of a typed-in connection.
    EXPECT_EQ(outcome(validate_connect_info(connection(DatabaseType::Sqlite, c.input, "main"))), c.refusal) << c.input;
    EXPECT_EQ(outcome(validate_connect_info(connection(DatabaseType::Sqlite, "localhost", c.input))), c.refusal)
        << c.input;
  }
  // The path itself is harmless, so the refusal has to come from the parameter. The message names
  // the parameter, so it is written out here and not shared as a constant.
  EXPECT_EQ(outcome(validate_sqlite_path("file:x.db?vfs=unix-dotfile")),
            "SQLite file URI parameter 'vfs' is not permitted (only mode and cache are)");
}

// Takes the record by value and returns it, so that a table row can wrap a fresh `connection(...)`
// in one expression. The options are not matched to the record's kind, which is what lets the
// driver mismatch rows exist.
core::ConnectionInfo with_options(core::ConnectionInfo info, core::AdvancedOptions options) {
  info.advanced_options = std::move(options);
  return info;
}

core::OracleAdvancedOptions oracle_override(std::string text) {
  core::OracleAdvancedOptions options;
  options.connection_string_override = std::move(text);
  return options;
}

core::MssqlAdvancedOptions failover(std::string partner) {
  core::MssqlAdvancedOptions options;
  options.failover_partner = std::move(partner);
  return options;
}

core::DynamoDbAdvancedOptions endpoint(std::string url) {
  core::DynamoDbAdvancedOptions options;
  options.endpoint_url = std::move(url);
  return options;
}

TEST(ConnectInfo, WholeConnections) {
  const zevrindb::testing::TempDir home;
  const zevrindb::testing::ScopedEnv home_env("HOME", home.path().string());
  // The refusal is an owned string here, so the shared constants are converted explicitly in the
  // rows. `name` is what a failed comparison prints, as a whole record has no short text.
  struct InfoCase {
    std::string name;
    core::ConnectionInfo info;
    std::string refusal;
  };
  // The single `host` is acceptable and the first list entry too, so this record is refused only
  // if the structured list is read beyond its first entry.
  core::ConnectionInfo listed = connection(DatabaseType::Postgres, "db1");
  listed.hosts = std::vector<core::HostEntry>{{"db2", std::nullopt}, {"169.254.169.254", 80}};
  // A list that is present but empty is not the same as no list: the plain Postgres row has none
  // and passes, while this record is refused although its `host` is valid.
  core::ConnectionInfo empty_list = connection(DatabaseType::Postgres, "db1");
  empty_list.hosts = std::vector<core::HostEntry>{};

  // An Oracle override replaces the host, so "/tmp/sock" passes beside it, but hosts named inside
  // the override are still checked, in descriptors and in comma-separated EZConnect lists. A
  // DynamoDB endpoint is checked by its parsed host: 0xa9 is 169 and 0xfe is 254, so
  // "0xa9.0xfe.0xa9.0xfe" is 169.254.169.254. "db.example.com:8000/x" gets the scheme message, not
  // the invalid one, because the text before its colon reads as a scheme. The failover partner is
  // checked on its own, even when the main hosts are fine.
  const std::vector<InfoCase> cases = {
      {"plain postgres", connection(DatabaseType::Postgres, "db.example.com"), ""},
      {"host list with metadata", connection(DatabaseType::Mysql, "db1, 169.254.169.254:80"), std::string(kMetadata)},
      {"structured host list", listed, std::string(kMetadata)},
      {"empty structured list", empty_list, "hosts list is empty"},
      // Host lists refuse "/" as a host character before the socket check sees it.
      {"postgres socket", connection(DatabaseType::Postgres, "/tmp"), "invalid characters in host '/tmp'"},
      {"postgres options on redshift",
       with_options(connection(DatabaseType::Redshift, "rs.example.com"), core::PostgresAdvancedOptions{}),
       "advanced_options.driver does not match connection type Redshift"},
      {"any options on sqlite",
       with_options(connection(DatabaseType::Sqlite, "/tmp/a.db"), core::MysqlAdvancedOptions{}),
       "advanced_options.driver does not match connection type Sqlite"},
      {"sqlite host /tmp", connection(DatabaseType::Sqlite, "/tmp", "/tmp/x.db"), ""},
      {"sqlite database in /etc", connection(DatabaseType::Sqlite, "/home/me/x.db", "/etc/x.db"),
       std::string(kUnixDir)},
      {"sqlite share as database", connection(DatabaseType::Sqlite, "x.db", "//server/x.db"),
       std::string(kShareConnect)},
      {"oracle override skips hosts",
       with_options(connection(DatabaseType::Oracle, "/tmp/sock"), oracle_override("(DESCRIPTION=...)")), ""},
      {"oracle descriptor host on blocklist",
       with_options(connection(DatabaseType::Oracle, "ora.example.com"),
                    oracle_override("(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=169.254.169.254)(PORT=1521)))")),
       std::string(kMetadata)},
      {"oracle lower-case descriptor host name on blocklist",
       with_options(connection(DatabaseType::Oracle, "ora.example.com"),
                    oracle_override("(description=(address=(host = Metadata.Google.Internal.)(port=1521)))")),
       std::string(kMetadata)},
      {"oracle ezconnect host on blocklist",
       with_options(connection(DatabaseType::Oracle, "ora.example.com"),
                    oracle_override("ora1:1521,metadata.google.internal:1521/ORCL")),
       std::string(kMetadata)},
      {"oracle ezconnect host fine",
       with_options(connection(DatabaseType::Oracle, "ora.example.com"), oracle_override("tcps://ora2:2484/ORCL")), ""},
      {"oracle bare alias passes",
       with_options(connection(DatabaseType::Oracle, "ora.example.com"), oracle_override("ORCL_ALIAS")), ""},
      {"oracle blank override",
       with_options(connection(DatabaseType::Oracle, "ora.example.com"), oracle_override("  \t")),
       "connection_string_override must not be empty"},
      {"oracle without override", with_options(connection(DatabaseType::Oracle, "/x"), core::OracleAdvancedOptions{}),
       "invalid characters in host '/x'"},
      {"mssql failover partner on blocklist",
       with_options(connection(DatabaseType::Mssql, "sql1,sql2"), failover("metadata.google.internal")),
       std::string(kMetadata)},
      {"mssql failover socket", with_options(connection(DatabaseType::Mssql, "sql1"), failover("/var/run/sock")),
       std::string(kSocket)},
      {"dynamodb region", connection(DatabaseType::DynamoDb, "us-east-1"), ""},
      {"dynamodb endpoint ok",
       with_options(connection(DatabaseType::DynamoDb, "us-east-1"), endpoint("http://localhost:8000")), ""},
      {"dynamodb endpoint metadata",
       with_options(connection(DatabaseType::DynamoDb, "us-east-1"), endpoint("http://169.254.169.254/latest")),
       std::string(kMetadata)},
      {"dynamodb endpoint numeric metadata",
       with_options(connection(DatabaseType::DynamoDb, "us-east-1"), endpoint("http://0xa9.0xfe.0xa9.0xfe/")),
       std::string(kMetadata)},
      {"dynamodb endpoint ipv6 metadata",
       with_options(connection(DatabaseType::DynamoDb, "us-east-1"), endpoint("http://[fd00:ec2::254]:80/")),
       std::string(kMetadata)},
      {"dynamodb endpoint metadata name",
       with_options(connection(DatabaseType::DynamoDb, "us-east-1"), endpoint("https://Metadata.Google.Internal./")),
       std::string(kMetadata)},
      {"dynamodb endpoint user only",
       with_options(connection(DatabaseType::DynamoDb, "us-east-1"), endpoint("http://user@db.example.com")),
       "endpoint_url must not contain credentials"},
      {"dynamodb endpoint password only",
       with_options(connection(DatabaseType::DynamoDb, "us-east-1"), endpoint("http://:pw@db.example.com")),
       "endpoint_url must not contain credentials"},
      {"dynamodb endpoint ftp",
       with_options(connection(DatabaseType::DynamoDb, "us-east-1"), endpoint("ftp://db.example.com")),
       "endpoint_url must use http or https"},
      {"dynamodb endpoint not a url",
       with_options(connection(DatabaseType::DynamoDb, "us-east-1"), endpoint("db.example.com:8000/x")),
       "endpoint_url must use http or https"},
      {"dynamodb endpoint garbage",
       with_options(connection(DatabaseType::DynamoDb, "us-east-1"), endpoint("://nothing")), "invalid endpoint_url"},
      {"dynamodb endpoint without host",
       with_options(connection(DatabaseType::DynamoDb, "us-east-1"), endpoint("http://")), "invalid endpoint_url"},
      {"dynamodb socket host", connection(DatabaseType::DynamoDb, "/run/x"), std::string(kSocket)},
  };
  for (const InfoCase& c : cases) {
    EXPECT_EQ(outcome(validate_connect_info(c.info)), c.refusal) << c.name;
  }
}

TEST(SavedConnectionHost, StoredTargets) {
  // These are named locals because the rows below store their addresses; a temporary would be gone
  // before the loop runs.
  const core::AdvancedOptions override_options = oracle_override("(DESCRIPTION=...)");
  const core::AdvancedOptions plain_oracle = core::OracleAdvancedOptions{};
  const core::AdvancedOptions failover_socket = failover("/var/run/sock");
  const core::AdvancedOptions failover_ipv6 = failover("fd00:ec2::254");
  const core::AdvancedOptions mysql_options = core::MysqlAdvancedOptions{};
  // `options` is borrowed and null when nothing is stored. A `refusal` that ends in "Connection
  // failed: " stands for the start of the message only.
  struct SavedCase {
    std::string kind;
    std::string host;
    const core::AdvancedOptions* options;
    std::string refusal;
  };
  // The kind arrives as text, and "SQLite3" is accepted as SQLite. "fd00:ec2::254" fails as a SQL
  // Server host because the host list cannot be parsed, but as a failover partner it reaches the
  // metadata check. The Oracle override used here passes in a typed-in connection and is refused
  // for a stored one, whatever it names.
  const std::vector<SavedCase> cases = {
      {"postgres", "db1, 169.254.169.254:80", nullptr, std::string(kMetadata)},
      {"postgres", "db1,db2:6543", nullptr, ""},
      {"postgres", "", nullptr, "Saved connection host is invalid: Connection failed: host must not be empty"},
      {"mssql", "/var/run/sock", nullptr, "Saved connection host is invalid: Connection failed: "},
      {"mssql", "sql1", &failover_socket, std::string(kSocket)},
      {"mssql", "fd00:ec2::254", nullptr, "Saved connection host is invalid: Connection failed: "},
      {"mssql", "sql1", &failover_ipv6, std::string(kMetadata)},
      {"oracle", "ora1", &override_options,
       "Oracle connection_string_override is not permitted on saved-connection reconnect \u2014 re-enter via "
       "/api/connect"},
      {"oracle", "ora1", &plain_oracle, ""},
      {"sqlite", "/etc/x.db", nullptr, std::string(kUnixDir)},
      {"SQLite3", "//server/x.db", &mysql_options, std::string(kShareSaved)},
      {"sqlite", "/home/me/x.db", &override_options, ""},  // options are never read for SQLite
      {"no such kind", "/tmp", nullptr, "Saved connection host is invalid: Connection failed: "},
  };
  for (const SavedCase& c : cases) {
    const std::string got = outcome(validate_saved_connection_host(c.kind, c.host, c.options));
    // The prefix form leaves out the parser's own wording. The empty-host row begins the same way
    // but goes on to "host must not be empty", so it is compared in full.
    if (c.refusal.ends_with("Connection failed: ")) {
      EXPECT_TRUE(got.starts_with(c.refusal)) << c.kind << " " << c.host << ": " << got;
    } else {
      EXPECT_EQ(got, c.refusal) << c.kind << " " << c.host;
    }
  }
}

}  // namespace
}  // namespace zevrindb::sdk
