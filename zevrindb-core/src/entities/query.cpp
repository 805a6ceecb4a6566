#include "zevrindb/core/entities/query.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/text_format.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

constexpr auto kFilterOperators =
    json::enum_spellings<FilterOperator>("FilterOperator", "=", "!=", "<", ">", "<=", ">=", "LIKE", "NOT LIKE", "ILIKE",
                                         "IN", "NOT IN", "IS NULL", "IS NOT NULL", "BETWEEN");

constexpr auto kTruncationCauses = json::enum_spellings<TruncatedBy>("TruncatedBy", "size");

constexpr auto kQueryResultShape =
    json::record("QueryResult",                                                           //
                 json::required("columns", &QueryResult::columns),                        //
                 json::required("rows", &QueryResult::rows),                              //
                 json::nullable("total_rows", &QueryResult::total_rows),                  //
                 json::required("truncated", &QueryResult::truncated),                    //
                 json::skip_if_absent("row_cap", &QueryResult::row_cap),                  //
                 json::skip_if_absent("affected_rows", &QueryResult::affected_rows),      //
                 json::skip_if_absent("statement_count", &QueryResult::statement_count),  //
                 json::skip_if_absent("truncated_by", &QueryResult::truncated_by),        //
                 json::required("execution_time_ms", &QueryResult::execution_time_ms));

constexpr auto kStatementResultShape =
    json::record("StatementResult",                                                           //
                 json::required("affected_rows", &StatementResult::affected_rows),            //
                 json::skip_if_absent("statement_count", &StatementResult::statement_count),  //
                 json::required("execution_time_ms", &StatementResult::execution_time_ms));

constexpr auto kDocumentResultShape =
    json::record("DocumentResult",                                         //
                 json::required("documents", &DocumentResult::documents),  //
                 json::required("truncated", &DocumentResult::truncated),  //
                 json::required("execution_time_ms", &DocumentResult::execution_time_ms));

constexpr auto kFilterShape = json::record("Filter",                                        //
                                           json::required("column", &Filter::column),       //
                                           json::required("operator", &Filter::operator_),  //
                                           json::required("value", &Filter::value));

}  // namespace

std::string_view spelling(FilterOperator op) noexcept { return kFilterOperators[op]; }

std::string_view sql_keyword(SortDirection direction) noexcept {
  return direction == SortDirection::Asc ? "ASC" : "DESC";
}

CellValue CellValue::json(const json::JsonValue& value) { return json_text(json::to_compact(value)); }

json::JsonValue CellValue::json() const {
  // The text is the writer's own, so it always reads back.
  auto value = json::parse(json_text());
  return value ? std::move(*value) : json::JsonValue();
}

void CellValue::copy_from(const CellValue& other) {
  if (has_chars(other.raw_.kind) && other.raw_.in.size == kOutOfLine) {
    raw_.kind = Kind::Null;
    set_chars(other.raw_.kind, other.raw_.out.chars, other.raw_.out.length);
    return;
  }
  raw_ = other.raw_;
}

bool operator==(const CellValue& a, const CellValue& b) noexcept {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case CellValue::Kind::Null:
      return true;
    case CellValue::Kind::Bool:
      return a.as_bool() == b.as_bool();
    case CellValue::Kind::Int:
      return a.as_int() == b.as_int();
    case CellValue::Kind::Float:
      return a.as_float() == b.as_float();
    // The compact text of a value is one text: equal values have equal texts.
    case CellValue::Kind::Json:
    case CellValue::Kind::Text:
    case CellValue::Kind::Bytes:
      return a.chars() == b.chars();
  }
  return false;
}

void write_json(json::Writer& w, const CellValue& cell) {
  if (cell.kind() == CellValue::Kind::Json) return w.compact_json(cell.json_text());
  cell.visit(Overloaded{
      [&](std::monostate) { w.null(); },
      [&](bool value) { w.boolean(value); },
      [&](std::int64_t value) { w.integer(value); },
      [&](double value) { w.floating(value); },
      [&](std::string_view value) { w.string(value); },
      [&](const json::JsonValue& value) { write_json(w, value); },
      [&](std::span<const std::uint8_t> bytes) {
        w.begin_array();
        for (const std::uint8_t byte : bytes) w.unsigned_integer(byte);
        w.end_array();
      },
  });
}

