/*
 * Splits a trimmed statement into the text to send, an optional row limit and whether it is a
 * SELECT, then works out how many rows to fetch. The LIMIT leaves the text because the count
 * travels separately, in the request's Limit field.
 */
#include "zevrindb/driver_dynamodb/statement.hpp"

#include <algorithm>
#include <charconv>

#include "decimal_integer.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::driver_dynamodb {
namespace {

// Changes ASCII letters only and keeps the length, so an offset found in the copy is valid in the
// original text.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

PartiqlStatement prepare_statement(std::string_view trimmed) {
  std::string_view text = trimmed;
  while (!text.empty() && text.back() == ';') text.remove_suffix(1);
  text = core::trim_white_space(text);

  PartiqlStatement out;
  const std::string upper = ascii_upper(text);
  // The last LIMIT counts, and only if the rest of the text is one integer. SELECT * FROM "t"
  // LIMIT 10; gives limit 10 and the text SELECT * FROM "t", while LIMIT ? stays in the text as it
  // is.
  if (const auto at = upper.rfind("LIMIT"); at != std::string::npos) {
    if (auto limit = decimal_integer<std::int32_t>(core::trim_white_space(text.substr(at + 5)))) {
      out.limit = *limit;
      text = text.substr(0, at);
      while (!text.empty() && ascii_blank(text.back())) text.remove_suffix(1);
      text = core::trim_white_space(text);
    }
  }
  out.text = std::string(text);

  const std::string head = ascii_upper(text);
  std::size_t start = 0;
  while (start < head.size() && ascii_blank(head[start])) ++start;
  std::size_t stop = start;
  while (stop < head.size() && !ascii_blank(head[stop])) ++stop;
  out.select = std::string_view(head).substr(start, stop - start) == "SELECT";
  return out;
}

std::int32_t target_rows(const PartiqlStatement& statement, std::uint32_t max_rows) {
  const auto cap = static_cast<std::int32_t>(max_rows);
  // LIMIT 5 with max_rows 100 gives 5; LIMIT 500 or no LIMIT gives 100.
  return statement.limit ? std::min(*statement.limit, cap) : cap;
}

}  // namespace zevrindb::driver_dynamodb
