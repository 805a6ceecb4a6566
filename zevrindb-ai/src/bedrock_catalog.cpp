/*
 * Builds the list of Bedrock chat models by joining two control-plane listings, foundation models
 * and inference profiles. The region and endpoint are resolved first, then both listings are
 * fetched one request at a time, each JSON entry becomes a plain input struct, and select_models
 * filters and joins the collected vectors. Missing or mistyped JSON members turn into empty or
 * false values instead of errors, whereas a failed request ends the whole listing with that error.
 */
#include "zevrindb/ai/bedrock_catalog.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "bedrock_transport.hpp"
#include "zevrindb/aws/endpoint.hpp"

namespace zevrindb::ai {

namespace {

namespace asio = boost::asio;

// Absent, null and non-string members all come back as an empty string, so callers treat "not
// there" and "empty" alike.
std::string text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool list_holds(const Json& object, std::string_view key, std::string_view value) {
  if (!object.is_object()) return false;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return false;
  // The match is exact and case-sensitive. The is_string test must stay ahead of get, which throws
  // on an item of another type.
  return std::any_of(found->begin(), found->end(),
                     [&](const Json& item) { return item.is_string() && item.get<std::string>() == value; });
}

FoundationInput foundation_from(const Json& summary) {
  FoundationInput out;
  out.id = text_member(summary, "modelId");
  // contains has to come before the brackets: on a const Json, operator[] with a missing key is
  // undefined behaviour, not an insertion. It is also false for a non-object, so a stray scalar
  // entry falls back to the defaults.
  out.name = summary.contains("modelName") && summary["modelName"].is_string() ? summary["modelName"].get<std::string>()
                                                                               : out.id;
  out.provider = summary.contains("providerName") && summary["providerName"].is_string()
                     ? summary["providerName"].get<std::string>()
                     : "Other";
  out.text_in = list_holds(summary, "inputModalities", "TEXT");
  out.text_out = list_holds(summary, "outputModalities", "TEXT");
  const bool has_lifecycle =
      summary.is_object() && summary.contains("modelLifecycle") && summary["modelLifecycle"].is_object();
  // A summary without a lifecycle object counts as active. Once the object is present its status
  // must be exactly ACTIVE, so a missing status makes the model inactive.
  out.active = !has_lifecycle || text_member(summary["modelLifecycle"], "status") == "ACTIVE";
  out.on_demand = list_holds(summary, "inferenceTypesSupported", "ON_DEMAND");
  return out;
}

// Returns nothing for profiles that are not system-defined. An inactive one is still returned,
// with active false, and select_models drops it.
std::optional<ProfileInput> profile_from(const Json& summary) {
  if (text_member(summary, "type") != "SYSTEM_DEFINED") return std::nullopt;
  ProfileInput out;
  out.id = text_member(summary, "inferenceProfileId");
  out.active = text_member(summary, "status") == "ACTIVE";
  if (summary.contains("models") && summary["models"].is_array()) {
    for (const Json& model : summary["models"]) {
      if (const std::string arn = text_member(model, "modelArn"); !arn.empty()) {
        // ARNs that do not name a foundation model are skipped one by one. A profile can therefore
        // end up with no model ids, and then it adds no prefix to any model.
        if (auto id = model_id_from_arn(arn)) out.model_ids.push_back(std::move(*id));
      }
    }
  }
  return out;
}

// One control-plane GET, its JSON reply or the classified failure.
asio::awaitable<AIResult<Json>> control_get(const BedrockClientConfig& client, const AiHttpClient& http,
                                            const HostLookup& lookup, std::string url,
                                            std::vector<std::pair<std::string, std::string>> query,
                                            std::string_view label) {
  // Named before the co_await: GCC 12 destroys a temporary aggregate built inside one twice.
  bedrock_detail::BedrockRequest request{"GET", std::move(url), std::move(query), {}, std::nullopt};
  auto sent = co_await bedrock_detail::send_bedrock_request(client, http, lookup, std::move(request));
  // The failure is one of two types. A ready-made ZevrinDbError passes through unchanged; a
  // transport failure is first put into words so that the classifier can attach advice to it.
  if (!sent) {
    if (auto* error = std::get_if<core::ZevrinDbError>(&sent.error())) co_return std::unexpected(std::move(*error));
    const auto& transport = std::get<TransportError>(sent.error());
    co_return std::unexpected(classify_bedrock_error(
        label, (transport.timeout ? "timeout: " : "dispatch failure: ") + transport.description));
  }
  auto raw = co_await sent->body.read_all();
  // A failed body read becomes empty text and not an error of its own. With an error status the
  // status and header still give a reason; with a 2xx status the empty text fails the object check
  // below.
  const std::string text = raw ? decode_body_text(*raw, sent->header("content-type")) : std::string();
  if (sent->status < 200 || sent->status > 299) {
    co_return std::unexpected(classify_bedrock_error(
        label, bedrock_service_error(sent->status, sent->header("x-amzn-errortype"), text).text));
  }
  // With exceptions off, malformed text gives a discarded value, which is not an object. Arrays
  // and scalars are refused too, so callers can look up members in the reply directly.
  Json reply = Json::parse(text, nullptr, false);
  if (!reply.is_object()) co_return std::unexpected(classify_bedrock_error(label, "unreadable reply from Bedrock"));
  co_return reply;
}

}  // namespace

// Both lists are written even when they have no entries, as empty arrays and not as missing keys.
Json to_json(const BedrockModelOption& option) {
  Json out = Json::object();
  out["id"] = option.id;
  out["name"] = option.name;
  out["provider"] = option.provider;
  out["onDemand"] = option.on_demand;
  out["profilePrefixes"] = option.profile_prefixes;
  out["apis"] = option.apis;
  return out;
}

// Matches the words anywhere in the lower-cased id, so "amazon.titan-embed-text-v1" is ruled out
// by "embed".
bool is_non_chat(std::string_view model_id) {
  const std::string lowered = bedrock_routes::ascii_lowered(model_id);
  for (const std::string_view word : {"safeguard", "guard", "rerank", "embed"}) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

// Takes what follows the last marker:
// "arn:aws:bedrock:us-east-1::foundation-model/amazon.nova-lite-v1:0" gives
// "amazon.nova-lite-v1:0". Text that ends right after the marker gives an empty id, not nullopt.
std::optional<std::string> model_id_from_arn(std::string_view arn) {
  constexpr std::string_view kMarker = "foundation-model/";
  const auto at = arn.rfind(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(arn.substr(at + kMarker.size()));
}

std::vector<BedrockModelOption> select_models(const std::vector<FoundationInput>& models,
                                              const std::vector<ProfileInput>& profiles) {
  // Maps a model id to the profile prefixes that reach it. The set removes repeats and fixes the
  // order in which they are reported.
  std::map<std::string, std::set<std::string>, std::less<>> prefixes;
  for (const ProfileInput& profile : profiles) {
    if (!profile.active) continue;
    for (const std::string& model : profile.model_ids) {
      // The prefix is what precedes the model id, with its dot: "us.amazon.nova-lite-v1:0" minus
      // "amazon.nova-lite-v1:0" leaves "us.". A profile id that does not end with the model id
      // yields no prefix.
      if (!profile.id.ends_with(model)) continue;
      std::string prefix = profile.id.substr(0, profile.id.size() - model.size());
      // Global profiles are not recorded, so a model reachable solely through one is dropped below
      // unless it is also on demand.
      if (prefix == "global.") continue;
      prefixes[model].insert(std::move(prefix));
    }
  }
  std::vector<BedrockModelOption> out;
  for (const FoundationInput& model : models) {
    if (!model.text_in || !model.text_out || !model.active || is_non_chat(model.id)) continue;
    const auto found = prefixes.find(model.id);
    std::vector<std::string> reached;
    if (found != prefixes.end()) reached.assign(found->second.begin(), found->second.end());
    // A model needs at least one way to be called: on demand, or through a recorded prefix.
    if (!model.on_demand && reached.empty()) continue;
    const std::vector<BedrockApi> apis = bedrock_routes::supported_apis(model.id);
    if (apis.empty()) continue;
    // The lookups above use the id as listed, while the option carries the stripped one. Two
    // listed models can thus end up with the same id, which the unique step below deals with.
    BedrockModelOption option{std::string(bedrock_routes::strip_profile_prefix(model.id)),
                              model.name,
                              model.provider,
                              model.on_demand,
                              std::move(reached),
                              {}};
    for (const BedrockApi api : apis) option.apis.emplace_back(style_name(api));
    out.push_back(std::move(option));
  }
  // std::unique removes neighbours only, so sorting by provider and id must come first. Stability
  // means that among equal entries the one listed first survives.
  std::stable_sort(out.begin(), out.end(), [](const BedrockModelOption& a, const BedrockModelOption& b) {
    return a.provider != b.provider ? a.provider < b.provider : a.id < b.id;
  });
  const auto last = std::unique(out.begin(), out.end(),
                                [](const BedrockModelOption& a, const BedrockModelOption& b) { return a.id == b.id; });
  out.erase(last, out.end());
  return out;
}

BedrockClientConfig control_config(BedrockSdkConfig sdk, std::optional<core::SecretString> token) {
  return runtime_config(std::move(sdk), std::move(token));
}

asio::awaitable<AIResult<std::vector<BedrockModelOption>>> list_bedrock_models(const AIConfig& config,
                                                                               HostLookup lookup) {
  // The endpoint lookup needs the region now, although load_sdk_config validates it once more
  // later.
  auto region = validated_region(config);
  if (!region) co_return std::unexpected(std::move(region.error()));
  auto endpoint = aws::resolve_service_endpoint("BEDROCK", "bedrock", *region);
  if (!endpoint) {
    co_return std::unexpected(ai_service_error("Invalid Bedrock endpoint: " + endpoint.error().describe(),
                                               "Check AWS_ENDPOINT_URL_BEDROCK and AWS_ENDPOINT_URL"));
  }
  // The base path is kept so that an endpoint with a path of its own still works.
  co_return co_await list_bedrock_models_at(config, endpoint->origin() + endpoint->base_path, std::move(lookup));
}

// The coroutine body starts only when awaited and holds config by reference, so the caller must
// keep config alive until then.
asio::awaitable<AIResult<std::vector<BedrockModelOption>>> list_bedrock_models_at(const AIConfig& config,
                                                                                  std::string control_base,
                                                                                  HostLookup lookup) {
  auto sdk = load_sdk_config(config);
  if (!sdk) co_return std::unexpected(std::move(sdk.error()));
  const BedrockClientConfig client = control_config(std::move(*sdk), bearer_token_for(config));
  const std::shared_ptr<const AiHttpClient> http = build_ai_http_client(config.timeout_secs, lookup);

  // Paths are appended with their own slash, so a control_base that ends in one would give a
  // double slash.
  std::string foundation_url = control_base + "/foundation-models";
  std::vector<std::pair<std::string, std::string>> no_query;
  auto foundation = co_await control_get(client, *http, lookup, std::move(foundation_url), std::move(no_query),
                                         "Bedrock ListFoundationModels");
  if (!foundation) co_return std::unexpected(std::move(foundation.error()));
  std::vector<FoundationInput> models;
  // A reply without this array leaves the list empty and is not treated as a failure.
  if (foundation->contains("modelSummaries") && (*foundation)["modelSummaries"].is_array()) {
    for (const Json& summary : (*foundation)["modelSummaries"]) models.push_back(foundation_from(summary));
  }

  std::vector<ProfileInput> profiles;
  std::optional<std::string> next_token;
  // The first request carries no token, hence the loop tests at the end. Each page supplies the
  // token for the next, so pages cannot be fetched in parallel, and a failure on any page discards
  // what was gathered.
  do {
    std::vector<std::pair<std::string, std::string>> query;
    if (next_token) query.emplace_back("nextToken", *next_token);
    std::string page_url = control_base + "/inference-profiles";
    auto page = co_await control_get(client, *http, lookup, std::move(page_url), std::move(query),
                                     "Bedrock ListInferenceProfiles");
    if (!page) co_return std::unexpected(std::move(page.error()));
    if (page->contains("inferenceProfileSummaries") && (*page)["inferenceProfileSummaries"].is_array()) {
      for (const Json& summary : (*page)["inferenceProfileSummaries"]) {
        if (auto profile = profile_from(summary)) profiles.push_back(std::move(*profile));
      }
    }
    const std::string token = text_member(*page, "nextToken");
    next_token = token.empty() ? std::nullopt : std::optional<std::string>(token);
  } while (next_token);
  // Selection waits for the last page because a model's prefixes may be spread over several pages.
  co_return select_models(models, profiles);
}

}  // namespace zevrindb::ai
