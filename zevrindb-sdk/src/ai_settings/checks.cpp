#include "zevrindb/ai/base_url_policy.hpp"
#include "zevrindb/ai/config.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/sdk/ai_settings.hpp"

namespace zevrindb::sdk {

namespace {

constexpr std::string_view kBedrock = "aws-bedrock";

}  // namespace

std::string probe_model(std::optional<std::string_view> model, std::string_view provider) {
  if (model) {
    const std::string_view trimmed = core::trim_white_space(*model);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(ai::default_model(provider));
}

std::expected<void, core::ZevrinDbError> check_ai_base_url(std::string_view base_url, std::string_view provider) {
  return ai::validate_ai_base_url(base_url, provider);
}

std::expected<void, core::ZevrinDbError> check_bedrock_region(std::string_view provider,
                                                              std::optional<std::string_view> region) {
  if (provider != kBedrock) return {};
  if (region && ai::is_aws_region_label(core::trim_white_space(*region))) return {};
  return std::unexpected(core::ZevrinDbError::bad_request("Choose a valid AWS region"));
}

std::expected<void, core::ZevrinDbError> check_saved_bedrock_region(std::string_view provider,
                                                                    std::optional<std::string_view> requested_region,
                                                                    std::optional<std::string_view> saved_region) {
  if (provider != kBedrock) return {};
  if (!requested_region && !saved_region) return {};
  if (requested_region && saved_region &&
      core::trim_white_space(*requested_region) == core::trim_white_space(*saved_region)) {
    return {};
  }
  return std::unexpected(core::ZevrinDbError::bad_request("Type the API key to test a different region"));
}

}  // namespace zevrindb::sdk
