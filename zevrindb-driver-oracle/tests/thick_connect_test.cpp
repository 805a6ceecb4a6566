// Thick-mode connect strings, and the connect itself against the stand-in
// client library: each case runs the child program in a process of its own
// with the stand-in on its loader path, a scenario, and a record of the calls
// the library saw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "oracle_test_support.hpp"
#include "zevrindb/driver_oracle/cluster_connect.hpp"

namespace zevrindb::driver_oracle {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::lines_starting;
using testing::run_child;

// Port 1521 serves the hosts that name no port of their own: "h1,h2" becomes h1:1521,h2:1521,
// while "h2:1522" keeps its port.
core::ConnectionInfo info_with(std::string host, core::SslMode ssl, core::OracleAdvancedOptions options = {}) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Oracle;
  info.host = std::move(host);
  info.port = 1521;
  info.database = "ORCL";
  info.ssl_mode = ssl;
  info.advanced_options = core::AdvancedOptions(std::move(options));
  return info;
}

// The argument is optional because unset and false are separate inputs, though neither puts
// load_balance into the string.
core::OracleAdvancedOptions load_balanced(std::optional<bool> on) {
  core::OracleAdvancedOptions options;
  options.load_balance = on;
  return options;
}

core::OracleAdvancedOptions overridden(std::string text) {
  core::OracleAdvancedOptions options;
  options.connection_string_override = std::move(text);
  return options;
}

