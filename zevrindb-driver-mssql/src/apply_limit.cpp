#include <fmt/format.h>

#include "sql_noise.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_mssql/driver.hpp"
#include "zevrindb/driver_mssql/statement.hpp"

namespace zevrindb::driver_mssql {

namespace {

bool is_word_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

enum class Lex : std::uint8_t { Plain, Single, Double, Bracket, LineComment, BlockComment };

// The byte position of the first SELECT outside parentheses, strings, names and
// comments; none when there is none or the text already limits or combines.
std::optional<std::size_t> top_level_select(std::string_view t) {
  Lex state = Lex::Plain;
  long depth = 0;
  std::optional<std::size_t> select;
  auto closes = [&](std::size_t& i, char quote) {
    if (t[i] != quote) return;
    if (i + 1 < t.size() && t[i + 1] == quote) {
      ++i;
    } else {
      state = Lex::Plain;
    }
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    switch (state) {
      case Lex::LineComment:
        if (c == '\n') state = Lex::Plain;
        continue;
      case Lex::BlockComment:
        if (c == '*' && i + 1 < t.size() && t[i + 1] == '/') {
          ++i;
          state = Lex::Plain;
        }
        continue;
      case Lex::Single:
        closes(i, '\'');
        continue;
      case Lex::Double:
        closes(i, '"');
        continue;
      case Lex::Bracket:
        closes(i, ']');
        continue;
      case Lex::Plain:
        break;
    }
    if (c == '-' && i + 1 < t.size() && t[i + 1] == '-') {
      state = Lex::LineComment;
      ++i;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      state = Lex::BlockComment;
      ++i;
    } else if (c == '\'') {
      state = Lex::Single;
    } else if (c == '"') {
      state = Lex::Double;
    } else if (c == '[') {
      state = Lex::Bracket;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0) {
      if (!select && match_keyword_at(t, i, "SELECT")) {
        select = i;
        i += 5;
        continue;
      }
      for (std::string_view k : {"UNION", "INTERSECT", "EXCEPT", "OFFSET", "TOP"}) {
        if (match_keyword_at(t, i, k)) return std::nullopt;
      }
    }
  }
  return select;
}

}  // namespace

bool match_keyword_at(std::string_view text, std::size_t position, std::string_view keyword) {
  if (position + keyword.size() > text.size()) return false;
  if (position > 0 && is_word_byte(static_cast<unsigned char>(text[position - 1]))) return false;
  for (std::size_t k = 0; k < keyword.size(); ++k) {
    char c = text[position + k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != keyword[k]) return false;
  }
  const std::size_t after = position + keyword.size();
  return after == text.size() || !is_word_byte(static_cast<unsigned char>(text[after]));
}

std::string mssql_apply_limit(std::string_view sql, std::uint32_t limit) {
  std::string_view t = core::trim_white_space(sql);
  while (!t.empty() && t.back() == ';') t.remove_suffix(1);
  // Header comments stay where they are; the statement after them is rewritten.
  const std::size_t lead = skip_leading_noise(t, 0);
  const std::string_view body = t.substr(lead);
  const std::string upper = core::unicode_upper(body);
  if (!upper.starts_with("SELECT") && !upper.starts_with("WITH")) return std::string(sql);
  if (upper.find("FETCH FIRST") != std::string::npos || upper.find("FETCH NEXT") != std::string::npos) {
    return std::string(sql);
  }
  const auto select = top_level_select(body);
  if (!select) return std::string(sql);
  std::size_t insert = *select + 6;
  const std::size_t word = skip_leading_noise(body, insert);
  if (match_keyword_at(body, word, "DISTINCT")) {
    insert = word + 8;
  } else if (match_keyword_at(body, word, "ALL")) {
    insert = word + 3;
  }
  return fmt::format("{} TOP ({}){}", t.substr(0, lead + insert), limit, body.substr(insert));
}

std::string MssqlDriver::apply_limit(std::string_view sql, std::uint32_t limit) const {
  return mssql_apply_limit(sql, limit);
}

}  // namespace zevrindb::driver_mssql
