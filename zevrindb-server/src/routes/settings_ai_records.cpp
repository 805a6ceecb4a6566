#include "routes/settings_ai_records.hpp"

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/record.hpp"

namespace zevrindb::server::routes::settings {

namespace json = core::json;
using core::ZevrinDbError;

// The last member of each table is required in the positional form, so a
// short array fails with its length.
void read_json(json::Reader& r, SaveAISettingsRequest& value) {
  using R = SaveAISettingsRequest;
  static constexpr auto kShape =
      json::record("SaveAISettingsRequest", json::nullable("provider", &R::provider),
                   json::defaulted("activate_only", &R::activate_only), json::nullable("model", &R::model),
                   json::nullable("base_url", &R::base_url), json::nullable("api_key", &R::api_key),
                   json::nullable("region", &R::region), json::nullable("project_id", &R::project_id),
                   json::nullable("credentials", &R::credentials), json::nullable("custom_headers", &R::custom_headers),
                   json::nullable("keyless", &R::keyless).required_in_array());
  json::read_record(r, value, kShape);
}

void read_json(json::Reader& r, SaveAIPreferencesRequest& value) {
  using R = SaveAIPreferencesRequest;
  static constexpr auto kShape =
      json::record("SaveAIPreferencesRequest", json::required("autonomous_default", &R::autonomous_default),
                   json::required("approve_every_query_default", &R::approve_every_query_default),
                   json::nullable("max_tables", &R::max_tables).required_in_array());
  json::read_record(r, value, kShape);
}

void read_json(json::Reader& r, AiProbeRequest& value) {
  using R = AiProbeRequest;
  static constexpr auto kShape =
      json::record("AiProbeRequest", json::required("provider", &R::provider), json::nullable("model", &R::model),
                   json::nullable("base_url", &R::base_url), json::nullable("api_key", &R::api_key),
                   json::nullable("region", &R::region), json::nullable("keyless", &R::keyless).required_in_array());
  json::read_record(r, value, kShape);
}

void read_json(json::Reader& r, BedrockCatalogRequest& value) {
  using R = BedrockCatalogRequest;
  static constexpr auto kShape = json::record("BedrockCatalogRequest", json::required("region", &R::region),
                                              json::nullable("api_key", &R::api_key).required_in_array());
  json::read_record(r, value, kShape);
}

template <typename T>
boost::asio::awaitable<Expected<T>> read_ai_record(Request& request, BodyRules rules) {
  auto body = co_await read_whole_body(request, rules.limit);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto record = json::from_text<T>(*body);
  wipe_body(request);
  if (!record) {
    co_return std::unexpected(ZevrinDbError::bad_request(std::string(rules.invalid) + record.error().message));
  }
  co_return std::move(*record);
}

template boost::asio::awaitable<Expected<SaveAISettingsRequest>> read_ai_record(Request&, BodyRules);
template boost::asio::awaitable<Expected<SaveAIPreferencesRequest>> read_ai_record(Request&, BodyRules);
template boost::asio::awaitable<Expected<AiProbeRequest>> read_ai_record(Request&, BodyRules);
template boost::asio::awaitable<Expected<BedrockCatalogRequest>> read_ai_record(Request&, BodyRules);

}  // namespace zevrindb::server::routes::settings
