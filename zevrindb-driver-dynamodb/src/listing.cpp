/*
 * Reads table metadata through the client: the names in a region, page by page, and the
 * description of a single table. Client errors are passed to the caller, and names gathered before
 * a failed page are discarded.
 */
#include "listing.hpp"

namespace zevrindb::driver_dynamodb {

namespace json = core::json;

std::expected<std::vector<std::string>, aws::AwsError> list_table_names(const DynamoClient& client) {
  std::vector<std::string> names;
  std::optional<std::string> start;
  for (;;) {
    json::JsonObject request{{"Limit", 100}};
    if (start) request.append_new("ExclusiveStartTableName", *start);
    auto page = client.call("ListTables", request);
    if (!page) return std::unexpected(std::move(page.error()));
    const json::JsonObject& answer = page->as_object();
    if (const auto* list = answer.find("TableNames"); list != nullptr && list->is_array()) {
      for (const json::JsonValue& name : list->as_array()) {
        if (name.is_string()) names.push_back(name.as_string());
      }
    }
    // Tested before another page is asked for: after five full pages of 100 the list is complete
    // at 500 and no sixth request goes out.
    if (names.size() >= kMaxTableNames) {
      names.resize(kMaxTableNames);
      return names;
    }
    const auto* last = answer.find("LastEvaluatedTableName");
    // An answer without a last table name is the final page, even if it listed no names.
    if (last == nullptr || !last->is_string()) return names;
    start = last->as_string();
  }
}

std::expected<std::optional<json::JsonObject>, aws::AwsError> describe_table(const DynamoClient& client,
                                                                             std::string_view table) {
  auto answer = client.call("DescribeTable", json::JsonObject{{"TableName", std::string(table)}});
  if (!answer) return std::unexpected(std::move(answer.error()));
  const auto* description = answer->as_object().find("Table");
  // This is a successful result holding no table, which callers can tell apart from a failed call.
  if (description == nullptr || !description->is_object()) return std::nullopt;
  return description->as_object();
}

}  // namespace zevrindb::driver_dynamodb
