// Statements, connection tests and monitor commands against moto, through the
// signature-checking front where moto cannot serve a case.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dynamo_test_support.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_dynamodb/factory.hpp"

namespace zevrindb::driver_dynamodb::testing {
namespace {

namespace json = core::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Unwraps a result that should hold documents. An error is recorded as a failure, but a success of
// another kind just gives an empty result, so callers check the document count themselves.
core::DocumentResult documents(const core::DbResult<core::ExecutionResult>& result) {
  EXPECT_TRUE(result) << (result ? "" : result.error().message());
  if (!result || result->kind() != core::ExecutionResult::Kind::Documents) return {};
  return std::get<core::DocumentResult>(result->value);
}

// One front, one direct client and one table of eight items serve all tests of the suite. Tests
// that write use a table of their own, because others count on exactly eight items here.
class Statements : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    front_ = new Front();
    // Set-up goes to moto directly, so it neither passes through the front nor shows up among its
    // recorded requests.
    moto_ = direct_client(front_->upstream());
    table_ = new std::string(unique_table("stmt"));
    create_table(*moto_, *table_, "id");
    for (int i = 0; i < 8; ++i) {
      // Doubled braces are literal braces to fmt: i = 3 gives {"id": {"S": "item3"}, "n": {"N":
      // "3"}}.
      put_item(*moto_, *table_, fmt::format(R"({{"id": {{"S": "item{}"}}, "n": {{"N": "{}"}}}})", i, i));
    }
  }
  static void TearDownTestSuite() {
    delete front_;
    delete table_;
    moto_.reset();
  }
  // The front outlives each test, so it is reset first; otherwise request counts would include
  // those of earlier tests.
  void SetUp() override { front_->reset(); }

  std::string select_all() const { return fmt::format(R"(SELECT * FROM "{}")", *table_); }

  static Front* front_;
  static std::shared_ptr<const DynamoClient> moto_;
  static std::string* table_;
};
Front* Statements::front_ = nullptr;
std::shared_ptr<const DynamoClient> Statements::moto_;
std::string* Statements::table_ = nullptr;

TEST_F(Statements, ConnectionTestIsSignedAndNamesItsFailures) {
  // The capture starts before the driver is built, so that log events from all the attempts below
  // can be searched for secrets.
  core::logging::LogCapture capture;
  const auto driver = front_driver(*front_);
  ASSERT_TRUE(driver->test_connection());
  const auto listed = front_->requests("ListTables");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(request_member(listed[0], "Limit"), "1");

  // The driver signs with a secret the front was not started with, which makes the front answer
  // with a signature error.
  auto wrong = front_driver(*front_, "not-the-secret")->test_connection();
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error().message(),
              StartsWith("Connection failed: DynamoDB connection test failed (region: us-east-1): "
                         "InvalidSignatureException: The request signature we calculated"));

  // Nothing listens on a port taken and let go again.
  core::ConnectionInfo refused = front_info(*front_);
  // Assigning new options replaces those set by front_info, so the endpoint has to be given again
  // along with the token.
  core::DynamoDbAdvancedOptions options;
  options.endpoint_url = "http://127.0.0.1:1";
  options.session_token = core::SecretString("session-token-must-not-leak");
  refused.advanced_options = options;
  auto down = build_driver(refused)->test_connection();
  ASSERT_FALSE(down);
  EXPECT_THAT(down.error().message(), HasSubstr("(ListTables transport error: "));
  EXPECT_THAT(down.error().message(),
              StartsWith("Connection failed: DynamoDB connection test failed (region: us-east-1): "));

  // Both error messages, every captured log message and every log field value are searched, since
  // a secret could surface in any of them.
  std::vector<std::string> texts{wrong.error().message(), down.error().message()};
  for (const auto& event : capture.events()) {
    texts.push_back(event.message);
    for (const auto& field : event.fields) texts.push_back(field.value);
  }
  for (const std::string& text : texts) {
    EXPECT_THAT(text, ::testing::Not(HasSubstr(kSecret)));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("not-the-secret")));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("session-token-must-not-leak")));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("Signature=")));
  }
  // A session token goes with the signed request as given, an empty one too.
  for (const char* session_token : {"", "temporary-token"}) {
    front_->reset();
    core::ConnectionInfo temporary = front_info(*front_);
    core::DynamoDbAdvancedOptions with_token;
    with_token.endpoint_url = front_->endpoint();
    with_token.session_token = core::SecretString(session_token);
    temporary.advanced_options = with_token;
    ASSERT_TRUE(build_driver(temporary)->test_connection()) << session_token;
    const auto sent = front_->requests();
    // The request list is unfiltered, so this also shows that the connection test sends nothing
    // besides its one call.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(*sent[0].as_object().find("security_token"), json::JsonValue(session_token));
    EXPECT_TRUE(sent[0].as_object().find("signature_ok")->as_bool());
  }
  front_->reset();
  ASSERT_TRUE(driver->test_connection());
  // The right secret's request checked out with botocore's signer.
  const auto first = front_->requests();
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first[0].as_object().find("signature_ok")->as_bool());
}

