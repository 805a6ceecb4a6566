#include "call_options.hpp"
#include "catalogue_rows.hpp"

namespace zevrindb::driver_mssql {

std::expected<std::vector<tds::Row>, tds::Error> read_rows(tds::ResultStream& stream, ResultSets sets) {
  std::vector<tds::Row> rows;
  int seen = 0;
  for (;;) {
    auto item = stream.next();
    if (!item) return std::unexpected(std::move(item.error()));
    if (!*item) return rows;
    if (auto* row = std::get_if<tds::Row>(&**item)) {
      if (seen == 1 || sets == ResultSets::All) rows.push_back(std::move(*row));
    } else {
      ++seen;
    }
  }
}

core::DbResult<std::vector<tds::Row>> catalogue_rows(tds::Client& client, std::string_view sql,
                                                     std::span<const std::string_view> names, ResultSets sets) {
  std::vector<tds::Param> params;
  params.reserve(names.size());
  for (std::string_view name : names) params.push_back(tds::Param{std::string(name)});
  auto stream = client.query(sql, params, call_options());
  if (!stream) return std::unexpected(core::ZevrinDbError::query(stream.error().display()));
  auto rows = read_rows(*stream, sets);
  if (!rows) return std::unexpected(core::ZevrinDbError::query(rows.error().display()));
  return std::move(*rows);
}

core::DbResult<std::vector<tds::Row>> pooled_catalogue_rows(const MssqlPool& pool, std::string_view sql,
                                                            std::span<const std::string_view> names, ResultSets sets) {
  auto lease = pool.get();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return catalogue_rows(**lease, sql, names, sets);
}

std::optional<std::size_t> column_index(const tds::Row& row, std::string_view name) {
  const auto& columns = row.columns();
  for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i) {
    if (columns[i].name == name) return i;
  }
  return std::nullopt;
}

namespace {

template <typename T>
std::optional<T> field(const tds::Row& row, std::string_view name, tds::Read<T> (tds::Row::*get)(std::size_t) const) {
  const auto at = column_index(row, name);
  if (!at) return std::nullopt;
  auto value = (row.*get)(*at);
  if (!value || !value->has_value()) return std::nullopt;
  return std::move(**value);
}

}  // namespace

std::optional<std::string> text_field(const tds::Row& row, std::string_view name) {
  return field(row, name, &tds::Row::get_text);
}
std::optional<std::int32_t> i32_field(const tds::Row& row, std::string_view name) {
  return field(row, name, &tds::Row::get_i32);
}
std::optional<std::int64_t> i64_field(const tds::Row& row, std::string_view name) {
  return field(row, name, &tds::Row::get_i64);
}
std::optional<bool> bool_field(const tds::Row& row, std::string_view name) {
  return field(row, name, &tds::Row::get_bool);
}

std::vector<std::string> texts_of(std::span<const tds::Row> rows, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    if (auto text = text_field(row, name)) out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace zevrindb::driver_mssql

namespace zevrindb::driver_mssql {

std::optional<core::ReferentialAction> referential_action(std::optional<std::int32_t> code) {
  if (!code) return std::nullopt;
  switch (*code) {
    case 0:
      return core::ReferentialAction::NoAction;
    case 1:
      return core::ReferentialAction::Cascade;
    case 2:
      return core::ReferentialAction::SetNull;
    case 3:
      return core::ReferentialAction::SetDefault;
    default:
      return std::nullopt;
  }
}

}  // namespace zevrindb::driver_mssql
