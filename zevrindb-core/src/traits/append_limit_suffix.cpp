#include <array>

#include "zevrindb/core/sql_lead.hpp"
#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::core {

namespace {

// The text upper-cased, with every run of Unicode white space made one blank
// and none at the ends; the tests below look only at this form.
std::string normalise(std::string_view sql) {
  const std::string upper = unicode_upper(trim_white_space(sql));
  std::string out;
  out.reserve(upper.size());
  bool in_blank = false;
  for (std::size_t i = 0; i < upper.size();) {
    if (const std::size_t blank = white_space_length(upper, i); blank > 0) {
      in_blank = true;
      i += blank;
      continue;
    }
    if (in_blank) out.push_back(' ');
    in_blank = false;
    out.push_back(upper[i++]);
  }
  return out;
}

bool has_word(std::string_view text, std::string_view word) {
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (text.substr(start, end - start) == word) return true;
    start = end + 1;
  }
  return false;
}

bool keeps_its_own_rows(std::string_view normal, std::string_view head) {
  if (!head.starts_with("SELECT") && !head.starts_with("WITH")) return true;
  if (has_word(normal, "LIMIT")) return true;
  static constexpr std::array<std::string_view, 7> kClauses = {"FETCH FIRST",        "FETCH NEXT", " FOR UPDATE",
                                                               " FOR NO KEY UPDATE", " FOR SHARE", " FOR KEY SHARE",
                                                               " LOCK IN SHARE MODE"};
  for (const std::string_view clause : kClauses) {
    if (normal.find(clause) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string append_limit_suffix(std::string_view sql, std::string_view clause, const SqlLexicalRules& rules) {
  // One pass over a text that opens with no comment: its head is the whole.
  const std::size_t lead = leading_comments_length(sql, rules);
  const std::string normal = normalise(sql);
  const std::string after_comments = lead == 0 ? std::string() : normalise(sql.substr(lead));
  if (keeps_its_own_rows(normal, lead == 0 ? std::string_view(normal) : std::string_view(after_comments))) {
    return std::string(sql);
  }
  std::string_view body = trim_white_space(sql);
  while (body.ends_with(';')) body.remove_suffix(1);
  // A clause after several statements (or after "; -- note") would limit the
  // last one only, or stand as a statement of its own.
  if (has_statement_separator(body, rules)) return std::string(sql);
  std::string out;
  out.reserve(body.size() + 1 + clause.size());
  out.append(body);
  out.push_back('\n');
  out.append(clause);
  return out;
}

}  // namespace zevrindb::core
