#pragma once

// Running one statement: a JSON command document or a shell command, planned
// against the fixed method table before anything is sent.

#include <bson/bson.h>
#include <mongoc/mongoc.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bson_doc.hpp"
#include "mql/mql.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::driver_mongodb {

// One planned shell operation; which fields matter depends on `kind`.
struct ShellOp {
  enum class Kind {
    Find,
    FindOne,
    Aggregate,
    Count,
    Distinct,
    InsertOne,
    InsertMany,
    UpdateOne,
    UpdateMany,
    DeleteOne,
    DeleteMany,
    Drop,
    CreateIndex,
    DropIndex
  };
  Kind kind = Kind::Find;
  UniqueBson filter;                   // all reads, updates and deletes
  UniqueBson projection;               // Find, FindOne (absent: none)
  UniqueBson sort;                     // Find (absent: none)
  UniqueBson document;                 // InsertOne; the update of UpdateOne/Many; the keys of CreateIndex
  std::vector<UniqueBson> documents;   // Aggregate's pipeline, InsertMany's documents
  std::optional<std::uint64_t> skip;   // Find, Count
  std::optional<std::uint64_t> limit;  // Count; Find always has one, never above max_rows
  std::string name;                    // Distinct's field, DropIndex's index
};

// The operation a parsed shell command stands for, or the planning message.
std::expected<ShellOp, std::string> plan_shell_command(const mql::MqlCommand& command, std::uint32_t max_rows);

// "MongoDB syntax error at position {p}: {message}".
core::ZevrinDbError mql_err(const mql::MqlSyntaxError& error);

// A JSON command text read as one document ("A MongoDB command must be a document { ... }").
core::DbResult<UniqueBson> parse_command_document(std::string_view text);

// Runs one statement on `client` in `database` (the current one).
core::DbResult<core::ExecutionResult> execute_statement(mongoc_client_t* client, const std::string& database,
                                                        std::string_view text, std::uint32_t max_rows,
                                                        std::optional<std::uint64_t> max_result_bytes);

}  // namespace zevrindb::driver_mongodb
