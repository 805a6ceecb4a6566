#pragma once

// Statements' results, row pages and row filters as they travel between
// drivers, the query engine, the routes, the MCP side and the front-end. The
// JSON forms are a wire format: keys, key order and value types are fixed,
// and no key is ever left out.

#include <cstdint>
#include <cstring>
#include <expected>
#include <initializer_list>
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
//
// 32 bytes: texts, byte strings and JSON (kept as its compact text) up to
// kInlineCapacity bytes live in the cell itself (most cells of a result:
// numbers written as text, dates, short names, small documents); longer ones
// take one block of their own. A result of a hundred thousand rows is then
// mostly one block per row.
class CellValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, Float, Text, Json, Bytes };
  using Bytes = std::vector<std::uint8_t>;
  static constexpr std::size_t kInlineCapacity = 30;

  CellValue() noexcept { raw_.kind = Kind::Null; }
  CellValue(const CellValue& other) { copy_from(other); }
  CellValue(CellValue&& other) noexcept : raw_(other.raw_) { other.raw_.kind = Kind::Null; }
  CellValue& operator=(const CellValue& other) {
    if (this != &other) {
      CellValue copy(other);
      swap(copy);
    }
    return *this;
  }
  CellValue& operator=(CellValue&& other) noexcept {
    if (this != &other) {
      release();
      raw_ = other.raw_;
      other.raw_.kind = Kind::Null;
    }
    return *this;
  }
  ~CellValue() { release(); }
  void swap(CellValue& other) noexcept { std::swap(raw_, other.raw_); }

  static CellValue null() noexcept { return CellValue(); }
  static CellValue boolean(bool value) noexcept {
    CellValue cell;
    cell.raw_.kind = Kind::Bool;
    cell.raw_.scalar.b = value;
    return cell;
  }
  static CellValue integer(std::int64_t value) noexcept {
    CellValue cell;
    cell.raw_.kind = Kind::Int;
    cell.raw_.scalar.i = value;
    return cell;
  }
  static CellValue floating(double value) noexcept {
    CellValue cell;
    cell.raw_.kind = Kind::Float;
    cell.raw_.scalar.d = value;
    return cell;
  }
  static CellValue text(std::string_view value) {
    CellValue cell;
    cell.set_chars(Kind::Text, value.data(), value.size());
    return cell;
  }
  static CellValue json(const json::JsonValue& value);
  // A JSON value given as its compact text, exactly as the compact writer
  // prints it (json::compact_text gives it from any JSON text).
  static CellValue json_text(std::string_view compact) {
    CellValue cell;
    cell.set_chars(Kind::Json, compact.data(), compact.size());
    return cell;
  }
  static CellValue bytes(std::span<const std::uint8_t> value) {
    CellValue cell;
    cell.set_chars(Kind::Bytes, reinterpret_cast<const char*>(value.data()), value.size());
    return cell;
  }
  static CellValue bytes(const Bytes& value) { return bytes(std::span<const std::uint8_t>(value)); }
  static CellValue bytes(std::initializer_list<std::uint8_t> value) {
    return bytes(std::span<const std::uint8_t>(value.begin(), value.size()));
  }

  Kind kind() const noexcept { return raw_.kind; }
  bool is_null() const noexcept { return raw_.kind == Kind::Null; }

  // Each reads the cell as its kind; reading it as another kind throws
  // std::bad_variant_access, as the variant it replaced did, rather than
  // reading another kind's bytes.
  bool as_bool() const { return checked(Kind::Bool).raw_.scalar.b; }
  std::int64_t as_int() const { return checked(Kind::Int).raw_.scalar.i; }
  double as_float() const { return checked(Kind::Float).raw_.scalar.d; }
  std::string_view text() const { return checked(Kind::Text).chars(); }
  // The value read back from its compact text.
  json::JsonValue json() const;
  std::string_view json_text() const { return checked(Kind::Json).chars(); }
  std::span<const std::uint8_t> bytes() const {
    const std::string_view b = checked(Kind::Bytes).chars();
    return {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
  }

  // The text when the cell is Text, else nothing.
  std::optional<std::string_view> if_text() const noexcept {
    if (raw_.kind != Kind::Text) return std::nullopt;
    return chars();
  }

  // Calls f with std::monostate, bool, std::int64_t, double, std::string_view,
  // const json::JsonValue& or std::span<const std::uint8_t> by the kind. A
  // JSON cell is read for the call: paths that only copy it out take
  // json_text() instead.
  template <class F>
  decltype(auto) visit(F&& f) const {
    switch (raw_.kind) {
      case Kind::Bool:
        return std::forward<F>(f)(raw_.scalar.b);
      case Kind::Int:
        return std::forward<F>(f)(raw_.scalar.i);
      case Kind::Float:
        return std::forward<F>(f)(raw_.scalar.d);
      case Kind::Text:
        return std::forward<F>(f)(chars());
      case Kind::Json: {
        const json::JsonValue value = json();
        return std::forward<F>(f)(value);
      }
      case Kind::Bytes:
        return std::forward<F>(f)(bytes());
      case Kind::Null:
        break;
    }
    return std::forward<F>(f)(std::monostate{});
  }

  friend bool operator==(const CellValue& a, const CellValue& b) noexcept;

 private:
  // Byte 0 the kind, byte 1 the length of inline texts and bytes (or
  // kOutOfLine), the rest their characters; otherwise the value or the
  // out-of-line block's pointer and size from byte 8.
  static constexpr std::uint8_t kOutOfLine = 0xff;
  struct Scalar {
    Kind kind;
    std::uint8_t size;
    union {
      bool b;
      std::int64_t i;
      double d;
    };
  };
  struct OutOfLine {
    Kind kind;
    std::uint8_t size;
    char* chars;
    std::size_t length;
  };
  struct Inline {
    Kind kind;
    std::uint8_t size;
    char chars[kInlineCapacity];
  };
  union Raw {
    Kind kind;
    Scalar scalar;
    OutOfLine out;
    Inline in;
  };
  static_assert(sizeof(Raw) == 32);

  const CellValue& checked(Kind expected) const {
    if (raw_.kind != expected) [[unlikely]]
      throw std::bad_variant_access();
    return *this;
  }
  std::string_view chars() const noexcept {
    if (raw_.in.size != kOutOfLine) return {raw_.in.chars, raw_.in.size};
    return {raw_.out.chars, raw_.out.length};
  }
  void set_chars(Kind kind, const char* data, std::size_t size) {
    if (size <= kInlineCapacity) {
      raw_.in.size = static_cast<std::uint8_t>(size);
      if (size != 0) std::memcpy(raw_.in.chars, data, size);
    } else {
      char* block = new char[size];
      std::memcpy(block, data, size);
      raw_.out.size = kOutOfLine;
      raw_.out.chars = block;
      raw_.out.length = size;
    }
    raw_.kind = kind;
  }
  void copy_from(const CellValue& other);
  static bool has_chars(Kind kind) noexcept { return kind == Kind::Text || kind == Kind::Bytes || kind == Kind::Json; }
  void release() noexcept {
    if (has_chars(raw_.kind) && raw_.in.size == kOutOfLine) delete[] raw_.out.chars;
  }

  Raw raw_;
};

