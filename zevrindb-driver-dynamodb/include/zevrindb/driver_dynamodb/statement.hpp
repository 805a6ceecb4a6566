#pragma once

// How a typed PartiQL statement is read before it is sent: trailing ";" off,
// a final `LIMIT n` taken off as the statement's own row limit, and whether it
// is a SELECT, which is paged and answers documents.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zevrindb::driver_dynamodb {

struct PartiqlStatement {
  std::string text;  // as sent
  std::optional<std::int32_t> limit;
  bool select = false;
};

// `trimmed` has had white space taken off both ends.
PartiqlStatement prepare_statement(std::string_view trimmed);

// The rows a SELECT reads at most: its LIMIT or the row cap, the smaller.
std::int32_t target_rows(const PartiqlStatement& statement, std::uint32_t max_rows);

}  // namespace zevrindb::driver_dynamodb
