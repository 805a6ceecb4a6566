/*
 * Pins down how a connection's host text or host list becomes host and port pairs, and the small
 * helpers around that: default ports and databases, attempt messages, and the JSON forms of host
 * entries and SSL modes. The host tables hand each result to expect_outcome, which compares it
 * with either the expected pairs or the exact error words. info_of builds the records used by the
 * resolving, default-database and driver-factory tests. Error wording is part of what is compared,
 * so rewording a message in the library means changing the rows here.
 */
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "connection_test_support.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/entities/connection/host_order.hpp"
#include "zevrindb/core/traits/driver_factory.hpp"

namespace zevrindb::core {
namespace {

using testing::expect_written;
using testing::without_position;

// Either the pairs a call gives, or the message of its Connection error.
using Outcome = std::variant<HostList, std::string>;

// An ASSERT inside this helper returns from the helper only, not from the test that called it, so
// a table loop carries on with its next row after a failure. The label is what tells one row from
// another in the output.
void expect_outcome(const std::expected<HostList, ZevrinDbError>& result, const Outcome& expected,
                    const std::string& label) {
  if (const auto* message = std::get_if<std::string>(&expected)) {
    // The error is checked twice: the Connection alternative holds the bare text, and the outer
    // message puts a prefix before it. For kEmptyHost these are "host must not be empty" and
    // "Connection failed: host must not be empty".
    ASSERT_FALSE(result) << label;
    const auto* connection = result.error().get_if<errors::Connection>();
    ASSERT_NE(connection, nullptr) << label << ": " << result.error().message();
    EXPECT_EQ(connection->message, *message) << label;
    EXPECT_EQ(result.error().message(), "Connection failed: " + *message) << label;
  } else {
    // Dereferencing an expected that holds an error is undefined behaviour, so this assertion has
    // to come before the comparison.
    ASSERT_TRUE(result) << label << ": " << result.error().message();
    EXPECT_EQ(*result, std::get<HostList>(expected)) << label;
  }
}

const std::string kEmptyHost = "host must not be empty";
// Reported for a port that reads as zero, such as "db1:0" or "db1:+0", and for a zero port in a
// host list. A number above 65535 gets the "invalid port" message instead, with the digits as they
// were typed.
const std::string kPortRange = "port must be between 1 and 65535";
const std::string kJdbc = "JDBC URLs are not supported. Enter hosts as 'h1:5432,h2:5432'.";

// Text is split at commas, each piece is trimmed, and a piece is then split at its last colon.
// That is why "::1" complains about host ":" (its port is a valid 1) and "db1:5432:5433" about
// host "db1:5432". Trimming applies to the piece as a whole, so "db1 :5432" keeps the blank in its
// host and "db1: 5432" keeps it in its port.
TEST(ParseHostsTest, HostListSyntax) {
  struct Case {
    std::string text;
    // Given to pieces without a colon. "db1:" does not ask for it but fails with an empty port
    // text. A zero here is refused even when the text names its own port, and ahead of faults in
    // the text: an empty text with default 0 reports the zero, not the empty host.
    std::uint16_t default_port;
    Outcome expected;
  };
  // A port may have one leading plus and a run of leading zeros, so it is the value that is
  // limited, not the number of digits. A sign without digits, a second plus or a minus is refused.
  // The JDBC test looks at the trimmed text and needs the colon: "  jdbc:x" is caught, while
  // "jdbc" alone is an ordinary host name.
  const Case cases[] = {
      {"db1:5433, db2", 5432, HostList{{"db1", 5433}, {"db2", 5432}}},
      {" db1 ", 5432, HostList{{"db1", 5432}}},
      {"\u00a0db1\u3000", 3306, HostList{{"db1", 3306}}},  // Unicode blanks are trimmed too
      {"db1,db1", 5432, HostList{{"db1", 5432}, {"db1", 5432}}},
      {"b:1,a:2,c", 7, HostList{{"b", 1}, {"a", 2}, {"c", 7}}},
      {"db-1.example_com,10.0.0.1:6432", 5432, HostList{{"db-1.example_com", 5432}, {"10.0.0.1", 6432}}},
      {"db1:+5432", 1, HostList{{"db1", 5432}}},
      {"db1:05432", 1, HostList{{"db1", 5432}}},
      {"db1:0000000000065535", 1, HostList{{"db1", 65535}}},
      {"db1,", 5432, kEmptyHost},
      {"db1,,db2", 5432, kEmptyHost},
      {",db1", 5432, kEmptyHost},
      {":5432", 5432, kEmptyHost},
      {"", 5432, kEmptyHost},
      {"   ", 5432, kEmptyHost},
      {"db1:0", 5432, kPortRange},
      {"db1:+0", 5432, kPortRange},
      {"db1:70000", 5432, std::string("invalid port '70000' for host 'db1'")},
      {"db1:65536", 5432, std::string("invalid port '65536' for host 'db1'")},
      {"db1:99999999999999999999999", 5432, std::string("invalid port '99999999999999999999999' for host 'db1'")},
      {"db1:", 5432, std::string("invalid port '' for host 'db1'")},
      {"db1:+", 5432, std::string("invalid port '+' for host 'db1'")},
      {"db1:-", 5432, std::string("invalid port '-' for host 'db1'")},
      {"db1:-1", 5432, std::string("invalid port '-1' for host 'db1'")},
      {"db1:++5432", 5432, std::string("invalid port '++5432' for host 'db1'")},
      {"db1:54x", 5432, std::string("invalid port '54x' for host 'db1'")},
      {"db1 :5432", 5432, std::string("invalid characters in host 'db1 '")},
      {"db1: 5432", 5432, std::string("invalid port ' 5432' for host 'db1'")},
      {"[::1]:5432", 5432, std::string("invalid characters in host '[::1]'")},
      {"::1", 5432, std::string("invalid characters in host ':'")},
      {"db1:5432:5433", 5432, std::string("invalid characters in host 'db1:5432'")},
      {"d\u00e9b", 5432, std::string("invalid characters in host 'd\u00e9b'")},
      {"db/1", 5432, std::string("invalid characters in host 'db/1'")},
      // A piece with a bad port and a bad host reports the port.
      {"bad host:x", 5432, std::string("invalid port 'x' for host 'bad host'")},
      // The first bad piece ends the call.
      {"ok,db1:70000,bad host", 5432, std::string("invalid port '70000' for host 'db1'")},
      {"jdbc:postgresql://h:5432/db", 5432, kJdbc},
      {"  jdbc:x", 5432, kJdbc},
      {"jdbc:", 5432, kJdbc},
      {"jdbc", 5432, HostList{{"jdbc", 5432}}},
      // Only the lower-case prefix is a JDBC URL; the rest is parsed as hosts.
      {"JDBC:postgresql://h/db", 5432, std::string("invalid port '//h/db' for host 'JDBC:postgresql'")},
      {"JDBC:5432", 5432, HostList{{"JDBC", 5432}}},
      {"db1:5432", 0, std::string("default_port must not be zero")},
      {"", 0, std::string("default_port must not be zero")},
  };
  for (const Case& c : cases) expect_outcome(parse_hosts(c.text, c.default_port), c.expected, c.text);
}

// Nothing is trimmed at this level. " db1" fails here, although the same piece passes in
// parse_hosts, which removes the outer blanks before the name is checked.
TEST(ValidateHostnameTest, AllowsOnlyNameCharacters) {
  EXPECT_TRUE(validate_hostname("A-z.0_9"));
  EXPECT_TRUE(validate_hostname("..--"));  // no rule on labels
  // DNS allows at most 253 characters in a name, so this shows that no such length limit is
  // applied.
  EXPECT_TRUE(validate_hostname(std::string(1000, 'a')));
  EXPECT_EQ(validate_hostname("").error().message(), "Connection failed: host must not be empty");
  // The last host is a single byte that is not valid UTF-8. It has to be refused like the others
  // and appear unchanged in the message, since the expected text is formatted from the same bytes.
  for (std::string_view host : {" db1", "db1\t", "h:1", "[h]", "a@b", "\xff"}) {
    const auto result = validate_hostname(host);
    ASSERT_FALSE(result) << host;
    EXPECT_EQ(result.error().message(), fmt::format("Connection failed: invalid characters in host '{}'", host));
  }
}

// Fields not passed in stay at the record's defaults. Leaving out `hosts` and passing an empty
// vector are different cases: without a list the host text is parsed, while an empty list is an
// error of its own.
ConnectionInfo info_of(DatabaseType kind, std::string host, std::optional<std::uint16_t> port,
                       std::optional<std::vector<HostEntry>> hosts = std::nullopt) {
  ConnectionInfo info;
  info.database_type = kind;
  info.host = std::move(host);
  info.port = port;
  info.hosts = std::move(hosts);
  return info;
}

// A list, when present, replaces the host text completely, even text that would not parse. A port
// is taken from the entry first, then from the connection, then from the kind: with connection
// port 1500, entry a:1 keeps 1 and b gets 1500, while an Oracle entry with neither gets 1521.
TEST(ResolvedHostsTest, HostsPortsAndDefaults) {
  struct Case {
    std::string label;
    ConnectionInfo info;
    Outcome expected;
  };
  // A missing base port is reported before the list is looked at, so DynamoDB without a port fails
  // even if each entry names one, and an empty list there reports the port, not the emptiness. A
  // connection port of 0 acts differently by route: with host text it fails at once, but with a
  // list it matters only where an entry takes it over, and then gives the range error.
  const Case cases[] = {
      {"default port of the kind", info_of(DatabaseType::Postgres, "db1:5433, db2", std::nullopt),
       HostList{{"db1", 5433}, {"db2", 5432}}},
      {"connection port for hosts without one", info_of(DatabaseType::Mysql, "a,b:1", 6000),
       HostList{{"a", 6000}, {"b", 1}}},
      {"kind defaults", info_of(DatabaseType::Redshift, "r", std::nullopt), HostList{{"r", 5439}}},
      {"port 0 with a host text", info_of(DatabaseType::Postgres, "db1:5432,db2:5433", 0),
       std::string("default_port must not be zero")},
      {"port 0 never used by a list naming every port",
       info_of(DatabaseType::Postgres, "ignored", 0, std::vector<HostEntry>{{"db1", 5432}, {"db2", 5433}}),
       HostList{{"db1", 5432}, {"db2", 5433}}},
      {"port 0 applied to an entry",
       info_of(DatabaseType::Postgres, "", 0, std::vector<HostEntry>{{"db1", 5432}, {"db2", std::nullopt}}),
       kPortRange},
      {"entry port 0", info_of(DatabaseType::Postgres, "", std::nullopt, std::vector<HostEntry>{{"db1", 0}}),
       kPortRange},
      {"entry ports, connection port, kind default",
       info_of(DatabaseType::Mssql, "", 1500, std::vector<HostEntry>{{"a", 1}, {"b", std::nullopt}}),
       HostList{{"a", 1}, {"b", 1500}}},
      {"list replaces the host text",
       info_of(DatabaseType::Oracle, "bad host", std::nullopt, std::vector<HostEntry>{{"o", std::nullopt}}),
       HostList{{"o", 1521}}},
      {"list kept as given, duplicates too",
       info_of(DatabaseType::Postgres, "", std::nullopt, std::vector<HostEntry>{{"b", 2}, {"a", 1}, {"b", 2}}),
       HostList{{"b", 2}, {"a", 1}, {"b", 2}}},
      {"empty list", info_of(DatabaseType::Postgres, "db1:5432", std::nullopt, std::vector<HostEntry>{}),
       std::string("hosts list is empty")},
      {"entries are not trimmed",
       info_of(DatabaseType::Postgres, "", std::nullopt, std::vector<HostEntry>{{"ok", 1}, {" db1", 1}}),
       std::string("invalid characters in host ' db1'")},
      {"empty entry host", info_of(DatabaseType::Postgres, "", 5432, std::vector<HostEntry>{{"", 1}}), kEmptyHost},
      {"SQLite without port", info_of(DatabaseType::Sqlite, "/tmp/a.db", std::nullopt),
       std::string("no default port for Sqlite and none specified")},
      {"DynamoDB without port, list with ports",
       info_of(DatabaseType::DynamoDb, "us-east-1", std::nullopt, std::vector<HostEntry>{{"h", 1}}),
       std::string("no default port for DynamoDb and none specified")},
      {"DynamoDB without port, empty list", info_of(DatabaseType::DynamoDb, "", std::nullopt, std::vector<HostEntry>{}),
       std::string("no default port for DynamoDb and none specified")},
      {"SQLite with a port", info_of(DatabaseType::Sqlite, "h", 9), HostList{{"h", 9}}},
  };
  for (const Case& c : cases) {
    expect_outcome(c.info.resolved_hosts(), c.expected, c.label);
    // The same expectation serves both calls: for these records the attempt order is the resolved
    // order, with duplicates kept, and a resolving error comes through unchanged.
    expect_outcome(host_attempt_order(c.info), c.expected, c.label);
  }
}

TEST(ConnectionKindsTest, DefaultPortsAndDatabases) {
  // Runs parallel to kAllDatabaseTypes by index. A kind that is added or moved there needs the
  // same change here, or the loop compares the wrong entries or reads past the end of this array.
  const std::optional<std::uint16_t> ports[] = {5432, 3306, std::nullopt, 1433, 1521, 5439, 27017, std::nullopt};
  for (std::size_t i = 0; i < std::size(kAllDatabaseTypes); ++i) {
    EXPECT_EQ(default_port(kAllDatabaseTypes[i]), ports[i]) << debug_name(kAllDatabaseTypes[i]);
    // The explicit optional around "dev" gives the inner conditional a type that nullopt converts
    // to; a bare literal and nullopt have no common type and would not compile.
    const std::optional<std::string_view> database = kAllDatabaseTypes[i] == DatabaseType::Postgres ? "postgres"
                                                     : kAllDatabaseTypes[i] == DatabaseType::Redshift
                                                         ? std::optional<std::string_view>("dev")
                                                         : std::nullopt;
    EXPECT_EQ(default_database(kAllDatabaseTypes[i]), database) << debug_name(kAllDatabaseTypes[i]);
  }
}

// A database counts as blank when trimming leaves nothing, which includes a no-break space with a
// tab. Trimming only decides the question: " app " is not blank and is kept with its blanks.
TEST(WithDefaultDatabaseTest, FillsOnlyBlankPostgresAndRedshiftDatabases) {
  struct Case {
    DatabaseType kind;
    std::string database;
    std::optional<std::string> filled;  // none: the record itself comes back
  };
  const Case cases[] = {
      {DatabaseType::Redshift, "  ", "dev"},
      {DatabaseType::Postgres, "", "postgres"},
      {DatabaseType::Postgres, "\u00a0\t", "postgres"},
      {DatabaseType::Postgres, " app ", std::nullopt},
      {DatabaseType::Redshift, "warehouse", std::nullopt},
      {DatabaseType::Mysql, "", std::nullopt},
      {DatabaseType::Mssql, " ", std::nullopt},
  };
  for (const Case& c : cases) {
    ConnectionInfo info = info_of(c.kind, "h", std::nullopt);
    info.database = c.database;
    // Gives the record a secret, so that the equality and buffer checks on the copy below have
    // something to compare.
    info.password = SecretString("pw");
    const ConnectionInfo before = info;
    const WithDefaultDatabase result = info.with_default_database();
    // Filling must never write into the caller's record, so the source is compared in both cases,
    // before the rows part ways.
    EXPECT_EQ(info, before);
    if (!c.filled) {
      EXPECT_FALSE(result.is_copy());
      // With nothing to fill, the holder points at the caller's own record. No second secret is
      // made, but the record has to outlive the holder.
      EXPECT_EQ(&*result, &info);
      continue;
    }
    ASSERT_TRUE(result.is_copy());
    EXPECT_EQ(result->database, *c.filled);
    ConnectionInfo expected = before;
    expected.database = *c.filled;
    EXPECT_EQ(*result, expected);  // the secret included
    // Different buffers show that the copy owns its secret, so neither record depends on the
    // other's storage.
    EXPECT_NE(result->password.expose_secret().data(), info.password.expose_secret().data());
  }
  // The owned copy survives moves of its holder.
  ConnectionInfo info = info_of(DatabaseType::Postgres, "h", std::nullopt);
  WithDefaultDatabase first = info.with_default_database();
  // A holder that kept a plain pointer into its own storage would still point into `first` after
  // this move, which is why the value is read through `moved`.
  WithDefaultDatabase moved = std::move(first);
  EXPECT_EQ(moved->database, "postgres");
}

TEST(HostHelpersTest, AttemptTextAndPostgresOnlyLists) {
  EXPECT_EQ(format_attempted("db1", 5432, ZevrinDbError::connection("boom")), "db1:5432: Connection failed: boom");
  // A bare error alternative is accepted as well, and must give the same text as the ZevrinDbError
  // made from it.
  EXPECT_EQ(format_attempted("db1", 1, errors::HostNotFound{"db1"}),
            fmt::format("db1:1: {}", ZevrinDbError(errors::HostNotFound{"db1"}).message()));

  // The second entry has no port and must come back without one: the list is passed on whole or
  // dropped whole, and no defaults are applied.
  const std::vector<HostEntry> two{{"a", 1}, {"b", std::nullopt}};
  EXPECT_EQ(postgres_only_hosts(DatabaseType::Postgres, two), two);
  EXPECT_EQ(postgres_only_hosts(DatabaseType::Postgres, std::nullopt), std::nullopt);
  for (DatabaseType kind : kAllDatabaseTypes) {
    if (kind == DatabaseType::Postgres) continue;
    EXPECT_EQ(postgres_only_hosts(kind, two), std::nullopt) << debug_name(kind);
  }
}

// An absent port is left out of the output, but port 0 is written and read like any other. Its
// range is judged in resolved_hosts, so an entry can be stored and loaded before it is known to be
// usable.
TEST(HostEntryJsonTest, WritesAndReads) {
  expect_written(HostEntry{"db1", std::nullopt}, R"({"host":"db1"})", "{\n  \"host\": \"db1\"\n}");
  expect_written(HostEntry{"db1", 5433}, R"({"host":"db1","port":5433})");
  expect_written(std::vector<HostEntry>{{"a", 0}, {"b", std::nullopt}}, R"([{"host":"a","port":0},{"host":"b"}])");

  struct Case {
    std::string text;
    std::optional<HostEntry> entry;  // none: the read fails with `error`
    std::string error;
  };
  // An entry reads from an object or from an array in field order. Only the host is required, so a
  // one-element array passes although the length error speaks of 2 elements. A null port equals a
  // missing one, unknown keys are skipped with their nested values, and the host keeps its blanks.
  const Case cases[] = {
      {R"(["db1", 5433])", HostEntry{"db1", 5433}, ""},
      {R"(["db1"])", HostEntry{"db1", std::nullopt}, ""},
      {R"({"port":null,"host":" db1 "})", HostEntry{" db1 ", std::nullopt}, ""},
      {R"({"host":"a","port":0,"weight":[1,{"x":2}]})", HostEntry{"a", 0}, ""},
      {R"({"host":"a","port":65535})", HostEntry{"a", 65535}, ""},
      {"[]", std::nullopt, "invalid length 0, expected struct HostEntry with 2 elements"},
      {R"(["a",1,2])", std::nullopt, "invalid length 3, expected struct HostEntry with 2 elements"},
      {R"({"port":1})", std::nullopt, "missing field `host`"},
      {R"({"host":"a","host":"b"})", std::nullopt, "duplicate field `host`"},
      {R"({"host":"a","port":65536})", std::nullopt, "invalid value: integer `65536`, expected u16"},
      {R"({"host":"a","port":-1})", std::nullopt, "invalid value: integer `-1`, expected u16"},
      {R"({"host":"a","port":"5432"})", std::nullopt, "invalid type: string, expected u16"},
      {R"("db1:5432")", std::nullopt, "invalid type: string, expected struct HostEntry"},
  };
  for (const Case& c : cases) {
    const auto read = json::from_text<HostEntry>(c.text);
    if (c.entry) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, *c.entry) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(without_position(read.error()), c.error) << c.text;
    }
  }
}

