#pragma once

// Statements' results, row pages and row filters as they travel between
// drivers, the query engine, the routes, the MCP side and the front-end. The
// JSON forms are a wire format: keys, key order and value types are fixed,
// and no key is ever left out.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/json/error.hpp"
#include "zevrindb/core/json/value.hpp"

namespace zevrindb::core {

// One cell of a result row, written without a tag:
//   Null → null, Bool → true/false, Int → integer, Float → shortest number
//   (NaN and infinities → null), Text → string, Json → the value as it is,
//   Bytes → array of integers 0..255.
class CellValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, Float, Text, Json, Bytes };
  using Bytes = std::vector<std::uint8_t>;
  using Variant = std::variant<std::monostate, bool, std::int64_t, double, std::string, json::JsonValue, Bytes>;

  CellValue() noexcept = default;  // Null
  // Built in place from one of Variant's types, for a reader that fills rows
  // in bulk: a factory's cell would be moved once more.
  template <class T, class... Args>
  explicit CellValue(std::in_place_type_t<T> type, Args&&... args) : value_(type, std::forward<Args>(args)...) {}

  static CellValue null() noexcept { return CellValue(); }
  static CellValue boolean(bool value) { return CellValue(Variant(std::in_place_index<1>, value)); }
  static CellValue integer(std::int64_t value) { return CellValue(Variant(std::in_place_index<2>, value)); }
  static CellValue floating(double value) { return CellValue(Variant(std::in_place_index<3>, value)); }
  static CellValue text(std::string value) { return CellValue(Variant(std::in_place_index<4>, std::move(value))); }
  static CellValue json(json::JsonValue value) { return CellValue(Variant(std::in_place_index<5>, std::move(value))); }
  static CellValue bytes(Bytes value) { return CellValue(Variant(std::in_place_index<6>, std::move(value))); }

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }

  friend bool operator==(const CellValue&, const CellValue&) = default;

 private:
  explicit CellValue(Variant value) : value_(std::move(value)) {}
  Variant value_;
};

using Row = std::vector<CellValue>;

// A result with a row set; also the page-of-rows answer on its own.
struct QueryResult {
  std::vector<Column> columns;
  std::vector<Row> rows;                    // one cell per column
  std::optional<std::uint64_t> total_rows;  // all matching rows regardless of paging; null when not counted
  bool truncated = false;                   // the producer stopped at its row cap
  std::uint64_t execution_time_ms = 0;
  // Last, so that positional initialisers keep their meaning. Both keys are
  // left out of the JSON when absent; the JSON writes them before
  // "execution_time_ms".
  // The row cap that cut the rows, set by the query engine beside `truncated`.
  std::optional<std::uint64_t> row_cap = std::nullopt;
  // Rows a statement that also returns rows changed (RETURNING, OUTPUT), as
  // the server counted them, when known.
  std::optional<std::uint64_t> affected_rows = std::nullopt;
};

// A statement without a row set.
struct StatementResult {
  std::uint64_t affected_rows = 0;
  std::uint64_t execution_time_ms = 0;
};

// Documents of a document database, each written as it is.
struct DocumentResult {
  std::vector<json::JsonValue> documents;
  bool truncated = false;
  std::uint64_t execution_time_ms = 0;
};

// The result of one statement: an object whose first key "type" is "rows",
// "affected" or "documents", followed by the payload's keys.
struct ExecutionResult {
  enum class Kind : std::uint8_t { Rows, Affected, Documents };
  std::variant<QueryResult, StatementResult, DocumentResult> value;

  Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
};

// The row an update or delete targets: one value of a one-column key, or
// (column, value) pairs in key order.
struct PrimaryKey {
  using Composite = std::vector<std::pair<std::string, CellValue>>;
  std::variant<CellValue, Composite> value;

  bool is_single() const noexcept { return value.index() == 0; }
};

// The row filter operators, each read from exactly one spelling:
// "=", "!=", "<", ">", "<=", ">=", "LIKE", "NOT LIKE", "ILIKE", "IN",
// "NOT IN", "IS NULL", "IS NOT NULL", "BETWEEN".
enum class FilterOperator : std::uint8_t {
  Eq,
  NotEq,
  Lt,
  Gt,
  LtEq,
  GtEq,
  Like,
  NotLike,
  ILike,
  In,
  NotIn,
  IsNull,
  IsNotNull,
  Between,
};

std::string_view spelling(FilterOperator op) noexcept;

// One condition of the data browser's filter. "value" is required (null
// allowed); how it becomes SQL is each driver's business.
struct Filter {
  std::string column;
  FilterOperator operator_ = FilterOperator::Eq;
  json::JsonValue value;
};

enum class SortDirection : std::uint8_t { Asc, Desc };

// "ASC" or "DESC".
std::string_view sql_keyword(SortDirection direction) noexcept;

struct SortColumn {
  std::string column;
  SortDirection direction = SortDirection::Asc;
};

// The options of one page-of-rows request, read from the URL query.
struct RowQueryOptions {
  std::uint32_t page = 1;  // 1-based; the route turns 0 into 1
  std::uint32_t page_size = 50;
  std::vector<SortColumn> sort;  // no URL form exists: a "sort" key always fails
  std::vector<Filter> filters;   // "filters" holds the JSON text of an array of filters
  bool skip_count = false;

  // Reads "page", "page_size", "sort", "filters" and "skip_count" from a query
  // string (without "?"), percent-decoded with "+" as a blank; other keys are
  // ignored. Fails, naming the key in the error's path, on a repeated key, a
  // value that does not parse, or a "sort" key; nothing partial is returned.
  static std::expected<RowQueryOptions, json::JsonError> from_query_string(std::string_view query);
};

void write_json(json::Writer& w, const CellValue& cell);
void write_json(json::Writer& w, std::span<const Row> rows);
inline void write_json(json::Writer& w, const std::vector<Row>& rows) { write_json(w, std::span<const Row>(rows)); }
void write_json(json::Writer& w, const QueryResult& result);
void write_json(json::Writer& w, const StatementResult& result);
void write_json(json::Writer& w, const DocumentResult& result);
void write_json(json::Writer& w, const ExecutionResult& result);

void write_json(json::Writer& w, FilterOperator op);
void read_json(json::Reader& r, FilterOperator& op);
void read_json(json::Reader& r, Filter& filter);

}  // namespace zevrindb::core
