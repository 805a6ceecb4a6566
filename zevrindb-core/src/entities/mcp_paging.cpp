#include "zevrindb/core/entities/mcp_paging.hpp"

#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "zevrindb/core/json/json_len.hpp"
#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {
namespace {

// U+2026 HORIZONTAL ELLIPSIS then "[truncated".
constexpr std::string_view kMarker = "\xE2\x80\xA6[truncated";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

template <typename Holds>
std::string unique_against(Holds holds, std::string key) {
  if (!holds(key)) return key;
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} #{}", key, n);
    if (!holds(candidate)) return candidate;
  }
}

json::JsonValue shrink_value(const json::JsonValue& value, std::uint64_t text_limit, std::uint64_t item_limit);

json::JsonValue shrink_array(const json::JsonArray& items, std::uint64_t text_limit, std::uint64_t item_limit) {
  const std::uint64_t kept = std::min<std::uint64_t>(items.size(), item_limit);
  json::JsonArray out;
  out.reserve(kept + 1);
  for (std::uint64_t i = 0; i < kept; ++i) out.push_back(shrink_value(items[i], text_limit, item_limit));
  if (items.size() > kept) out.emplace_back(fmt::format("{}: {} more items]", kMarker, items.size() - kept));
  return out;
}

json::JsonValue shrink_object(const json::JsonObject& object, std::uint64_t text_limit, std::uint64_t item_limit) {
  const std::uint64_t kept = std::min<std::uint64_t>(object.size(), item_limit);
  std::vector<json::JsonObject::Member> members;
  members.reserve(kept + 1);
  // Cut keys may collide; a set keeps the uniqueness check linear overall
  // where looking through the object would be quadratic in its size.
  std::unordered_set<std::string> keys;
  auto holds = [&](const std::string& key) { return keys.contains(key); };
  for (std::uint64_t i = 0; i < kept; ++i) {
    const auto& [key, member] = object.members()[i];
    std::string unique = unique_against(holds, cut_text(key, text_limit));
    keys.insert(unique);
    members.emplace_back(std::move(unique), shrink_value(member, text_limit, item_limit));
  }
  if (object.size() > kept) {
    members.emplace_back(unique_against(holds, std::string(kMarker) + "]"),
                         fmt::format("{} more fields", object.size() - kept));
  }
  return json::JsonObject::from_distinct_members(std::move(members));
}

json::JsonValue shrink_value(const json::JsonValue& value, std::uint64_t text_limit, std::uint64_t item_limit) {
  switch (value.kind()) {
    case json::JsonValue::Kind::String:
      return cut_text(value.as_string(), text_limit);
    case json::JsonValue::Kind::Array:
      return shrink_array(value.as_array(), text_limit, item_limit);
    case json::JsonValue::Kind::Object:
      return shrink_object(value.as_object(), text_limit, item_limit);
    default:
      return value;
  }
}

CellValue shrink_cell(const CellValue& cell, std::uint64_t text_limit, std::uint64_t item_limit) {
  switch (cell.kind()) {
    case CellValue::Kind::Text:
      return CellValue::text(cut_text(cell.text(), text_limit));
    case CellValue::Kind::Json:
      return CellValue::json(shrink_value(cell.json(), text_limit, item_limit));
    case CellValue::Kind::Bytes: {
      const auto& bytes = cell.bytes();
      if (bytes.size() <= text_limit) return cell;
      return CellValue::text(fmt::format("{}: {}-byte binary value]", kMarker, bytes.size()));
    }
    default:
      return cell;
  }
}

}  // namespace

Row McpPageItem<Row>::shrunk(const Row& row, std::uint64_t text_limit, std::uint64_t item_limit) {
  Row out;
  out.reserve(row.size());
  for (const CellValue& cell : row) out.push_back(shrink_cell(cell, text_limit, item_limit));
  return out;
}

json::JsonValue McpPageItem<json::JsonValue>::shrunk(const json::JsonValue& value, std::uint64_t text_limit,
                                                     std::uint64_t item_limit) {
  return shrink_value(value, text_limit, item_limit);
}