namespace {

// The compact text of rows is written straight into the output's spare
// capacity, a window at a time: each cell tests the room its longest text
// can take, and no byte is copied twice. A cell whose text has no small
// bound (a JSON document, a long text or byte string) is written between
// windows, through the string itself.
constexpr std::size_t kLongCell = 16 * 1024;
// Room always left for the brackets and the comma around a cell.
constexpr std::size_t kSeparators = 4;

// The most bytes a text or byte string of `size` bytes takes: its quotes or
// brackets and, per byte, a six-byte escape or "255,".
constexpr std::size_t text_bound(std::size_t size) noexcept { return 2 + 6 * size; }
constexpr std::size_t bytes_bound(std::size_t size) noexcept { return 2 + 4 * size; }

char* put_escaped(char* at, std::string_view text) noexcept {
  constexpr char kHex[] = "0123456789abcdef";
  const auto put_escape = [&](unsigned char byte) {
    const char escape = json::detail::kEscapes[byte];
    *at++ = '\\';
    *at++ = escape;
    if (escape == 'u') {
      *at++ = '0';
      *at++ = '0';
      *at++ = kHex[byte >> 4];
      *at++ = kHex[byte & 0xF];
    }
  };
  *at++ = '"';
  if (text.size() < 16) {
    // Short texts are most cells: a table test per byte beats setting up runs.
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (json::detail::kEscapes[byte] == 0) [[likely]]
        *at++ = c;
      else
        put_escape(byte);
    }
  } else {
    std::size_t run = 0;
    for (std::size_t i = json::detail::next_escape(text, 0); i < text.size();
         i = json::detail::next_escape(text, i + 1)) {
      std::memcpy(at, text.data() + run, i - run);
      at += i - run;
      run = i + 1;
      put_escape(static_cast<unsigned char>(text[i]));
    }
    std::memcpy(at, text.data() + run, text.size() - run);
    at += text.size() - run;
  }
  *at++ = '"';
  return at;
}

template <typename T>
char* put_integer(char* at, T value) noexcept {
  return std::to_chars(at, at + json::detail::kMaxIntegerLength, value).ptr;
}

// Writes `bytes` as an array of numbers; takes at most bytes_bound(size).
char* put_bytes(char* at, std::span<const std::uint8_t> bytes) noexcept {
  *at++ = '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    *at = ',';
    at += i != 0 ? 1 : 0;
    at = put_integer(at, static_cast<unsigned>(bytes[i]));
  }
  *at++ = ']';
  return at;
}

// A cell without a small bound, appended to the string itself.
void append_unbounded(std::string& out, const CellValue& cell) {
  switch (cell.kind()) {
    case CellValue::Kind::Text:
      json::detail::escape_to(out, cell.text());
      return;
    case CellValue::Kind::Bytes: {
      const auto bytes = cell.bytes();
      const std::size_t written = out.size();
      out.resize_and_overwrite(written + bytes_bound(bytes.size()), [&](char* data, std::size_t) noexcept {
        return static_cast<std::size_t>(put_bytes(data + written, bytes) - data);
      });
      return;
    }
    case CellValue::Kind::Json:
      out.append(cell.json_text());
      return;
    default:
      return;
  }
}

// Where the rows writer stands: the next cell of the next row.
struct RowsCursor {
  std::size_t row = 0;
  std::size_t cell = 0;
  bool opened = false;  // the row's '[' is written
};

enum class RowsStop : std::uint8_t { Done, Room, Unbounded };

// Why a window ended and, when out of room, how much the next step needs.
struct RowsHalt {
  RowsStop why = RowsStop::Done;
  std::size_t room = 0;
};

// Room for the longest scalar cell (8-byte copies included) and the separators around it.
constexpr std::size_t kScalarRoom = json::detail::kMaxDoubleLength + kSeparators;

// Writes rows from `cursor` into [at, end) until they are all written, the
// next cell needs more room, or the next cell has no small bound. A cell's
// comma is written before its room is known and counts only once the cell
// is written.
char* fill_rows(char* at, char* const end, std::span<const Row> rows, RowsCursor& cursor, RowsHalt& halt) noexcept {
  const auto room = [&](const char* from) { return static_cast<std::size_t>(end - from); };
  // Ends the window at `where`: the next step needs `needed` bytes.
  const auto out_of_room = [&](char* where, std::size_t needed) {
    halt = {RowsStop::Room, needed};
    return where;
  };
  // Whether a text or byte string of `size` bytes, taking at most `bound`,
  // goes in the window at `from`; otherwise why not.
  const auto fits = [&](std::size_t size, std::size_t bound, const char* from) {
    if (size > kLongCell) {
      halt.why = RowsStop::Unbounded;
      return false;
    }
    if (room(from) >= bound + kSeparators) return true;
    halt = {RowsStop::Room, bound + kSeparators};
    return false;
  };
  for (; cursor.row < rows.size(); ++cursor.row, cursor.cell = 0, cursor.opened = false) {
    const Row& row = rows[cursor.row];
    if (!cursor.opened) {
      if (room(at) < kSeparators) return out_of_room(at, kSeparators);
      if (cursor.row != 0) *at++ = ',';
      *at++ = '[';
      cursor.opened = true;
    }
    for (; cursor.cell < row.size(); ++cursor.cell) {
      if (room(at) < kScalarRoom) return out_of_room(at, kScalarRoom);
      const CellValue& cell = row[cursor.cell];
      char* p = at;
      *p = ',';
      p += cursor.cell != 0 ? 1 : 0;
      switch (cell.kind()) {
        case CellValue::Kind::Null:
          std::memcpy(p, "null\0\0\0", 8);
          p += 4;
          break;
        case CellValue::Kind::Bool:
          if (cell.as_bool()) {
            std::memcpy(p, "true\0\0\0", 8);
            p += 4;
          } else {
            std::memcpy(p, "false\0\0", 8);
            p += 5;
          }
          break;
        case CellValue::Kind::Int:
          p = put_integer(p, cell.as_int());
          break;
        case CellValue::Kind::Float: {
          const double number = cell.as_float();
          if (std::isfinite(number)) {
            p += json::detail::format_finite_double(number, p);
          } else {
            std::memcpy(p, "null\0\0\0", 8);
            p += 4;
          }
          break;
        }
        case CellValue::Kind::Text: {
          const std::string_view text = cell.text();
          if (!fits(text.size(), text_bound(text.size()), p)) return at;
          p = put_escaped(p, text);
          break;
        }
        case CellValue::Kind::Bytes: {
          const auto bytes = cell.bytes();
          if (!fits(bytes.size(), bytes_bound(bytes.size()), p)) return at;
          p = put_bytes(p, bytes);
          break;
        }
        case CellValue::Kind::Json: {
          const std::string_view text = cell.json_text();
          if (!fits(text.size(), text.size(), p)) return at;
          std::memcpy(p, text.data(), text.size());
          p += text.size();
          break;
        }
      }
      at = p;
    }
    if (room(at) < kSeparators) return out_of_room(at, kSeparators);
    *at++ = ']';
  }
  halt.why = RowsStop::Done;
  return at;
}

