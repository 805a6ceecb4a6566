#pragma once

#include <cstdint>
#include <expected>

#include "tds/client.hpp"
#include "zevrindb/core/entities/query.hpp"

namespace zevrindb::driver_mssql {

struct FirstSet {
  core::QueryResult result;
  // The server described a result set (COLMETADATA), even one without rows.
  bool described = false;
  // By statement, that set is the last statement's: no statement of the
  // request was done after its own.
  bool rows_last = false;
};

// Reads a response to its end, keeping at most `max_rows` rows (`truncated`
// when more came) of its first result set, or `by_statement` of the first set
// of the last statement that described one, and dropping the rest as it arrives.
std::expected<FirstSet, tds::Error> read_answer(tds::ResultStream& stream, std::uint32_t max_rows, bool by_statement);
std::expected<core::QueryResult, tds::Error> read_first_set(tds::ResultStream& stream, std::uint32_t max_rows);

// The page statement of the data browser for an already built WHERE part.
std::string rows_statement(std::string_view schema, std::string_view table, std::string_view where,
                           const core::RowQueryOptions& options);

}  // namespace zevrindb::driver_mssql
