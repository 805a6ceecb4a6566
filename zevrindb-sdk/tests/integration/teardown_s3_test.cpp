// Wipes and the orphan sweep on the S3 back end, against the test S3 server.

#include <fmt/format.h>

#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "teardown/storage_cases.hpp"
#include "zevrindb/aws/client.hpp"
#include "zevrindb/storage/s3_storage.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk::teardown_tests {
namespace {

// A fresh bucket on the test server, reached with the credentials and region
// that the test script exports.
std::shared_ptr<core::StorageBackend> fresh_bucket() {
  const std::string endpoint = zevrindb::testing::require_env("ZEVRINDB_TEST_AWS_ENDPOINT");
  setenv("AWS_ENDPOINT_URL_S3", endpoint.c_str(), 1);
  std::random_device random;
  const std::string bucket = fmt::format("zevrindb-teardown-{:08x}{:08x}", random(), random());

  aws::ClientConfig config;
  config.signing_name = "s3";
  config.rules = aws::SigningRules::S3;
  config.region = "us-east-1";
  config.credentials = aws::default_credentials_chain();
  const aws::AwsClient client(std::move(config));
  aws::AwsRequest request;
  request.method = "PUT";
  request.endpoint = aws::parse_endpoint(endpoint, "the test endpoint").value();
  request.path = "/" + bucket;
  auto created = client.send(request);
  if (!created) throw std::runtime_error("create bucket: " + created.error().describe());

  return zevrindb::testing::run_sync(storage::S3Storage::create(bucket, "", std::nullopt)).value();
}

class S3Wipes : public ::testing::Test, public StorageCases {
 public:
  S3Wipes() : StorageCases(fresh_bucket()) {}
};

TEST_F(S3Wipes, IncognitoSessionTakesItsNamespace) { incognito_session_takes_its_namespace(); }
TEST_F(S3Wipes, InstanceConnectionTakesItsWorkspaceOnly) { instance_connection_takes_its_workspace_only(); }
TEST_F(S3Wipes, SweepWipesOrphansOnly) { sweep_wipes_orphans_only(); }

}  // namespace
}  // namespace zevrindb::sdk::teardown_tests