static_assert(sizeof(CellValue) == 32);

using Row = std::vector<CellValue>;

// Why a truncated result holds fewer rows than its statement returned, where
// a row cap does not say: "size", the result's byte budget.
enum class TruncatedBy : std::uint8_t { Size };

// A result with a row set; also the page-of-rows answer on its own.
struct QueryResult {
  std::vector<Column> columns;
  std::vector<Row> rows;                    // one cell per column
  std::optional<std::uint64_t> total_rows;  // all matching rows regardless of paging; null when not counted
  bool truncated = false;                   // the producer stopped at its row cap
  std::uint64_t execution_time_ms = 0;
  // Last, so that positional initialisers keep their meaning. These keys are
  // left out of the JSON when absent; the JSON writes them before
  // "execution_time_ms".
  // The row cap that cut the rows, set by the query engine beside `truncated`.
  std::optional<std::uint64_t> row_cap = std::nullopt;
  // Rows a statement that also returns rows changed (RETURNING, OUTPUT), as
  // the server counted them, when known.
  std::optional<std::uint64_t> affected_rows = std::nullopt;
  // How many statements the text held and the server ran, when more than one
  // (see ran_statements); the result is always the last one's.
  std::optional<std::uint64_t> statement_count = std::nullopt;
  // Set by the query engine for a result cut by its byte budget.
  std::optional<TruncatedBy> truncated_by = std::nullopt;
};

// The statement_count of a result: absent for a lone statement, so that the
// answer to one statement keeps its shape.
inline std::optional<std::uint64_t> ran_statements(std::uint64_t count) {
  return count > 1 ? std::optional<std::uint64_t>(count) : std::nullopt;
}

// A statement without a row set.
struct StatementResult {
  std::uint64_t affected_rows = 0;
  std::uint64_t execution_time_ms = 0;
  // As in QueryResult: the statements run, of which this is the last.
  std::optional<std::uint64_t> statement_count = std::nullopt;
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

void write_json(json::Writer& w, TruncatedBy cause);
void read_json(json::Reader& r, TruncatedBy& cause);
void write_json(json::Writer& w, FilterOperator op);
void read_json(json::Reader& r, FilterOperator& op);
void read_json(json::Reader& r, Filter& filter);

}  // namespace zevrindb::core
