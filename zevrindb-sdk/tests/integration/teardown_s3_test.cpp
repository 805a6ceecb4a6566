// Wipes and the orphan sweep on the S3 back end, against the test S3 server.

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "teardown/storage_cases.hpp"
#include "zevrindb/storage/s3_storage.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/s3_bucket.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk::teardown_tests {
namespace {

// A fresh bucket on the test server, reached with the credentials and region
// that the test script exports.
std::shared_ptr<core::StorageBackend> fresh_bucket() {
  const std::string endpoint = zevrindb::testing::require_env("ZEVRINDB_TEST_AWS_ENDPOINT");
  setenv("AWS_ENDPOINT_URL_S3", endpoint.c_str(), 1);
  const std::string bucket = zevrindb::testing::fresh_bucket_name("zevrindb-teardown");
  if (auto created = zevrindb::testing::create_s3_bucket(endpoint, bucket); !created) {
    throw std::runtime_error("create bucket: " + created.error());
  }
  return zevrindb::testing::run_sync(storage::S3Storage::create(bucket, "", std::nullopt)).value();
}

class S3Wipes : public ::testing::Test, public StorageCases {
 public:
  S3Wipes() : StorageCases(fresh_bucket()) {}
};

TEST_F(S3Wipes, IncognitoSessionTakesItsNamespace) { incognito_session_takes_its_namespace(); }
TEST_F(S3Wipes, InstanceConnectionTakesItsWorkspaceOnly) { instance_connection_takes_its_workspace_only(); }
TEST_F(S3Wipes, SweepWipesOrphansOnly) { sweep_wipes_orphans_only(); }
TEST_F(S3Wipes, SweepSparesWhatAnotherProgramVouchesFor) { sweep_spares_what_another_program_vouches_for(); }

}  // namespace
}  // namespace zevrindb::sdk::teardown_tests
