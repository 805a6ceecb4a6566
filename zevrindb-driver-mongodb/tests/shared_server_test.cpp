// Against the MongoDB that scripts/test provides (the stand-in, or a real
// server named by ZEVRINDB_TEST_MONGO_*), in databases of this test's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "mongo_test_support.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_mongodb/cursor.hpp"
#include "zevrindb/driver_mongodb/factory.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace zevrindb::driver_mongodb {
namespace {

core::ConnectionInfo shared_info() { return testing::test_server_info("MONGO", core::DatabaseType::MongoDb); }

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

TEST(MongoSharedServer, SignsInPingsAndReadsTheVersion) {
  auto driver = MongoDbDriverFactory().create(shared_info());
  ASSERT_TRUE(driver) << driver.error().message();
  auto ping = (*driver)->test_connection();
  ASSERT_TRUE(ping) << ping.error().message();
  EXPECT_THAT((*driver)->server_version().value_or(""), ::testing::StartsWith("MongoDB "));
}

TEST(MongoSharedServer, DocumentsWrittenByLibmongocReadBackThroughTheDriverAndPymongo) {
  const core::ConnectionInfo info = shared_info();
  const std::string uri = fmt::format("mongodb://{}:{}@{}:{}/?authSource=admin", info.username,
                                      info.password.expose_secret(), info.host, *info.port);
  mongoc_init();
  mongoc_client_t* client = mongoc_client_new(uri.c_str());
  ASSERT_NE(client, nullptr);
  mongoc_collection_t* coll = mongoc_client_get_collection(client, "zevrin_mongo_shared_test", "people");
  bson_error_t error;
  mongoc_collection_drop(coll, nullptr);
  for (int i = 0; i < 5; ++i) {
    bson_t* doc = BCON_NEW("_id", BCON_INT32(i), "name", BCON_UTF8("ann"), "tags", "[", BCON_UTF8("x"), "]");
    ASSERT_TRUE(mongoc_collection_insert_one(coll, doc, nullptr, nullptr, &error)) << error.message;
    bson_destroy(doc);
  }
  bson_t filter = BSON_INITIALIZER;
  mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll, &filter, nullptr, nullptr);
  CursorBudget budget;
  budget.max_documents = 10;
  auto docs = collect_cursor_docs(*cursor, budget);
  ASSERT_TRUE(docs) << docs.error().message();
  ASSERT_EQ(docs->size(), 5u);
  EXPECT_EQ(core::json::to_compact(docs->at(4)), R"({"_id":4,"name":"ann","tags":["x"]})");
  mongoc_cursor_destroy(cursor);

  const std::string script = fmt::format(
      "import pymongo; c = pymongo.MongoClient('{}', serverSelectionTimeoutMS=20000); "
      "print(sorted(d['_id'] for d in c.zevrin_mongo_shared_test.people.find({{'name': 'ann'}})))",
      uri);
  EXPECT_EQ(run(testing::python_interpreter() + " -c \"" + script + "\" 2>&1"), "[0, 1, 2, 3, 4]\n");

  mongoc_collection_drop(coll, nullptr);
  mongoc_collection_destroy(coll);
  mongoc_client_destroy(client);
}

}  // namespace
}  // namespace zevrindb::driver_mongodb