// One table covers good strings and errors alike, so `expected` is compared with whichever of the
// two the build gives.
TEST(ThickConnectStrings, BuiltFromHostsOrTakenFromTheOverride) {
  struct Case {
    const char* name;
    core::ConnectionInfo info;
    std::string expected;  // after append_connect_timeouts with 30, or the error text
    bool append = true;
  };
  const auto off = core::SslMode::disable;
  const auto on = core::SslMode::require;
  const Case cases[] = {
      {"one host, TLS off", info_with("h1", off), "//h1:1521/ORCL?transport_connect_timeout=30&connect_timeout=30"},
      {"one host, TLS on", info_with("h1", on), "tcps://h1:1521/ORCL?transport_connect_timeout=30&connect_timeout=30"},
      {"prefer counts as TLS", info_with("h1", core::SslMode::prefer), "tcps://h1:1521/ORCL", false},
      {"two hosts, load balanced, TLS on", info_with("h1:1521,h2:1522", on, load_balanced(true)),
       "tcps://h1:1521,h2:1522/ORCL?load_balance=on&transport_connect_timeout=30&connect_timeout=30"},
      {"two hosts, not balanced, TLS off", info_with("h1:1521,h2:1522", off, load_balanced(false)),
       "tcp://h1:1521,h2:1522/ORCL", false},
      {"two hosts, balance unset", info_with("h1,h2", off), "tcp://h1:1521,h2:1521/ORCL", false},
      {"one host ignores load_balance", info_with("h1", off, load_balanced(true)), "//h1:1521/ORCL", false},
      {"override trimmed", info_with("ignored", on, overridden("  h9:1600/SVC \t")), "h9:1600/SVC", false},
      {"blank override", info_with("h1", on, overridden("   ")),
       "Connection failed: connection_string_override is empty", false},
      {"host-list error unchanged", info_with(" , ", off), "Connection failed: host must not be empty", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = build_connect_string(c.info);
    // A case that fails or succeeds against expectation is still caught, since an error text and a
    // connect string never match each other.
    if (!built) {
      EXPECT_EQ(built.error().message(), c.expected);
      continue;
    }
    // The time-outs are added in place, so the string is compared only after this step.
    if (c.append) append_connect_timeouts(*built, 30);
    EXPECT_EQ(*built, c.expected);
  }
}

// The returned flag says whether the connect is bounded by a time limit, not whether the text was
// changed: an override that already has CONNECT_TIMEOUT=5 gives true and stays as it was.
TEST(ThickConnectStrings, TimeoutsGoIntoOverridesWhereTheirFormAllows) {
  struct Case {
    std::string given;
    std::string expected;
    bool bounded;
  };
  const std::string address = "(ADDRESS=(PROTOCOL=TCP)(HOST=h1)(PORT=1521))(CONNECT_DATA=(SERVICE_NAME=ORCL))";
  // In the bracketed form the pair goes right after the "=" of the outermost DESCRIPTION or
  // DESCRIPTION_LIST, whatever its case or spacing. In the URL form an existing connect_timeout
  // stops any change, but transport_connect_timeout does not count as one even though its name
  // contains it. An alias, a blank text, an ADDRESS_LIST and a bracket without "=" offer no place
  // and give false.
  const Case cases[] = {
      {"(DESCRIPTION=" + address + ")",
       "(DESCRIPTION=(TRANSPORT_CONNECT_TIMEOUT=30)(CONNECT_TIMEOUT=30)" + address + ")", true},
      {"(DESCRIPTION_LIST=(DESCRIPTION=" + address + ")(DESCRIPTION=" + address + "))",
       "(DESCRIPTION_LIST=(TRANSPORT_CONNECT_TIMEOUT=30)(CONNECT_TIMEOUT=30)(DESCRIPTION=" + address +
           ")(DESCRIPTION=" + address + "))",
       true},
      {"(description=(address=(protocol=tcp)(host=h1)(port=1521)))",
       "(description=(TRANSPORT_CONNECT_TIMEOUT=30)(CONNECT_TIMEOUT=30)(address=(protocol=tcp)(host=h1)(port=1521)))",
       true},
      {"  (DESCRIPTION = (ADDRESS=(HOST=h1)))",
       "  (DESCRIPTION = (TRANSPORT_CONNECT_TIMEOUT=30)(CONNECT_TIMEOUT=30)(ADDRESS=(HOST=h1)))", true},
      {"(DESCRIPTION=(CONNECT_TIMEOUT=5)(ADDRESS=(HOST=h1)))", "(DESCRIPTION=(CONNECT_TIMEOUT=5)(ADDRESS=(HOST=h1)))",
       true},
      {"(ADDRESS_LIST=(ADDRESS=(HOST=h1)))", "(ADDRESS_LIST=(ADDRESS=(HOST=h1)))", false},
      {"(DESCRIPTION", "(DESCRIPTION", false},
      {"h1:1521/ORCL?connect_timeout=10", "h1:1521/ORCL?connect_timeout=10", true},
      {"h1:1521/ORCL?transport_connect_timeout=5",
       "h1:1521/ORCL?transport_connect_timeout=5&transport_connect_timeout=30&connect_timeout=30", true},
      {"h1:1521/ORCL", "h1:1521/ORCL?transport_connect_timeout=30&connect_timeout=30", true},
      {"ORCL_ALIAS", "ORCL_ALIAS", false},
      {"   ", "   ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // The call edits its argument, so each case works on a copy.
    std::string text = c.given;
    EXPECT_EQ(try_inject_override_timeouts(text, 30), c.bounded);
    EXPECT_EQ(text, c.expected);
  }
}

// ---- Against the stand-in library ----

class ThickConnectTest : public ::testing::Test {
 protected:
  // The process id in the name keeps test programs that run at the same time out of each other's
  // scenario and record.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           fmt::format("zevrindb-thick-{}-{}", ::getpid(), ::testing::UnitTest::GetInstance()->random_seed());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // `everything` joins the child's output with the library's record. It is printed when a check
  // fails and is also the text searched for leaked passwords.
  struct Run {
    std::string result;
    std::vector<std::string> events;  // "LEVEL message fields"
    std::vector<std::string> calls;   // the library's record, "caller-answered" included
    std::string everything;
  };

  // One child run: `scenario` lines, child arguments `args`.
  Run run(const std::string& scenario, const std::string& args, bool with_client = true) {
    const auto scenario_path = dir_ / "scenario";
    const auto record_path = dir_ / "record";
    // Tests that loop over cases reuse the directory, so a record left by the previous case must
    // go, or it would be read as this run's if the child wrote none.
    std::filesystem::remove(record_path);
    // The temporary stream closes at the end of this statement, so the scenario is complete on
    // disk before the child starts.
    std::ofstream(scenario_path) << scenario;
    // Without the client only the loader path is left out; the scenario and record paths are still
    // passed.
    const std::string env = fmt::format("{} ZEVRINDB_OIC_FAKE_SCENARIO='{}' ZEVRINDB_OIC_FAKE_RECORD='{}'",
                                        with_client ? fmt::format("LD_LIBRARY_PATH='{}'", testing::oic_stub_dir()) : "",
                                        scenario_path.string(), record_path.string());
    Run out;
    out.everything = run_child(env, "thick " + args);
    const auto results = lines_starting(out.everything, "RESULT ");
    // A child that ended before printing a result gives "(none)", which fails a comparison
    // readably where front() on an empty list would be undefined.
    out.result = results.empty() ? "(none)" : results.front();
    out.events = lines_starting(out.everything, "EVENT ");
    // The record is read only after the child has returned. If the file does not exist, the text
    // stays empty and so does the list of calls.
    std::ifstream record(record_path);
    std::stringstream text;
    text << record.rdbuf();
    out.calls = lines_starting(text.str(), "");
    out.everything += text.str();
    return out;
  }

  // The logon and logoff lines only.
  static std::vector<std::string> sessions(const Run& r) {
    std::vector<std::string> out;
    for (const auto& line : r.calls) {
      // The prefix "logon" also takes in "logon-end", the line for a logon that finishes late; the
      // other two must match in full. What remains shows the order of opening, answering and
      // closing.
      if (line.starts_with("logon") || line == "logoff" || line == "caller-answered") out.push_back(line);
    }
    return out;
  }

  static std::vector<std::string> warnings(const Run& r) {
    std::vector<std::string> out;
    for (const auto& e : r.events) {
      // The five characters of "WARN " are cut off, leaving the message and its fields.
      if (e.starts_with("WARN ")) out.push_back(e.substr(5));
    }
    return out;
  }

  std::filesystem::path dir_;
};

// The record says only whether the password equals the one on the scenario's "password" line, so
// it can be checked without being written down.
constexpr const char* kLogon = "logon user=scott password=match string=";
// This text is compared as a prefix because more fields may follow the host; the alias warning
// below must match in full.
constexpr const char* kFallbackWarning =
    "Oracle thick connect: no TLS listener was reached; retrying over plain TCP as ssl_mode 'prefer' allows host=h1 ";
constexpr const char* kAliasWarning =
    "connection_string_override appears to be a bare TNS alias; OCI connect is not bounded at OCI level for this "
    "connect \u2014 run_blocking_with_deadline provides process-survival protection but the OS thread may remain "
    "parked until the remote side responds";

// With "prefer" and no override, a TLS attempt may be followed by a plain one, but only when no
// listener was reached. An answer about credentials, the account, the certificate or the handshake
// is final.
TEST_F(ThickConnectTest, AttemptsFallbackAndClassification) {
  // A result that ends in "|" gives only the kind of error, and an empty `logons` leaves the
  // connect strings unchecked.
  struct Case {
    const char* name;
    std::string scenario;
    std::string args;
    std::string result;
    std::vector<std::string> logons;  // connect strings in order
    bool fallback_warning = false;
    bool alias_warning = false;
  };
  // Two possible attempts share the default 30 seconds, 15 each. A single attempt, as with
  // "disable" or an override, keeps all 30.
  const std::string plain15 = "//h1:1521/ORCL?transport_connect_timeout=15&connect_timeout=15";
  const std::string tls15 = "tcps://h1:1521/ORCL?transport_connect_timeout=15&connect_timeout=15";
  const Case cases[] = {
      {"disable: one attempt with the whole time-out",
       "",
       "ssl=disable",
       "ok thick schema=SCOTT",
       {"//h1:1521/ORCL?transport_connect_timeout=30&connect_timeout=30"}},
      {"prefer, TLS listener absent: plain with half",
       "logon tcps:// ora 12541 TNS:no listener\n",
       "ssl=prefer",
       "ok thick schema=SCOTT",
       {tls15, plain15},
       true},
      {"prefer, TLS host unreachable: plain",
       "logon tcps:// ora 12543 TNS:destination host unreachable\n",
       "ssl=prefer",
       "ok thick schema=SCOTT",
       {tls15, plain15},
       true},
      {"prefer, TLS works: no second attempt", "", "ssl=prefer", "ok thick schema=SCOTT", {tls15}},
      {"prefer, bad password over TLS: no fallback",
       "logon tcps:// ora 1017 invalid username/password; logon denied\n",
       "ssl=prefer",
       "err InvalidCredentials|Invalid username or password",
       {tls15}},
      {"prefer, account locked over TLS: no fallback",
       "logon tcps:// ora 28000 the account is locked\n",
       "ssl=prefer",
       "err Connection|Connection failed: ORA-28000: the account is locked",
       {tls15}},
      {"prefer, certificate rejected: no fallback",
       "logon tcps:// ora 29024 Certificate validation failure\n",
       "ssl=prefer",
       "err Connection|Connection failed: ORA-29024: Certificate validation failure",
       {tls15}},
      {"prefer, TLS handshake failed: no fallback",
       "logon tcps:// ora 28860 Fatal SSL error\n",
       "ssl=prefer",
       "err Connection|Connection failed: ORA-28860: Fatal SSL error",
       {tls15}},
      {"prefer, both refused: the plain failure is classified",
       "logon * ora 12541 TNS:no listener\n",
       "ssl=prefer",
       "err HostUnreachable|",
       {tls15, plain15},
       true},
      {"prefer with 1 second: each attempt 1, not 0",
       "logon tcps:// ora 12541 TNS:no listener\n",
       "ssl=prefer timeout=1",
       "ok thick schema=SCOTT",
       {"tcps://h1:1521/ORCL?transport_connect_timeout=1&connect_timeout=1",
        "//h1:1521/ORCL?transport_connect_timeout=1&connect_timeout=1"},
       true},
      {"prefer with an override: one attempt, whole time-out",
       "logon * ora 12541 TNS:no listener\n",
       "ssl=prefer override=h1:1521/ORCL",
       "err HostUnreachable|",
       {"h1:1521/ORCL?transport_connect_timeout=30&connect_timeout=30"}},
      {"override already bounded: unchanged, no warning",
       "",
       "override=h1:1521/ORCL?connect_timeout=10",
       "ok thick schema=SCOTT",
       {"h1:1521/ORCL?connect_timeout=10"}},
      {"bare alias: unchanged, warned, still connects",
       "",
       "override=ORCL_ALIAS",
       "ok thick schema=SCOTT",
       {"ORCL_ALIAS"},
       false,
       true},
      {"unknown service",
       "logon * ora 12514 TNS:listener does not currently know of service\n",
       "ssl=disable",
       "err DatabaseNotFound|",
       {"//h1:1521/ORCL?transport_connect_timeout=30&connect_timeout=30"}},
      {"schema row taken and upper-cased",
       "schema row app_owner\n",
       "ssl=disable",
       "ok thick schema=APP_OWNER",
       {"//h1:1521/ORCL?transport_connect_timeout=30&connect_timeout=30"}},
      {"schema NULL gives the user", "schema null\n", "ssl=disable user=Mixed", "ok thick schema=MIXED", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The password line comes first in every scenario; without it the record could not report
    // "password=match" for the strings expected below.
    const Run r = run("password tiger\n" + c.scenario, c.args);
    // "err HostUnreachable|" is compared as a prefix, which leaves the message after the bar free.
    if (c.result.ends_with("|")) {
      EXPECT_THAT(r.result, ::testing::StartsWith("err " + c.result.substr(4))) << r.everything;
    } else {
      EXPECT_EQ(r.result, c.result) << r.everything;
    }
    std::vector<std::string> logons;
    for (const auto& line : r.calls) {
      // The longer prefix leaves out "logon-end" lines, so each attempt is counted once and in the
      // order it was made.
      if (line.starts_with("logon user=")) logons.push_back(line);
    }
    // The last case logs on as another user, so kLogon, which names scott, would not fit its line.
    if (!c.logons.empty()) {
      std::vector<std::string> expected;
      for (const auto& s : c.logons) expected.push_back(kLogon + s);
      EXPECT_THAT(logons, ElementsAreArray(expected)) << r.everything;
    }
    const auto warned = warnings(r);
    // Counting, instead of looking for one match, also catches a warning that is logged twice.
    std::size_t fallback = 0, alias = 0;
    for (const auto& w : warned) {
      fallback += w.starts_with(kFallbackWarning) ? 1 : 0;
      alias += w == kAliasWarning ? 1 : 0;
    }
    EXPECT_EQ(fallback, c.fallback_warning ? 1U : 0U) << r.everything;
    EXPECT_EQ(alias, c.alias_warning ? 1U : 0U) << r.everything;
    // Every session the library opened was closed again.
    const auto opened =
        std::ranges::count_if(r.calls, [](const std::string& l) { return l.starts_with("logon user="); });
    const auto closed = std::ranges::count(r.calls, std::string("logoff"));
    const bool connected = r.result.starts_with("ok");
    // A refused logon opens no session and must not be followed by a logoff. When TLS finds no
    // listener and the plain attempt succeeds, there are two logons but only one logoff.
    EXPECT_EQ(closed, connected ? 1 : 0) << r.everything;
    EXPECT_LE(closed, opened);
    // The scenario file is not part of this text, so a hit could only come from the child's output
    // or the library's record.
    EXPECT_EQ(r.everything.find("tiger"), std::string::npos) << r.everything;
  }
}

// The logon succeeds in both cases and the schema lookup after it fails, once when the statement
// runs and once when its row is fetched, so a session is already open when the error arises.
TEST_F(ThickConnectTest, SchemaQueryFailuresCloseTheSession) {
  struct Case {
    const char* scenario;
    const char* result;
  };
  const Case cases[] = {
      {"schema fail 942 table or view does not exist\n",
       "err Connection|Connection failed: Failed to detect schema: OCI Error: ORA-00942: table or view does not exist"},
      {"schema fetchfail 1013 user requested cancel of current operation\n",
       "err Connection|Connection failed: Failed to read schema row: OCI Error: ORA-01013: user requested cancel of "
       "current operation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const Run r = run(std::string("password tiger\n") + c.scenario, "ssl=disable");
    EXPECT_EQ(r.result, c.result) << r.everything;
    // The order matters: the session is closed before the caller gets its error.
    EXPECT_THAT(sessions(r), ElementsAre(::testing::StartsWith(kLogon), "logoff", "caller-answered")) << r.everything;
  }
}

// The scenario makes the logon outlast the one-second limit, so the caller is answered by the
// deadline and not by the library.
TEST_F(ThickConnectTest, ALogonPastTheDeadlineIsAnsweredThenClosedWhenItEnds) {
  const Run r = run("password tiger\nlogon * sleep 5000\n", "ssl=disable timeout=1");
  EXPECT_EQ(r.result, "err ConnectTimeout|Connection to h1:1521 timed out after 1s") << r.everything;
  // The caller had its answer while the logon was still running; the late
  // session was closed once it arrived.
  const std::string string = "//h1:1521/ORCL?transport_connect_timeout=1&connect_timeout=1";
  // "caller-answered" before "logon-end" shows that the caller did not wait, and the final
  // "logoff" shows that the late session was not left open.
  EXPECT_THAT(sessions(r), ElementsAre(kLogon + string, "caller-answered", "logon-end string=" + string, "logoff"))
      << r.everything;
  // The list must hold exactly this one warning, so the late result is reported once and with
  // nothing beside it.
  EXPECT_THAT(warnings(r), ElementsAre("Oracle thick connect completed after its client-facing timeout had already "
                                       "been returned to the caller; discarding the late result"))
      << r.everything;
}

// No password line is needed because the failure comes before any logon. The full record has just
// two lines, which shows that nothing was tried after the environment failed.
TEST_F(ThickConnectTest, AClientThatCannotInitialiseIsReportedMissing) {
  const Run r = run("init fail\n", "ssl=disable");
  EXPECT_EQ(r.result, "err OracleClientMissing|Oracle Instant Client is not installed") << r.everything;
  EXPECT_THAT(r.calls, ElementsAre("env fail", "caller-answered"));
}

TEST_F(ThickConnectTest, PasswordNeverReachesTheLibrarysRecordOrTheLogs) {
  // The scenario and the child argument must carry the same password, or the record would not
  // report a match.
  const Run r = run("password s3cret-Pass\nlogon * ora 1017 invalid username/password; logon denied\n",
                    "ssl=disable password=s3cret-Pass");
  EXPECT_EQ(r.result, "err InvalidCredentials|Invalid username or password") << r.everything;
  // The match proves that the password did reach the library, so its absence below is not just the
  // result of it never being passed on.
  EXPECT_THAT(r.calls, ::testing::Contains(HasSubstr("password=match")));
  // Searching for the first part alone also catches a password that was cut short.
  EXPECT_EQ(r.everything.find("s3cret"), std::string::npos) << r.everything;
}

}  // namespace
}  // namespace zevrindb::driver_oracle
