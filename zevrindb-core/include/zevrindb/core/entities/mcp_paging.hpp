#pragma once

// Pages of query results for MCP clients, which read through a size-limited
// channel: a page respects a row budget and a byte budget of compact JSON at
// once, and an item too large to fit even alone is shrunk rather than dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/json/fwd.hpp"
#include "zevrindb/core/json/value.hpp"

namespace zevrindb::core {

// Something a page can hold: a result row or a document. `shrunk` makes a
// smaller copy: texts cut to `text_limit` bytes, arrays and objects inside
// JSON values kept to `item_limit` elements, long binary values replaced by a
// note. Defined for `Row` and `json::JsonValue` only.
template <typename T>
struct McpPageItem;

template <>
struct McpPageItem<Row> {
  static Row shrunk(const Row& row, std::uint64_t text_limit, std::uint64_t item_limit);
};

template <>
struct McpPageItem<json::JsonValue> {
  static json::JsonValue shrunk(const json::JsonValue& value, std::uint64_t text_limit, std::uint64_t item_limit);
};

// What one page holds and how to ask for the next. Written only flattened into
// the object that carries the page (`write_page_members`).
struct McpPageMeta {
  std::uint64_t rows_returned = 0;
  std::uint32_t row_budget = 0;
  std::uint64_t byte_budget = 0;
  std::uint64_t offset = 0;
  bool budget_truncated = false;  // a budget stopped the page; more items follow
  bool values_truncated = false;  // the first item was shrunk to fit
  bool engine_limit_hit = false;  // the result itself was cut by the engine's row cap
  bool more_available = false;
  std::optional<std::uint64_t> next_offset;  // only when budget_truncated
  std::optional<std::uint64_t> total_rows;   // only when the page is the whole result
  std::uint64_t execution_time_ms = 0;

  // Skips `offset` items, then takes items while both budgets hold. The bytes
  // counted are each item's own compact JSON length, measured without writing
  // it. Only a page's first item is ever shrunk, halving the limit from the
  // byte budget (one copy per halving) until it fits or the limit is 0. Never
  // fails. Instantiated for `Row` and `json::JsonValue`.
  template <typename T>
  static std::pair<std::vector<T>, McpPageMeta> paginate(std::vector<T> items, std::uint32_t row_budget,
                                                         std::uint64_t byte_budget, std::uint64_t offset,
                                                         bool engine_limit_hit, std::uint64_t execution_time_ms);

  friend bool operator==(const McpPageMeta&, const McpPageMeta&) = default;
};

// The members of the page description, without braces.
void write_page_members(json::Writer& w, const McpPageMeta& meta);

// At most `limit` bytes of `text`, never splitting a UTF-8 character, followed
// by "…[truncated: N bytes]"; a text within the limit comes back unchanged.
std::string cut_text(std::string_view text, std::uint64_t limit);

// `key`, or the first of "key #2", "key #3", ... that `object` does not hold.
std::string unique_key(const json::JsonObject& object, std::string key);

}  // namespace zevrindb::core
