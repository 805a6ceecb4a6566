#pragma once

// Loads CSV text, a JSON array of objects or an SQL script into one table of
// a session. Appending is best effort: each row or statement is written on
// its own and failures are collected as texts. Overwriting empties the table
// and writes everything in one transaction on a connection of its own
// (DatabaseDriver::write_table_transaction): any failure rolls all of it back,
// so a failed overwrite never leaves an emptied table.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/ops/data/csv_reader.hpp"

namespace zevrindb::ops::data {

enum class ImportFormat : std::uint8_t { Csv = 0, Json = 1, Sql = 2 };

struct ImportResult {
  std::uint64_t rows_imported = 0;  // rows, or statements for SQL
  std::vector<std::string> errors;  // in the order met
};

class ImportEngine {
 public:
  template <typename T>
  using Result = boost::asio::awaitable<core::DbResult<T>>;

  // `read_only`: the session refuses writes; every import then fails with
  // ReadOnlyMode "IMPORT" before anything else is looked at.
  explicit ImportEngine(std::shared_ptr<const core::DatabaseDriver> driver, bool read_only = false);

  // Overwrite and SQL need `confirm` (ConfirmationRequired "IMPORT_OVERWRITE",
  // else "IMPORT_SQL", with an empty token); nothing is touched without it.
  Result<ImportResult> import_data(std::string schema, std::string table, std::string data, ImportFormat format,
                                   bool overwrite, bool confirm) const;

  // Appending readers, without the confirmation checks of import_data.
  Result<ImportResult> import_csv(std::string schema, std::string table, std::string data) const;
  Result<ImportResult> import_json(std::string schema, std::string table, std::string data) const;
  Result<ImportResult> import_sql(std::string schema, std::string table, std::string data) const;

  bool read_only() const noexcept { return read_only_; }

 private:
  Result<ImportResult> run(std::string schema, std::string table, std::string data, ImportFormat format,
                           bool overwrite) const;

  std::shared_ptr<const core::DatabaseDriver> driver_;
  bool read_only_;
};

// An unquoted CSV field as a value: empty or null (any case) → null; an
// optional sign and decimal digits within 64 bits → integer; a decimal
// floating-point text → that number (infinities and NaN → null); true or
// false (any case) → boolean; anything else the text. A quoted field is
// always its text.
core::json::JsonValue csv_value(const CsvField& field);

}  // namespace zevrindb::ops::data
