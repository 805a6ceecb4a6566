/*
 * Answers what a session is connected to, either as the stored record without its credentials or
 * as a summary that adds live data. The summary reads the filtered record, lists schemas through
 * the driver on the blocking pool, fetches metadata and assembles one JSON object. Each of those
 * steps can end it with an error, while missing record fields become null. The session is looked
 * up again along the way, so it may have changed or gone between steps.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/engine_state.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

using core::json::JsonArray;
using core::json::JsonObject;
using core::json::JsonValue;

namespace {

// The credentials some connect paths keep in the record stay inside the engine.
constexpr std::string_view kCredentialsKey = "_credentials";

// Null stands for a record that is not an object as well as for an absent key, so the summary's
// fields are present in either case.
JsonValue member_or_null(const JsonValue& info, std::string_view key) {
  if (!info.is_object()) return JsonValue();
  const JsonValue* found = info.as_object().find(key);
  return found != nullptr ? *found : JsonValue();
}

}  // namespace

SessionServices::Result<JsonValue> SessionServices::session_info(std::string token) {
  auto record = co_await db_.teardown().get_session(std::move(token));
  if (!record) co_return std::unexpected(std::move(record.error()));
  // The filter works on the top-level members of an object; any other value is passed on as it is.
  if (!record->is_object()) co_return std::move(*record);
  std::vector<JsonObject::Member> kept;
  for (const auto& member : record->as_object()) {
    if (member.first != kCredentialsKey) kept.push_back(member);
  }
  // The members come from a single object, so leaving one out cannot introduce a duplicate key.
  co_return JsonValue(JsonObject::from_distinct_members(std::move(kept)));
}

SessionServices::Result<JsonValue> SessionServices::session_summary(std::string token) {
  // Passes a copy of the token, which the later lookups still need.
  auto looked_up = session_info(token);
  auto info = co_await std::move(looked_up);
  if (!info) co_return std::unexpected(std::move(info.error()));

  auto handles = session_handles(token);
  if (!handles) co_return std::unexpected(std::move(handles.error()));
  // The shared handle keeps the driver alive while it lists, whatever
  // happens to the session meanwhile.
  std::shared_ptr<const core::DatabaseDriver> driver = std::move(handles->driver);
  auto list = [driver] { return driver->list_schemas(); };
  auto schemas = co_await core::run_blocking(std::move(list));
  if (!schemas) co_return std::unexpected(std::move(schemas.error()));

  auto metadata = database_metadata(token);
  if (!metadata) co_return std::unexpected(std::move(metadata.error()));

  JsonValue database = member_or_null(*info, "database");
  if (!database.is_string() || database.as_string().empty()) {
    // The driver names the database it is on when the record does not; a
    // session gone meanwhile keeps the record's value.
    auto shown = s_.sessions.shared(token, [](const ActiveSession* session) -> std::optional<std::string> {
      return session != nullptr ? session->driver->display_database() : std::nullopt;
    });
    if (shown) database = JsonValue(std::move(*shown));
  }

  JsonArray schema_list;
  schema_list.reserve(schemas->size());
  for (auto& name : *schemas) schema_list.emplace_back(std::move(name));

  JsonValue connection_id;
  // The pairs may cover more than this session, so the id is taken only from one whose token
  // matches; without a match connection_id stays null.
  for (auto& [id, member_token] : s_.connections.group_pairs(token)) {
    if (member_token == token) connection_id = JsonValue(std::move(id));
  }
  JsonObject summary;
  summary.append_new("connected", JsonValue(true));
  summary.append_new("database_type", member_or_null(*info, "database_type"));
  summary.append_new("host", member_or_null(*info, "host"));
  summary.append_new("database", std::move(database));
  summary.append_new("schemas", JsonValue(std::move(schema_list)));
  summary.append_new("metadata", core::json::to_value(*metadata));
  summary.append_new("aad_upn", member_or_null(*info, "aad_upn"));
  summary.append_new("oracle_driver_mode", member_or_null(*info, "oracle_driver_mode"));
  summary.append_new("connection_id", std::move(connection_id));
  co_return JsonValue(std::move(summary));
}

}  // namespace zevrindb::sdk
