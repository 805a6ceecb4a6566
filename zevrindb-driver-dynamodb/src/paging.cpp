/*
 * Collects the items of a PartiQL SELECT over as many ExecuteStatement calls as it takes. Each
 * round asks for the rows still missing, converts what came, and carries the answer's NextToken
 * into the next request. The loop ends at the row target, at the byte cap, when no token is left,
 * or on a client error, which discards the rows gathered so far.
 */
#include "zevrindb/driver_dynamodb/paging.hpp"

#include <algorithm>

#include "zevrindb/core/json/json_len.hpp"

namespace zevrindb::driver_dynamodb {

namespace json = core::json;

std::expected<CollectedPages, aws::AwsError> collect_partiql_pages(const DynamoClient& client,
                                                                   std::string_view statement, std::int32_t target,
                                                                   std::optional<std::uint64_t> byte_cap,
                                                                   const ItemConverter& convert,
                                                                   const json::JsonArray& parameters) {
  CollectedPages out;
  std::uint64_t bytes = 0;
  std::optional<std::string> token;
  for (;;) {
    // With target 50 and 20 rows in hand, the next request asks for 30.
    const std::int64_t remaining = static_cast<std::int64_t>(target) - static_cast<std::int64_t>(out.rows.size());
    json::JsonObject request{{"Statement", std::string(statement)}, {"Limit", static_cast<std::int32_t>(remaining)}};
    if (!parameters.empty()) request.append_new("Parameters", parameters);
    if (token) request.append_new("NextToken", *token);
    auto page = client.call("ExecuteStatement", request);
    if (!page) return std::unexpected(std::move(page.error()));

    const json::JsonObject& answer = page->as_object();
    const json::JsonValue* next = answer.find("NextToken");
    const bool has_next = next != nullptr && next->is_string();
    const json::JsonValue* items = answer.find("Items");
    // A negative count would turn into a huge unsigned number, hence the floor of 0.
    const std::size_t allowed = static_cast<std::size_t>(std::max<std::int64_t>(remaining, 0));
    bool left_on_page = false;
    if (items != nullptr && items->is_array()) {
      const json::JsonArray& list = items->as_array();
      const std::size_t usable = std::min(allowed, list.size());
      for (std::size_t i = 0; i < usable; ++i) {
        static const json::JsonObject kEmpty;
        json::JsonValue value = convert(list[i].is_object() ? list[i].as_object() : kEmpty);
        if (byte_cap) bytes += core::json_len::json_len(value);
        out.rows.push_back(std::move(value));
        // The row that reaches the cap is already kept, so a first row larger than the cap is
        // still returned.
        if (byte_cap && bytes >= *byte_cap) {
          left_on_page = i + 1 < usable;
          break;
        }
      }
    }
    const bool more = has_next || left_on_page;
    const auto taken = static_cast<std::int64_t>(out.rows.size());
    // Reaching the cap counts as a byte stop only if rows were left behind: with the target met,
    // or with nothing left on the page and no token, the ordinary exit below applies.
    if (byte_cap && bytes >= *byte_cap && more && taken < target) {
      out.byte_stop = true;
      out.more = true;
      return out;
    }
    if (!has_next || taken >= target) {
      out.more = has_next;
      return out;
    }
    // A page with a token but no items leads here too; an empty page is not the end of the data.
    token = next->as_string();
  }
}

}  // namespace zevrindb::driver_dynamodb
