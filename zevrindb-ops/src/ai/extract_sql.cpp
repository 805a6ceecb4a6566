#include "zevrindb/ops/ai/extract_sql.hpp"

#include <array>

#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/unicode.hpp"

namespace zevrindb::ops::ai {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::array<std::string_view, 8> kStatementKeywords = {"SELECT", "INSERT", "UPDATE", "DELETE",
                                                                "CREATE", "ALTER",  "DROP",   "WITH"};

// The block body that starts at `start` (one line feed right after the fence
// skipped), up to the next fence; none when no fence closes it.
std::optional<std::string_view> block_from(std::string_view answer, std::size_t start) {
  if (start < answer.size() && answer[start] == '\n') ++start;
  const std::size_t end = answer.find(kFence, start);
  if (end == std::string_view::npos) return std::nullopt;
  return answer.substr(start, end - start);
}

}  // namespace

std::optional<std::string> extract_sql(std::string_view answer) {
  if (const std::size_t tagged = answer.find("```sql"); tagged != std::string_view::npos) {
    if (auto body = block_from(answer, tagged + 6)) return std::string(core::trim_white_space(*body));
  }
  const std::size_t first = answer.find(kFence);
  if (first == std::string_view::npos) return std::nullopt;
  const auto body = block_from(answer, first + kFence.size());
  if (!body) return std::nullopt;
  const std::string_view candidate = core::trim_white_space(*body);
  // Only prefixes count, so "SELECTED" passes too.
  const std::string upper = core::unicode_upper(candidate);
  for (std::string_view keyword : kStatementKeywords) {
    if (upper.starts_with(keyword)) return std::string(candidate);
  }
  return std::nullopt;
}

}  // namespace zevrindb::ops::ai
