#include "row_sql.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_sqlite/types.hpp"

namespace zevrindb::driver_sqlite {

namespace {

using core::json::JsonValue;

template <typename Item, typename Render>
std::string join_rendered(const std::vector<Item>& items, std::string_view separator, Render&& render) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += render(items[i]);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of an X'..' literal, the form blobs are shown in; none for other text.
std::optional<Blob> blob_of_literal(std::string_view text) {
  if (text.size() < 3 || (text[0] != 'X' && text[0] != 'x') || text[1] != '\'' || text.back() != '\'') {
    return std::nullopt;
  }
  const std::string_view hex = text.substr(2, text.size() - 3);
  if (hex.size() % 2 != 0) return std::nullopt;
  Blob blob;
  blob.bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    blob.bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return blob;
}

}  // namespace

std::string page_sql(std::string_view table, std::string_view where, std::string_view order_by, std::uint32_t page,
                     std::uint32_t page_size) {
  const std::uint64_t offset = (std::uint64_t{page == 0 ? 1 : page} - 1) * page_size;
  return fmt::format("SELECT * FROM {} {} {} LIMIT {} OFFSET {}", quote_identifier(table), where, order_by, page_size,
                     offset);
}

std::string count_sql(std::string_view table, std::string_view where) {
  return fmt::format("SELECT COUNT(*) as cnt FROM {} {}", quote_identifier(table), where);
}

BindValue json_parameter(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      return std::monostate{};
    case JsonValue::Kind::Bool:
      return std::int64_t{value.as_bool() ? 1 : 0};
    case JsonValue::Kind::Number:
      if (const auto whole = value.to_int64()) return *whole;
      // strtod also reads numbers beyond double's range (as infinities).
      return std::strtod(std::string(value.number_text()).c_str(), nullptr);
    case JsonValue::Kind::String:
      return value.as_string();
    case JsonValue::Kind::Array:
    case JsonValue::Kind::Object:
      return core::json::to_compact(value);
  }
  return std::monostate{};
}

std::string insert_sql(std::string_view table, const core::json::JsonObject& values) {
  const auto& members = values.members();
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", quote_identifier(table),
                     join_rendered(members, ", ", [](const auto& member) { return quote_identifier(member.first); }),
                     join_rendered(members, ", ", [](const auto&) { return std::string("?"); }));
}

std::string update_sql(std::string_view table, const core::json::JsonObject& values, std::string_view key_where) {
  return fmt::format(
      "UPDATE {} SET {} WHERE {}", quote_identifier(table),
      join_rendered(values.members(), ", ", [](const auto& member) { return quote_identifier(member.first) + " = ?"; }),
      key_where);
}

std::string delete_sql(std::string_view table, std::string_view key_where) {
  return fmt::format("DELETE FROM {} WHERE {}", quote_identifier(table), key_where);
}

BindValue key_parameter(const core::CellValue& cell, bool blob_column) {
  using Kind = core::CellValue::Kind;
  switch (cell.kind()) {
    case Kind::Null:
      return std::monostate{};
    case Kind::Bool:
      return std::int64_t{cell.as_bool() ? 1 : 0};
    case Kind::Int:
      return cell.as_int();
    case Kind::Float:
      return cell.as_float();
    case Kind::Text: {
      const std::string_view text = cell.text();
      if (blob_column) {
        if (auto blob = blob_of_literal(text)) return std::move(*blob);
      }
      return std::string(text);
    }
    case Kind::Json:
      return std::string(cell.json_text());
    case Kind::Bytes: {
      const auto bytes = cell.bytes();
      return Blob{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    }
  }
  return std::monostate{};
}

KeyFilter key_filter(const core::PrimaryKey::Composite& key, const std::unordered_set<std::string>& blob_columns) {
  KeyFilter out;
  for (const auto& [column, cell] : key) {
    if (!out.where.empty()) out.where += " AND ";
    out.where += quote_identifier(column);
    if (cell.kind() == core::CellValue::Kind::Null) {
      out.where += " IS NULL";
    } else {
      out.where += " = ?";
      out.params.push_back(key_parameter(cell, blob_columns.contains(column)));
    }
  }
  return out;
}

std::string column_definition_sql(const core::ColumnDefinition& column) {
  std::string out = quote_identifier(column.name) + " " + column.data_type;
  if (column.is_primary_key)
    out += " PRIMARY KEY";
  else if (!column.nullable)
    out += " NOT NULL";
  if (const auto default_sql = column.safe_default_sql()) out += " DEFAULT " + *default_sql;
  return out;
}

std::string create_table_sql(std::string_view table, std::span<const core::ColumnDefinition> columns) {
  std::string definitions;
  for (const core::ColumnDefinition& column : columns) {
    if (!definitions.empty()) definitions += ", ";
    definitions += column_definition_sql(column);
  }
  return fmt::format("CREATE TABLE {} ({})", quote_identifier(table), definitions);
}

}  // namespace zevrindb::driver_sqlite
