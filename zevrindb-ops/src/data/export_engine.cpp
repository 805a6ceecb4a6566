#include "zevrindb/ops/data/export_engine.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "zevrindb/base/heap.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/traits/table_stream.hpp"
#include "zevrindb/ops/data/csv_reader.hpp"

namespace zevrindb::ops::data {
namespace {

using core::CellValue;
using core::DatabaseType;
namespace json = core::json;
namespace logging = core::logging;

constexpr std::string_view kTarget = "zevrindb_ops::data::export_engine";
constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::uint64_t kTrimAfterRows = 10'000;
// Rows held at once: a cursor's page, or a numbered page of drivers without one.
constexpr std::uint32_t kPageRows = 10'000;
constexpr std::uint32_t kNumberedPageRows = 100'000;
constexpr std::size_t kPieceBytes = 1 << 20;

// The shortest text that reads back as the same double, never with an
// exponent; whole values without a decimal point. NaN, inf and -inf by name.
std::string double_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[400];  // the fixed form of the largest double has 309 digits
  const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr;
  std::string text(buf, end);
  if (text == "-0") text = "0";
  return text;
}

// A double as an SQL literal: the CSV text, unless that is longer than any
// server's exact numeric literal (MariaDB reads more than 65 digits as
// 1e65 or 0): then the shortest text with an exponent, which every dialect
// reads as a floating-point number.
std::string double_literal(double value) {
  std::string text = double_text(value);
  if (text.size() <= 40) return text;
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  return std::string(buf, end);
}

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (!bytes.empty()) {
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  }
  return out;
}

