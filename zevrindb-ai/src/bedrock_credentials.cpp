/*
 * Turns the AI settings into what Bedrock calls need: a checked region, an optional bearer token
 * and an AWS credentials provider. The stored api_key text may be a raw Bedrock key or a JSON
 * object with a bearer token, a profile name or access keys. The bearer, label and provider
 * functions each read that text on their own, so a change to its accepted forms has to be carried
 * through all three. Parsed JSON and environment values are overwritten after use.
 */
#include <openssl/crypto.h>

#include <set>

#include "zevrindb/ai/base_url_policy.hpp"
#include "zevrindb/ai/bedrock.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::ai {

namespace {

// upper_prefix upper-cases the id but not the prefix, so this constant and the next must stay in
// upper case.
constexpr std::string_view kLongTermPrefix = "AKIA";
constexpr std::string_view kTemporaryPrefix = "ASIA";
// Compared as written, without the case folding used for the two access key prefixes.
constexpr std::string_view kBedrockKeyPrefix = "ABSK";
constexpr std::string_view kBearerEnv = "AWS_BEARER_TOKEN_BEDROCK";

// Overwrites every string in the parsed credential text before it is freed.
void wipe(Json& value) {
  if (value.is_string()) {
    // get_ref reaches the stored string itself; get would return a copy and the wipe would miss
    // the original.
    auto& text = value.get_ref<std::string&>();
    // OPENSSL_cleanse is used because a plain memset just before the memory is freed may be
    // optimised away.
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  } else if (value.is_structured()) {
    for (auto& item : value) wipe(item);
  }
}

// Wipes on every way out of a scope, early returns included. Views taken from value by
// string_member are valid only while this object lives.
struct WipedJson {
  Json value;
  ~WipedJson() { wipe(value); }
};

// A JSON object whose keys are unique at every level; none otherwise.
std::optional<Json> parse_object(std::string_view text) {
  // One key set per open object, so a name may recur at another level: {"a":{"a":1}} is accepted,
  // while {"a":1,"a":2} is refused.
  std::vector<std::set<std::string>> seen;
  bool duplicate = false;
  Json parsed = Json::parse(
      text,
      [&](int, Json::parse_event_t event, Json& parsed_value) {
        if (event == Json::parse_event_t::object_start)
          seen.emplace_back();
        else if (event == Json::parse_event_t::object_end && !seen.empty())
          seen.pop_back();
        else if (event == Json::parse_event_t::key && !seen.empty() &&
                 !seen.back().insert(parsed_value.get<std::string>()).second) {
          duplicate = true;
        }
        // Returning true keeps every element. The callback merely watches, and a duplicate is
        // acted on once parsing has finished.
        return true;
      },
      false);
  if (duplicate || !parsed.is_object()) {
    // Refused text may still hold secrets, so it is wiped here, before any WipedJson has taken it
    // over.
    wipe(parsed);
    return std::nullopt;
  }
  return parsed;
}

// A member that is a string: its text; absent, or any other type, none. A
// member of another type makes the whole text unparsable for the typed forms.
std::optional<std::string_view> string_member(const Json& object, std::string_view key, bool& wrong_type) {
  // Null counts as absent and leaves wrong_type alone. The flag is set but not cleared here, so
  // one flag can cover several lookups in a row.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    wrong_type = true;
    return std::nullopt;
  }
  // The view points into object, which must outlive it.
  return std::string_view(found->get_ref<const std::string&>());
}

