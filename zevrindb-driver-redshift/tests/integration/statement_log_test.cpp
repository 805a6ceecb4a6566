// What reaches the server from the Redshift driver, read from the server's own
// statement log (log_statement = all for the driver's role on a server of the
// test's own).

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "rs_support.hpp"

namespace zevrindb::driver_redshift {
namespace {

class RedshiftStatementLog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("LC_MESSAGES", "C", 1);
    instance_ = test::PgInstance::fresh().release();
    test::Admin admin(instance_->address());
    test::install_redshift_catalogue(admin);
    admin.exec(
        "CREATE ROLE logged LOGIN PASSWORD 'logged-pw'; ALTER ROLE logged SET log_statement = 'all'; "
        "CREATE SCHEMA app AUTHORIZATION logged; CREATE TABLE app.t (id int PRIMARY KEY, name text); "
        "ALTER TABLE app.t OWNER TO logged; INSERT INTO app.t VALUES (1, 'a')");
    test::ServerAddress address = instance_->address();
    address.user = "logged";
    address.password = "logged-pw";
    driver_ = test::build_redshift(test::redshift_to(address)).release();
    ASSERT_NE(driver_, nullptr);
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete instance_;
  }
  void SetUp() override { offset_ = log_size(); }

  static std::uintmax_t log_size() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(instance_->dir() / "server.log", ec);
    return ec ? 0 : size;
  }
  // The statements logged since the test began (the pool's empty liveness checks left out).
  std::vector<std::string> sent() const {
    std::ifstream log(instance_->dir() / "server.log");
    log.seekg(static_cast<std::streamoff>(offset_));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(log, line)) {
      for (std::string_view marker : {"LOG:  statement: ", "LOG:  execute <unnamed>: "}) {
        if (const auto at = line.find(marker); at != std::string::npos && at + marker.size() < line.size()) {
          out.push_back(line.substr(at + marker.size()));
        }
      }
    }
    return out;
  }

  static inline test::PgInstance* instance_ = nullptr;
  static inline RedshiftDriver* driver_ = nullptr;
  std::uintmax_t offset_ = 0;
};

TEST_F(RedshiftStatementLog, OnlyPagesAndDriverStatementsFollowTheCurrentSchema) {
  ASSERT_TRUE(driver_->set_schema("app"));
  core::RowQueryOptions options;
  options.filters = {{"name", core::FilterOperator::Eq, "a"}};
  auto page = driver_->get_rows("app", "t", options);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->rows.size(), 1u);
  ASSERT_TRUE(driver_->count_rows("app", "t", {}));
  ASSERT_TRUE(driver_->execute("SELECT 1"));
  auto session = driver_->open_session();
  ASSERT_TRUE(session);
  ASSERT_TRUE((*session)->execute_with_max_rows("SELECT 2", 10));

  const auto logged = sent();
  const std::vector<std::string> expected = {
      logged.empty() ? std::string() : logged[0],  // the catalogue read for the filter's class and the order
      "SET search_path TO \"app\"",
      // Redshift does not enforce keys, so every column orders the page.
      "SELECT * FROM \"app\".\"t\" WHERE \"name\" = $1 ORDER BY \"id\" ASC, \"name\" ASC LIMIT 50 OFFSET 0",
      "SELECT COUNT(*) as cnt FROM \"app\".\"t\" ",
      "SET search_path TO \"app\"; SELECT 1",
      "SELECT 2",
  };
  EXPECT_EQ(logged, expected) << ::testing::PrintToString(logged);
  ASSERT_FALSE(logged.empty());
  EXPECT_TRUE(logged[0].starts_with("SELECT c.column_name")) << "no search path before catalogue reads";
}

TEST_F(RedshiftStatementLog, RefusalsSendNothing) {
  const std::vector<core::ColumnDefinition> hostile = {{"x", "int); DROP TABLE app.t; --", std::nullopt, true, false}};
  ASSERT_FALSE(driver_->create_table("app", "never", hostile));
  const core::PrimaryKey single{core::CellValue::integer(1)};
  ASSERT_FALSE(driver_->delete_row("app", "t", single));
  ASSERT_FALSE(driver_->update_row("app", "t", single, core::json::JsonObject{{"name", "b"}}));
  ASSERT_TRUE(driver_->count_rows("app", "t", {}));
  EXPECT_EQ(sent(), std::vector<std::string>{"SELECT COUNT(*) as cnt FROM \"app\".\"t\" "})
      << "only the statement after the refusal";
}

}  // namespace
}  // namespace zevrindb::driver_redshift