std::string hex_of(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a binary column's text as the drivers show them: "\x0a1b"
// (PostgreSQL), "X'0A1B'" (SQLite) or "0x0A1B" (MariaDB).
std::optional<CellValue::Bytes> bytes_of_hex_text(std::string_view text) {
  std::string_view digits;
  if (text.starts_with("\\x")) {
    digits = text.substr(2);
  } else if ((text.starts_with("X'") || text.starts_with("x'")) && text.size() >= 3 && text.back() == '\'') {
    digits = text.substr(2, text.size() - 3);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    digits = text.substr(2);
  } else {
    return std::nullopt;
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  CellValue::Bytes bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = hex_digit(digits[i]);
    const int low = hex_digit(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Whether a declared column type names one of the words, in any letter case.
bool type_has_word(std::string_view type, std::initializer_list<std::string_view> words) {
  const std::string lower = ascii_lower(type);
  for (const std::string_view word : words) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

bool is_binary_type(std::string_view type) { return type_has_word(type, {"bytea", "blob", "binary", "raw", "image"}); }

bool is_float_type(std::string_view type) { return type_has_word(type, {"real", "double", "float"}); }

// Types whose values are numbers, dates, times or truth values to the
// database, whatever text the driver hands over for them ("-1.000001" from a
// numeric). Only the start of the name counts: an enum's declared values
// ("enum('int','x')") or a text type never match.
bool is_non_text_type(std::string_view type) {
  static constexpr std::string_view kStarts[] = {
      "int",     "tinyint", "smallint", "mediumint", "bigint",   "serial", "bigserial",  "smallserial", "numeric",
      "decimal", "number",  "real",     "double",    "float",    "money",  "smallmoney", "bool",        "bit",
      "date",    "time",    "year",     "interval",  "unsigned", "uuid",   "oid"};
  const std::string lower = ascii_lower(type);
  for (const std::string_view start : kStarts) {
    if (lower.starts_with(start)) return true;
  }
  return false;
}

// Drivers show the doubles JSON has no number for as text ("Inf", "-Infinity", "NaN").
std::optional<double> non_finite_of_text(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  const std::string lower = ascii_lower(text);
  if (lower == "inf" || lower == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

std::string doubled_quotes(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  for (const char c : text) {
    out.push_back(c);
    if (c == quote) out.push_back(quote);
  }
  return out;
}

// Literal parts split at each carriage return, joined by the dialect's call
// for that character: command-line clients drop a CR before a line feed
// inside a literal when they read a script.
std::string split_at_carriage_returns(std::string_view text, std::string_view open, std::string_view join) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cr = text.find('\r', start);
    out += open;
    out += doubled_quotes(text.substr(start, cr == std::string_view::npos ? std::string_view::npos : cr - start), '\'');
    out += '\'';
    if (cr == std::string_view::npos) return out;
    out += join;
    start = cr + 1;
  }
}

std::string text_literal(std::string_view text, DatabaseType dialect) {
  switch (dialect) {
    case DatabaseType::Mysql: {
      // A backslash, NUL or CR in a quoted literal reads differently under
      // NO_BACKSLASH_ESCAPES or is dropped by the client: hex reads the same everywhere.
      if (text.find_first_of(std::string_view("\\\0\r", 3)) != std::string_view::npos) {
        return "_utf8mb4 X'" + hex_of(text) + "'";
      }
      return "'" + doubled_quotes(text, '\'') + "'";
    }
    case DatabaseType::Postgres:
    case DatabaseType::Redshift: {
      if (text.find_first_of("\\\r") == std::string_view::npos) return "'" + doubled_quotes(text, '\'') + "'";
      std::string out = "E'";
      for (const char c : text) {
        if (c == '\\')
          out += "\\\\";
        else if (c == '\'')
          out += "''";
        else if (c == '\r')
          out += "\\r";
        else
          out.push_back(c);
      }
      out.push_back('\'');
      return out;
    }
    case DatabaseType::Mssql:
      return split_at_carriage_returns(text, "N'", " + NCHAR(13) + ");
    case DatabaseType::Oracle:
      return split_at_carriage_returns(text, "'", " || CHR(13) || ");
    default:
      return split_at_carriage_returns(text, "'", " || char(13) || ");
  }
}

// Lowercase, as PostgreSQL writes bytea: one form of the bytes in every file.
std::string lower_hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char kLowerHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kLowerHex[b >> 4]);
    out.push_back(kLowerHex[b & 0xF]);
  }
  return out;
}

// PostgreSQL's bytea text form, which its COPY and the program's import read back as the same bytes.
std::string csv_bytes(std::span<const std::uint8_t> bytes) { return "\\x" + lower_hex_of(bytes); }

std::string binary_literal(std::span<const std::uint8_t> bytes, DatabaseType dialect, std::string_view column_type) {
  const std::string hex = lower_hex_of(bytes);
  switch (dialect) {
    case DatabaseType::Postgres:
    case DatabaseType::Redshift:
      return "'\\x" + hex + "'::bytea";
    case DatabaseType::Mssql:
      return "0x" + hex;
    case DatabaseType::Oracle:
      // Oracle has no empty RAW (it is NULL); a BLOB has its empty value.
      if (bytes.empty() && type_has_word(column_type, {"blob"})) return "EMPTY_BLOB()";
      return "HEXTORAW('" + hex + "')";
    default:
      return "X'" + hex + "'";
  }
}

// Doubles the server can store without a number literal for them.
std::string non_finite_literal(double value, DatabaseType dialect) {
  switch (dialect) {
    case DatabaseType::Postgres:
    case DatabaseType::Redshift:
      if (std::isnan(value)) return "'NaN'";
      return value > 0 ? "'Infinity'" : "'-Infinity'";
    case DatabaseType::Sqlite:
      if (std::isnan(value)) return "NULL";  // SQLite stores NaN as NULL itself
      return value > 0 ? "9e999" : "-9e999";
    default:
      return "NULL";
  }
}

// A binary column's text (a driver's hex form, or the bytes themselves where
// they read as text) is its bytes, as base64 like every bytes cell.
void write_cell(json::Writer& w, const CellValue& cell, bool binary_column = false) {
  if (cell.kind() == CellValue::Kind::Json) return w.compact_json(cell.json_text());
  cell.visit([&w, binary_column](const auto& value) {
    using T = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<T, std::monostate>)
      w.null();
    else if constexpr (std::is_same_v<T, bool>)
      w.boolean(value);
    else if constexpr (std::is_same_v<T, std::int64_t>)
      w.integer(value);
    else if constexpr (std::is_same_v<T, double>)
      w.floating(value);
    else if constexpr (std::is_same_v<T, std::string_view>) {
      if (!binary_column) {
        w.string(value);
      } else if (auto bytes = bytes_of_hex_text(value)) {
        w.string(base64(*bytes));
      } else {
        w.string(base64(CellValue::Bytes(value.begin(), value.end())));
      }
    } else if constexpr (std::is_same_v<T, json::JsonValue>)
      json::write_json(w, value);
    else
      w.string(base64(value));
  });
}

std::string utc_stamp() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%d-%H-%M-%S}", now);
}

// What a column's declared type decides for its CSV fields, worked out once per column.
struct CsvColumn {
  bool binary = false;
  bool unguarded = false;  // numbers, dates and truth values the driver hands over as text