TEST_F(Statements, OwnLimitAndRowCapDecideRowsAndTruncation) {
  const auto driver = front_driver(*front_);
  // The statement carries its own limit and a trailing semicolon, neither of which may reach the
  // service inside the statement text.
  const std::string typed = select_all() + " LIMIT 5;";
  const auto five = documents(driver->execute_with_max_rows(typed, 1000));
  EXPECT_EQ(five.documents.size(), 5u);
  // Five of eight rows is what the statement asked for, so it does not count as truncation.
  EXPECT_FALSE(five.truncated);
  auto sent = front_->requests("ExecuteStatement");
  ASSERT_EQ(sent.size(), 1u);
  // DynamoDB's PartiQL has no LIMIT clause, so the driver cuts it off and sends 5 as the request's
  // Limit member.
  EXPECT_EQ(request_member(sent[0], "Statement"), select_all());
  EXPECT_EQ(request_member(sent[0], "Limit"), "5");

  // Here the caller's cap of 3 is lower than the statement's 5, so rows the user asked for are
  // held back and the result is marked truncated.
  const auto three = documents(driver->execute_with_max_rows(typed, 3));
  EXPECT_EQ(three.documents.size(), 3u);
  EXPECT_TRUE(three.truncated);

  const auto all = documents(driver->execute_with_max_rows(select_all(), 1000));
  EXPECT_EQ(all.documents.size(), 8u);
  EXPECT_FALSE(all.truncated);
  // Numbers come back as the double they read as.
  const json::JsonValue* n = all.documents[0].as_object().find("n");
  ASSERT_NE(n, nullptr);
  EXPECT_THAT(std::string(n->number_text()), ::testing::EndsWith(".0"));
}

TEST_F(Statements, PagesAskForWhatIsStillWantedAndFollowEmptyPages) {
  const auto driver = front_driver(*front_);
  // The first reply is an empty page and later pages hold at most 3 items, so the 7 wanted rows
  // arrive as 0, 3, 3 and 1.
  front_->script(R"({"page_size": 3, "replies": [{"op": "ExecuteStatement", "kind": "empty_page"}]})");
  const auto read = documents(driver->execute_with_max_rows(select_all(), 7));
  EXPECT_EQ(read.documents.size(), 7u);
  EXPECT_TRUE(read.truncated);
  std::vector<std::string> limits;
  std::vector<bool> tokens;
  for (const auto& request : front_->requests("ExecuteStatement")) {
    limits.push_back(request_member(request, "Limit"));
    tokens.push_back(request_member(request, "NextToken") != "<none>");
  }
  // Each Limit is the number of rows still missing: 7, then 7 again after the empty page, then 7 -
  // 3 = 4 and 4 - 3 = 1. Only the first request goes without a token.
  EXPECT_THAT(limits, ::testing::ElementsAre("7", "7", "4", "1"));
  EXPECT_THAT(tokens, ::testing::ElementsAre(false, true, true, true));
}

TEST_F(Statements, ByteCapKeepsTheItemThatReachedIt) {
  const auto driver = front_driver(*front_);
  // With a cap of one byte the first item already goes over it. It is still returned, so a small
  // cap yields a truncated result and not an empty one.
  const auto one = documents(driver->execute_with_limits(select_all(), 100, 1));
  EXPECT_EQ(one.documents.size(), 1u);
  EXPECT_TRUE(one.truncated);
}

