// Which mode a connection gets, in child processes with and without the stub
// client library on the loader path (the probe runs once per process).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "oracle_test_support.hpp"

namespace zevrindb::driver_oracle {
namespace {

using testing::lines_starting;
using testing::run_child;
using tidewire::testing::json;
using tidewire::testing::OraclePeer;
using tidewire::testing::serving;

// The whole message is compared, behind the "err " that the child prints for a failed create, so a
// change of wording in the driver has to be made here too.
constexpr const char* kThickText =
    "Connection failed: Oracle thick mode requires Oracle Instant Client, but it was not found on the loader path. "
    "Install Oracle Instant Client or switch the Oracle driver mode to 'thin' or 'auto'.";

// The result becomes the `env` argument of run_child. The quotes are for the shell that runs the
// command; an empty string leaves LD_LIBRARY_PATH unset, as run_child clears it first.
std::string loader_env(bool with_client) {
  return with_client ? std::string("LD_LIBRARY_PATH='") + zevrindb::driver_oracle::testing::oic_stub_dir() + "'"
                     : std::string();
}

// The number of connections the peer took before one of our own, which logs
// on under a name of its own.
int connections_before_probe(OraclePeer& peer) {
  // The peer numbers its connections from 1 in the order they arrive, so our own number less one
  // is the count before it. After a child that logged on once, ours is 2 and the answer 1; after
  // one that never reached the peer, ours is 1 and the answer 0.
  tidewire::Config config = peer.config();
  config.username = "probe";
  auto conn = tidewire::Connection::connect_with_config(config);
  EXPECT_TRUE(conn) << conn.error();
  // Logons made by the child may still be queued as events; they are read and passed over until
  // our own name turns up, in upper case.
  for (;;) {
    const json logon = peer.event("auth1");
    if (logon["user"] == "PROBE") return logon["conn"].get<int>() - 1;
  }
}

// Each case starts a fresh peer and a fresh child, then checks three things: the result line, the
// logged resolution, and how many connections reached the peer.
TEST(OracleModeTest, RequestedModeAndClientPresenceDecide) {
  struct Case {
    const char* name;
    bool with_client;
    const char* mode;  // "-": no Oracle options
    bool proxy;
    // Gives the connection the advanced options of some other database kind, which must count as
    // no Oracle options at all.
    bool other_kind;
    std::string result;
    const char* resolved;  // the resolution event's fields, or nullptr for none
    // Connections the peer should have seen: 1 for each thin success, 0 where thick was chosen or
    // refused, since the stub client never contacts the peer.
    int logons;
  };
  // Proxy sign-in overrides the mode before it is resolved, so "thick" with proxy is logged as
  // Some(Thin) even where a client exists. Missing options resolve as auto does, but are logged as
  // None. Thick without a client fails and logs no resolution.
  const Case cases[] = {
      {"thick with proxy, no client", false, "thick", true, false, "ok thin",
       "requested=Some(Thin) oic_present=false effective=Thin", 1},
      {"thick with proxy, client", true, "thick", true, false, "ok thin",
       "requested=Some(Thin) oic_present=true effective=Thin", 1},
      {"thick, no client", false, "thick", false, false, std::string("err ") + kThickText, nullptr, 0},
      {"thick, client", true, "thick", false, false, "ok thick",
       "requested=Some(Thick) oic_present=true effective=Thick", 0},
      {"thin, client", true, "thin", false, false, "ok thin", "requested=Some(Thin) oic_present=true effective=Thin",
       1},
      {"auto, no client", false, "auto", false, false, "ok thin",
       "requested=Some(Auto) oic_present=false effective=Thin", 1},
      {"no options, client", true, "-", false, false, "ok thick", "requested=None oic_present=true effective=Thick", 0},
      {"other kind's options, no client", false, "-", false, true, "ok thin",
       "requested=None oic_present=false effective=Thin", 1},
      {"other kind's options, client", true, "-", false, true, "ok thick",
       "requested=None oic_present=true effective=Thick", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OraclePeer peer(serving(json::array()));
    // The last argument is the number of connections the child opens, here one.
    const std::string out =
        run_child(loader_env(c.with_client),
                  fmt::format("create {} {} {} {} 1", peer.port(), c.mode, c.proxy ? 1 : 0, c.other_kind ? 1 : 0));
    EXPECT_THAT(lines_starting(out, "RESULT "), ::testing::ElementsAre(c.result)) << out;
    const auto events = lines_starting(out, "EVENT ");
    // lines_starting cuts the prefix off, so what is left is just the fields that c.resolved
    // spells out.
    const auto resolved = lines_starting(out, "EVENT Oracle driver mode resolved ");
    if (c.resolved != nullptr) {
      EXPECT_THAT(resolved, ::testing::ElementsAre(c.resolved)) << out;
    } else {
      EXPECT_THAT(resolved, ::testing::IsEmpty()) << out;
    }
    // Every create probes, whatever was asked.
    const char* probe = c.with_client ? "Oracle Instant Client detected via dlopen lib=libclntsh.so"
                                      : "Oracle Instant Client not detected lib=libclntsh.so error=";
    // Has to stop the test here, because front() on an empty vector is undefined.
    ASSERT_FALSE(events.empty()) << out;
    // Only the beginning is compared: the text after "error=" comes from the loader and varies
    // between systems.
    EXPECT_EQ(events.front().rfind(probe, 0), 0U) << out;
    // "tiger" is the password for the scripted peer; it must show up in neither the results nor
    // the log.
    EXPECT_EQ(out.find("tiger"), std::string::npos) << out;
    // run_child returns only once the child's output has ended, so its connections all come before
    // the one made here.
    EXPECT_EQ(connections_before_probe(peer), c.logons);
  }
}

TEST(OracleModeTest, ConcurrentFirstConnectionsProbeOnce) {
  OraclePeer peer(serving(json::array()));
  const std::string out = run_child("", fmt::format("create {} thin 0 0 8", peer.port()));
  EXPECT_THAT(lines_starting(out, "RESULT "), ::testing::Each(std::string("ok thin"))) << out;
  // Each() also accepts an empty list, so the count is what proves that all eight connections
  // reported.
  EXPECT_EQ(lines_starting(out, "RESULT ").size(), 8U);
  // The prefix fits both the "detected" and the "not detected" event: one probe serves all eight
  // connections, while each still resolves its own mode.
  EXPECT_EQ(lines_starting(out, "EVENT Oracle Instant Client").size(), 1U) << out;
  EXPECT_EQ(lines_starting(out, "EVENT Oracle driver mode resolved").size(), 8U) << out;
}

// The child's "map" command prints one "kind|message" line per error. Errors with an ORA code or
// an authentication cause keep their text whatever the switch says; only the last two lines depend
// on it.
TEST(OracleModeTest, ThinErrorsMapByKindWithRawTextsOffAndOn) {
  const std::vector<std::string> common = {
      "Connection|Connection failed: Oracle authentication failed: bad proof",
      "Connection|Connection failed: Oracle authentication failed: invalid credentials",
      "Connection|Connection failed: ORA-03113: end-of-file on communication channel",
      "Query|Query failed: ORA-00942: table or view does not exist",
      "Connection|Connection failed: ORA-12571: TNS:packet writer failure",
  };
  struct Case {
    // run_child clears ZEVRINDB_RAW_ERRORS first, so the empty string means the switch is unset.
    const char* env;
    std::vector<std::string> unclassified;
  };
  const std::string sanitized =
      "Connection|Connection failed: Oracle thin client: connection error (set ZEVRINDB_RAW_ERRORS=1 for details)";
  // "0" must act like an unset switch, so the value counts and not merely the variable's presence.
  const Case cases[] = {
      {"", {sanitized, sanitized}},
      {"ZEVRINDB_RAW_ERRORS=0", {sanitized, sanitized}},
      {"ZEVRINDB_RAW_ERRORS=1",
       {"Connection|Connection failed: Oracle thin client: I/O error: Connection reset by peer",
        "Connection|Connection failed: Oracle thin client: connection closed unexpectedly"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    std::vector<std::string> expected = common;
    expected.insert(expected.end(), c.unclassified.begin(), c.unclassified.end());
    const std::string out = run_child(c.env, "map");
    // An empty prefix matches every line, stderr included, so any extra output fails the
    // comparison.
    EXPECT_THAT(lines_starting(out, ""), ::testing::ElementsAreArray(expected)) << out;
  }
}

}  // namespace
}  // namespace zevrindb::driver_oracle
