#include "zevrindb/core/entities/query.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "json/text_format.hpp"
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

constexpr auto kQueryResultShape = json::record("QueryResult",                                                       //
                                                json::required("columns", &QueryResult::columns),                    //
                                                json::required("rows", &QueryResult::rows),                          //
                                                json::nullable("total_rows", &QueryResult::total_rows),              //
                                                json::required("truncated", &QueryResult::truncated),                //
                                                json::skip_if_absent("row_cap", &QueryResult::row_cap),              //
                                                json::skip_if_absent("affected_rows", &QueryResult::affected_rows),  //
                                                json::required("execution_time_ms", &QueryResult::execution_time_ms));

constexpr auto kStatementResultShape =
    json::record("StatementResult",                                                 //
                 json::required("affected_rows", &StatementResult::affected_rows),  //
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

CellValue CellValue::json(json::JsonValue value) {
  CellValue cell;
  cell.raw_.out.json = new json::JsonValue(std::move(value));
  cell.raw_.kind = Kind::Json;
  return cell;
}

void CellValue::copy_from(const CellValue& other) {
  switch (other.raw_.kind) {
    case Kind::Json:
      raw_.out.json = new json::JsonValue(*other.raw_.out.json);
      raw_.kind = Kind::Json;
      return;
    case Kind::Text:
    case Kind::Bytes:
      if (other.raw_.in.size == kOutOfLine) {
        raw_.kind = Kind::Null;
        set_chars(other.raw_.kind, other.raw_.out.chars, other.raw_.out.length);
        return;
      }
      break;
    default:
      break;
  }
  raw_ = other.raw_;
}

void CellValue::release_json() noexcept { delete raw_.out.json; }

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
    case CellValue::Kind::Json:
      return a.json() == b.json();
    case CellValue::Kind::Text:
    case CellValue::Kind::Bytes:
      return a.chars() == b.chars();
  }
  return false;
}

void write_json(json::Writer& w, const CellValue& cell) {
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

// Collects small pieces of text in a fixed buffer and hands them to the
// output in large blocks: a result of many short cells is mostly tiny appends.
class BlockAppender {
 public:
  explicit BlockAppender(std::string& out) : out_(out) {}
  BlockAppender(const BlockAppender&) = delete;
  BlockAppender& operator=(const BlockAppender&) = delete;
  ~BlockAppender() { flush(); }

  void push_back(char c) {
    if (used_ == sizeof buf_) flush();
    buf_[used_++] = c;
  }
  void append(const char* data, std::size_t size) {
    if (size > sizeof buf_ - used_) {
      flush();
      if (size > sizeof buf_ / 2) {
        out_.append(data, size);
        return;
      }
    }
    char* to = buf_ + used_;
    used_ += size;
    if (size <= 16) {
      for (std::size_t i = 0; i < size; ++i) to[i] = data[i];  // shorter than a call to memcpy
    } else {
      std::memcpy(to, data, size);
    }
  }
  // At least `size` (at most half the buffer) writable bytes; `commit` says where they ended.
  char* room(std::size_t size) {
    if (size > sizeof buf_ - used_) flush();
    return buf_ + used_;
  }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - buf_); }
  // The output itself, for writers that append to a string.
  std::string& flushed() {
    flush();
    return out_;
  }

 private:
  void flush() {
    out_.append(buf_, used_);
    used_ = 0;
  }

  std::string& out_;
  std::size_t used_ = 0;
  char buf_[4096];
};

template <typename T>
void append_integer(BlockAppender& out, T value) {
  char* at = out.room(json::detail::kMaxIntegerLength);
  out.commit(std::to_chars(at, at + json::detail::kMaxIntegerLength, value).ptr);
}

// The compact text of one cell, byte for byte what the writer's events give.
void append_cell(BlockAppender& out, const CellValue& cell) {
  switch (cell.kind()) {
    case CellValue::Kind::Null:
      out.append("null", 4);
      return;
    case CellValue::Kind::Bool:
      if (cell.as_bool())
        out.append("true", 4);
      else
        out.append("false", 5);
      return;
    case CellValue::Kind::Int:
      append_integer(out, cell.as_int());
      return;
    case CellValue::Kind::Float: {
      const double number = cell.as_float();
      if (!std::isfinite(number)) {
        out.append("null", 4);
        return;
      }
      char* at = out.room(json::detail::kMaxDoubleLength);
      out.commit(at + json::detail::format_finite_double(number, at));
      return;
    }
    case CellValue::Kind::Text:
      json::detail::escape_to(out, cell.text());
      return;
    case CellValue::Kind::Json: {
      json::TextWriter nested(out.flushed());
      json::write_json(nested, cell.json());
      return;
    }
    case CellValue::Kind::Bytes: {
      out.push_back('[');
      bool first = true;
      for (const std::uint8_t byte : cell.bytes()) {
        if (!first) out.push_back(',');
        first = false;
        append_integer(out, static_cast<unsigned>(byte));
      }
      out.push_back(']');
      return;
    }
  }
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
  BlockAppender out(*target);
  out.push_back('[');
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r != 0) out.push_back(',');
    out.push_back('[');
    const Row& row = rows[r];
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c != 0) out.push_back(',');
      append_cell(out, row[c]);
    }
    out.push_back(']');
  }
  out.push_back(']');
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

void write_json(json::Writer& w, FilterOperator op) { json::write_enum(w, op, kFilterOperators); }
void read_json(json::Reader& r, FilterOperator& op) { json::read_enum(r, op, kFilterOperators); }
void read_json(json::Reader& r, Filter& filter) { json::read_record(r, filter, kFilterShape); }

}  // namespace zevrindb::core