TEST_F(Statements, FailingLaterPageFailsTheCallAndThrottlingIsRetried) {
  const auto driver = front_driver(*front_);
  // With "after": 1 the first page of two items succeeds and the second is refused. The rows
  // already read are dropped and the call reports the error.
  front_->script(R"({"page_size": 2, "replies": [{"op": "ExecuteStatement", "kind": "error400", "after": 1}]})");
  auto failed = driver->execute_with_max_rows(select_all(), 100);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "Query failed: DynamoDB PartiQL error (region: us-east-1): ValidationException: scripted refusal");

  front_->reset();
  front_->script(R"({"replies": [{"op": "ExecuteStatement", "kind": "throttle"}]})");
  const auto read = documents(driver->execute_with_max_rows(select_all(), 100));
  EXPECT_EQ(read.documents.size(), 8u);
  const auto sent = front_->requests("ExecuteStatement");
  // One throttled attempt and one retry make two requests; the retry must repeat the same body.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].as_object().find("body")->as_object(), sent[1].as_object().find("body")->as_object());
}

TEST_F(Statements, WritesChangeItemsAndAreNeverSentTwice) {
  const auto driver = front_driver(*front_);
  const std::string table = unique_table("writes");
  create_table(*moto_, table, "id");
  // Returns the reported row count, or 99 when the statement fails, a value none of the
  // expectations below accept.
  const auto affected = [&](const std::string& statement) {
    auto result = driver->execute(statement);
    EXPECT_TRUE(result) << statement << ": " << (result ? "" : result.error().message());
    if (!result) return std::uint64_t{99};
    EXPECT_EQ(result->kind(), core::ExecutionResult::Kind::Affected) << statement;
    return std::get<core::StatementResult>(result->value).affected_rows;
  };
  // Successful writes report 0 affected rows, so the count proves nothing about their effect; the
  // SELECT statements in between check that.
  EXPECT_EQ(affected(fmt::format(R"(INSERT INTO "{}" VALUE {{'id': 'a', 'name': 'first'}};)", table)), 0u);
  EXPECT_EQ(affected(fmt::format(R"(UPDATE "{}" SET "name" = 'second' WHERE "id" = 'a')", table)), 0u);
  const auto updated = documents(driver->execute(fmt::format(R"(SELECT * FROM "{}" WHERE "id" = 'a')", table)));
  ASSERT_EQ(updated.documents.size(), 1u);
  EXPECT_EQ(*updated.documents[0].as_object().find("name"), json::JsonValue("second"));
  EXPECT_EQ(affected(fmt::format(R"(DELETE FROM "{}" WHERE "id" = 'a')", table)), 0u);
  EXPECT_TRUE(documents(driver->execute(fmt::format(R"(SELECT * FROM "{}")", table))).documents.empty());

  // The INSERT reached moto, then the connection was cut: it must not run again.
  front_->reset();
  // The write takes effect but its reply is lost, so the driver cannot tell whether it ran. It has
  // to report an error and leave the decision to the caller.
  front_->script(R"({"replies": [{"op": "ExecuteStatement", "kind": "pass_then_cut"}]})");
  auto cut = driver->execute(fmt::format(R"(INSERT INTO "{}" VALUE {{'id': 'b'}})", table));
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error().message(), StartsWith("Query failed: DynamoDB PartiQL error (region: us-east-1): "));
  // A single recorded request shows that no retry was sent, and the one item found afterwards
  // shows that the insert did run.
  EXPECT_EQ(front_->requests("ExecuteStatement").size(), 1u);
  const auto held = documents(driver->execute(fmt::format(R"(SELECT * FROM "{}")", table)));
  EXPECT_EQ(held.documents.size(), 1u);
}