void append_rows(std::string& out, std::span<const Row> rows) {
  constexpr std::size_t kMinWindow = 4096;
  out.push_back('[');
  const std::size_t start = out.size();
  RowsCursor cursor;
  for (;;) {
    const std::size_t written = out.size();
    const std::size_t window = std::max(out.capacity() - written, kMinWindow);
    RowsHalt halt;
    out.resize_and_overwrite(written + window, [&](char* data, std::size_t size) noexcept {
      return static_cast<std::size_t>(fill_rows(data + written, data + size, rows, cursor, halt) - data);
    });
    if (halt.why == RowsStop::Done) break;
    if (halt.why == RowsStop::Unbounded) {
      if (cursor.cell != 0) out.push_back(',');
      append_unbounded(out, rows[cursor.row][cursor.cell]);
      ++cursor.cell;
      continue;
    }
    // Out of room: make room for the rest at the rate the rows so far took
    // (an eighth more), so that a large result grows its text about once.
    const double done = static_cast<double>(cursor.row) + 0.5;
    const auto per_row = static_cast<double>(out.size() - start) / done;
    const auto rest = static_cast<std::size_t>(per_row * (static_cast<double>(rows.size()) - done) * 1.125);
    out.reserve(std::max(out.size() + std::max(rest, halt.room) + kMinWindow, out.capacity() + out.capacity() / 2));
  }
  out.push_back(']');
}

}  // namespace

// Rows are most of a large result: in compact text they are written straight
// to the output instead of as one virtual event per cell.
void write_json(json::Writer& w, std::span<const Row> rows) {
  auto* text = dynamic_cast<json::TextWriter*>(&w);
  std::string* target = text != nullptr ? text->compact_value() : nullptr;
  if (target == nullptr) {
    w.begin_array();
    for (const Row& row : rows) {
      w.begin_array();
      for (const CellValue& cell : row) write_json(w, cell);
      w.end_array();
    }
    w.end_array();
    return;
  }
  append_rows(*target, rows);
}

void write_json(json::Writer& w, const QueryResult& result) { json::write_record(w, result, kQueryResultShape); }

void write_json(json::Writer& w, const StatementResult& result) {
  json::write_record(w, result, kStatementResultShape);
}

void write_json(json::Writer& w, const DocumentResult& result) { json::write_record(w, result, kDocumentResultShape); }

void write_json(json::Writer& w, const ExecutionResult& result) {
  w.begin_object();
  w.key("type");
  std::visit(Overloaded{
                 [&](const QueryResult& rows) {
                   w.string("rows");
                   json::write_members(w, rows, kQueryResultShape);
                 },
                 [&](const StatementResult& affected) {
                   w.string("affected");
                   json::write_members(w, affected, kStatementResultShape);
                 },
                 [&](const DocumentResult& documents) {
                   w.string("documents");
                   json::write_members(w, documents, kDocumentResultShape);
                 },
             },
             result.value);
  w.end_object();
}

void write_json(json::Writer& w, TruncatedBy cause) { json::write_enum(w, cause, kTruncationCauses); }
void read_json(json::Reader& r, TruncatedBy& cause) { json::read_enum(r, cause, kTruncationCauses); }
void write_json(json::Writer& w, FilterOperator op) { json::write_enum(w, op, kFilterOperators); }
void read_json(json::Reader& r, FilterOperator& op) { json::read_enum(r, op, kFilterOperators); }
void read_json(json::Reader& r, Filter& filter) { json::read_record(r, filter, kFilterShape); }

}  // namespace zevrindb::core
