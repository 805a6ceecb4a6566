#pragma once

// Free SQL on one tds client: which request carries a text, how its answer
// becomes an ExecutionResult, and the TOP (n) rewrite of a read query.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tds/client.hpp"
#include "zevrindb/core/entities/query.hpp"

namespace zevrindb::driver_mssql {

// The request a text travels in. Rows or affected is not decided here: any
// answer that describes a result set comes back as rows.
enum class StatementDispatch : std::uint8_t {
  Rows = 0,   // sp_executesql, a query by its first word
  Batch = 1,  // a plain batch, so SET and USE last; affected 0 without rows
  Count = 2,  // sp_executesql; without rows, the server's counts summed
};

StatementDispatch classify_dispatch(std::string_view sql);

// Whether the first word after blanks and comments is INSERT, UPDATE, DELETE
// or MERGE: rows such a statement returns (OUTPUT) come with its count.
bool leads_with_data_change(std::string_view sql);

// Runs one text; the tds client's error comes back unchanged. Only the first
// result set is kept, and of it at most `max_rows` rows: the rest is read and
// dropped as it arrives.
std::expected<core::ExecutionResult, tds::Error> try_run_query_on_client(tds::Client& client, std::string_view sql,
                                                                         std::uint32_t max_rows);

// Whether the upper-case ASCII `keyword` stands as a whole word at `position`.
bool match_keyword_at(std::string_view text, std::size_t position, std::string_view keyword);

// SELECT TOP (limit) for the outermost SELECT, or `sql` unchanged where the
// text limits itself, combines queries or is not a query.
std::string mssql_apply_limit(std::string_view sql, std::uint32_t limit);

// Elapsed whole milliseconds since `start`.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

namespace test_seams {
// The next `count` statements fail as if the socket broke before any byte of
// the request was written, so the retry path can be shown deterministically.
void fail_before_writing(int count);
}  // namespace test_seams

}  // namespace zevrindb::driver_mssql
