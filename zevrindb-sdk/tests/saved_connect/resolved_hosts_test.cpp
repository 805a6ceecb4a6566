// The check on what a connection's hosts resolve to: numeric forms of the
// metadata address through the system resolver, chosen answers through an
// injected one, and which hosts of a connection are looked up at all.

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/support/engine_doubles.hpp"
#include "saved_connect/support/saved_connect_rig.hpp"
#include "zevrindb/sdk/target_checks.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::sdk::saved_connect_tests {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The same text is expected for the whole link-local range and for the other blocked addresses, so
// the tables below need only this one refusal.
constexpr std::string_view kMetadata = "Cloud instance metadata endpoints are not permitted as a database host";

// Runs the check's own run time dry: the lookup's pool thread still holds
// work on it for a moment after the answer is back.
std::string outcome(boost::asio::awaitable<CheckResult> check) {
  // An allowed check becomes an empty string, so a table can hold the expected outcome as plain
  // text.
  const CheckResult result = zevrindb::testing::run_sync(std::move(check));
  return result ? "" : message_of(result.error());
}

TEST(ResolvedHosts, NumericFormsThroughTheSystemResolver) {
  struct Case {
    std::string host;
    std::string_view refusal;
  };
  // In a short dotted form the last part fills the remaining bytes, so 169.254.1 means
  // 169.254.0.1. In the octal form 0251 is 169 and 0376 is 254. Loopback and private addresses
  // must pass, in numeric forms too.
  const std::vector<Case> cases = {
      {"2852039166", kMetadata},           // 169.254.169.254 as one number
      {"0xa9fea9fe", kMetadata},           // the same in hexadecimal
      {"0251.0376.0251.0376", kMetadata},  // and in octal parts
      {"169.254.1", kMetadata},            // a short dotted form in the link-local range
      {"1684301000", kMetadata},           // 100.100.100.200
      {"3221225664", kMetadata},           // 192.0.0.192
      {"::ffff:169.254.169.254", kMetadata},
      {"fe80::1", kMetadata},
      {"127.0.0.1", ""},
      {"2130706433", ""},  // 127.0.0.1
      {"localhost", ""},
      {"10.0.0.5", ""},
      {"::1", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(validate_resolved_host_list({c.host}, system_host_resolver())), c.refusal) << c.host;
  }
}

TEST(ResolvedHosts, OneBlockedAnswerAmongOthersRefuses) {
  // The table stands in for name lookup, so harmless-looking names can lead to blocked addresses,
  // also next to permitted ones or in IPv4-mapped form.
  const auto resolver = std::make_shared<TableResolver>(std::map<std::string, std::vector<std::string>>{
      {"mixed.internal", {"10.0.0.5", "169.254.169.254"}},
      {"mapped.internal", {"::ffff:100.100.100.200"}},
      {"oracle-imds.internal", {"192.0.0.192"}},
      {"ec2.internal", {"fd00:ec2::254"}},
      {"private.internal", {"10.0.0.5"}},
      {"loop.internal", {"127.0.0.1", "::1"}},
  });
  struct Case {
    std::vector<std::string> hosts;
    std::string_view refusal;
  };
  // In the row of three hosts only the last has a blocked answer, so earlier passes must not end
  // the check. A name that is not in the table gets no addresses and passes, as does an empty
  // list. The upper-case name with the trailing dot is not in the table either, so its refusal can
  // only come from its text.
  const std::vector<Case> cases = {
      {{"mixed.internal"}, kMetadata},
      {{"mapped.internal"}, kMetadata},
      {{"oracle-imds.internal"}, kMetadata},
      {{"ec2.internal"}, kMetadata},
      {{"private.internal", "loop.internal", "mixed.internal"}, kMetadata},
      {{"private.internal"}, ""},
      {{"loop.internal"}, ""},
      {{"nowhere.internal"}, ""},  // left to the driver's own error
      {{" private.internal "}, ""},
      {{}, ""},
      // The text check runs first, also on hosts the earlier checks never saw.
      {{"private.internal", "METADATA.GOOGLE.INTERNAL."}, kMetadata},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(validate_resolved_host_list(c.hosts, resolver)), c.refusal) << ::testing::PrintToString(c.hosts);
  }
}

// Leaves the port, host list and advanced options unset, so that each case below adds just what it
// is about.
core::ConnectionInfo info(core::DatabaseType kind, std::string host) {
  core::ConnectionInfo out;
  out.database_type = kind;
  out.host = std::move(host);
  return out;
}

