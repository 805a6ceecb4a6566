#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tidewire/bytes.hpp"
#include "tidewire/column_info.hpp"

namespace tidewire {

// What a statement is, by its first word.
enum class StatementKind : std::uint8_t {
  Other = 0,
  Query = 1,
  Dml = 2,
  Ddl = 3,
  PlSql = 4,
};

std::string_view statement_kind_name(StatementKind kind) noexcept;

// One bind placeholder of a statement.
struct BindInfo {
  std::string name;
  // Stands after RETURNING ... INTO and receives a value.
  bool is_return_bind = false;

  bool operator==(const BindInfo&) const = default;
};

// One SQL or PL/SQL text as it is sent, with what the client knows of it.
// A plain value: copies are independent.
struct Statement {
  std::string sql;
  Bytes sql_bytes;  // what the execute request sends
  std::vector<BindInfo> binds;
  std::vector<ColumnInfo> columns;
  std::uint16_t cursor_id = 0;  // 0: no server cursor
  // Has run on `cursor_id`, so that cursor can be re-executed.
  bool executed = false;
  // The next execute sends column definitions instead of bind data.
  bool requires_define = false;
  // The next execute asks for no rows.
  bool no_prefetch = false;
  bool is_returning = false;
  StatementKind kind = StatementKind::Other;

  Statement() = default;
  // Takes the text and classifies it at once; cannot fail.
  explicit Statement(std::string text);

  // Sets `kind` from the first word and, except for DDL, collects the
  // placeholders outside strings and comments.
  void parse();
  void set_columns(std::vector<ColumnInfo> described);
  // A copy for another run of the same cursor; it never asks for a define.
  Statement clone_for_reuse() const;

  bool operator==(const Statement&) const = default;
};

// Whether `keyword` stands at `index` of `upper` as a whole word: no letter or
// digit touches it on either side.
bool match_keyword(const std::u32string& upper, std::size_t index, std::u32string_view keyword);

}  // namespace tidewire