  static CsvColumn of(std::string_view type) { return {!type.empty() && is_binary_type(type), is_non_text_type(type)}; }
};

bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the text holds the separator, a quote or a line end. All four
// bytes are at most ','; most texts have none that low, which one pass
// without a branch for each byte tells.
bool has_quoted_byte(std::string_view value) {
  bool low = false;
  for (const char c : value) low |= static_cast<unsigned char>(c) <= ',';
  if (!low) return false;
  for (const char c : value) {
    if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
  }
  return false;
}

void append_csv_text(std::string& out, std::string_view value, bool guard) {
  // A leading formula character would make a spreadsheet evaluate the
  // cell; a number or date shown as text keeps its sign.
  const bool guarded =
      guard && !value.empty() && std::string_view("\t\r+-=@").find(value.front()) != std::string_view::npos;
  bool quote = (!guarded && value.empty()) || has_quoted_byte(value);
  if (!quote) {
    // Unquoted, an empty text or the word null read back as NULL and edge
    // blanks are trimmed: quotes keep them the text they are. Bytes from
    // 0x80 up may start or end a Unicode blank.
    const auto first = static_cast<unsigned char>(guarded ? '\'' : value.front());
    const auto last = static_cast<unsigned char>(value.back());
    if (!guarded && value.size() == 4 && equals_ignoring_case(value, "null")) {
      quote = true;
    } else if (ascii_space(first) || first >= 0x80 || ascii_space(last) || last >= 0x80) {
      const std::string text = guarded ? "'" + std::string(value) : std::string(value);
      quote = core::trim_white_space(text).size() != text.size();
    }
  }
  if (!quote) {
    if (guarded) out.push_back('\'');
    out += value;
    return;
  }
  out.push_back('"');
  if (guarded) out.push_back('\'');
  for (const char c : value) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
}

void append_csv_field(std::string& out, const CellValue& cell, CsvColumn column) {
  if (cell.kind() == CellValue::Kind::Json) {
    out.push_back('"');
    out += doubled_quotes(cell.json_text(), '"');
    out.push_back('"');
    return;
  }
  cell.visit([&out, column](const auto& value) {
    using T = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<T, std::monostate>) {
    } else if constexpr (std::is_same_v<T, bool>) {
      out += value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
    } else if constexpr (std::is_same_v<T, double>) {
      out += double_text(value);
    } else if constexpr (std::is_same_v<T, std::string_view>) {
      // Drivers show a binary column's bytes as hex text in their own
      // form, or as the text itself when the bytes read as text.
      if (column.binary) {
        if (auto bytes = bytes_of_hex_text(value))
          out += csv_bytes(*bytes);
        else
          out += csv_bytes(CellValue::Bytes(value.begin(), value.end()));
        return;
      }
      append_csv_text(out, value, !column.unguarded);
    } else if constexpr (std::is_same_v<T, json::JsonValue>) {
      // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
      out += "\"" + doubled_quotes(json::to_compact(value), '"') + "\"";
#pragma GCC diagnostic pop
    } else {
      out += csv_bytes(value);
    }
  });
}

void csv_header(std::string& out, std::span<const core::Column> columns) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i != 0) out.push_back(',');
    out += ExportEngine::csv_escape(CellValue::text(columns[i].name));
  }
  out.push_back('\n');
}

void csv_rows(std::string& out, std::span<const core::Column> columns, std::span<const core::Row> rows) {
  std::vector<CsvColumn> kinds;
  kinds.reserve(columns.size());
  for (const core::Column& column : columns) kinds.push_back(CsvColumn::of(column.data_type));
  for (const core::Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i != 0) out.push_back(',');
      append_csv_field(out, row[i], i < kinds.size() ? kinds[i] : CsvColumn::of(""));
    }
    out.push_back('\n');
  }
}

