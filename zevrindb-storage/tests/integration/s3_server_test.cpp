// The S3 back end against the test S3 server (moto) that scripts/test
// starts, with credentials and region from the environment it exports.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../s3_test_support.hpp"
#include "zevrindb/aws/client.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/storage/storage_config.hpp"
#include "zevrindb/testing/s3_bucket.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::storage {
namespace {

using namespace testing;
namespace logging = core::logging;

// Gives each test a bucket of its own, so listings can be compared exactly and nothing written by
// another test shows up in them.
class S3Server : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint_ = zevrindb::testing::require_env("ZEVRINDB_TEST_AWS_ENDPOINT");
    // storage() passes no endpoint, so the test server is reached through this variable. Held as a
    // member, the setting lasts for the whole test body.
    env_ = std::make_unique<ScopedEnv>(std::map<std::string, std::string>{{"AWS_ENDPOINT_URL_S3", endpoint_}});
    bucket_ = zevrindb::testing::fresh_bucket_name("zevrindb-test");
    const auto created = zevrindb::testing::create_s3_bucket(endpoint_, bucket_);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // bucket.
    ASSERT_TRUE(created) << created.error();
  }

  // Storage with the environment's credentials and region, as selection builds it,
  // but a patient connect time-out: the stand-in server (one Python process)
  // can leave a connect unanswered past the product's 3 s while the paging
  // test's thousand writes run beside it.
  std::shared_ptr<S3Storage> storage(std::string prefix) {
    S3Options patient;
    patient.transport.connect_timeout = std::chrono::seconds(30);
    return run_sync(S3Storage::create(bucket_, std::move(prefix), std::nullopt, patient)).value();
  }

  std::string endpoint_;
  std::string bucket_;
  std::unique_ptr<ScopedEnv> env_;
};

// Falls back to the debug text for other kinds of error, so a failed check still prints something
// useful.
std::string internal_message(const core::ZevrinDbError& error) {
  const auto* internal = error.get_if<core::errors::Internal>();
  return internal ? internal->message : error.debug();
}

// Takes the list by value and leaves the caller's copy alone. Used where the order of the keys is
// not what is being tested.
std::vector<std::string> sorted(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST_F(S3Server, RoundTripUnderATrimmedPrefix) {
  // Two views of one bucket: root shows the full object keys, team the same objects relative to
  // its prefix. The trailing slashes of "team///" are trimmed, so a single slash joins prefix and
  // key.
  auto team = storage("team///");
  auto root = storage("");
  EXPECT_EQ(team->backend_location(), fmt::format("s3://{}/team", bucket_));
  EXPECT_EQ(root->backend_location(), fmt::format("s3://{}", bucket_));

  const auto document = bytes("{\n  \"theme\": \"dark\"\n}");
  ASSERT_TRUE(run_sync(team->write("shared/profile.json", document)));
  EXPECT_EQ(run_sync(root->list("")).value(), std::vector<std::string>{"team/shared/profile.json"});
  EXPECT_EQ(run_sync(team->read("shared/profile.json")).value(), document);
  EXPECT_TRUE(run_sync(team->exists("shared/profile.json")).value());
  // Listed keys come back without the store's prefix, so they can be passed straight to read() or
  // delete_().
  EXPECT_EQ(run_sync(team->list("shared/")).value(), std::vector<std::string>{"shared/profile.json"});

  ASSERT_TRUE(run_sync(team->delete_("shared/profile.json")));
  EXPECT_EQ(run_sync(team->read("shared/profile.json")).value(), std::nullopt);
  EXPECT_FALSE(run_sync(team->exists("shared/profile.json")).value());
  EXPECT_TRUE(run_sync(team->list("")).value().empty());

  // Capturing starts after the first delete, so the one event belongs to the second. S3 reports
  // success for an object that is already gone, hence "deleted object" is logged although nothing
  // was there.
  logging::LogCapture capture;
  ASSERT_TRUE(run_sync(team->delete_("shared/profile.json")));
  const auto events = capture.events("zevrindb_storage::s3");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "S3: deleted object");
  EXPECT_EQ(events[0].field("key"), "team/shared/profile.json");
}

TEST_F(S3Server, EmptyDocumentsAndKeysKeptExactly) {
  auto team = storage("team");
  auto root = storage("");
  logging::LogCapture capture;
  ASSERT_TRUE(run_sync(team->write("empty.json", {})));
  const auto written = capture.events("zevrindb_storage::s3");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].message, "S3: wrote object");
  EXPECT_EQ(written[0].field("bytes"), "0");
  auto empty = run_sync(team->read("empty.json")).value();
  // An empty document must stay distinct from a missing one: the optional is set and holds zero
  // bytes.
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // Keys are plain text to S3: "/x" is stored as "team//x", and "a/../b" keeps its dots where a
  // path normaliser would produce "team/b".
  ASSERT_TRUE(run_sync(team->write("/x", bytes("slash"))));
  ASSERT_TRUE(run_sync(team->write("a/../b", bytes("dots"))));
  // This object's key is exactly team's prefix plus the slash, so team lists it as the empty key.
  ASSERT_TRUE(run_sync(root->write("team/", bytes("folder marker"))));
  EXPECT_EQ(sorted(run_sync(root->list("team/")).value()),
            (std::vector<std::string>{"team/", "team//x", "team/a/../b", "team/empty.json"}));
  EXPECT_EQ(sorted(run_sync(team->list("")).value()), (std::vector<std::string>{"", "/x", "a/../b", "empty.json"}));
  EXPECT_EQ(run_sync(team->read("a/../b")).value(), bytes("dots"));
  // Neither "b" nor "x" exists, which shows that the two odd keys were not quietly simplified when
  // written.
  EXPECT_EQ(run_sync(team->read("b")).value(), std::nullopt);
  EXPECT_EQ(run_sync(team->read("/x")).value(), bytes("slash"));
  EXPECT_EQ(run_sync(team->read("x")).value(), std::nullopt);
}

