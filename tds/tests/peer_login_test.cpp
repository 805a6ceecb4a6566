#include <gtest/gtest.h>

#include "peer_fixture.hpp"

namespace {

using tds_test::Peer;

TEST(PeerLogin, SqlLoginOverTlsRunsAQuery) {
  Peer peer;
  tds_test::TrustPeerCa trust(peer);
  auto client = tds::Client::connect(tds_test::sql_config(peer));
  ASSERT_TRUE(client) << client.error().display();
  EXPECT_EQ(peer.line_starting("LOGIN "), "LOGIN method=sql user=sa database=master encrypted=yes ok=yes app=-");
  auto stream = client->simple_query("select 1");
  ASSERT_TRUE(stream) << stream.error().display();
  auto results = stream->into_results();
  ASSERT_TRUE(results) << results.error().display();
  ASSERT_EQ(results->result_sets.size(), 1u);
  EXPECT_EQ(results->result_sets[0].rows.at(0).get_i32(0).value(), 1);
}

}  // namespace
