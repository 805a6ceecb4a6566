/*
 * Offers one entry point for running statement text, which either takes the PartiQL route or hands
 * the text to the admin function, and a millisecond helper for the reported duration.
 */
#pragma once

// The statement path shared by drivers and sessions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_dynamodb/client.hpp"

namespace zevrindb::driver_dynamodb {

// The region serves error text and is passed on to admin commands; an absent max_result_bytes
// means no byte cap.
core::DbResult<core::ExecutionResult> execute_statement(const DynamoClient& client, const std::string& region,
                                                        std::string_view statement, std::uint32_t max_rows,
                                                        std::optional<std::uint64_t> max_result_bytes);

// A statement starting with "{": describe_limits or describe_tables_stats.
core::DbResult<core::ExecutionResult> execute_admin_command(const DynamoClient& client, const std::string& region,
                                                            std::string_view command);

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace zevrindb::driver_dynamodb