TEST_F(S3Server, ListsEveryPageInOrder) {
  // A thousand connects at the start of a loaded run: the stand-in server (one
  // Python process) has left a connect unanswered past the product's 3 s.
  S3Options patient;
  patient.transport.connect_timeout = std::chrono::seconds(30);
  auto team = run_sync(S3Storage::create(bucket_, "team", std::nullopt, patient)).value();
  std::vector<std::string> expected;
  // Makes 1001 keys, one more than the 1000 S3 returns per page, so the last one needs a second
  // request. Zero padding makes text order equal number order; without it "k/1000" would sort
  // before "k/2".
  for (int i = 0; i <= 1000; ++i) expected.push_back(fmt::format("k/{:04}", i));
  {
    // The pool's destructor stops it and drops unfinished work, so the futures are waited for
    // inside this block.
    boost::asio::thread_pool writers(2);
    std::vector<std::future<std::expected<void, core::ZevrinDbError>>> done;
    for (const auto& key : expected) {
      done.push_back(boost::asio::co_spawn(writers, team->write(key, bytes("1")), boost::asio::use_future));
    }
    for (auto& d : done) {
      const auto written = d.get();
      ASSERT_TRUE(written) << internal_message(written.error());
    }
  }
  // The service pages in key order; the listing keeps that order across pages.
  const auto listed = run_sync(team->list("k/"));
  ASSERT_TRUE(listed) << internal_message(listed.error());
  // Compared unsorted and in full, so a key lost or repeated at the page break fails as well.
  EXPECT_EQ(*listed, expected);
}

TEST_F(S3Server, DeletePrefixIsAPlainTextPrefix) {
  auto team = storage("team");
  for (const char* key : {"u1/profile.json", "u1/w/workspace.json", "u10/profile.json", "u2/profile.json"}) {
    ASSERT_TRUE(run_sync(team->write(key, bytes("{}"))));
  }
  // Without a closing slash "u1" also takes u10/profile.json, whereas the filesystem back end
  // treats a prefix as a path. A caller who means one folder must pass "u1/".
  ASSERT_TRUE(run_sync(team->delete_prefix("u1")));
  EXPECT_EQ(run_sync(team->list("")).value(), std::vector<std::string>{"u2/profile.json"});
}

TEST_F(S3Server, BuiltOnItsOwnThreadItKeepsWorkingOnAnotherRunTime) {
  // Adds the selection variables on top of the endpoint set in SetUp, which the built storage
  // still needs.
  ScopedEnv selection({{"ZEVRINDB_STORAGE", "s3"}, {"ZEVRINDB_S3_BUCKET", bucket_}, {"ZEVRINDB_S3_PREFIX", "srv/"}});
  auto built = StorageConfig::from_env().build();
  ASSERT_TRUE(built) << internal_message(built.error());
  std::shared_ptr<core::StorageBackend> backend = *built;
  EXPECT_EQ(backend->backend_name(), "s3");

  // The construction thread and its run time are gone; a new multi-threaded one serves.
  boost::asio::thread_pool server(4);
  // The coroutine reads backend from the closure, so the lambda must outlive it. Naming it and
  // blocking on get() ensures that; calling a temporary lambda would leave the capture dangling.
  auto round_trip = [backend]() -> boost::asio::awaitable<std::optional<core::StorageBytes>> {
    auto written = co_await backend->write("shared/profile.json", bytes("{}"));
    if (!written) co_return std::nullopt;
    auto read = co_await backend->read("shared/profile.json");
    // A failed write, a failed read and an absent document all end as nullopt, so one comparison
    // covers the whole trip.
    co_return read ? *read : std::nullopt;
  };
  auto result = boost::asio::co_spawn(server, round_trip(), boost::asio::use_future).get();
  EXPECT_EQ(result, bytes("{}"));
}

TEST_F(S3Server, MissingBucketFailsWithTheServiceError) {
  // Creating the storage succeeds although the bucket does not exist, so the problem first shows
  // in a request.
  auto missing = run_sync(S3Storage::create(bucket_ + "-missing", "team", std::nullopt)).value();
  auto read = run_sync(missing->read("k"));
  // moto answers NoSuchBucket with 404; a 404 reads as absent.
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::nullopt);
  // A write cannot take a 404 as "absent" the way a read does, so here the service's error comes
  // through, with the full key team/k.
  auto written = run_sync(missing->write("k", bytes("{}")));
  ASSERT_FALSE(written);
  EXPECT_TRUE(internal_message(written.error()).starts_with("S3 write 'team/k': service error: HTTP 404 NoSuchBucket"))
      << internal_message(written.error());
}

}  // namespace
}  // namespace zevrindb::storage