bool upper_prefix(std::string_view id, std::string_view prefix) {
  if (id.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = id[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

AIResult<std::string> validated_region(const AIConfig& config) {
  const std::string_view region = core::trim_white_space(config.location.value_or(std::string()));
  if (!is_aws_region_label(region)) {
    return std::unexpected(ai_service_error("AWS Bedrock requires a valid region",
                                            "Enter an AWS region (e.g. us-east-1) in Settings > AI"));
  }
  return std::string(region);
}

// Tests the form only and stops at the first problem, in the order id, secret, then the pairing of
// id and session token. Whether AWS accepts the keys shows up at the first call.
AIResult<void> validate_aws_access_key_credentials(std::string_view access_key_id, std::string_view secret_access_key,
                                                   std::optional<std::string_view> session_token) {
  const std::string_view id = core::trim_white_space(access_key_id);
  bool id_ok = id.size() == 20 && (upper_prefix(id, kLongTermPrefix) || upper_prefix(id, kTemporaryPrefix));
  for (const char c : id) {
    // Explicit ASCII ranges keep the result independent of the locale, which isalnum would not.
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    id_ok = id_ok && allowed;
  }
  if (!id_ok) {
    return std::unexpected(ai_service_error(
        "Invalid AWS Access Key ID.", "Access Key ID must be exactly 20 uppercase letters and digits, starting with " +
                                          std::string(kLongTermPrefix) + " (long-term) or " +
                                          std::string(kTemporaryPrefix) + " (temporary STS credentials)."));
  }
  const std::string_view secret = core::trim_white_space(secret_access_key);
  bool secret_ok = secret.size() == 40;
  for (const char c : secret) {
    const bool allowed =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/' || c == '+' || c == '=';
    secret_ok = secret_ok && allowed;
  }
  if (!secret_ok) {
    return std::unexpected(
        ai_service_error("Invalid AWS Secret Access Key.",
                         "Secret Access Key must be exactly 40 characters from a-z, A-Z, 0-9, /, +, and =."));
  }
  // A token of nothing but white space counts as no token.
  const bool has_token = session_token && !core::trim_white_space(*session_token).empty();
  const std::string temporary(kTemporaryPrefix);
  const std::string long_term(kLongTermPrefix);
  // The id has already passed the prefix check, so anything that is not ASIA here is AKIA. The
  // first kind must come with a session token and the second must not.
  if (upper_prefix(id, kTemporaryPrefix)) {
    if (!has_token) {
      return std::unexpected(ai_service_error(
          "Temporary AWS credentials require a session token.",
          "Access Key IDs starting with " + temporary +
              " are STS credentials \u2014 add the session token in Settings > AI > AWS Credentials."));
    }
  } else if (has_token) {
    return std::unexpected(ai_service_error("Session token is only used with temporary " + temporary + " credentials.",
                                            "Remove the session token for long-term " + long_term +
                                                " keys, or use an " + temporary +
                                                " access key with a session token for temporary credentials."));
  }
  return {};
}

// Blank text means the environment decides. Any other text shuts the environment out, even when it
// yields no token, such as JSON that only names a profile.
std::optional<core::SecretString> bearer_token(const std::optional<core::SecretString>& credential_text,
                                               const EnvSource& env) {
  const std::string_view text =
      credential_text ? core::trim_white_space(credential_text->expose_secret()) : std::string_view();
  std::optional<core::SecretString> candidate;
  if (text.empty()) {
    if (auto value = env(kBearerEnv)) {
      candidate.emplace(*value);
      // The plain copy is wiped only after candidate has been filled from it.
      OPENSSL_cleanse(value->data(), value->size());
    }
  } else if (text.front() == '{') {
    auto parsed = parse_object(text);
    if (!parsed) return std::nullopt;
    // held must outlive token, which is a view into it, until candidate has been built.
    WipedJson held{std::move(*parsed)};
    bool wrong_type = false;
    const auto token = string_member(held.value, "bearer_token", wrong_type);
    if (wrong_type || !token) return std::nullopt;
    candidate.emplace(*token);
  } else if (text.size() >= kBedrockKeyPrefix.size() && text.starts_with(kBedrockKeyPrefix)) {
    candidate.emplace(text);
  }
  // Empty when the environment has no value, or when the text is neither JSON nor led by the
  // Bedrock key prefix.
  if (!candidate) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(candidate->expose_secret());
  if (trimmed.empty()) return std::nullopt;
  // trimmed points into candidate, so a new SecretString is built from it before candidate is
  // destroyed.
  return core::SecretString(trimmed);
}

std::optional<core::SecretString> bearer_token_for(const AIConfig& config, const EnvSource& env) {
  return bearer_token(config.api_key, env);
}

// Describes where credentials come from without revealing them: the profile name is the one stored
// value that goes into the label.
std::string credential_label(const AIConfig& config, const EnvSource& env) {
  const std::string_view text =
      config.api_key ? core::trim_white_space(config.api_key->expose_secret()) : std::string_view();
  if (!text.empty()) {
    if (text.size() > 3 && text.starts_with(kBedrockKeyPrefix)) return "Bedrock API key";
    // Text that is neither a Bedrock key nor JSON is unusable to load_sdk_config as well, which
    // then takes the default chain.
    if (text.front() != '{') return "AWS default credential chain";
    WipedJson parsed{Json::parse(text, nullptr, false)};
    if (parsed.value.is_object()) {
      const auto non_empty = [&](std::string_view key) -> std::optional<std::string> {
        const auto found = parsed.value.find(key);
        if (found == parsed.value.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
          return std::nullopt;
        }
        return found->get<std::string>();
      };
      if (auto profile = non_empty("profile")) return "AWS profile " + *profile;
      if (parsed.value.contains("access_key_id") && non_empty("access_key_id").has_value()) return "AWS access key";
      if (const auto found = parsed.value.find("bearer_token");
          found != parsed.value.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
        return "Bedrock API key";
      }
    }
    return "AWS default credential chain";
  }
  if (auto value = env(kBearerEnv)) {
    // Has to be worked out before the wipe, which destroys the content being tested.
    const bool set = !core::trim_white_space(*value).empty();
    OPENSSL_cleanse(value->data(), value->size());
    if (set) return "Bedrock API key from AWS_BEARER_TOKEN_BEDROCK";
  }
  return "AWS default credential chain";
}

// Chooses the provider in the order named profile, static access keys, default chain. Bearer
// tokens play no part here; they travel separately through runtime_config.
AIResult<BedrockSdkConfig> load_sdk_config(const AIConfig& config) {
  auto region = validated_region(config);
  if (!region) return std::unexpected(std::move(region.error()));
  BedrockSdkConfig out{std::move(*region), nullptr};
  std::optional<aws::ProviderOptions> profile;
  if (config.api_key) {
    // A raw Bedrock key is not JSON, so nothing is parsed and the default chain is used.
    if (auto parsed = parse_object(config.api_key->expose_secret())) {
      WipedJson held{std::move(*parsed)};
      bool wrong_type = false;
      const auto name = string_member(held.value, "profile", wrong_type);
      const auto key_id = string_member(held.value, "access_key_id", wrong_type);
      const auto secret = string_member(held.value, "secret_access_key", wrong_type);
      auto token = string_member(held.value, "session_token", wrong_type);
      // One member of the wrong type voids the whole object, and the default chain takes over
      // without an error.
      if (!wrong_type) {
        if (name && !name->empty()) {
          profile.emplace();
          profile->profile = std::string(*name);
        } else if (key_id && !key_id->empty() && secret && !secret->empty()) {
          if (token && token->empty()) token.reset();
          if (auto checked = validate_aws_access_key_credentials(*key_id, *secret, token); !checked) {
            return std::unexpected(std::move(checked.error()));
          }
          // keys takes its own copies because the views point into held, which is wiped when this
          // block ends.
          aws::Credentials keys;
          keys.access_key_id = std::string(*key_id);
          keys.secret_access_key = core::SecretString(*secret);
          if (token) keys.session_token = core::SecretString(*token);
          out.credentials = std::make_shared<aws::StaticCredentialsProvider>(std::move(keys));
        }
      }
    }
  }
  if (!out.credentials) {
    out.credentials = profile ? std::make_shared<aws::CachingCredentialsProvider>(
                                    std::make_shared<aws::ProfileCredentialsProvider>(std::move(*profile)))
                              : aws::default_credentials_chain();
  }
  return out;
}

BedrockClientConfig runtime_config(BedrockSdkConfig sdk, std::optional<core::SecretString> token) {
  BedrockClientConfig out{std::move(sdk), std::move(token), {}};
  // Tests out.bearer because token has been moved from. Without a bearer the preference list stays
  // empty.
  if (out.bearer) out.auth_scheme_preference = {"httpBearerAuth"};
  return out;
}

}  // namespace zevrindb::ai
