/*
 * Runs one statement and turns the answer into an execution result. Text opening with a brace goes
 * to the admin commands. Other text is prepared first; a non-SELECT is then sent in one call,
 * while a SELECT is collected page by page up to a row target and an optional byte cap. The clock
 * starts before trimming, so the reported time covers paging and conversion.
 */
#include "execute.hpp"

#include <chrono>

#include <fmt/format.h>

#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/driver_dynamodb/convert.hpp"
#include "zevrindb/driver_dynamodb/paging.hpp"
#include "zevrindb/driver_dynamodb/statement.hpp"

namespace zevrindb::driver_dynamodb {

namespace json = core::json;
using core::DbResult;
using core::ZevrinDbError;

// The steady clock does not follow changes to the system time, so the difference cannot go
// negative; part milliseconds are dropped.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

DbResult<core::ExecutionResult> execute_statement(const DynamoClient& client, const std::string& region,
                                                  std::string_view statement, std::uint32_t max_rows,
                                                  std::optional<std::uint64_t> max_result_bytes) {
  const auto start = std::chrono::steady_clock::now();
  const std::string_view trimmed = core::trim_white_space(statement);
  if (trimmed.starts_with('{')) return execute_admin_command(client, region, trimmed);

  const PartiqlStatement prepared = prepare_statement(trimmed);
  const auto failed = [&](const aws::AwsError& error) {
    return std::unexpected(ZevrinDbError::query(
        fmt::format("DynamoDB PartiQL error (region: {}): {}", region, sdk_error_detail(error, "ExecuteStatement"))));
  };
  if (!prepared.select) {
    // A write may not be sent again once it could have run.
    auto answer = client.call("ExecuteStatement", json::JsonObject{{"Statement", prepared.text}}, false);
    if (!answer) return failed(answer.error());
    // The row count is a fixed 0: the answer is not read for a number of rows written.
    return core::ExecutionResult{core::StatementResult{0, elapsed_ms(start)}};
  }

  const std::int32_t target = target_rows(prepared, max_rows);
  auto pages = collect_partiql_pages(client, prepared.text, target, max_result_bytes,
                                     [](const json::JsonObject& item) { return item_to_json(item); });
  if (!pages) return failed(pages.error());
  // A leftover token means truncation only if max_rows, not the statement's own LIMIT, ended the
  // read. With max_rows 10, LIMIT 50 stops at 10 rows and is truncated; with max_rows 100, LIMIT
  // 10 got what it asked for and is not.
  const bool cap_stop = pages->more && (!prepared.limit || static_cast<std::int64_t>(*prepared.limit) >
                                                               static_cast<std::int32_t>(max_rows));
  return core::ExecutionResult{
      core::DocumentResult{std::move(pages->rows), pages->byte_stop || cap_stop, elapsed_ms(start)}};
}

}  // namespace zevrindb::driver_dynamodb