// Checks which names are taken from a connection, since a host left out of this list would never
// be looked up.
TEST(ResolvedHosts, TheHostsADriverWouldReach) {
  struct Case {
    std::string name;
    core::ConnectionInfo info;
    std::vector<std::string> hosts;
  };
  // The host text is filled in on purpose: it must not appear in the result once a structured list
  // is given.
  core::ConnectionInfo listed = info(core::DatabaseType::Postgres, "ignored.example.com");
  listed.hosts = std::vector<core::HostEntry>{{"a.example.com", 5432}, {"b.example.com", std::nullopt}};
  // One text names two servers, the second with a port, and the failover partner comes from the
  // options. The expected list has all three with the port cut off.
  core::ConnectionInfo partner = info(core::DatabaseType::Mssql, "sql1,sql2:1434");
  core::MssqlAdvancedOptions mssql;
  mssql.failover_partner = "sql3";
  partner.advanced_options = mssql;
  // For DynamoDB the host field can hold a region, which is not a name to look up, so here the
  // host comes from the endpoint URL.
  core::ConnectionInfo dynamo = info(core::DatabaseType::DynamoDb, "us-east-1");
  core::DynamoDbAdvancedOptions endpoint;
  endpoint.endpoint_url = "http://dynamo.local:8000/";
  dynamo.advanced_options = endpoint;
  // A port next to the host text makes that text a real host and not a region.
  core::ConnectionInfo composed = info(core::DatabaseType::DynamoDb, "dynamo.local");
  composed.port = 8000;
  // Copies the connection with the endpoint and adds a port. The region must still not turn into a
  // host, because the endpoint takes precedence.
  core::ConnectionInfo url_and_port = dynamo;
  url_and_port.port = 8000;
  // An override replaces the host field, so a descriptor that names no HOST yields an empty list
  // and not "ora1".
  core::ConnectionInfo oracle = info(core::DatabaseType::Oracle, "ora1");
  core::OracleAdvancedOptions descriptor;
  descriptor.connection_string_override = "(DESCRIPTION=...)";
  oracle.advanced_options = descriptor;
  // Each connection built here keeps "ora1" as its host, so a result that contained it would show
  // the override being ignored.
  const auto oracle_with = [&](std::string text) {
    core::ConnectionInfo out = info(core::DatabaseType::Oracle, "ora1");
    core::OracleAdvancedOptions options;
    options.connection_string_override = std::move(text);
    out.advanced_options = options;
    return out;
  };

  // In the easy connect row the scheme, the ports, the brackets around the IPv6 address and
  // everything from "/svc" on are dropped, leaving e1, fd00:ec2::254 and e3. A bare word without a
  // port counts as an alias, and host text that cannot be parsed gives no hosts.
  const std::vector<Case> cases = {
      {"host text", info(core::DatabaseType::Mysql, "db1, db2:3307"), {"db1", "db2"}},
      {"structured list replaces the text", listed, {"a.example.com", "b.example.com"}},
      {"failover partner", partner, {"sql1", "sql2", "sql3"}},
      {"dynamodb region is no host", info(core::DatabaseType::DynamoDb, "us-east-1"), {}},
      {"dynamodb endpoint", dynamo, {"dynamo.local"}},
      {"dynamodb host and port", composed, {"dynamo.local"}},
      {"dynamodb endpoint wins over the port", url_and_port, {"dynamo.local"}},
      {"sqlite", info(core::DatabaseType::Sqlite, "/tmp/x.db"), {}},
      {"oracle descriptor without hosts", oracle, {}},
      {"oracle descriptor hosts in any case",
       oracle_with("(DESCRIPTION_LIST=(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=a1)(PORT=1521)))"
                   "(description=(address=(host = b2 )(port=1521))(Host=c3)))"),
       {"a1", "b2", "c3"}},
      {"oracle ezconnect",
       oracle_with(" tcps://e1:2484,[fd00:ec2::254]:1522,e3/svc?wallet_location=/w "),
       {"e1", "fd00:ec2::254", "e3"}},
      {"oracle ezconnect without scheme", oracle_with("//e4:1521/svc"), {"e4"}},
      {"oracle host and port alone", oracle_with("e5:1521"), {"e5"}},
      {"oracle bare alias", oracle_with("ORCL_ALIAS"), {}},
      {"bad host text", info(core::DatabaseType::Postgres, "a b"), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(network_hosts(c.info), c.hosts) << c.name;
  }

  // Only the failover partner has an answer, and it is link-local. The other two names resolve to
  // nothing and pass, so the refusal must come from the partner.
  const auto resolver =
      std::make_shared<TableResolver>(std::map<std::string, std::vector<std::string>>{{"sql3", {"169.254.10.10"}}});
  EXPECT_EQ(outcome(validate_resolved_hosts(partner, resolver)), kMetadata);
  // The names are asked in list order and without their ports. The log grows with each check on
  // this resolver, so it is compared before the next one runs.
  EXPECT_THAT(resolver->asked(), ElementsAre("sql1", "sql2", "sql3"));
  EXPECT_EQ(outcome(validate_resolved_hosts(info(core::DatabaseType::Sqlite, "/tmp/x.db"), resolver)), "");
}

}  // namespace
}  // namespace zevrindb::sdk::saved_connect_tests