// "[]", or the rows as a pretty array, one object per row.
std::string json_text(std::span<const core::Column> columns, std::span<const core::Row> rows) {
  // Members of a row: one per distinct column name, at its first column,
  // holding the last column of that name.
  std::vector<std::pair<std::string_view, std::size_t>> members;
  std::unordered_map<std::string_view, std::size_t> slot;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string_view name = columns[i].name;
    const auto [at, fresh] = slot.emplace(name, members.size());
    if (fresh)
      members.emplace_back(name, i);
    else
      members[at->second].second = i;
  }
  std::vector<bool> binary(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) binary[i] = CsvColumn::of(columns[i].data_type).binary;
  std::string out;
  json::TextWriter w(out, json::TextWriter::Style::Pretty);
  w.begin_array();
  for (const core::Row& row : rows) {
    if (row.size() == columns.size()) {
      w.begin_object();
      for (const auto& [name, column] : members) {
        w.key(name);
        write_cell(w, row[column], binary[column]);
      }
      w.end_object();
      continue;
    }
    // Fewer or more cells than columns: cells beyond the last column are named "?".
    json::JsonObject object;
    for (std::size_t i = 0; i < row.size(); ++i) {
      object.set(i < columns.size() ? columns[i].name : std::string("?"), ExportEngine::cell_to_json(row[i]));
    }
    json::write_json(w, object);
  }
  w.end_array();
  return out;
}

void sql_rows(std::string& out, const core::DatabaseDriver& driver, std::string_view schema, std::string_view table,
              std::span<const core::Column> columns, std::span<const core::Row> rows) {
  if (rows.empty()) return;
  const DatabaseType dialect = driver.database_type();
  std::string names;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i != 0) names += ", ";
    names += driver.quote_identifier(columns[i].name);
  }
  const std::string head = fmt::format("INSERT INTO {}.{} ({}) VALUES (", driver.quote_identifier(schema),
                                       driver.quote_identifier(table), names);
  for (const core::Row& row : rows) {
    out += head;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i != 0) out += ", ";
      const std::string_view type = i < columns.size() ? std::string_view(columns[i].data_type) : "";
      out += ExportEngine::sql_escape(row[i], dialect, type);
    }
    out += ");\n";
  }
}

// Renders pages of rows as one file, handing the text to the sink in pieces
// of about kPieceBytes; the pages joined give the file one page would.
class PageRenderer {
 public:
  PageRenderer(const core::DatabaseDriver& driver, std::string_view schema, std::string_view table, ExportFormat format,
               std::uint32_t limit, const ExportSink& sink)
      : driver_(driver), schema_(schema), table_(table), format_(format), limit_(limit), sink_(sink) {
    // One buffer for the whole export: growing a fresh one for each piece
    // maps and faults in new memory every time.
    pending_.reserve(2 * kPieceBytes);
  }

  core::DbResult<void> take(const core::QueryResult& page) {
    if (!started_) {
      started_ = true;
      columns_ = page.columns;
      if (format_ == ExportFormat::Csv) csv_header(pending_, columns_);
    }
    // A limit of 0 asks the driver for an empty page and keeps what it gives.
    const std::uint64_t room = limit_ == 0 ? page.rows.size() : limit_ > rows_ ? limit_ - rows_ : 0;
    const std::span<const core::Row> rows(page.rows.data(), std::min<std::uint64_t>(page.rows.size(), room));
    if (rows.empty()) return {};
    rows_ += rows.size();
    switch (format_) {
      case ExportFormat::Csv:
        csv_rows(pending_, columns_, rows);
        break;
      case ExportFormat::Sql:
        sql_rows(pending_, driver_, schema_, table_, columns_, rows);
        break;
      case ExportFormat::Json: {
        // A page's array without its brackets continues the file's one array.
        const std::string text = json_text(columns_, rows);
        pending_.push_back(any_json_ ? ',' : '[');
        pending_.append(text, 1, text.size() - 3);
        any_json_ = true;
        break;
      }
    }
    if (pending_.size() >= kPieceBytes) return flush();
    return {};
  }

  core::DbResult<void> finish() {
    if (format_ == ExportFormat::Json) pending_ += any_json_ ? "\n]" : "[]";
    return flush();
  }

  std::uint64_t rows() const noexcept { return rows_; }

 private:
  core::DbResult<void> flush() {
    if (pending_.empty()) return {};
    auto sent = sink_(pending_);
    pending_.clear();
    return sent;
  }

  const core::DatabaseDriver& driver_;
  std::string_view schema_;
  std::string_view table_;
  ExportFormat format_;
  std::uint64_t limit_;
  const ExportSink& sink_;
  std::vector<core::Column> columns_;
  std::string pending_;
  std::uint64_t rows_ = 0;
  bool started_ = false;
  bool any_json_ = false;
};

