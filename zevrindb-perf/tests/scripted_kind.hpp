#pragma once

// A real SQLite file seen as another kind, for kinds whose server cannot run
// here: a script answers their system views and the driver records what was sent.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/driver_sqlite/driver.hpp"
#include "zevrindb/testing/recording_driver.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::perf {

using Answer = std::optional<core::DbResult<core::ExecutionResult>>;

// A text-cell result as the system views answer; an empty text is NULL.
inline core::ExecutionResult rows_of(const std::vector<std::string>& columns,
                                     const std::vector<std::vector<std::string>>& rows) {
  core::QueryResult result;
  for (const auto& name : columns)
    result.columns.push_back(core::Column{.name = name, .data_type = "text", .default_value = std::nullopt});
  for (const auto& row : rows) {
    core::Row& cells = result.rows.emplace_back();
    for (const auto& text : row) cells.push_back(text.empty() ? core::CellValue::null() : core::CellValue::text(text));
  }
  return core::ExecutionResult{std::move(result)};
}

class ScriptedKind : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_sqlite::SqliteOpenOptions options;
    options.path = (dir.path() / "monitor.db").string();
    auto opened = driver_sqlite::SqliteDriver::open(options);
    ASSERT_TRUE(opened) << opened.error().message();
    sqlite = std::move(*opened);
  }
  std::shared_ptr<zevrindb::testing::RecordingDriver> as(core::DatabaseType kind) {
    return std::make_shared<zevrindb::testing::RecordingDriver>(sqlite, kind);
  }
  // Answers each statement from `answers` by its exact text; any other
  // statement fails, so a changed text shows as a failed section.
  std::shared_ptr<zevrindb::testing::RecordingDriver> scripted(
      core::DatabaseType kind, std::map<std::string, core::DbResult<core::ExecutionResult>> answers) {
    auto driver = as(kind);
    driver->script([answers = std::move(answers)](std::string_view sql) -> Answer {
      if (auto found = answers.find(std::string(sql)); found != answers.end()) return found->second;
      return std::unexpected(core::ZevrinDbError::query("unscripted statement"));
    });
    return driver;
  }

  zevrindb::testing::TempDir dir;
  std::shared_ptr<const core::DatabaseDriver> sqlite;
};

}  // namespace zevrindb::perf
