// What the connect and connection-test routes refuse before any driver is
// made: bodies that are not a connection, unknown kinds, and every target
// check, each with its exact text. Nothing here reaches a database server.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scoped_env.hpp"
#include "support/settings_world.hpp"
#include "zevrindb/sdk/sharded_map.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;

class ConnectRefusals : public ::testing::Test {
 protected:
  // The table sends more connects than the desktop limit allows a minute.
  ScopedEnv connect_limit{"ZEVRINDB_CONNECT_RATE_LIMIT_MAX", "1000"};
  // Declared after connect_limit, so the raised limit is already in the environment when this is
  // constructed.
  SettingsWorld world;
  zevrindb::testing::TempDir files;

  // The body is raw text rather than json so that tests can send malformed input, and the content
  // type can be changed for the same reason.
  ClientResponse post(std::string_view path, std::string_view body, std::string content_type = "application/json") {
    return world.send("POST", path, world.approved({{"content-type", std::move(content_type)}}), body);
  }
};

// A refused target answers 502 on both routes, unlike a badly shaped body (415, 400 or 422) or an
// unknown kind (401).
TEST_F(ConnectRefusals, EveryTargetCheckAnswers502WithItsText) {
  struct Case {
    const char* name;
    json body;
    std::string refusal;
  };
  const std::string metadata = "Cloud instance metadata endpoints are not permitted as a database host";
  const std::string share = "SQLite path must not be a UNC / network share — opening one would leak SMB credentials";
  const std::string dot_dot = "SQLite path must not contain '..' segments";
  const std::string unix_dir = "SQLite path is not permitted under a sensitive system directory";
  const std::string windows_dir = "SQLite path is not permitted under a sensitive Windows system directory";
  const auto host = [](std::string kind, std::string host) { return json{{"type", kind}, {"host", host}}; };
  // The host is left empty so that only the database path can cause the refusal; other rows put
  // the path in host, which is checked as well.
  const auto sqlite_db = [](std::string database) {
    return json{{"type", "sqlite"}, {"host", ""}, {"database", database}};
  };
  // Works on its own copy of the body, so the result can be used directly inside a table row.
  const auto with_options = [](json body, json options) {
    body["advanced_options"] = std::move(options);
    return body;
  };
  // The host field carries a region name that passes, so a refusal must come from endpoint_url.
  const auto dynamo_endpoint = [&](std::string url) {
    return with_options(host("dynamodb", "us-east-1"), {{"driver", "dynamodb"}, {"endpoint_url", url}});
  };
  const std::vector<Case> cases = {
      {"postgres options on redshift", with_options(host("redshift", "rs.example.com"), {{"driver", "postgres"}}),
       "advanced_options.driver does not match connection type Redshift"},
      {"any options on sqlite", with_options(host("sqlite", "x.db"), {{"driver", "mysql"}}),
       "advanced_options.driver does not match connection type Sqlite"},
      {"blank oracle override",
       with_options(host("oracle", "ora.example.com"), {{"driver", "oracle"}, {"connection_string_override", " "}}),
       "connection_string_override must not be empty"},
      {"endpoint not a url", dynamo_endpoint("://nothing"), "invalid endpoint_url"},
      {"endpoint scheme", dynamo_endpoint("ftp://db.example.com"), "endpoint_url must use http or https"},
      {"endpoint with a user", dynamo_endpoint("http://user@db.example.com"),
       "endpoint_url must not contain credentials"},
      {"endpoint on the blocklist", dynamo_endpoint("http://169.254.169.254/latest"), metadata},
      {"empty host list",
       [&] {
         // The single host would pass by itself; a hosts list that is present but empty is refused
         // instead of falling back to it.
         json body = host("postgres", "db.example.com");
         body["hosts"] = json::array();
         return body;
       }(),
       "hosts list is empty"},
      {"dynamodb socket host", host("dynamodb", "/run/db.sock"),
       "Unix socket paths are not permitted as a database host"},
      {"mssql socket failover partner",
       with_options(host("mssql", "sql1"), {{"driver", "mssql"}, {"failover_partner", "/var/run/sock"}}),
       "Unix socket paths are not permitted as a database host"},
      {"metadata address", host("postgres", "169.254.169.254"), metadata},
      {"metadata name in capitals with trailing dots", host("mysql", "METADATA.GOOGLE.INTERNAL.."), metadata},
      {"metadata address as one number", host("postgres", "2852039166"), metadata},
      {"metadata address in hexadecimal", host("postgres", "0xa9fea9fe"), metadata},
      {"metadata failover partner",
       with_options(host("mssql", "sql1"), {{"driver", "mssql"}, {"failover_partner", "fd00:ec2::254"}}), metadata},
      {"windows system file", sqlite_db("C:\\Windows\\System32\\config\\SAM"), windows_dir},
      {"network share", sqlite_db("//server/x.db"), share},
      {"network share with backslashes", host("sqlite", "\\\\server\\share\\x.db"), share},
      {"two-dot segment", sqlite_db("data/../x.db"), dot_dot},
      {"unix system directory", sqlite_db("/ETC/passwd"), unix_dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* path : {"/api/connect/test", "/api/connect"}) {
      const auto answer = post(path, c.body.dump());
      // Stops the test on a wrong status, because the parsing below expects a JSON body with an
      // error object.
      ASSERT_EQ(answer.status, 502u) << path << " " << answer.body;
      const json error = json::parse(answer.body).at("error");
      EXPECT_EQ(error.at("code"), "CONNECTION_FAILED");
      EXPECT_EQ(error.at("message"), "Connection failed: " + c.refusal);
    }
  }
  // None of the refused connects may leave a session behind.
  EXPECT_EQ(world.engine().sessions().size(), 0u);
}

