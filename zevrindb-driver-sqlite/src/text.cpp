/*
 * Recases ASCII letters one byte at a time, leaving other bytes as they are, and wraps text in
 * quotes for SQL.
 */
#include "text.hpp"

namespace zevrindb::driver_sqlite {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string enclose(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (const char c : text) {
    // With a single quote, it's becomes 'it''s': the doubling keeps an inner quote from ending the
    // text.
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

std::string quoted_literal(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return "NULL";
  return enclose(text, '\'');
}

}  // namespace zevrindb::driver_sqlite
