/*
 * Reads and updates the settings kept in a storage namespace's profile. Both reads go through
 * settings_answer, which adds the repository's notice about the profile to the settings. A save
 * treats its body as a patch: the limits in it are range-checked, then it is merged as JSON into
 * the stored settings inside update_profile and read back as a ProfileSettings. The namespace
 * comes from the caller, except in the public read, which uses "shared".
 */
#include "routes/settings.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "routes/answers.hpp"
#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/core/entities/storage_models/profile_settings.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/sdk/engine_stores.hpp"
#include "zevrindb/sdk/storage_repo.hpp"

namespace zevrindb::server::routes::settings {

namespace asio = boost::asio;
namespace json = core::json;
using core::ProfileSettings;
using core::ZevrinDbError;

namespace {

asio::awaitable<Expected<ProfileSettings>> settings_of(const AppState& state, std::string storage_namespace) {
  auto engine = engine_of(state);
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  const auto& repository = sdk::storage_repo_of(**engine);
  // Without storage the page gets the default settings, not an error.
  if (!repository) co_return ProfileSettings{};
  auto settings = co_await repository->get_settings(std::move(storage_namespace));
  co_return settings;
}

// The settings, and beside them what of the stored profile could not be read
// and was left out, so that the page can tell the user.
asio::awaitable<Response> settings_answer(const AppState& state, std::string storage_namespace) {
  // Passes a copy of the namespace, which is needed again for the notice.
  auto settings = co_await settings_of(state, storage_namespace);
  if (!settings) co_return error_answer(std::move(settings.error()));
  std::string out = json::to_compact(*settings);
  auto engine = engine_of(state);
  const auto& repository = engine ? sdk::storage_repo_of(**engine) : nullptr;
  if (const auto notice = repository ? repository->profile_notice(storage_namespace) : std::nullopt;
      notice && out.ends_with('}')) {
    std::string quoted;
    // The JSON writer adds the quotes and escapes what the notice contains, so it can be spliced
    // into the text as it is.
    json::TextWriter(quoted).string(*notice);
    // Drops the closing brace, adds the member and closes again. A comma goes in only if a member
    // is already there: {"a":1} becomes {"a":1,"storage_notice":"..."}, while {} becomes
    // {"storage_notice":"..."}.
    out.pop_back();
    out += out.ends_with('{') ? R"("storage_notice":)" : R"(,"storage_notice":)";
    out += quoted;
    out += '}';
  }
  co_return data_answer(out);
}

// The query limits' ranges. A value outside is refused rather than held in
// range where it applies, so that what the user set is what runs.
struct LimitRange {
  // The member's key in the settings JSON. Both bounds below belong to the range.
  std::string_view member;
  std::uint32_t min;
  std::uint32_t max;
};
constexpr LimitRange kLimitRanges[] = {
    {"query_timeout", core::kMinQueryTimeoutSecs, core::kMaxQueryTimeoutSecs},
    {"default_select_limit", core::kMinSelectLimit, core::kMaxSelectLimit},
};

// The refusal of the first limit in `patch` outside its range. Members that
// are not whole numbers are left to the record's reader.
std::optional<ZevrinDbError> out_of_range(const json::JsonValue& patch) {
  // The patch must already be known to be an object, which save_settings checks before it calls
  // this. A limit the patch does not mention is skipped.
  for (const LimitRange& range : kLimitRanges) {
    const json::JsonValue* value = patch.as_object().find(range.member);
    if (value == nullptr) continue;
    const auto number = value->to_uint64();
    if (!number || (*number >= range.min && *number <= range.max)) continue;
    return ZevrinDbError::bad_request(fmt::format("Invalid settings: {}: {} is out of range, it must be from {} to {}",
                                                  range.member, *number, range.min, range.max));
  }
  return std::nullopt;
}

}  // namespace

// Merges one level deep: a null removes the member, and another value replaces it whole, nested
// objects included. The target {"a":1,"b":{"c":2,"d":3}} with the patch
// {"a":null,"b":{"c":5},"e":7} becomes {"b":{"c":5},"e":7}. The target stays as it is when either
// side is not an object or the patch is empty.
void merge_json(json::JsonValue& target, const json::JsonValue& patch) {
  if (!target.is_object() || !patch.is_object() || patch.as_object().empty()) return;
  json::JsonObject& into = target.as_object();
  for (const auto& [key, value] : patch.as_object()) {
    if (!value.is_null()) {
      into.set(key, value);
      continue;
    }
    if (into.find(key) == nullptr) continue;
    // Removal rebuilds the object from its other members in their order. They come from an
    // existing object, so their keys are already distinct, and the assignment through the
    // reference changes the target itself.
    std::vector<json::JsonObject::Member> kept;
    for (const auto& member : into) {
      if (member.first != key) kept.push_back(member);
    }
    into = json::JsonObject::from_distinct_members(std::move(kept));
  }
}

asio::awaitable<Response> get_settings(const AppState& state, Request& request, RouteInput&) {
  auto storage_namespace = co_await caller_namespace(state, request);
  if (!storage_namespace) co_return error_answer(std::move(storage_namespace.error()));
  co_return co_await settings_answer(state, std::move(*storage_namespace));
}

// Asks for no caller, so it works without a session, but only on a standalone server.
asio::awaitable<Response> get_settings_public(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/settings-public")) co_return std::move(*refused);
  co_return co_await settings_answer(state, "shared");
}

asio::awaitable<Response> save_settings(const AppState& state, Request& request, RouteInput&) {
  auto storage_namespace = co_await caller_namespace(state, request);
  if (!storage_namespace) co_return error_answer(std::move(storage_namespace.error()));
  auto body = co_await read_whole_body(request, kOneMebibyte);
  if (!body) co_return error_answer(std::move(body.error()));
  // Bad input is the client's fault: 400 naming the member, nothing stored.
  auto patch = json::parse(*body);
  if (!patch) co_return error_answer(ZevrinDbError::bad_request("Invalid settings: " + patch.error().message));
  if (!patch->is_object()) {
    co_return error_answer(ZevrinDbError::bad_request("Invalid settings: the body must be a JSON object"));
  }
  // Looks at the patch alone, before the merge, so a stored limit outside its range does not make
  // this check refuse a change to some other member.
  if (auto refused = out_of_range(*patch)) co_return error_answer(std::move(*refused));

  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  const auto repository = sdk::storage_repo_of(**engine);
  if (repository) {
    // Merging inside the update applies the patch to the profile that update_profile hands over,
    // not to a copy read earlier, so members the patch leaves out keep their stored values.
    auto merge = [&](core::Profile& profile) -> Expected<void> {
      json::JsonValue current = json::to_value(profile.settings);
      merge_json(current, *patch);
      // The merged JSON has to read back as a whole ProfileSettings before it is assigned. A
      // member of the wrong type therefore returns an error with profile.settings still unchanged.
      auto merged = json::from_value<ProfileSettings>(current);
      if (!merged)
        return std::unexpected(ZevrinDbError::bad_request("Invalid settings: " + merged.error().with_path()));
      profile.settings = std::move(*merged);
      return {};
    };
    auto saved = co_await repository->update_profile(std::move(*storage_namespace), std::move(merge));
    if (!saved) co_return error_answer(std::move(saved.error()));
  }
  co_return data_answer(R"({"saved":true})");
}

}  // namespace zevrindb::server::routes::settings
