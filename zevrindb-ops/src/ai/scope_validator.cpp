/*
 * Scans an answer for code fences and returns the first opening tag that is not on a short
 * accepted list, or nothing when every tag passes. A separate function words a fixed refusal
 * around the database kind it is given. Neither keeps state between calls.
 */
#include "zevrindb/ops/ai/scope_validator.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::ops::ai {

namespace {

constexpr std::string_view kCodeFence = "```";
constexpr std::array<std::string_view, 7> kAcceptedTags = {"sql", "txt", "csv", "text", "json", "chart", "plaintext"};

bool accepted(std::string_view tag) {
  std::string lower(tag);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return std::find(kAcceptedTags.begin(), kAcceptedTags.end(), lower) != kAcceptedTags.end();
}

}  // namespace

std::optional<std::string> validate_response(std::string_view answer) {
  // Fences alternate between opening and closing; only an opening fence's
  // line is a tag, so text after a closing fence is never judged.
  std::vector<std::string_view> tags;
  bool opening = true;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t found = answer.find(kCodeFence, pos);
    if (found == std::string_view::npos) break;
    if (opening) {
      const std::size_t start = found + kCodeFence.size();
      // The tag is the rest of the fence's line, or of the whole answer when no line end follows.
      const std::size_t line_end = std::min(answer.find_first_of("\n\r", start), answer.size());
      tags.push_back(core::trim_white_space(answer.substr(start, line_end - start)));
      pos = line_end;
    } else {
      pos = found + kCodeFence.size();
    }
    opening = !opening;
  }
  for (std::string_view tag : tags) {
    // A fence without a tag passes. The whole line is compared, so "SQL" is accepted but "sql
    // example" is not. The result is a copy, as the tags only view the answer.
    if (!tag.empty() && !accepted(tag)) return std::string(tag);
  }
  return std::nullopt;
}

std::string canned_refusal(std::string_view kind) {
  return fmt::format(
      "I'm a database assistant focused on **{}** \u2014 SQL, schema design, performance tuning, and troubleshooting "
      "for your connected database. I can't help with application code in other languages. What can I help you with "
      "on your database?",
      kind);
}

}  // namespace zevrindb::ops::ai