TEST(SslModeJsonTest, ExactSpellingsOnly) {
  expect_written(std::vector<SslMode>{SslMode::disable, SslMode::prefer, SslMode::require},
                 R"(["disable","prefer","require"])");
  EXPECT_EQ(json::from_text<SslMode>(R"("prefer")"), SslMode::prefer);
  // A variant may also be written as a map with one key and a null value.
  EXPECT_EQ(json::from_text<SslMode>(R"({"require":null})"), SslMode::require);
  for (const char* text : {R"("Prefer")", R"("PREFER")", R"(" prefer")", R"("verify-full")"}) {
    const auto read = json::from_text<SslMode>(text);
    ASSERT_FALSE(read) << text;
    // Columns count from 1 and the error points at the closing quote, so the column equals the
    // length of the text: "Prefer" with its two quotes gives column 8.
    EXPECT_TRUE(read.error().message.ends_with("expected one of `disable`, `prefer`, `require` at line 1 column " +
                                               std::to_string(std::string_view(text).size())))
        << read.error().message;
  }
  EXPECT_EQ(without_position(json::from_text<SslMode>(R"("Prefer")").error()),
            "unknown variant `Prefer`, expected one of `disable`, `prefer`, `require`");
}

// A factory that only knows how to make ordinary drivers.
class PlainFactory final : public DriverFactory {
 public:
  DatabaseType database_type() const override { return DatabaseType::Sqlite; }
  std::string_view display_name() const override { return "SQLite"; }
  std::optional<std::uint16_t> default_port() const override { return std::nullopt; }
  // Fails for each call, so a create_read_only that fell back on it would produce an error and not
  // the null driver the test looks for.
  DbResult<std::unique_ptr<DatabaseDriver>> create(const ConnectionInfo&) const override {
    return std::unexpected(ZevrinDbError::internal("not in this test"));
  }
};

TEST(DriverFactoryTest, ReadOnlyDriverDefaultsToNone) {
  const PlainFactory factory;
  ConnectionInfo info = info_of(DatabaseType::Sqlite, ":memory:", std::nullopt);
  // PlainFactory does not override this call, so the base class answers. Success holding a null
  // pointer means that there is no read-only driver, which is distinct from an error: callers have
  // to test both the result and the pointer.
  const auto driver = factory.create_read_only(info);
  ASSERT_TRUE(driver);
  EXPECT_EQ(*driver, nullptr);
}

}  // namespace
}  // namespace zevrindb::core
