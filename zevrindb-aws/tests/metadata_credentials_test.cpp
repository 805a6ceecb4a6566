// The container endpoint and IMDSv2 against a loopback stand-in that speaks
// their real exchange (tests/peers/metadata_peer.py).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aws_env.hpp"
#include "zevrindb/aws/credentials.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::aws {
namespace {

using testing::AwsEnv;
using zevrindb::testing::ScriptedPeer;

// The peer's mode, such as "imds" or "container", and its options follow the script path. The
// caller must hold the pointer for as long as the test talks to the peer.
std::unique_ptr<ScriptedPeer> start_peer(std::vector<std::string> args) {
  std::vector<std::string> argv = {
      zevrindb::testing::python_interpreter(),
      (zevrindb::testing::source_root() / "zevrindb-aws/tests/peers/metadata_peer.py").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<ScriptedPeer>(argv);
}

// Takes the next `count` lines in the order the peer reported them, so a comparison also checks
// the order of the requests.
std::vector<std::string> requests(ScriptedPeer& peer, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(peer.read_line());
  return lines;
}

TEST_F(AwsEnv, InstanceMetadataServiceV2Exchange) {
  auto peer = start_peer({"imds"});
  // While this variable is set to "true" the chain leaves the metadata service out and would never
  // contact the peer.
  unsetenv("AWS_EC2_METADATA_DISABLED");
  set({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:" + std::to_string(peer->port()) + "/"}});
  auto result = default_credentials_chain()->credentials();
  ASSERT_TRUE(result) << result.error().describe();
  EXPECT_EQ(result->access_key_id, "ASIAIMDS1");
  EXPECT_EQ(result->secret_access_key.expose_secret(), "secret-from-imds");
  ASSERT_TRUE(result->session_token);
  EXPECT_EQ(result->session_token->expose_secret(), "token-from-imds");
  ASSERT_TRUE(result->expiry);
  EXPECT_GT(*result->expiry, std::chrono::system_clock::now() + std::chrono::hours(5));
  // The token comes first, then the role's name, then that role's credentials. The endpoint was
  // set with a trailing slash, yet the paths must begin with a single one.
  EXPECT_EQ(requests(*peer, 3), (std::vector<std::string>{
                                    "REQ PUT /latest/api/token", "REQ GET /latest/meta-data/iam/security-credentials/",
                                    "REQ GET /latest/meta-data/iam/security-credentials/zevrindb-test-role"}));
}

TEST_F(AwsEnv, InstanceMetadataCredentialsAreRefreshedBeforeTheyExpire) {
  auto peer = start_peer({"imds", "--expires-in", "120"});
  unsetenv("AWS_EC2_METADATA_DISABLED");
  set({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:" + std::to_string(peer->port())}});
  // One chain serves both calls, so a cached result could be handed out again. With only 120
  // seconds left the first set already counts as due, and the second call has to fetch the next.
  auto chain = default_credentials_chain();
  auto first = chain->credentials();
  auto second = chain->credentials();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->access_key_id, "ASIAIMDS1");
  EXPECT_EQ(second->access_key_id, "ASIAIMDS2");
}

TEST_F(AwsEnv, InstanceMetadataWithoutRoleOrServicePassesOn) {
  auto peer = start_peer({"imds", "--no-role"});
  unsetenv("AWS_EC2_METADATA_DISABLED");
  set({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:" + std::to_string(peer->port())}});
  auto no_role = default_credentials_chain()->credentials();
  // A missing role does not stop the search: the error is the one for an exhausted chain, and it
  // carries the reason this source gave.
  ASSERT_FALSE(no_role);
  EXPECT_NE(no_role.error().message.find("no AWS credentials found"), std::string::npos);
  EXPECT_NE(no_role.error().message.find("no IAM role is attached"), std::string::npos);

  // Nothing listens on port 1: the connect fails at once and the chain says so.
  set({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:1"}});
  // Builds a new chain after the endpoint has changed, so nothing from the previous one can
  // answer.
  auto unreachable = default_credentials_chain()->credentials();
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().message.find("instance metadata service not reachable"), std::string::npos);
}

TEST_F(AwsEnv, ContainerEndpointWithTokenFile) {
  auto peer = start_peer({"container", "--auth", "container-token-1"});
  const auto token_file = home() / "token";
  // The file ends in a line break while the peer expects the bare token, so the break must not be
  // sent as part of it.
  std::ofstream(token_file) << "container-token-1\n";
  set({{"AWS_CONTAINER_CREDENTIALS_FULL_URI",
        "http://127.0.0.1:" + std::to_string(peer->port()) + "/v2/credentials/abc"},
       {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", token_file.string()},
       {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "ignored-when-the-file-is-set"}});
  // Success also shows that the token file wins over the token variable, whose text the peer would
  // not accept.
  auto result = default_credentials_chain()->credentials();
  ASSERT_TRUE(result) << result.error().describe();
  EXPECT_EQ(result->access_key_id, "ASIACONTAINER1");
  ASSERT_TRUE(result->session_token);
  EXPECT_EQ(result->session_token->expose_secret(), "token-from-container");
  EXPECT_EQ(peer->read_line(), "REQ GET /v2/credentials/abc");
}

TEST_F(AwsEnv, ContainerEndpointFailuresEndTheChain) {
  auto peer = start_peer({"container", "--auth", "right"});
  const std::string url = "http://127.0.0.1:" + std::to_string(peer->port()) + "/v2/credentials/abc";
  // The variables for one case and a part of the message expected from it; the rest of the message
  // is left open.
  struct Case {
    std::map<std::string, std::string> env;
    std::string error_part;
  };
  // The first case gets as far as the peer's answer. The others fail on the settings themselves: a
  // line break in a token would end its header line early, plain http is limited to certain hosts,
  // and ftp is no accepted scheme.
  const std::vector<Case> cases = {
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", url}, {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "wrong"}},
       "container credentials endpoint answered HTTP 403"},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", url}, {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "right\r\nX-Evil: 1"}},
       "holds a line break"},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://192.0.2.10/creds"}},
       "must use https, or http to a loopback or container agent address"},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "ftp://127.0.0.1/creds"}}, "the scheme must be http or https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_part);
    // Has to come before set(), so that a case starts without the variables of the one before; the
    // last two cases name no token at all.
    reset();
    set(c.env);
    auto result = default_credentials_chain()->credentials();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, AwsErrorKind::Credentials);
    EXPECT_NE(result.error().message.find(c.error_part), std::string::npos) << result.error().message;
    // The wording of an exhausted chain must be missing: once a container endpoint is configured,
    // its failure is final and later sources are not tried.
    EXPECT_EQ(result.error().message.find("no AWS credentials found"), std::string::npos);
  }
}

}  // namespace
}  // namespace zevrindb::aws