std::string cut_text(std::string_view text, std::uint64_t limit) {
  if (text.size() <= limit) return std::string(text);
  auto cut = static_cast<std::size_t>(limit);
  while (cut > 0 && is_continuation(text[cut])) --cut;
  return fmt::format("{}{}: {} bytes]", text.substr(0, cut), kMarker, text.size());
}

std::string unique_key(const json::JsonObject& object, std::string key) {
  return unique_against([&](const std::string& k) { return object.find(k) != nullptr; }, std::move(key));
}

template <typename T>
std::pair<std::vector<T>, McpPageMeta> McpPageMeta::paginate(std::vector<T> items, std::uint32_t row_budget,
                                                             std::uint64_t byte_budget, std::uint64_t offset,
                                                             bool engine_limit_hit, std::uint64_t execution_time_ms) {
  McpPageMeta meta;
  meta.row_budget = row_budget;
  meta.byte_budget = byte_budget;
  meta.offset = offset;
  meta.engine_limit_hit = engine_limit_hit;
  meta.execution_time_ms = execution_time_ms;

  std::vector<T> page;
  std::uint64_t used = 0;
  for (std::uint64_t i = offset; i < items.size(); ++i) {
    if (page.size() >= row_budget) {
      meta.budget_truncated = true;
      break;
    }
    T& item = items[i];
    const std::uint64_t length = json_len::json_len(item);
    if (page.empty() && length > byte_budget) {
      std::uint64_t limit = byte_budget;
      for (;;) {
        limit /= 2;
        T copy = McpPageItem<T>::shrunk(item, limit, limit);
        const std::uint64_t copy_length = json_len::json_len(copy);
        if (limit == 0 || copy_length <= byte_budget) {
          page.push_back(std::move(copy));
          used = copy_length;
          break;
        }
      }
      meta.values_truncated = true;
      continue;
    }
    if (used + length > byte_budget) {
      meta.budget_truncated = true;
      break;
    }
    page.push_back(std::move(item));
    used += length;
  }

  meta.rows_returned = page.size();
  meta.more_available = meta.budget_truncated || meta.engine_limit_hit;
  if (meta.budget_truncated) meta.next_offset = offset + meta.rows_returned;
  if (offset == 0 && !meta.budget_truncated && !engine_limit_hit) meta.total_rows = meta.rows_returned;
  return {std::move(page), meta};
}

template std::pair<std::vector<Row>, McpPageMeta> McpPageMeta::paginate<Row>(std::vector<Row>, std::uint32_t,
                                                                             std::uint64_t, std::uint64_t, bool,
                                                                             std::uint64_t);
template std::pair<std::vector<json::JsonValue>, McpPageMeta> McpPageMeta::paginate<json::JsonValue>(
    std::vector<json::JsonValue>, std::uint32_t, std::uint64_t, std::uint64_t, bool, std::uint64_t);

namespace {

constexpr auto kPageShape = json::record("McpPageMeta",                                                       //
                                         json::required("rows_returned", &McpPageMeta::rows_returned),        //
                                         json::required("row_budget", &McpPageMeta::row_budget),              //
                                         json::required("byte_budget", &McpPageMeta::byte_budget),            //
                                         json::required("offset", &McpPageMeta::offset),                      //
                                         json::required("budget_truncated", &McpPageMeta::budget_truncated),  //
                                         json::required("values_truncated", &McpPageMeta::values_truncated),  //
                                         json::required("engine_limit_hit", &McpPageMeta::engine_limit_hit),  //
                                         json::required("more_available", &McpPageMeta::more_available),      //
                                         json::skip_if_absent("next_offset", &McpPageMeta::next_offset),      //
                                         json::skip_if_absent("total_rows", &McpPageMeta::total_rows),        //
                                         json::required("execution_time_ms", &McpPageMeta::execution_time_ms));

}  // namespace

void write_page_members(json::Writer& w, const McpPageMeta& meta) { json::write_members(w, meta, kPageShape); }

}  // namespace zevrindb::core
