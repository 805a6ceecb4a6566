#pragma once

// A statement of the driver's own with its values beside it: every value
// (filter values, row keys, new cell values, catalogue names) stands in the
// text as a "$n" placeholder and travels as a parameter of one
// extended-protocol statement, so no server setting (standard_conforming_strings
// included) and no value can change what the statement does.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

#include "zevrindb/driver_postgres/connection.hpp"

namespace zevrindb::driver_postgres {

inline constexpr Oid kByteaOid = 17;
inline constexpr Oid kTextArrayOid = 1009;

// One parameter. Text parameters leave the type to the server (it takes the
// type the placeholder's place asks for); bytes go in binary form as bytea.
struct SqlParam {
  std::optional<std::string> value;  // none: NULL
  Oid type = 0;
  bool binary = false;

  static SqlParam null() { return {}; }
  static SqlParam text(std::string text) { return SqlParam{std::move(text), 0, false}; }
  static SqlParam bytea(std::span<const std::uint8_t> bytes) {
    return SqlParam{std::string(bytes.begin(), bytes.end()), kByteaOid, true};
  }
  // A text[] whose every element is double-quoted, so braces, commas,
  // quotes, backslashes, blanks and the word NULL stay plain text.
  static SqlParam text_array(std::span<const std::string> items);

  friend bool operator==(const SqlParam&, const SqlParam&) = default;
};

struct BoundSql {
  std::string sql;
  std::vector<SqlParam> params;  // params[i] is "$(i + 1)"

  // Adds a parameter and returns its placeholder.
  std::string bind(SqlParam param);
};

// Runs one statement with its parameters (results in text form) and returns
// its whole result. A statement text or text parameter holding U+0000 is
// refused before anything is sent: libpq would cut it short.
std::expected<PgResult, SqlError> exec_bound(PgConnection& conn, const BoundSql& statement);
// Queues the statement without waiting (in pipeline mode, until the next
// sync); false when libpq refused it. The caller checks refusal_of first.
bool send_bound(PgConnection& conn, const BoundSql& statement);
// A statement's result as exec_bound returns it.
std::expected<PgResult, SqlError> bound_outcome(const PGconn* conn, PgResult result);
// The error exec_bound refuses the statement with before sending anything
// (a NUL in the text or a text parameter), or none.
std::optional<SqlError> refusal_of(const BoundSql& statement);

// The affected-row count of a command's result.
std::uint64_t affected_rows(const PGresult* result);

}  // namespace zevrindb::driver_postgres
