/*
 * Small helpers that pick a quoted name or a leading number out of a driver's message, or test it
 * for a word or for blankness. The view from between_quotes points into the caller's text and must
 * not outlive it.
 */
#include "text_rules.hpp"

#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/unicode.hpp"

namespace zevrindb::error_sanitize::text_rules {

std::string lower(std::string_view text) { return core::unicode_lower(text); }

bool contains(std::string_view text, std::string_view needle) noexcept {
  return text.find(needle) != std::string_view::npos;
}

std::optional<std::string_view> between_quotes(std::string_view text, char quote) noexcept {
  const auto open = text.find(quote);
  if (open == std::string_view::npos) return std::nullopt;
  // An empty pair still counts: `service '' unknown` gives an empty view, not nullopt, so a caller
  // that needs a name has to test for blank itself.
  const auto close = text.find(quote, open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return text.substr(open + 1, close - open - 1);
}

std::optional<std::uint16_t> first_word_number(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t blank = core::white_space_length(text, pos);
    if (blank == 0) break;
    pos += blank;
  }
  std::size_t end = pos;
  while (end < text.size() && core::white_space_length(text, end) == 0) ++end;
  std::string_view word = text.substr(pos, end - pos);

  if (word.starts_with('+')) word.remove_prefix(1);
  // Reached by blank text and by a lone "+".
  if (word.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps value at 655359 or less before the test, so a long run of
    // digits cannot overflow 32 bits; 65536 gives nullopt.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool is_blank(std::string_view text) noexcept { return core::trim_white_space(text).empty(); }

}  // namespace zevrindb::error_sanitize::text_rules
