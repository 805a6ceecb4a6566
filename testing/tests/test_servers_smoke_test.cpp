// Proves that each server scripts/test starts is reachable with the client
// library the product uses, so a later failure points at product code.
#include <curl/curl.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::testing {
namespace {

TEST(TestServersSmoke, PostgresAnswersAQueryWithPasswordAuth) {
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(postgres_conninfo().c_str()), &PQfinish);
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), "SELECT 40 + 2, current_user"), &PQclear);
  ASSERT_EQ(PQresultStatus(res.get()), PGRES_TUPLES_OK) << PQerrorMessage(conn.get());
  EXPECT_STREQ(PQgetvalue(res.get(), 0, 0), "42");
  EXPECT_EQ(PQgetvalue(res.get(), 0, 1), require_env("ZEVRINDB_TEST_PG_USER"));

  const std::string wrong =
      "host=" + require_env("ZEVRINDB_TEST_PG_HOST") + " port=" + require_env("ZEVRINDB_TEST_PG_PORT") +
      " user=" + require_env("ZEVRINDB_TEST_PG_USER") + " password=wrong dbname=" + require_env("ZEVRINDB_TEST_PG_DB");
  std::unique_ptr<PGconn, decltype(&PQfinish)> refused(PQconnectdb(wrong.c_str()), &PQfinish);
  EXPECT_NE(PQstatus(refused.get()), CONNECTION_OK) << "the test server must check passwords";
}

TEST(TestServersSmoke, MariaDbAnswersAQuery) {
  std::unique_ptr<MYSQL, decltype(&mysql_close)> conn(mysql_init(nullptr), &mysql_close);
  ASSERT_NE(conn, nullptr);
  const auto host = require_env("ZEVRINDB_TEST_MYSQL_HOST");
  const auto user = require_env("ZEVRINDB_TEST_MYSQL_USER");
  const auto password = require_env("ZEVRINDB_TEST_MYSQL_PASSWORD");
  const auto db = require_env("ZEVRINDB_TEST_MYSQL_DB");
  const auto port = static_cast<unsigned>(std::stoul(require_env("ZEVRINDB_TEST_MYSQL_PORT")));
  ASSERT_NE(mysql_real_connect(conn.get(), host.c_str(), user.c_str(), password.c_str(), db.c_str(), port, nullptr, 0),
            nullptr)
      << mysql_error(conn.get());
  ASSERT_EQ(mysql_query(conn.get(), "SELECT 40 + 2, DATABASE()"), 0) << mysql_error(conn.get());
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> res(mysql_store_result(conn.get()), &mysql_free_result);
  ASSERT_NE(res, nullptr);
  MYSQL_ROW row = mysql_fetch_row(res.get());
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row[0], "42");
  EXPECT_EQ(row[1], db);
}

struct HttpReply {
  long status = 0;
  std::string body;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

HttpReply http(const std::string& method, const std::string& url, const std::string& body,
               const std::vector<std::string>& headers) {
  HttpReply reply;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  if (!body.empty() || method == "POST") curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
  const CURLcode rc = curl_easy_perform(curl.get());
  curl_slist_free_all(list);
  EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

// The AWS stand-in routes a request by the service named in the credential scope.
std::string scope_header(const char* service) {
  return std::string("Authorization: AWS4-HMAC-SHA256 Credential=test/20260101/us-east-1/") + service +
         "/aws4_request, SignedHeaders=host, Signature=00";
}

TEST(TestServersSmoke, S3EndpointCreatesAndListsABucket) {
  const auto endpoint = require_env("ZEVRINDB_TEST_AWS_ENDPOINT");
  const std::string bucket = "zevrindb-smoke-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  const auto created = http("PUT", endpoint + "/" + bucket, "", {scope_header("s3")});
  EXPECT_EQ(created.status, 200) << created.body;
  const auto listed = http("GET", endpoint + "/", "", {scope_header("s3")});
  EXPECT_EQ(listed.status, 200);
  EXPECT_NE(listed.body.find("<Name>" + bucket + "</Name>"), std::string::npos) << listed.body;
}

TEST(TestServersSmoke, DynamoDbEndpointRunsAPartiQlStatement) {
  const auto endpoint = require_env("ZEVRINDB_TEST_AWS_ENDPOINT");
  const std::vector<std::string> headers = {scope_header("dynamodb"), "Content-Type: application/x-amz-json-1.0"};
  auto target = [](const char* op) { return std::string("X-Amz-Target: DynamoDB_20120810.") + op; };
  auto with = [&](const char* op) {
    auto h = headers;
    h.push_back(target(op));
    return h;
  };
  const auto table = http("POST", endpoint + "/",
                          R"({"TableName":"smoke","BillingMode":"PAY_PER_REQUEST",)"
                          R"("AttributeDefinitions":[{"AttributeName":"id","AttributeType":"S"}],)"
                          R"("KeySchema":[{"AttributeName":"id","KeyType":"HASH"}]})",
                          with("CreateTable"));
  EXPECT_TRUE(table.status == 200 || table.body.find("ResourceInUseException") != std::string::npos) << table.body;
  const auto insert = http("POST", endpoint + "/", R"({"Statement":"INSERT INTO smoke VALUE {'id': 'a1', 'n': 7}"})",
                           with("ExecuteStatement"));
  EXPECT_TRUE(insert.status == 200 || insert.body.find("DuplicateItem") != std::string::npos) << insert.body;
  const auto select =
      http("POST", endpoint + "/", R"({"Statement":"SELECT * FROM smoke WHERE id = 'a1'"})", with("ExecuteStatement"));
  EXPECT_EQ(select.status, 200) << select.body;
  EXPECT_NE(select.body.find("\"a1\""), std::string::npos) << select.body;
}

}  // namespace
}  // namespace zevrindb::testing