TEST_F(Statements, JsonTextsOtherThanTheTwoCommandsAreRefused) {
  const auto driver = front_driver(*front_);
  constexpr std::string_view kRefusal =
      "DynamoDB JSON commands are reserved for internal use \u2014 use PartiQL (e.g. SELECT * FROM \"TableName\")";
  EXPECT_EQ(kRefusal.size(), 101u);
  // The last text is not valid JSON and has leading spaces, yet it gets the same refusal as the
  // well-formed objects.
  for (const char* text : {"{}", R"({"x": 1})", "  {not json"}) {
    auto refused = driver->execute(text);
    ASSERT_FALSE(refused) << text;
    ASSERT_TRUE(refused.error().is<core::errors::NotSupported>()) << text;
    EXPECT_EQ(std::get<core::errors::NotSupported>(refused.error().value()).feature, kRefusal) << text;
  }
  // The refusal happens before anything is sent to the front.
  EXPECT_TRUE(front_->requests().empty());
  // A text starting with a bracket is not taken for a command. It goes out unchanged as a PartiQL
  // statement, and the call then fails.
  auto array = driver->execute(R"([{"describe_limits": 1}])");
  ASSERT_FALSE(array);
  const auto sent = front_->requests("ExecuteStatement");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(request_member(sent[0], "Statement"), R"([{"describe_limits": 1}])");

  // When both commands are present, describe_limits wins: the single document holds the four
  // capacity limits and no table statistics.
  const auto limits = documents(driver->execute(R"({"describe_limits": 1, "describe_tables_stats": 1})"));
  ASSERT_EQ(limits.documents.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : limits.documents[0].as_object()) {
    keys.push_back(key);
    EXPECT_TRUE(value.to_int64().has_value()) << key;
  }
  EXPECT_THAT(keys, ::testing::ElementsAre("account_max_read_capacity_units", "account_max_write_capacity_units",
                                           "table_max_read_capacity_units", "table_max_write_capacity_units"));
}

// Each case has a region of its own: a private moto behind the front.
TEST(MonitorStatistics, CountsAndDescribesTheFirstTablesOfTheRegion) {
  struct Case {
    int tables;
    std::size_t documents;
    bool truncated;
  };
  // The summary is one document and at most 20 tables are described, hence 21 documents for both
  // 520 and 20 tables and 1 for none. Only 520 goes past the caps, so only that case is truncated.
  for (const Case& c : {Case{520, 21, true}, Case{20, 21, false}, Case{0, 1, false}}) {
    Front front(Front::Upstream::Private);
    const auto moto = direct_client(front.upstream());
    // Padding to four digits makes name order match number order, so t0002 comes before t0010 and
    // the first table is t0000.
    for (int i = 0; i < c.tables; ++i) create_table(*moto, fmt::format("t{:04}", i), "id");
    const auto driver = front_driver(front);
    const auto stats = documents(driver->execute(R"({"describe_tables_stats": 1})"));
    ASSERT_EQ(stats.documents.size(), c.documents) << c.tables;
    EXPECT_EQ(stats.truncated, c.truncated) << c.tables;
    // The total stops at 500, so 520 tables are reported as 500.
    EXPECT_EQ(json::to_compact(stats.documents[0]),
              fmt::format(R"({{"__summary":true,"total_tables":{},"region":"us-east-1"}})", std::min(c.tables, 500)));
    // Without tables the summary is the only document, so index 1 does not exist.
    if (c.tables == 0) continue;
    EXPECT_EQ(json::to_compact(stats.documents[1]),
              R"({"name":"t0000","status":"ACTIVE","item_count":0,"size_bytes":0,"billing_mode":"PAY_PER_REQUEST",)"
              R"("read_capacity_units":0,"write_capacity_units":0})");
    if (c.tables == 20) {
      // Created after the first snapshot, so the single warning expected below belongs to the
      // failing one.
      core::logging::LogCapture capture;
      // Two describe calls pass and the third, for t0002, fails. Its document sits at index 3
      // because the summary takes index 0. The table stays in the list with status UNKNOWN, and
      // the snapshot as a whole still succeeds.
      front.script(R"({"replies": [{"op": "DescribeTable", "kind": "describe_failure", "after": 2}]})");
      const auto failing = documents(driver->execute(R"({"describe_tables_stats": 1})"));
      ASSERT_EQ(failing.documents.size(), 21u);
      EXPECT_EQ(json::to_compact(failing.documents[3]), R"({"name":"t0002","status":"UNKNOWN"})");
      const auto warnings = capture.events("zevrindb_driver_dynamodb::admin");
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].message, "DynamoDB describe_table failed during monitor snapshot");
      EXPECT_EQ(warnings[0].field("table"), "t0002");
      EXPECT_EQ(warnings[0].field("error"), "ResourceNotFoundException: Requested resource not found");
    }
  }
}

}  // namespace
}  // namespace zevrindb::driver_dynamodb::testing