// A typed-in Oracle connect string is checked for the hosts it names; a bare
// alias cannot be, and reaches the driver (here: thick mode without a client).
TEST_F(ConnectRefusals, OracleOverridesAreCheckedForTheHostsTheyName) {
  const std::string metadata = "Cloud instance metadata endpoints are not permitted as a database host";
  // This text is expected only where the loader finds no Oracle Instant Client, so the alias row
  // depends on the machine running the test.
  const std::string no_client =
      "Oracle thick mode requires Oracle Instant Client, but it was not found on the loader path. Install Oracle "
      "Instant Client or switch the Oracle driver mode to 'thin' or 'auto'.";
  struct Case {
    const char* override_text;
    std::string refusal;
    bool reached_driver = false;  // the test route then reports the driver's failure in its data
  };
  // The address is found both inside a nested descriptor and in a URL-style string; the alias
  // names no host, so there is nothing to compare.
  const Case cases[] = {
      {"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=169.254.169.254)(PORT=1521))(CONNECT_DATA=(SERVICE_NAME=X)))",
       metadata},
      {"tcps://metadata.google.internal:2484/ORCL", metadata},
      {"ORCL_ALIAS", no_client, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.override_text);
    // The host field is harmless, so a metadata refusal can only come from the override text.
    const json body = {
        {"type", "oracle"},
        {"host", "ora.example.com"},
        {"database", "ORCL"},
        {"username", "scott"},
        {"password", "tiger"},
        {"advanced_options",
         {{"driver", "oracle"}, {"driver_mode", "thick"}, {"connection_string_override", c.override_text}}}};
    const auto answer = post("/api/connect/test", body.dump());
    // A failure in the driver is a result of the connection test: status 200 with the text under
    // data.error, where a refused target gives 502 and a top-level error.
    if (c.reached_driver) {
      ASSERT_EQ(answer.status, 200u) << answer.body;
      EXPECT_EQ(json::parse(answer.body).at("data").at("error"), "Connection failed: " + c.refusal);
      continue;
    }
    ASSERT_EQ(answer.status, 502u) << answer.body;
    EXPECT_EQ(json::parse(answer.body).at("error").at("message"), "Connection failed: " + c.refusal);
  }
}

