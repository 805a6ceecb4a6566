// The key-value rows of the pipeline's paradigm checks, through the DynamoDB
// driver on the moto server that scripts/test starts.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/pipeline_test_support.hpp"
#include "dynamo_test_support.hpp"
#include "zevrindb/driver_dynamodb/factory.hpp"
#include "zevrindb/ops/query/query_engine.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::ops::query {
namespace {

using testing::RecordingAuditLog;
using testing::run_sync;
using Labels = std::vector<std::string>;

// Runs a QueryEngine over a DynamoDB driver and a small table set up anew for each test. SetUp
// connects, creates the table and inserts the rows for artists a and b, and engine() then joins
// that driver to the fixture's audit log, history and confirmation store. A test hands PartiQL or
// a JSON command to the engine and checks the answer, the history or the stored item. The driver
// is null until SetUp has run, so engine() belongs in test bodies.
class PipelineDynamoDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string endpoint = zevrindb::testing::require_env("ZEVRINDB_TEST_AWS_ENDPOINT");
    driver = driver_dynamodb::build_driver(driver_dynamodb::testing::connection_to(endpoint));
    table = driver_dynamodb::testing::unique_table("Music");
    driver_dynamodb::testing::create_table(*driver_dynamodb::testing::direct_client(endpoint), table, "Artist");
    for (const char* artist : {"a", "b"}) {
      // Doubled braces are fmt's escape for literal ones, so for artist a the value part becomes
      // {'Artist': 'a'}, while the single pairs take the table name and the artist.
      const auto inserted = driver->execute(fmt::format(R"(INSERT INTO "{}" VALUE {{'Artist': '{}'}})", table, artist));
      // A fatal failure here leaves SetUp at once, and GoogleTest then skips the test body, so no
      // test runs on a half-filled table.
      ASSERT_TRUE(inserted) << inserted.error().message();
    }
  }

  // Engines built by one test share the fixture's history and store, which is how a test can
  // inspect them after a run.
  QueryEngine engine(QueryLimits limits = {}) {
    return QueryEngine::with_history(driver, limits, audit, "session-1", history).with_pending_confirmations(store);
  }

  std::shared_ptr<const driver_dynamodb::DynamoDbDriver> driver;
  std::string table;
  std::shared_ptr<RecordingAuditLog> audit = std::make_shared<RecordingAuditLog>();
  std::shared_ptr<QueryHistory> history = std::make_shared<QueryHistory>(QueryHistory::kSessionCapacity);
  std::shared_ptr<PendingConfirmations> store = std::make_shared<PendingConfirmations>();
};

TEST_F(PipelineDynamoDbTest, KeyValueStatementsAreClassifiedByThePartiqlRules) {
  const QueryEngine e = engine();
  // The comparison is on the whole list, so a DELETE without WHERE must carry this label alone,
  // without NON_READ_ONLY beside it.
  EXPECT_EQ(e.classify_dangers(fmt::format(R"(DELETE FROM "{}")", table)), Labels{"DELETE_WITHOUT_WHERE"});
  EXPECT_EQ(e.classify_dangers(fmt::format(R"(INSERT INTO "{}" VALUE {{'a': 1}})", table)), Labels{"NON_READ_ONLY"});
  EXPECT_TRUE(e.classify_read_only(fmt::format(R"(SELECT * FROM "{}")", table)));
  EXPECT_FALSE(e.classify_read_only(fmt::format(R"(DELETE FROM "{}")", table)));
  // The text comes back as one piece: a semicolon does not split it for this driver.
  EXPECT_EQ(e.statements_for_execution("a; b"), (std::vector<std::string_view>{"a; b"}));
}

TEST_F(PipelineDynamoDbTest, ReadOnlyRailRefusesWritesAndRunsReadsAndMonitorCommands) {
  QueryLimits limits;
  limits.read_only_rail = true;
  const QueryEngine e = engine(limits);
  const auto refused = run_sync(e.execute(fmt::format(R"(INSERT INTO "{}" VALUE {{'Artist': 'x'}})", table)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Refused: INSERT changes data, and this connection is read-only");
  EXPECT_TRUE(history->newest().empty());

  const auto read = run_sync(e.execute(fmt::format(R"(SELECT * FROM "{}")", table)));
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(history->newest().size(), 1u);
  // The two rows are those from SetUp; had the refused INSERT reached the table, there would be
  // three.
  EXPECT_EQ(history->newest()[0].row_count, 2u);
  const auto limits_read = run_sync(e.execute("{\"describe_limits\": {}}"));
  ASSERT_TRUE(limits_read.has_value()) << limits_read.error();
  EXPECT_EQ(std::get<core::DocumentResult>(limits_read->value).documents.size(), 1u);
  // The rail lets a command through; with a ";" after it the text is no JSON
  // object, which the driver refuses itself.
  const auto semicolon = run_sync(e.execute("{\"describe_limits\": {}};"));
  ASSERT_FALSE(semicolon.has_value());
  EXPECT_TRUE(semicolon.error().is<core::errors::NotSupported>()) << semicolon.error();
}

TEST_F(PipelineDynamoDbTest, AWriteWaitsForConfirmationThenRunsOnce) {
  const QueryEngine e = engine();
  const std::string update = fmt::format(R"(UPDATE "{}" SET "Album" = 'x' WHERE "Artist" = 'a')", table);
  const auto held = run_sync(e.execute(update));
  ASSERT_FALSE(held.has_value());
  // The pointer looks into the error inside held, so held must outlive the use of the token below.
  const auto* required = held.error().get_if<core::errors::ConfirmationRequired>();
  ASSERT_NE(required, nullptr);
  EXPECT_EQ(required->operations, Labels{"NON_READ_ONLY"});
  // The confirmed run passes the same text again together with the token from the refusal; nullptr
  // means no session is pinned.
  const auto ran =
      run_sync(e.run_confirmed_pipeline(nullptr, update, ConfirmationSource::token(required->confirmation_token)));
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(ran->kind(), core::ExecutionResult::Kind::Affected);
  // Reading through the driver directly shows what is stored without going through the engine
  // again.
  const auto after = driver->execute(fmt::format(R"(SELECT * FROM "{}" WHERE "Artist" = 'a')", table));
  ASSERT_TRUE(after);
  const auto& documents = std::get<core::DocumentResult>(after->value).documents;
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(*documents[0].as_object().find("Album"), core::json::JsonValue("x"));
}

}  // namespace
}  // namespace zevrindb::ops::query
