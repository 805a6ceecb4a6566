// A database killed in the middle of a 500,000-row CSV import, on a private
// PostgreSQL and MariaDB server of the test's own (the suite's shared ones
// serve other tests meanwhile): the import answers within seconds with an
// error that says how many rows were stored, and once the server is back
// the table holds exactly those rows: nothing was written after the answer.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/pipeline_test_support.hpp"
#include "private_servers.hpp"
#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/ops/data/import_engine.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::ops::data {
namespace {

using namespace std::chrono_literals;
using query::testing::run_sync;
using testing::PrivateServer;

struct KillBackend {
  std::string name;
  std::function<std::unique_ptr<PrivateServer>()> start;
  std::function<core::DbResult<std::unique_ptr<core::DatabaseDriver>>(const core::ConnectionInfo&)> open;
};

void PrintTo(const KillBackend& backend, std::ostream* os) { *os << backend.name; }

class ImportEngineLostDatabaseTest : public ::testing::TestWithParam<KillBackend> {};

TEST_P(ImportEngineLostDatabaseTest, KilledServerEndsTheImportWithWhatWasStored) {
  constexpr std::size_t kRows = 500'000;
  const std::unique_ptr<PrivateServer> server = GetParam().start();
  server->run("CREATE TABLE imported (id int PRIMARY KEY, name varchar(60) NOT NULL)");
  auto opened = GetParam().open(server->info());
  ASSERT_TRUE(opened) << opened.error().message();
  const std::shared_ptr<const core::DatabaseDriver> driver(std::move(*opened));

  std::string csv = "id,name\n";
  csv.reserve(kRows * 48);
  for (std::size_t id = 1; id <= kRows; ++id) csv += fmt::format("{},name of row {} padded to be wider\n", id, id);

  auto answer = std::async(std::launch::async, [&] {
    auto result = run_sync(
        ImportEngine(driver).import_data(server->schema(), "imported", std::move(csv), ImportFormat::Csv, false, true));
    return std::pair(std::move(result), std::chrono::steady_clock::now());
  });
  // Killed once its first batch is in.
  ASSERT_TRUE(zevrindb::testing::wait_until(
      [&] {
        try {
          return server->count("imported") != "0";
        } catch (const std::exception&) {
          return false;
        }
      },
      300s));
  const auto killed = std::chrono::steady_clock::now();
  server->kill();

  ASSERT_EQ(answer.wait_for(300s), std::future_status::ready) << "no answer after the kill";
  auto [result, answered] = answer.get();
  ASSERT_FALSE(result) << "the import succeeded: " << result->rows_imported << " rows";
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(answered - killed);
  const std::string message = result.error().message();
  std::smatch stored;
  ASSERT_TRUE(
      std::regex_search(message, stored, std::regex("the database went away \\([\\s\\S]*\\): (\\d+) rows were stored")))
      << message;
  std::cout << GetParam().name << ": answered " << after.count() << " ms after the kill, " << stored[1] << " of "
            << kRows << " rows stored: " << message << "\n";
  EXPECT_LT(after, 15s) << message;
  EXPECT_NE(message.find("nothing was written after"), std::string::npos) << message;

  // Back up, the table holds what the answer said (a commit cut off by the kill may add its batch).
  server->start();
  const std::string count = server->count("imported");
  if (message.find("is not known") == std::string::npos) {
    EXPECT_EQ(count, stored[1].str()) << message;
  } else {
    EXPECT_TRUE(count == stored[1].str() || std::stoul(count) == std::stoul(stored[1].str()) + 10'000) << count;
  }
  EXPECT_LT(std::stoul(count), kRows);
}

INSTANTIATE_TEST_SUITE_P(Servers, ImportEngineLostDatabaseTest,
                         ::testing::Values(KillBackend{"postgres", [] { return testing::start_private_postgres(); },
                                                       [](const core::ConnectionInfo& info) {
                                                         return driver_postgres::PostgresDriverFactory().create(info);
                                                       }},
                                           KillBackend{"mariadb", [] { return testing::start_private_mariadb(); },
                                                       [](const core::ConnectionInfo& info) {
                                                         return driver_mysql::MysqlDriverFactory().create(info);
                                                       }}),
                         [](const ::testing::TestParamInfo<KillBackend>& info) { return info.param.name; });

}  // namespace
}  // namespace zevrindb::ops::data
