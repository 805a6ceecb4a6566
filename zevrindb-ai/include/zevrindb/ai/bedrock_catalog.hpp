#pragma once

// The Bedrock chat models a region offers these credentials, for the AI
// settings picker: foundation models that take and give text and can be
// invoked on demand or through a regional system-defined inference profile.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/ai/bedrock.hpp"

namespace zevrindb::ai {

struct FoundationInput {
  std::string id;
  std::string name;
  std::string provider;
  bool text_in = false;
  bool text_out = false;
  bool active = false;
  bool on_demand = false;
};

struct ProfileInput {
  std::string id;
  std::vector<std::string> model_ids;
  bool active = false;
};

struct BedrockModelOption {
  std::string id;
  std::string name;
  std::string provider;
  bool on_demand = false;
  std::vector<std::string> profile_prefixes;
  std::vector<std::string> apis;

  friend bool operator==(const BedrockModelOption&, const BedrockModelOption&) = default;
};

// Members in order: "id", "name", "provider", "onDemand", "profilePrefixes", "apis".
Json to_json(const BedrockModelOption& option);

bool is_non_chat(std::string_view model_id);
std::optional<std::string> model_id_from_arn(std::string_view arn);
std::vector<BedrockModelOption> select_models(const std::vector<FoundationInput>& models,
                                              const std::vector<ProfileInput>& profiles);
BedrockClientConfig control_config(BedrockSdkConfig sdk, std::optional<core::SecretString> token);

// The regional control plane, or AWS_ENDPOINT_URL_BEDROCK / AWS_ENDPOINT_URL.
boost::asio::awaitable<AIResult<std::vector<BedrockModelOption>>> list_bedrock_models(
    const AIConfig& config, HostLookup lookup = system_lookup());
// The control plane at `control_base`; reached from tests only.
boost::asio::awaitable<AIResult<std::vector<BedrockModelOption>>> list_bedrock_models_at(
    const AIConfig& config, std::string control_base, HostLookup lookup = system_lookup());

}  // namespace zevrindb::ai