// Paths that look close to a refused one but are not: the file named as host
// opens, and the checked database path passes.
TEST_F(ConnectRefusals, NearMissSqlitePathsPass) {
  // The database file lies in the fixture's temporary folder and is named through host below.
  const std::string file = (files.path() / "near.db").string();
  std::ofstream(file).close();  // a test opens the file as it is, never creating it
  // "Main" is a relative path, read from the home folder: as root that is /root, a refused folder.
  const ScopedEnv home("HOME", files.path().string());
  // "///tmp" starts with three slashes, not the two of a network share, and "/etcetera" only
  // shares its first letters with /etc, since whole path segments are compared. ":memory:" and the
  // empty string name no file.
  for (const std::string database : {"///tmp/x.db", "/etcetera/x.db", "Main", "main", ":memory:", ""}) {
    SCOPED_TRACE(database);
    // The kind is written sqlite3 here and sqlite elsewhere; both are accepted.
    const json body = {{"type", "sqlite3"}, {"host", file}, {"database", database}};
    const auto answer = post("/api/connect/test", body.dump());
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(json::parse(answer.body).at("data").at("ok"), true) << answer.body;
  }
}

TEST_F(ConnectRefusals, BodiesThatAreNotAConnection) {
  // Shared start of the 422 answers; what follows begins with the path of the offending field, or
  // with "missing field".
  const std::string k422 = "Failed to deserialize the JSON body into the target type: ";
  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
    unsigned status;
    std::string text;  // the whole answer, or its start for parser messages
  };
  // The statuses separate three stages: 415 when the content type is not JSON, even if the body
  // would parse; 400 when the text does not parse; 422 when it parses but does not fit the
  // connection type. A null additive is refused, though leaving it out is allowed.
  const std::vector<Case> cases = {
      {"not declared as JSON", R"({"type":"sqlite","host":"x"})", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {"not JSON", "{type", "application/json", 400, "Failed to parse the request body as JSON: "},
      {"no host", R"({"type":"postgres"})", "application/json", 422, k422 + "missing field `host`"},
      {"port as text", R"({"type":"postgres","host":"h","port":"5432"})", "application/json", 422, k422 + "port: "},
      {"additive null", R"({"type":"postgres","host":"h","additive":null})", "application/json", 422,
       k422 + "additive: "},
      {"unknown options driver", R"({"type":"postgres","host":"h","advanced_options":{"driver":"sqlite"}})",
       "application/json", 422, k422 + "advanced_options.driver: unknown variant `sqlite`"},
      {"options not an object", R"({"type":"postgres","host":"h","advanced_options":7})", "application/json", 422,
       k422 + "advanced_options: invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* path : {"/api/connect", "/api/connect/test"}) {
      const auto answer = post(path, c.body, c.content_type);
      EXPECT_EQ(answer.status, c.status) << path << " " << answer.body;
      // These answers are plain text, not the JSON error object used for refused targets;
      // comparing only the start leaves the parser's own details open.
      EXPECT_TRUE(answer.body.starts_with(c.text)) << path << " " << answer.body;
    }
  }
}

// An unknown kind is answered before the host matters, with the same status and code on both
// routes.
TEST_F(ConnectRefusals, UnknownKindIsAnAuthenticationFailure) {
  for (const char* path : {"/api/connect", "/api/connect/test"}) {
    const auto answer = post(path, R"({"type":"  Cassandra","host":"h"})");
    ASSERT_EQ(answer.status, 401u) << answer.body;
    const json error = json::parse(answer.body).at("error");
    EXPECT_EQ(error.at("code"), "AUTH_FAILED");
    // The kind is lower-cased but not trimmed: the two leading spaces of "  Cassandra" follow the
    // one after the colon, which makes three.
    EXPECT_EQ(error.at("message"), "Authentication failed: Unknown database type:   cassandra");
  }
}

}  // namespace
}  // namespace zevrindb::server::testing
