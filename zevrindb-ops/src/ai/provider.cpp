/*
 * Holds the AI providers by type and writes provider and token data as JSON. The registry owns its
 * providers: register_provider files each under its own type, get lends a plain pointer, and
 * list_providers describes them. validate_role is a separate check on a single chat message.
 */
#include "zevrindb/ops/ai/provider.hpp"

#include <utility>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::ops::ai {

namespace {

constexpr std::string_view kTarget = "zevrindb_ops::ai::provider";

// A missing count is written as null under its key, so a reader can tell it from a real 0.
void write_count(core::json::Writer& w, std::string_view key, const std::optional<std::uint32_t>& count) {
  w.key(key);
  if (count) {
    w.unsigned_integer(*count);
  } else {
    w.null();
  }
}

}  // namespace

// The match is exact, so "system" and "User" are both refused.
AIResult<void> ChatMessage::validate_role() const {
  if (role == "user" || role == "assistant") return {};
  return std::unexpected(core::ZevrinDbError(core::errors::AIServiceError{
      "Invalid message role: '" + role + "'", "Message role must be 'user' or 'assistant'"}));
}

void write_json(core::json::Writer& w, const TokenUsage& usage) {
  w.begin_object();
  write_count(w, "prompt_tokens", usage.prompt_tokens);
  write_count(w, "completion_tokens", usage.completion_tokens);
  write_count(w, "total_tokens", usage.total_tokens);
  w.end_object();
}

void write_json(core::json::Writer& w, const ProviderInfo& info) {
  w.begin_object();
  w.key("provider_type");
  w.string(info.provider_type);
  w.key("display_name");
  w.string(info.display_name);
  w.key("models");
  w.begin_array();
  for (const std::string& model : info.models) w.string(model);
  w.end_array();
  w.end_object();
}

// provider must not be null. Registering a type again destroys the earlier provider, and pointers
// lent by get for it then dangle.
void AIProviderRegistry::register_provider(std::unique_ptr<AIProvider> provider) {
  std::string key(provider->provider_type());
  core::logging::info(kTarget, "Registered AI provider: " + std::string(provider->display_name()),
                      {core::logging::field("provider", key)});
  providers_.insert_or_assign(std::move(key), std::move(provider));
}

const AIProvider* AIProviderRegistry::get(std::string_view provider_type) const {
  const auto found = providers_.find(provider_type);
  return found == providers_.end() ? nullptr : found->second.get();
}

std::vector<ProviderInfo> AIProviderRegistry::list_providers() const {
  std::vector<ProviderInfo> listed;
  listed.reserve(providers_.size());
  for (const auto& [type, provider] : providers_) {
    // models gets a single entry, the provider's default model.
    listed.push_back(
        ProviderInfo{type, std::string(provider->display_name()), {std::string(provider->default_model())}});
  }
  return listed;
}

}  // namespace zevrindb::ops::ai
