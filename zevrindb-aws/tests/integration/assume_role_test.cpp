// A profile with role_arn and source_profile, turned into temporary
// credentials by STS AssumeRole on the test server (moto).

#include <gtest/gtest.h>

#include "../aws_env.hpp"
#include "zevrindb/aws/credentials.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::aws {
namespace {

using testing::AwsEnv;

// The chain has to follow deploy to base, sign the STS call with base's long-term key and return
// what STS issues, not the key it started from.
TEST_F(AwsEnv, AssumeRoleProfileThroughSts) {
  const std::string endpoint = zevrindb::testing::require_env("ZEVRINDB_TEST_AWS_ENDPOINT");
  set({{"AWS_ENDPOINT_URL_STS", endpoint}, {"AWS_PROFILE", "deploy"}});
  write_aws_file("credentials", "[base]\naws_access_key_id = AKIABASEEXAMPLE\naws_secret_access_key = testing\n");
  // The config file writes "profile" before the name, whereas the credentials file uses the bare
  // name. 900 seconds is the shortest session STS grants.
  write_aws_file("config",
                 "[profile deploy]\nrole_arn = arn:aws:iam::123456789012:role/zevrindb-deploy\n"
                 "source_profile = base\nrole_session_name = zevrindb-test\nregion = eu-west-1\n"
                 "duration_seconds = 900\n");
  auto result = default_credentials_chain()->credentials();
  ASSERT_TRUE(result) << result.error().describe();
  EXPECT_NE(result->access_key_id, "AKIABASEEXAMPLE");
  // AWS begins temporary key ids with ASIA and long-term ones with AKIA, so the prefix shows which
  // kind came back.
  EXPECT_TRUE(result->access_key_id.starts_with("ASIA")) << result->access_key_id;
  EXPECT_FALSE(result->secret_access_key.empty());
  ASSERT_TRUE(result->session_token);
  EXPECT_FALSE(result->session_token->empty());
  ASSERT_TRUE(result->expiry);
  EXPECT_GT(*result->expiry, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace zevrindb::aws
