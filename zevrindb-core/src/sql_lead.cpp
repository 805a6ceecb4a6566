#include "zevrindb/core/sql_lead.hpp"

#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::core {

namespace {

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

char upper_ascii(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
}

std::size_t line_end(std::string_view sql, std::size_t at) {
  const std::size_t end = sql.find_first_of("\r\n", at);
  return end == std::string_view::npos ? sql.size() : end;
}

// Length of the comment that starts at `at`, or 0 when none does.
std::size_t comment_length(std::string_view sql, std::size_t at, const SqlLexicalRules& rules) {
  const std::string_view rest = sql.substr(at);
  if (rest.starts_with("--")) {
    if (rules.dash_comment_needs_space && rest.size() > 2 && static_cast<unsigned char>(rest[2]) > ' ') return 0;
    return line_end(sql, at) - at;
  }
  if (rules.hash_comments && rest.starts_with('#')) return line_end(sql, at) - at;
  if (!rest.starts_with("/*")) return 0;
  if (rules.executable_comments && (rest.starts_with("/*!") || rest.starts_with("/*M!"))) return 0;
  // Where nesting depends on a server setting, the flat reading ends first;
  // the text after it is then read as code, never skipped unseen.
  const bool nested = rules.nested_comments == LexChoice::On;
  int depth = 0;
  std::size_t i = 0;
  while (i + 1 < rest.size()) {
    if (rest[i] == '/' && rest[i + 1] == '*' && (nested || depth == 0)) {
      ++depth;
      i += 2;
    } else if (rest[i] == '*' && rest[i + 1] == '/') {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return rest.size();
}

std::size_t skip(std::string_view sql, const SqlLexicalRules& rules, bool parentheses) {
  std::size_t at = 0;
  while (at < sql.size()) {
    if (const std::size_t blank = white_space_length(sql, at)) {
      at += blank;
    } else if (const std::size_t comment = comment_length(sql, at, rules)) {
      at += comment;
    } else if (parentheses && sql[at] == '(') {
      ++at;
    } else {
      break;
    }
  }
  return at;
}

}  // namespace

std::size_t leading_comments_length(std::string_view sql, const SqlLexicalRules& rules) {
  return skip(sql, rules, false);
}

std::size_t leading_noise_length(std::string_view sql, const SqlLexicalRules& rules) { return skip(sql, rules, true); }

std::string leading_keyword(std::string_view sql, const SqlLexicalRules& rules) {
  std::string word;
  for (std::size_t at = leading_noise_length(sql, rules); at < sql.size(); ++at) {
    const auto c = static_cast<unsigned char>(sql[at]);
    if (!is_word_byte(c)) break;
    word.push_back(upper_ascii(c));
  }
  return word;
}

bool is_lone_read(std::string_view sql, const SqlLexicalRules& rules) {
  const std::size_t last = sql.find_last_not_of(" \t\r\n;");
  if (last != std::string_view::npos && sql.find(';') < last) return false;
  const std::string keyword = leading_keyword(sql, rules);
  if (keyword == "SELECT" || keyword == "VALUES" || keyword == "TABLE" || keyword == "SHOW") return true;
  if (keyword != "WITH") return false;
  // A WITH may hold or lead to a write; any such word, wherever it stands, answers no.
  std::string word;
  for (std::size_t at = 0; at <= sql.size(); ++at) {
    const auto c = at < sql.size() ? static_cast<unsigned char>(sql[at]) : 0;
    if (at < sql.size() && is_word_byte(c)) {
      // Longer than any word looked for: kept as a mark that matches none.
      if (word.size() < 8)
        word.push_back(upper_ascii(c));
      else
        word = "-";
      continue;
    }
    if (word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "MERGE" || word == "REPLACE") return false;
    word.clear();
  }
  return true;
}

}  // namespace zevrindb::core
