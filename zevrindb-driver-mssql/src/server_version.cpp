#include <fmt/format.h>

#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/driver_mssql/schema.hpp"

namespace zevrindb::driver_mssql::schema {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_year(std::string_view word) {
  if (word.size() != 4) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string_view first_word(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && !is_blank(text[end])) ++end;
  return text.substr(0, end);
}

}  // namespace

std::string short_server_version(std::string_view version_text) {
  std::string_view line = version_text.substr(0, version_text.find('\n'));
  if (line.size() < version_text.size() && line.ends_with('\r')) line.remove_suffix(1);
  const std::size_t separator = line.rfind(" - ");
  if (separator == std::string_view::npos) return std::string(line);
  const std::string_view tail = core::trim_white_space(line.substr(separator + 3));
  const std::string_view word = first_word(tail);
  const std::string_view version = word.empty() ? tail : word;
  std::string_view head = line.substr(0, separator);
  while (!head.empty()) {
    while (!head.empty() && is_blank(head.front())) head.remove_prefix(1);
    const std::string_view candidate = first_word(head);
    if (is_year(candidate)) return fmt::format("SQL Server {} ({})", candidate, version);
    head.remove_prefix(candidate.size());
  }
  return fmt::format("SQL Server ({})", version);
}

}  // namespace zevrindb::driver_mssql::schema