// Renders a cursor's pages on a thread of its own while the driver reads and
// decodes the next page, so that a large export keeps two cores busy rather
// than one. One page waits at a time: the driver is held back when the
// rendering falls behind. Rendered pages go back to the driver's thread to be
// freed there: freed on the rendering thread, their memory would not return
// to the allocator's cache of the thread that builds the next pages, and both
// threads would contend for its arena.
class PageHandOff {
 public:
  explicit PageHandOff(PageRenderer& renderer) : renderer_(renderer), worker_([this] { render(); }) {}
  ~PageHandOff() {
    close();
    if (worker_.joinable()) worker_.join();
  }
  PageHandOff(const PageHandOff&) = delete;
  PageHandOff& operator=(const PageHandOff&) = delete;

  // Takes the page's rows; the rendering's error once a page failed.
  core::DbResult<void> give(core::QueryResult& page) {
    std::vector<core::QueryResult> rendered;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !waiting_ || failure_; });
    if (failure_) return std::unexpected(*failure_);
    waiting_ = std::move(page);
    rendered.swap(rendered_);
    changed_.notify_all();
    lock.unlock();
    return {};
  }

  // Waits until every page given is rendered; the rendering's error, if any.
  core::DbResult<void> finish() {
    close();
    worker_.join();
    rendered_.clear();
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

 private:
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  void render() {
    for (;;) {
      core::QueryResult page;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_ || closed_; });
        if (!waiting_) return;
        page = std::move(*waiting_);
        waiting_.reset();
        changed_.notify_all();
      }
      core::DbResult<void> taken;
      try {
        taken = renderer_.take(page);
      } catch (const std::exception& e) {
        taken = std::unexpected(core::ZevrinDbError(core::errors::Export{fmt::format("export failed: {}", e.what())}));
      }
      const std::lock_guard lock(mutex_);
      rendered_.push_back(std::move(page));
      if (!taken) {
        failure_ = std::move(taken.error());
        changed_.notify_all();
        return;
      }
    }
  }

  PageRenderer& renderer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<core::QueryResult> waiting_;
  std::vector<core::QueryResult> rendered_;  // freed by the next give, on the driver's thread
  std::optional<core::ZevrinDbError> failure_;
  bool closed_ = false;
  std::thread worker_;  // last: it starts once the members it reads are built
};

}  // namespace

std::string_view extension(ExportFormat format) noexcept {
  switch (format) {
    case ExportFormat::Csv:
      return "csv";
    case ExportFormat::Json:
      return "json";
    case ExportFormat::Sql:
      return "sql";
  }
  return "csv";
}

std::string_view content_type(ExportFormat format) noexcept {
  switch (format) {
    case ExportFormat::Csv:
      return "text/csv";
    case ExportFormat::Json:
      return "application/json";
    case ExportFormat::Sql:
      return "application/sql";
  }
  return "text/csv";
}

ExportEngine::ExportEngine(std::shared_ptr<const core::DatabaseDriver> driver) : driver_(std::move(driver)) {}

boost::asio::awaitable<core::DbResult<ExportOutput>> ExportEngine::export_table(std::string schema, std::string table,
                                                                                ExportFormat format,
                                                                                std::uint32_t max_rows) const {
  auto content = std::make_shared<std::string>();
  ExportSink append = [content](std::string_view piece) -> core::DbResult<void> {
    content->append(piece);
    return {};
  };
  auto summary = co_await export_table_to(std::move(schema), std::move(table), format, max_rows, std::move(append));
  if (!summary) co_return std::unexpected(std::move(summary.error()));
  ExportOutput out;
  out.content = std::move(*content);
  out.file_name = std::move(summary->file_name);
  out.content_type = std::move(summary->content_type);
  out.exported_rows = summary->exported_rows;
  out.total_rows = summary->total_rows;
  co_return out;
}

