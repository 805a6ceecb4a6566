#include "zevrindb/core/mcp_discovery.hpp"

#include <cstdlib>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/app_dirs.hpp"

namespace zevrindb::core::mcp_discovery {
namespace {

constexpr std::string_view kSidecarName = "zevrindb-mcp";

template <typename T>
std::expected<T, std::string> unsigned_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::unexpected(std::string("missing field `") + name + "`");
  // The parser gives every non-negative integer literal the unsigned type.
  if (!it->is_number_unsigned()) {
    return std::unexpected(std::string("field `") + name + "` is not an unsigned integer");
  }
  const auto value = it->get<std::uint64_t>();
  if (value > std::numeric_limits<T>::max()) return std::unexpected(std::string("field `") + name + "` out of range");
  return static_cast<T>(value);
}

std::expected<std::string, std::string> text_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::unexpected(std::string("missing field `") + name + "`");
  if (!it->is_string()) return std::unexpected(std::string("field `") + name + "` is not a string");
  return it->get<std::string>();
}

}  // namespace

namespace {

// ZEVRINDB_DATA_DIR when set to a non-empty path.
std::optional<std::filesystem::path> data_dir_setting() {
  const char* value = base::raw("ZEVRINDB_DATA_DIR");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path default_discovery_path() {
  return data_dir_setting().value_or(app_dirs::default_data_dir()) / "mcp" / "endpoint.json";
}

std::vector<std::pair<std::string, std::string>> sidecar_environment() {
  const auto setting = data_dir_setting();
  if (!setting) return {};
  std::error_code error;
  auto absolute = std::filesystem::absolute(*setting, error);
  if (error) absolute = *setting;
  // The normal form of "/a/b/" keeps its slash.
  const auto without_slash = [](std::filesystem::path path) {
    path = path.lexically_normal();
    return !path.has_filename() && path.has_parent_path() ? path.parent_path() : path;
  };
  absolute = without_slash(absolute);
  if (absolute == without_slash(app_dirs::default_data_dir())) return {};
  return {{"ZEVRINDB_DATA_DIR", absolute.string()}};
}

std::string to_pretty_json(const McpEndpointFile& record) {
  nlohmann::ordered_json object;
  object["v"] = record.v;
  object["port"] = record.port;
  object["pid"] = record.pid;
  object["instance_id"] = record.instance_id;
  object["app_version"] = record.app_version;
  if (record.keychain) object["keychain"] = *record.keychain;
  return object.dump(2);
}

std::expected<McpEndpointFile, std::string> parse_endpoint_file(std::string_view text) {
  std::string duplicate;
  std::set<std::string> seen;
  const nlohmann::json::parser_callback_t on_event = [&](int depth, nlohmann::json::parse_event_t event,
                                                         nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second &&
        duplicate.empty()) {
      duplicate = parsed.get<std::string>();
    }
    return true;
  };
  nlohmann::json object;
  try {
    object = nlohmann::json::parse(text.begin(), text.end(), on_event);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
  if (!object.is_object()) return std::unexpected(std::string("expected a JSON object"));

  McpEndpointFile record;
  auto v = unsigned_member<std::uint32_t>(object, "v");
  if (!v) return std::unexpected(v.error());
  auto port = unsigned_member<std::uint16_t>(object, "port");
  if (!port) return std::unexpected(port.error());
  auto pid = unsigned_member<std::uint32_t>(object, "pid");
  if (!pid) return std::unexpected(pid.error());
  auto instance_id = text_member(object, "instance_id");
  if (!instance_id) return std::unexpected(instance_id.error());
  auto app_version = text_member(object, "app_version");
  if (!app_version) return std::unexpected(app_version.error());
  record.v = *v;
  record.port = *port;
  record.pid = *pid;
  record.instance_id = std::move(*instance_id);
  record.app_version = std::move(*app_version);
  if (const auto keychain = object.find("keychain"); keychain != object.end()) {
    if (!keychain->is_string()) return std::unexpected(std::string("field `keychain` is not a string"));
    record.keychain = keychain->get<std::string>();
  }
  return record;
}

std::array<std::filesystem::path, 3> sidecar_candidates(const std::filesystem::path& exe_dir) {
  const auto parent = exe_dir.parent_path();
  const bool has_parent = !parent.empty() && parent != exe_dir;
  return {has_parent ? parent / "Resources" / "mcp-sidecar" / kSidecarName : exe_dir / "mcp-sidecar" / kSidecarName,
          exe_dir / "mcp-sidecar" / kSidecarName, exe_dir / kSidecarName};
}

}  // namespace zevrindb::core::mcp_discovery
