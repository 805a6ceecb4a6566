#pragma once

// The four request bodies of the AI settings screen, and their reading.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "routes/answers.hpp"
#include "zevrindb/core/entities/storage_models/ai_settings.hpp"
#include "zevrindb/core/json/fwd.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::server::routes::settings {

struct SaveAISettingsRequest {
  std::optional<std::string> provider;
  bool activate_only = false;
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::optional<core::SecretString> api_key;
  std::optional<std::string> region;
  std::optional<std::string> project_id;
  std::optional<core::SecretString> credentials;
  std::optional<std::vector<core::CustomHeaderEntry>> custom_headers;
  std::optional<bool> keyless;
};

struct SaveAIPreferencesRequest {
  bool autonomous_default = true;
  bool approve_every_query_default = false;
  std::optional<std::uint64_t> max_tables;
};

struct AiProbeRequest {
  std::string provider;
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::optional<core::SecretString> api_key;
  std::optional<std::string> region;
  std::optional<bool> keyless;
};

struct BedrockCatalogRequest {
  std::string region;
  std::optional<core::SecretString> api_key;
};

void read_json(core::json::Reader& r, SaveAISettingsRequest& value);
void read_json(core::json::Reader& r, SaveAIPreferencesRequest& value);
void read_json(core::json::Reader& r, AiProbeRequest& value);
void read_json(core::json::Reader& r, BedrockCatalogRequest& value);

// How one route answers a body it cannot take.
// A body over the limit gets its `body_refusal`; one that does not read as
// the record is a bad request naming the reader's fault.
struct BodyRules {
  std::size_t limit;
  std::string_view invalid;  // prefix of the reader's message
};

inline constexpr BodyRules kSaveBody{1'048'576, "Invalid AI settings: "};
inline constexpr BodyRules kPreferencesBody{65'536, "Invalid AI preferences: "};
inline constexpr BodyRules kProbeBody{65'536, "Invalid test request: "};
inline constexpr BodyRules kBedrockBody{16'384, "Invalid request: "};

// The body as one record. The body held in memory is wiped afterwards, as
// it may carry a key; the reader's message never quotes a value.
template <typename T>
boost::asio::awaitable<Expected<T>> read_ai_record(Request& request, BodyRules rules);

}  // namespace zevrindb::server::routes::settings
