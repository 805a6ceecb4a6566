/*
 * Reads row-paging options from a URL query string and works out a column order that keeps pages
 * stable. from_query_string splits the text into pairs, decodes them and stops at the first bad
 * value, returning an error that carries the key. stable_row_order picks the ordering columns from
 * the primary key, a unique index or the columns themselves. with_tie_breaker then appends such a
 * key to the sort the user asked for. The functions keep no state between calls.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "zevrindb/core/entities/page_order.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/json/reader.hpp"

namespace zevrindb::core {

namespace {

// The position in this list is the case number in from_query_string's switch, so reordering or
// inserting a key means renumbering the cases.
constexpr std::array<std::string_view, 5> kKeys = {"page", "page_size", "sort", "filters", "skip_count"};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a blank, "%XX" a byte; a "%" without two hex digits stays.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      // For "%2F" this gives 2 * 16 + 15 = 47, the byte "/". The result is a raw byte; whether the
      // bytes form valid UTF-8 is not checked here.
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A failure of the value of `key`; an empty key for one of the whole query.
json::JsonError error_at(std::string_view key, std::string message) {
  json::JsonError error;
  error.message = std::move(message);
  error.path = key;
  return error;
}

// Decimal u32 as the standard parser reads it: an optional "+", then digits.
std::expected<std::uint32_t, std::string> parse_u32(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::size_t i = text.front() == '+' ? 1 : 0;
  if (i == text.size()) return std::unexpected("invalid digit found in string");
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::unexpected("invalid digit found in string");
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Testing after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is. 4294967295 passes and 4294967296 fails.
    if (value > 0xFFFFFFFFu) return std::unexpected("number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<bool, std::string> parse_bool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::unexpected("provided string was not `true` or `false`");
}

}  // namespace

std::expected<RowQueryOptions, json::JsonError> RowQueryOptions::from_query_string(std::string_view query) {
  RowQueryOptions options;
  std::array<bool, kKeys.size()> seen{};
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Splitting comes before decoding, so an encoded "%26" or "%3D" stays part of its key or value
    // instead of acting as a separator. Only the first "=" splits: "filters=a=b" has the value
    // "a=b".
    const std::string key = form_decode(pair.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));

    std::size_t index = 0;
    while (index < kKeys.size() && kKeys[index] != key) ++index;
    // Unknown keys are ignored, even when repeated; only the listed ones are checked for
    // duplicates.
    if (index == kKeys.size()) continue;
    if (seen[index]) return std::unexpected(error_at({}, fmt::format("duplicate field `{}`", key)));
    seen[index] = true;

    switch (index) {
      case 0:
      case 1: {
        auto number = parse_u32(value);
        if (!number) return std::unexpected(error_at(key, std::move(number.error())));
        (index == 0 ? options.page : options.page_size) = *number;
        break;
      }
      case 2:
        // A query value is a string, never the list that "sort" holds.
        return std::unexpected(error_at(key, "invalid type: string, expected a sequence"));
      case 3: {
        // An empty value leaves the default filters in place, where the JSON parser would reject
        // empty text.
        if (value.empty()) break;
        auto filters = json::from_text<std::vector<Filter>>(value);
        if (!filters) {
          // The parser's path starts inside the value, so "filters" is put in front to make it
          // start at the query.
          json::detail::ReadFailure failure{std::move(filters.error())};
          failure.prepend_key(key);
          return std::unexpected(std::move(failure.error));
        }
        options.filters = std::move(*filters);
        break;
      }
      case 4: {
        auto flag = parse_bool(value);
        if (!flag) return std::unexpected(error_at(key, std::move(flag.error())));
        options.skip_count = *flag;
        break;
      }
    }
  }
  return options;
}

// The page order's helpers; named apart, since this file shares a batched
// translation unit with its neighbours.
namespace page_key {
namespace {

const Column* column_named(std::span<const Column> columns, std::string_view name) {
  const auto it = std::ranges::find(columns, name, &Column::name);
  return it == columns.end() ? nullptr : &*it;
}

bool names_only_columns(const Index& index, std::span<const Column> columns) {
  // all_of is true for an empty list, so an index without columns has to be ruled out separately.
  // An index over an expression fails too when its entry matches no column name.
  return !index.columns.empty() && std::ranges::all_of(index.columns, [&](const std::string& name) {
    return column_named(columns, name) != nullptr;
  });
}

// Takes copies, so that sorting does not disturb the callers' column order.
bool same_set(std::vector<std::string> a, std::vector<std::string> b) {
  std::ranges::sort(a);
  std::ranges::sort(b);
  return a == b;
}

std::vector<std::string> primary_key(std::span<const Column> columns, std::span<const Index> indexes) {
  std::vector<std::string> key;
  for (const Column& column : columns) {
    if (column.is_primary_key) key.push_back(column.name);
  }
  // With several key columns, a unique index over the same ones supplies the order: columns a, b
  // with an index on (b, a) give b, a. Without such an index the table's column order stands.
  if (key.size() < 2) return key;
  for (const Index& index : indexes) {
    if (index.is_unique && same_set(index.columns, key)) return index.columns;
  }
  return key;
}

}  // namespace
}  // namespace page_key

std::vector<std::string> stable_row_order(std::span<const Column> columns, std::span<const Index> indexes,
                                          const OrderableType& orderable) {
  using namespace page_key;
  if (auto key = primary_key(columns, indexes); !key.empty()) return key;

  // An empty orderable accepts every type. The primary key was returned above without this test.
  const auto can_order = [&](const Column& column) { return !orderable || orderable(column.data_type); };
  const Index* nullable_unique = nullptr;
  for (const Index& index : indexes) {
    if (!index.is_unique || !names_only_columns(index, columns)) continue;
    // Dereferencing column_named is valid only because names_only_columns has already found each
    // name.
    const bool usable = std::ranges::all_of(
        index.columns, [&](const std::string& name) { return can_order(*column_named(columns, name)); });
    if (!usable) continue;
    const bool not_null = std::ranges::none_of(
        index.columns, [&](const std::string& name) { return column_named(columns, name)->nullable; });
    if (not_null) return index.columns;
    // Remembers the first nullable candidate but keeps looking, since a later index without
    // nullable columns is preferred.
    if (nullable_unique == nullptr) nullable_unique = &index;
  }

  std::vector<std::string> order;
  // Unique indexes can admit several rows with nulls, so the index columns alone may tie. The
  // remaining orderable columns follow: an index on email over id, email, name gives email, id,
  // name. The result is empty if no column can be ordered.
  if (nullable_unique != nullptr) order = nullable_unique->columns;
  for (const Column& column : columns) {
    if (can_order(column) && std::ranges::find(order, column.name) == order.end()) order.push_back(column.name);
  }
  return order;
}

std::vector<SortColumn> with_tie_breaker(std::span<const SortColumn> sort, std::span<const std::string> key) {
  std::vector<SortColumn> terms(sort.begin(), sort.end());
  for (const std::string& column : key) {
    // A column the user already sorts by keeps its place and direction: name descending with the
    // key id, name gives name descending, id ascending.
    if (std::ranges::find(terms, column, &SortColumn::column) == terms.end()) {
      terms.push_back(SortColumn{column, SortDirection::Asc});
    }
  }
  return terms;
}

}  // namespace zevrindb::core
