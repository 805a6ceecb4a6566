// The peer's scripted sign-in answers and control port, checked with FreeTDS's
// tsql (Debian package freetds-bin), a client independent of ours.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tds_peer_fixture.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace {

using tds_test::Peer;

// Runs "select @@spid" through tsql against the peer and returns what tsql printed.
std::string tsql_spid(const Peer& peer, const std::string& database = "master") {
  zevrindb::testing::TempDir dir;
  const auto conf = dir.path() / "freetds.conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before tsql starts and reads it.
  std::ofstream(conf) << "[global]\n  tds version = 7.4\n[peer]\n  host = 127.0.0.1\n"
                      << "  port = " << peer.port() << "\n  encryption = off\n";
  const auto out = dir.path() / "tsql.out";
  // Both output streams go into one file, so server messages are found whichever stream tsql uses.
  // The 20 second limit keeps a silent peer from hanging the test. The database name is pasted in
  // unquoted, so pass plain words such as sales.
  const std::string command = fmt::format(
      "printf 'select @@spid\\ngo\\nexit\\n' | FREETDSCONF={} LANG=C.UTF-8 timeout 20 tsql -S peer -U sa "
      "-P 'Secret#1' -D {} > {} 2>&1",
      conf.string(), database, out.string());
  // The exit status is ignored because some tests expect a refused sign-in; callers judge by the
  // printed text.
  [[maybe_unused]] const int rc = std::system(command.c_str());
  std::ifstream in(out);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Goes with "encryption = off" in the tsql configuration: sign-ins to such a peer are logged as
// encrypted=no.
const std::vector<std::string> kPlain = {"--encryption", "not-sup"};

TEST(PeerControl, WakingDatabaseAnswers40613ThenAcceptsTheSignIn) {
  std::vector<std::string> flags = kPlain;
  flags.insert(flags.end(), {"--unavailable-logins", "2"});
  Peer peer(flags);
  for (int i = 0; i < 2; ++i) {
    const std::string refused = tsql_spid(peer, "sales");
    EXPECT_NE(refused.find("Msg 40613"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Database 'sales' on server 'peer' is not currently available."), std::string::npos);
  }
  const std::string accepted = tsql_spid(peer, "sales");
  EXPECT_NE(accepted.find("(1 row affected)"), std::string::npos) << accepted;
  // Refused sign-ins count as logins too: two refusals and one success make 3. The equal number of
  // accepted connections shows that each tsql run connected once, without a retry of its own.
  EXPECT_EQ(peer.count("logins"), 3);
  EXPECT_EQ(peer.count("accepted"), 3);
}

TEST(PeerControl, RoutingSendsTheClientToAnotherInstance) {
  // The target starts first because its port has to be known when the router's flags are built.
  Peer target(kPlain);
  std::vector<std::string> flags = kPlain;
  flags.insert(flags.end(), {"--route-to", fmt::format("127.0.0.1:{}", target.port())});
  Peer router(flags);
  const std::string out = tsql_spid(router);
  EXPECT_NE(out.find("(1 row affected)"), std::string::npos) << out;
  // One login on each side shows the whole path: the router answers the first sign-in with the
  // other address, and tsql signs in again there with the same user and database.
  EXPECT_EQ(router.count("logins"), 1);
  EXPECT_EQ(target.count("logins"), 1);
  EXPECT_EQ(target.line_starting("LOGIN "), "LOGIN method=sql user=sa database=master encrypted=no ok=yes app=TSQL");
}

TEST(PeerControl, DroppedConnectionsAndCountsAreVisibleFromOutside) {
  Peer peer(kPlain);
  // Connections are numbered from 1, so the first tsql run still succeeds and the second is the
  // one dropped.
  EXPECT_EQ(peer.control("DROP_FROM 2"), "OK");
  EXPECT_NE(tsql_spid(peer).find("(1 row affected)"), std::string::npos);
  EXPECT_EQ(tsql_spid(peer).find("(1 row affected)"), std::string::npos);  // connection 2 is closed on accept
  // Repeated calls move on to later lines, as the second OPENED shows, so these four checks also
  // pin the order of events.
  EXPECT_EQ(peer.line_starting("OPENED "), "OPENED id=1");
  EXPECT_EQ(peer.line_starting("CLOSED "), "CLOSED id=1");
  EXPECT_EQ(peer.line_starting("OPENED "), "OPENED id=2");
  EXPECT_EQ(peer.line_starting("CLOSED "), "CLOSED id=2");
  // The runs do not overlap, so max_open stays 1, and the second connection ended before it could
  // sign in, which leaves logins at 1.
  EXPECT_EQ(peer.control("COUNTS"), "accepted=2 open=0 max_open=1 logins=1 refused=0");
  EXPECT_THROW(peer.control("NO_SUCH_COMMAND"), std::runtime_error);
}

TEST(PeerControl, CloseAllEndsOpenConnectionsAndRefusedSignInsAreCounted) {
  Peer peer;
  tds_test::TrustPeerCa trust(peer);
  tds::Config config = tds_test::sql_config(peer);
  auto open = tds::Client::connect(config);
  ASSERT_TRUE(open) << open.error().display();
  EXPECT_EQ(peer.control("CLOSE_ALL"), "OK closed=1");
  auto after = open->simple_query("select 1");
  if (after) {
    EXPECT_FALSE(after->into_results());  // the request may be written before the close is seen
  }

  config.auth = tds::AccessToken{tds::Secret("eyJ0eXAiOiJKV1QifQ.valid-token.sig")};
  // Signing in once with this token first proves it valid, so the refusal below can only come from
  // the REFUSE_TOKEN switch.
  EXPECT_TRUE(tds::Client::connect(config));
  EXPECT_EQ(peer.control("REFUSE_TOKEN"), "OK");
  EXPECT_EQ(peer.control("REFUSE_PASSWORDS"), "OK");
  auto refused = tds::Client::connect(config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().server_error().number, 18456);
  auto password = tds::Client::connect(tds_test::sql_config(peer));
  ASSERT_FALSE(password);
  EXPECT_EQ(password.error().server_error().number, 18456);
  EXPECT_EQ(peer.count("refused"), 2);
  // The four are the first password sign-in, the accepted token, the refused token and the refused
  // password.
  EXPECT_EQ(peer.count("logins"), 4);
}

}  // namespace