boost::asio::awaitable<core::DbResult<ExportSummary>> ExportEngine::export_table_to(
    std::string schema, std::string table, ExportFormat format, std::uint32_t max_rows, ExportSink sink) const {
  std::uint32_t limit = max_rows;
  if (limit > kMaxRows) {
    limit = kMaxRows;
    logging::warn(kTarget,
                  fmt::format("clamped export max_rows {} -> {} (schema={} table={})", max_rows, limit, schema, table),
                  {});
  }
  // Fetched and rendered on the blocking pool: a large export is seconds of work.
  auto call = [driver = driver_, schema = std::move(schema), table = std::move(table), format, limit,
               sink = std::move(sink)]() -> core::DbResult<ExportSummary> {
    PageRenderer renderer(*driver, schema, table, format, limit, sink);
    if (const auto* stream = dynamic_cast<const core::TableRowStream*>(driver.get()); stream != nullptr) {
      PageHandOff rendering(renderer);
      const auto on_page = [&rendering](core::QueryResult& page) { return rendering.give(page); };
      auto read = stream->stream_rows(schema, table, limit, kPageRows, on_page);
      auto rendered = rendering.finish();
      if (!read) return std::unexpected(std::move(read.error()));
      if (!rendered) return std::unexpected(std::move(rendered.error()));
    } else {
      // Drivers without a cursor give numbered pages of the same stable order.
      core::RowQueryOptions options;
      options.page_size = limit == 0 ? 0 : std::min(limit, kNumberedPageRows);
      for (options.page = 1;; ++options.page) {
        auto rows = driver->get_rows(schema, table, options);
        if (!rows) return std::unexpected(std::move(rows.error()));
        if (auto taken = renderer.take(*rows); !taken) return std::unexpected(std::move(taken.error()));
        if (rows->rows.size() < options.page_size || renderer.rows() >= limit) break;
      }
    }
    if (auto finished = renderer.finish(); !finished) return std::unexpected(std::move(finished.error()));
    ExportSummary out;
    out.file_name = fmt::format("{}_{}.{}", table, utc_stamp(), extension(format));
    out.content_type = std::string(content_type(format));
    out.exported_rows = renderer.rows();
    // Only a file that reached the limit can hold fewer rows than the table.
    if (limit == 0 || out.exported_rows < limit) {
      out.total_rows = out.exported_rows;
    } else if (auto counted = driver->count_rows(schema, table, {}); counted) {
      out.total_rows = *counted;
    } else {
      logging::warn(kTarget, "export row count failed: " + counted.error().message(), {});
    }
    return out;
  };
  // The rows of a large export were many small blocks, freed by now: they go
  // back to the system rather than keep the peak resident.
  auto trimmed = [call = std::move(call)]() -> core::DbResult<ExportSummary> {
    auto out = call();
    if (out && out->exported_rows >= kTrimAfterRows) base::return_free_heap();
    return out;
  };
  co_return co_await core::run_blocking(std::move(trimmed));
}

std::string ExportEngine::csv_escape(const CellValue& cell, std::string_view column_type) {
  std::string out;
  append_csv_field(out, cell, CsvColumn::of(column_type));
  return out;
}

std::string ExportEngine::sql_escape(const CellValue& cell, DatabaseType dialect, std::string_view column_type) {
  const bool numeric_booleans = dialect == DatabaseType::Mssql || dialect == DatabaseType::Oracle;
  return cell.visit([&](const auto& value) -> std::string {
    using T = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<T, std::monostate>) {
      return "NULL";
    } else if constexpr (std::is_same_v<T, bool>) {
      if (numeric_booleans) return value ? "1" : "0";
      return value ? "TRUE" : "FALSE";
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return std::to_string(value);
    } else if constexpr (std::is_same_v<T, double>) {
      if (!std::isfinite(value)) return non_finite_literal(value, dialect);
      return double_literal(value);
    } else if constexpr (std::is_same_v<T, std::string_view>) {
      if (!column_type.empty() && is_binary_type(column_type)) {
        if (auto bytes = bytes_of_hex_text(value)) return binary_literal(*bytes, dialect, column_type);
      }
      if (!column_type.empty() && is_float_type(column_type)) {
        if (auto number = non_finite_of_text(value)) return non_finite_literal(*number, dialect);
      }
      return text_literal(value, dialect);
    } else if constexpr (std::is_same_v<T, json::JsonValue>) {
      return text_literal(json::to_compact(value), dialect);
    } else {
      return binary_literal(value, dialect, column_type);
    }
  });
}

json::JsonValue ExportEngine::cell_to_json(const CellValue& cell) {
  json::ValueBuilder builder;
  write_cell(builder, cell);
  return builder.take();
}

std::string ExportEngine::to_csv(const core::QueryResult& result) {
  std::string out;
  csv_header(out, result.columns);
  csv_rows(out, result.columns, result.rows);
  return out;
}

std::string ExportEngine::to_json(const core::QueryResult& result) { return json_text(result.columns, result.rows); }

std::string ExportEngine::to_sql(const core::DatabaseDriver& driver, std::string_view schema, std::string_view table,
                                 const core::QueryResult& result) {
  std::string out;
  sql_rows(out, driver, schema, table, result.columns, result.rows);
  return out;
}

}  // namespace zevrindb::ops::data
