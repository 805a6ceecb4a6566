#include "zevrindb/core/entities/query.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

constexpr auto kFilterOperators = json::enum_spellings<FilterOperator>(
    "FilterOperator", "=", "!=", "<", ">", "<=", ">=", "LIKE", "NOT LIKE", "ILIKE", "IN", "NOT IN", "IS NULL",
    "IS NOT NULL", "BETWEEN");

constexpr auto kQueryResultShape = json::record("QueryResult",           //
    json::required("columns", &QueryResult::columns),                    //
    json::required("rows", &QueryResult::rows),                          //
    json::nullable("total_rows", &QueryResult::total_rows),              //
    json::required("truncated", &QueryResult::truncated),                //
    json::required("execution_time_ms", &QueryResult::execution_time_ms));

constexpr auto kStatementResultShape = json::record("StatementResult",      //
    json::required("affected_rows", &StatementResult::affected_rows),       //
    json::required("execution_time_ms", &StatementResult::execution_time_ms));

constexpr auto kDocumentResultShape = json::record("DocumentResult",       //
    json::required("documents", &DocumentResult::documents),               //
    json::required("truncated", &DocumentResult::truncated),               //
    json::required("execution_time_ms", &DocumentResult::execution_time_ms));

constexpr auto kFilterShape = json::record("Filter",      //
    json::required("column", &Filter::column),            //
    json::required("operator", &Filter::operator_),       //
    json::required("value", &Filter::value));

}  // namespace

std::string_view spelling(FilterOperator op) noexcept { return kFilterOperators[op]; }

std::string_view sql_keyword(SortDirection direction) noexcept {
  return direction == SortDirection::Asc ? "ASC" : "DESC";
}

void write_json(json::Writer& w, const CellValue& cell) {
  std::visit(Overloaded{
                 [&](std::monostate) { w.null(); },
                 [&](bool value) { w.boolean(value); },
                 [&](std::int64_t value) { w.integer(value); },
                 [&](double value) { w.floating(value); },
                 [&](const std::string& value) { w.string(value); },
                 [&](const json::JsonValue& value) { write_json(w, value); },
                 [&](const CellValue::Bytes& bytes) {
                   w.begin_array();
                   for (const std::uint8_t byte : bytes) w.unsigned_integer(byte);
                   w.end_array();
                 },
             },
             cell.value());
}

void write_json(json::Writer& w, const QueryResult& result) { json::write_record(w, result, kQueryResultShape); }

void write_json(json::Writer& w, const StatementResult& result) {
  json::write_record(w, result, kStatementResultShape);
}

void write_json(json::Writer& w, const DocumentResult& result) {
  json::write_record(w, result, kDocumentResultShape);
}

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
