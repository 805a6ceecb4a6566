#pragma once

// Loads CSV text, a JSON array of objects or an SQL script into one table of
// a session. CSV is read a record at a time and rows are written a batch at
// a time, so that a large text is never held again as rows; when appending,
// the next batch is read on a thread of its own while the database writes
// this one. Appending is best
// effort: rows go a batch per transaction through the driver's bulk path, a
// refused batch is written again in halves so that every good row lands, and
// failures are collected as texts. A batch that fails because the database
// went away ends the import at once with an error saying how much was
// stored; so does the request going away. An SQL script is checked whole
// before anything runs (sql_import_target.hpp): its statements write only
// into the chosen table, and run in batches like rows, each batch's
// statements sent many at once where the client allows (a pipeline,
// multi-statement text) and a refused one named by its number. Overwriting
// empties the table and writes everything in one transaction on a connection
// of its own (DatabaseDriver::write_table_transaction): any failure rolls all
// of it back, so a failed overwrite never leaves an emptied table. Binary
// columns take CSV's \x hex and JSON's base64 (or \x hex) as their bytes.
// JSON columns take a JSON row's member as that JSON value (its null is SQL
// NULL where the column allows one, else the JSON null); SQLite's REAL
// columns take the texts of infinities as numbers.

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

// A CSV field as the value handed to the server: an unquoted empty field or
// null (any case) → null; in a boolean column an unquoted true or false (any
// case) → that boolean; everything else its text, byte for byte, which the
// server converts by the column's type ("007" stays "007" in a text column,
// a decimal keeps every digit). A quoted field is always its text, so ""
// is the empty string.
core::json::JsonValue csv_value(const CsvField& field, bool boolean_column = false);
// The same, taking the field's text over.
core::json::JsonValue csv_value(CsvField&& field, bool boolean_column = false);

}  // namespace zevrindb::ops::data
