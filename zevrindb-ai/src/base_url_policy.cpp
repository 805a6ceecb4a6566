#include "zevrindb/ai/base_url_policy.hpp"

#include <algorithm>

#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::ai {

namespace {

bool all_of_range(std::string_view part, char first, char last) {
  return !part.empty() && std::ranges::all_of(part, [&](char c) { return c >= first && c <= last; });
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_aws_region_label(std::string_view label) noexcept {
  std::size_t parts = 1;
  for (char c : label) parts += c == '-' ? 1 : 0;
  if (parts < 3 || parts > 4) return false;
  std::size_t start = 0;
  for (std::size_t index = 1; index <= parts; ++index) {
    const std::size_t end = index == parts ? label.size() : label.find('-', start);
    const std::string_view part = label.substr(start, end - start);
    if (!(index == parts ? all_of_range(part, '0', '9') : all_of_range(part, 'a', 'z'))) return false;
    start = end + 1;
  }
  return true;
}

bool saved_key_endpoint_matches(std::optional<std::string_view> saved,
                                std::optional<std::string_view> requested) noexcept {
  if (!requested) return true;
  const std::string_view wanted = core::trim_white_space(*requested);
  if (wanted.empty()) return true;
  if (!saved) return false;
  return without_trailing_slashes(*saved) == without_trailing_slashes(wanted);
}

}  // namespace zevrindb::ai
