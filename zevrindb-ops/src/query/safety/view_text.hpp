#pragma once

// Small helpers over views: upper-case words separated by single spaces.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "zevrindb/core/sql_lex.hpp"

namespace zevrindb::ops::query::safety::detail {

inline std::string_view first_word(std::string_view view) { return view.substr(0, view.find(' ')); }

// True when `view` is exactly `word`, or starts with `word` directly followed
// by one of `followers`.
inline bool is_or_starts_with(std::string_view view, std::string_view word, std::string_view followers) {
  if (!view.starts_with(word)) return false;
  return view.size() == word.size() || followers.find(view[word.size()]) != std::string_view::npos;
}

inline bool contains(std::string_view view, std::string_view part) { return view.find(part) != std::string_view::npos; }

// label_view of a statement's `stripped` view, read from its segments (which
// lie in `text`, the text visited), into `out`, reusing its storage.
void label_view_of_segments(std::string& out, std::span<const core::Segment> segments, std::string_view text);

// Whether that label view is the segments' normalized view: so it is when
// they are code and comments only (no literal, quoted name or glued number)
// and the code holds none of the bytes only the label view reads as
// separators ("\"", "[", "]", "`").
bool label_view_is_normalized(std::span<const core::Segment> segments, std::string_view text);

inline constexpr int kEdge = -1;

// Some occurrence of `part` whose preceding byte satisfies `before` and whose
// following byte satisfies `after`; the callables take the byte as unsigned
// char, or kEdge at the start or the end of the view.
template <class Before, class After>
bool has_bounded_occurrence(std::string_view view, std::string_view part, Before before, After after) {
  if (part.empty()) return false;
  for (std::size_t i = view.find(part); i != std::string_view::npos; i = view.find(part, i + 1)) {
    const std::size_t end = i + part.size();
    const int previous = i == 0 ? kEdge : static_cast<unsigned char>(view[i - 1]);
    const int next = end == view.size() ? kEdge : static_cast<unsigned char>(view[end]);
    if (before(previous) && after(next)) return true;
  }
  return false;
}

}  // namespace zevrindb::ops::query::safety::detail
