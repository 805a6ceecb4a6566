/*
 * Tests how a SavedConnection decides its sign-in mode, whether two records count as the same, and
 * whether a stored password may stay after an edit. Records come from one builder, and small edit
 * functions change the fields a case is about. The password rule compares credential targets, made
 * of a database kind, a normalised endpoint list and options that depend on the kind, and also
 * weighs user name, sign-in mode and TLS mode. The tests therefore go from the parts of a target
 * to the whole decision. The printing functions serve failure messages.
 */
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/core/entities/storage_models/saved_connection.hpp"

namespace zevrindb::core {

// Readable failure output.
void PrintTo(const CredentialEndpoint& endpoint, std::ostream* os) {
  *os << endpoint.host << ":" << (endpoint.port ? std::to_string(*endpoint.port) : "-");
}
// GoogleTest finds PrintTo through the namespace of the argument's type, so it has to stay outside
// the unnamed namespace below, where that lookup would miss it.
void PrintTo(const AdvancedTarget& target, std::ostream* os) {
  // std::visit needs a call operator that fits each alternative, so a new kind of target also
  // needs one here.
  struct Printer {
    std::ostream& os;
    void operator()(const AdvancedTarget::None&) const { os << "None"; }
    void operator()(const AdvancedTarget::Mssql& t) const {
      os << "Mssql{encrypt=" << t.encrypt << " trust=" << t.trust_server_certificate
         << " partner=" << t.failover_partner.value_or("-") << "}";
    }
    void operator()(const AdvancedTarget::Oracle& t) const {
      os << "Oracle{mode=" << wire_form(t.driver_mode) << " verify=" << wire_form(t.proxy_tls_verify)
         << " override=" << t.has_connection_string_override << " proxy_auth=" << t.use_proxy_auth
         << " ca=" << t.proxy_tls_ca_path.value_or("-") << "}";
    }
    void operator()(const AdvancedTarget::MongoDb& t) const {
      os << "MongoDb{invalid_certs=" << t.allow_invalid_certificates << " ca=" << t.tls_ca_cert.value_or("-") << "}";
    }
    void operator()(const AdvancedTarget::DynamoDb& t) const {
      os << "DynamoDb{endpoint=" << t.endpoint_url.value_or("-") << "}";
    }
  };
  std::visit(Printer{*os}, target.value);
}

namespace {

using Edit = std::function<void(SavedConnection&)>;

// Fills a complete record, then runs the edit last so that it can override any field. Database
// "app", user "me" and an absent port are the baseline the cases differ from.
SavedConnection record(std::string database_type, std::string host, Edit edit = {}) {
  SavedConnection c;
  c.id = "c1";
  c.name = "Conn";
  c.database_type = std::move(database_type);
  c.host = std::move(host);
  c.database = "app";
  c.username = "me";
  c.created_at = c.updated_at = "2024-05-01T12:00:00Z";
  // An empty std::function throws when called, so records without an edit must skip the call.
  if (edit) edit(c);
  return c;
}

// Holds its own copy of the options, because the edit runs after this call has returned. It sets
// them whatever the record's kind, which lets tests put SQL Server options on an Oracle record.
Edit mssql(MssqlAdvancedOptions options) {
  return [options](SavedConnection& c) { c.advanced_options = options; };
}

// Gives a braced list a type, so the tables below can write endpoints as plain host and port
// pairs.
std::vector<CredentialEndpoint> endpoints(std::initializer_list<CredentialEndpoint> list) { return list; }

TEST(SavedConnectionAuthTest, EffectiveMssqlAuthMode) {
  struct Case {
    std::string name;
    SavedConnection connection;
    MssqlAuthMode mode;
  };
  MssqlAdvancedOptions stored_sql;
  stored_sql.auth_mode = MssqlAuthMode::sql_server;
  MssqlAdvancedOptions stored_aad;
  stored_aad.auth_mode = MssqlAuthMode::aad_password;
  auto user = [](std::string name) { return [name](SavedConnection& c) { c.username = name; }; };
  // A backslash or an at-sign in the user name means Windows sign-in, but just for the kind
  // "mssql" in any letter case; "sqlserver" does not infer. In C++ source "DOM\\me" is the text
  // DOM\me.
  const Case cases[] = {
      {"plain user", record("mssql", "h"), MssqlAuthMode::sql_server},
      {"backslash user", record("mssql", "h", user("DOM\\me")), MssqlAuthMode::windows},
      {"at-sign user, any case", record("MsSql", "h", user("me@dom")), MssqlAuthMode::windows},
      {"stored sql_server still infers",
       record("mssql", "h",
              [&](SavedConnection& c) {
                // A stored sql_server counts like no stored mode, so the name still decides and
                // gives windows.
                c.username = "DOM\\me";
                c.advanced_options = stored_sql;
              }),
       MssqlAuthMode::windows},
      {"stored mode wins",
       record("mssql", "h",
              [&](SavedConnection& c) {
                // Same name as in the row before, but a stored mode other than sql_server takes
                // precedence over it.
                c.username = "DOM\\me";
                c.advanced_options = stored_aad;
              }),
       MssqlAuthMode::aad_password},
      {"other spelling does not infer", record("sqlserver", "h", user("DOM\\me")), MssqlAuthMode::sql_server},
      {"other kind", record("postgres", "h", user("DOM\\me")), MssqlAuthMode::sql_server},
      {"options of another kind",
       record("mssql", "h", [](SavedConnection& c) { c.advanced_options = PostgresAdvancedOptions{}; }),
       MssqlAuthMode::sql_server},
  };
  for (const Case& c : cases) EXPECT_EQ(c.connection.effective_mssql_auth_mode(), c.mode) << c.name;
}

TEST(SavedConnectionAuthTest, SameIdentity) {
  const SavedConnection base = record("postgres", "Db.Example.com");
  struct Case {
    std::string name;
    Edit edit;
    bool same;
  };
  // Only the host ignores letter case; kind, database and user name compare exactly. An absent
  // port differs from 5432 here, although credential targets treat the two as equal. The host text
  // is compared unsplit, so a trailing comma and blank make a difference.
  const Case cases[] = {
      {"unchanged", {}, true},
      {"host case", [](SavedConnection& c) { c.host = "DB.EXAMPLE.COM"; }, true},
      {"name, id, ssl_mode and hosts ignored",
       [](SavedConnection& c) {
         c.name = "Other";
         c.id = "c9";
         c.ssl_mode = SslMode::disable;
         c.hosts = std::vector<HostEntry>{{"x", 1}};
         c.has_password = true;
       },
       true},
      {"kind case", [](SavedConnection& c) { c.database_type = "Postgres"; }, false},
      {"port absent against 5432", [](SavedConnection& c) { c.port = 5432; }, false},
      {"database", [](SavedConnection& c) { c.database = "App"; }, false},
      {"user name case", [](SavedConnection& c) { c.username = "Me"; }, false},
      {"host text not split", [](SavedConnection& c) { c.host = "db.example.com, "; }, false},
  };
  for (const Case& c : cases) {
    // Starts from a fresh copy, so edits do not add up from row to row.
    SavedConnection other = base;
    if (c.edit) c.edit(other);
    EXPECT_EQ(base.same_identity(other), c.same) << c.name;
    // The comparison must give the same answer with the two records swapped.
    EXPECT_EQ(other.same_identity(base), c.same) << c.name;
  }
  MssqlAdvancedOptions aad;
  aad.auth_mode = MssqlAuthMode::aad_token;
  // The sign-in mode is part of the identity: one side resolves to sql_server, the other to
  // aad_token.
  EXPECT_FALSE(record("mssql", "h").same_identity(record("mssql", "h", mssql(aad))));
}

TEST(SavedConnectionAuthTest, Endpoints) {
  struct Case {
    std::string name;
    SavedConnection connection;
    std::vector<CredentialEndpoint> endpoints;
  };
  // Several spellings below have to produce this same list, with 5432 filled in where a Postgres
  // host names no port.
  const auto h1_h2 = endpoints({{"h1", 5432}, {"h2", 5432}});
  // "H2:5432 , h1" is split at the comma, trimmed, lowercased, given default ports and sorted,
  // ending as h1:5432 and h2:5432. Duplicates are judged after that, so "h2,h1,H1:5432,h2" also
  // ends as two. Port 99999 exceeds 65535, so that text stays whole as one host. Sorting goes by
  // host and then port: "ab,a:1,a" becomes a:1, a:27017, ab:27017.
  const Case cases[] = {
      {"host list", record("postgres", "h1,h2"), h1_h2},
      {"blanks, case, order, explicit default", record("postgres", "H2:5432 , h1"), h1_h2},
      {"hosts list wins for postgres",
       record("postgres", "ignored",
              [](SavedConnection& c) { c.hosts = std::vector<HostEntry>{{"h2", std::nullopt}, {"H1", 5432}}; }),
       h1_h2},
      {"duplicates count once", record("postgres", "h2,h1,H1:5432,h2"), h1_h2},
      {"port for hosts without one", record("postgres", "h1,h2:7", [](SavedConnection& c) { c.port = 6000; }),
       endpoints({{"h1", 6000}, {"h2", 7}})},
      {"empty hosts list uses host",
       record("postgres", "h1", [](SavedConnection& c) { c.hosts = std::vector<HostEntry>{}; }),
       endpoints({{"h1", 5432}})},
      {"mysql splits and ignores hosts",
       record("mysql", "h1,h2", [](SavedConnection& c) { c.hosts = std::vector<HostEntry>{{"x", 1}}; }),
       endpoints({{"h1", 3306}, {"h2", 3306}})},
      {"dynamodb keeps the whole text", record("dynamodb", "US-East-1,x"), endpoints({{"us-east-1,x", std::nullopt}})},
      {"sqlite path", record("sqlite", "/Data/App.db"), endpoints({{"/data/app.db", std::nullopt}})},
      {"sqlite with a port splits", record("sqlite", "a,b", [](SavedConnection& c) { c.port = 1; }),
       endpoints({{"a", 1}, {"b", 1}})},
      {"JDBC form is one endpoint", record("postgres", "jdbc:postgresql://H1:5432,h2/db"),
       endpoints({{"jdbc:postgresql://h1:5432,h2/db", 5432}})},
      {"bad port is one endpoint", record("postgres", "h1:99999"), endpoints({{"h1:99999", 5432}})},
      {"proper prefix first", record("mongodb", "ab,a:1,a"), endpoints({{"a", 1}, {"a", 27017}, {"ab", 27017}})},
  };
  for (const Case& c : cases) {
    const auto target = c.connection.credential_target();
    // Guards the dereference on the next line, since a record of an unknown kind has no target.
    ASSERT_TRUE(target) << c.name;
    EXPECT_EQ(target->endpoints, c.endpoints) << c.name;
  }
  EXPECT_FALSE(record("cassandra", "h").credential_target());
  // The kind is parsed, not compared as text, so "PostgreSQL" gives the same type as "postgres".
  EXPECT_EQ(record("PostgreSQL", "h").credential_target()->database_type, DatabaseType::Postgres);
}

TEST(SavedConnectionAuthTest, AdvancedTargets) {
  // Dereferences the target unchecked, so it must be given records of a known kind.
  auto target = [](const SavedConnection& c) { return c.credential_target()->advanced; };

  // SQL Server: an unset trust is false in every mode, encrypt unset is true,
  // the partner's case does not count.
  for (const auto mode : {std::optional<MssqlAuthMode>{}, std::optional{MssqlAuthMode::windows},
                          std::optional{MssqlAuthMode::aad_token}, std::optional{MssqlAuthMode::aad_password}}) {
    MssqlAdvancedOptions options;
    options.auth_mode = mode;
    options.failover_partner = "Backup.Example";
    EXPECT_EQ(target(record("mssql", "h", mssql(options))),
              (AdvancedTarget{AdvancedTarget::Mssql{true, false, "backup.example"}}));
  }
  // A record without options gets the same target as one with default options, so storing defaults
  // explicitly changes nothing.
  EXPECT_EQ(target(record("mssql", "h")), (AdvancedTarget{AdvancedTarget::Mssql{}}));
  MssqlAdvancedOptions encrypt_true;
  encrypt_true.encrypt = true;
  EXPECT_EQ(target(record("mssql", "h", mssql(encrypt_true))), target(record("mssql", "h")));

  OracleAdvancedOptions oracle;
  // The target records that an override exists, as the first true below, and not its text.
  oracle.connection_string_override = "(DESCRIPTION=(ADDRESS=(HOST=x)))";
  oracle.proxy_tls_ca_path = "/ca.pem";
  oracle.load_balance = true;  // does not enter
  EXPECT_EQ(
      target(record("oracle", "h", [&](SavedConnection& c) { c.advanced_options = oracle; })),
      (AdvancedTarget{AdvancedTarget::Oracle{OracleDriverMode::Auto, ProxyTlsVerify::None, true, false, "/ca.pem"}}));

  MongoDbAdvancedOptions mongo;
  mongo.allow_invalid_certificates = true;
  mongo.replica_set = "rs0";  // does not enter
  EXPECT_EQ(target(record("mongodb", "h", [&](SavedConnection& c) { c.advanced_options = mongo; })),
            (AdvancedTarget{AdvancedTarget::MongoDb{true, std::nullopt}}));

  DynamoDbAdvancedOptions dynamo;
  // The endpoint address is part of the target because it decides which server the credentials go
  // to.
  dynamo.endpoint_url = "http://localhost:8000";
  dynamo.session_token = SecretString("token");  // does not enter
  EXPECT_EQ(target(record("dynamodb", "us-east-1", [&](SavedConnection& c) { c.advanced_options = dynamo; })),
            (AdvancedTarget{AdvancedTarget::DynamoDb{"http://localhost:8000"}}));

  // Another kind's options count as none.
  EXPECT_EQ(target(record("oracle", "h", mssql(encrypt_true))), (AdvancedTarget{AdvancedTarget::Oracle{}}));
  // Redshift has no options of its own in the target, so the result is the default, empty one.
  EXPECT_EQ(target(record("redshift", "h", mssql(encrypt_true))), AdvancedTarget{});
}

TEST(SavedConnectionAuthTest, KeptPassword) {
  auto ssl = [](std::optional<SslMode> mode) { return [mode](SavedConnection& c) { c.ssl_mode = mode; }; };
  // Either argument can be left empty, which leaves that option unset instead of storing false or
  // a mode.
  auto trust = [](std::optional<bool> value, std::optional<MssqlAuthMode> mode = {}) {
    MssqlAdvancedOptions options;
    options.trust_server_certificate = value;
    options.auth_mode = mode;
    return mssql(options);
  };
  struct Case {
    std::string name;
    SavedConnection stored;
    SavedConnection edited;
    bool kept;
  };
  // For TLS an absent mode ranks with prefer, above disable and below require, and the password is
  // kept if the edited mode ranks no lower. So absent to prefer keeps it, while require to absent
  // does not. An unknown kind loses the password even when nothing changed, because there is no
  // target to compare. The Redshift row writes out port 5432 so that the kind alone differs.
  const Case cases[] = {
      {"unchanged", record("postgres", "h"), record("postgres", "h"), true},
      {"require to prefer", record("postgres", "h", ssl(SslMode::require)),
       record("postgres", "h", ssl(SslMode::prefer)), false},
      {"require to absent", record("postgres", "h", ssl(SslMode::require)), record("postgres", "h"), false},
      {"absent to prefer", record("postgres", "h"), record("postgres", "h", ssl(SslMode::prefer)), true},
      {"prefer to absent", record("postgres", "h", ssl(SslMode::prefer)), record("postgres", "h"), true},
      {"absent to disable", record("postgres", "h"), record("postgres", "h", ssl(SslMode::disable)), false},
      {"prefer to require", record("postgres", "h", ssl(SslMode::prefer)),
       record("postgres", "h", ssl(SslMode::require)), true},
      {"user name case", record("postgres", "h"),
       record("postgres", "h", [](SavedConnection& c) { c.username = "ME"; }), false},
      {"host case, database, name", record("postgres", "h1,h2"),
       record("postgres", "H2,H1",
              [](SavedConnection& c) {
                // Database and display name do not matter here, and "H2,H1" normalises to the same
                // sorted endpoints as "h1,h2".
                c.database = "other";
                c.name = "Renamed";
              }),
       true},
      {"implied default port written out", record("postgres", "h"),
       record("postgres", "h", [](SavedConnection& c) { c.port = 5432; }), true},
      {"other port", record("postgres", "h"), record("postgres", "h", [](SavedConnection& c) { c.port = 5433; }),
       false},
      {"other host", record("postgres", "h"), record("postgres", "evil"), false},
      {"other kind", record("postgres", "h"), record("redshift", "h", [](SavedConnection& c) { c.port = 5432; }),
       false},
      {"unknown kind stored", record("cassandra", "h"), record("cassandra", "h"), false},
      {"unknown kind edited", record("postgres", "h"), record("postgress", "h"), false},
      {"sign-in mode", record("mssql", "h"), record("mssql", "h", trust({}, MssqlAuthMode::aad_password)), false},
      {"trust absent to false", record("mssql", "h"), record("mssql", "h", trust(false)), true},
      // Turning certificate trust on removes the password's protection.
      {"trust absent to true", record("mssql", "h"), record("mssql", "h", trust(true)), false},
      {"trust absent to true, Windows", record("mssql", "h", [](SavedConnection& c) { c.username = "D\\u"; }),
       record("mssql", "h",
              [&](SavedConnection& c) {
                // Both records use the same Windows-style name, so the sign-in mode matches and
                // the trust setting is what decides.
                c.username = "D\\u";
                // trust(true) returns an edit, which is applied to this record at once.
                trust(true)(c);
              }),
       false},
      {"trust true to absent", record("mssql", "h", trust(true)), record("mssql", "h"), false},
      {"oracle override added", record("oracle", "h"),
       record("oracle", "h",
              [](SavedConnection& c) {
                OracleAdvancedOptions options;
                options.connection_string_override = "x";
                c.advanced_options = options;
              }),
       false},
  };
  // The order of the two matters: the stored record is asked about the edited one. Swapping them
  // would reverse the TLS rows, where prefer to require is kept and require to prefer is not.
  for (const Case& c : cases) EXPECT_EQ(c.stored.credential_target_kept_by(c.edited), c.kept) << c.name;
}

}  // namespace
}  // namespace zevrindb::core
