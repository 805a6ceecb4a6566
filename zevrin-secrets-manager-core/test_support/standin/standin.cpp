#include "zevrin_secrets_manager_core/testing/standin.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <curl/curl.h>
#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/config_keys.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zsm = zevrin_secrets_manager_core;
using nlohmann::json;

namespace zsm_test {
namespace {

json read_info(const std::filesystem::path& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read the stand-in's info file " + path.string());
  return json::parse(file);
}

// The write callback for libcurl, which may call it several times for one answer, hence the
// append. Returning a number other than the bytes offered would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

const StandIn& StandIn::shared() {
  static std::once_flag once;
  static std::unique_ptr<StandIn> instance;
  // If reading the info file throws, call_once leaves the flag unset and the next caller tries
  // again.
  std::call_once(
      once, [] { instance.reset(new StandIn(read_info(zevrindb::testing::require_env("ZEVRINDB_TEST_ZSM_INFO")))); });
  return *instance;
}

std::unique_ptr<StandIn> StandIn::start_own() {
  auto dir = std::make_unique<zevrindb::testing::TempDir>();
  const auto info_path = dir->path() / "info.json";
  // An unset or empty variable falls back to plain "node".
  const char* node = std::getenv("ZEVRINDB_TEST_NODE");
  auto process = std::make_unique<zevrindb::testing::ScriptedPeer>(std::vector<std::string>{
      node != nullptr && *node != '\0' ? node : "node",
      (zevrindb::testing::source_root() / "zevrin-secrets-manager-core/tests/standin/zsm_standin.mjs").string(),
      "--info", info_path.string(), "--dir", (dir->path() / "state").string()});
  // The info file has to exist by the time the peer's constructor returns, since read_info throws
  // when it cannot open it.
  std::unique_ptr<StandIn> stand_in(new StandIn(read_info(info_path)));
  // dir_ is declared before process_, and members are destroyed in reverse order, so the peer goes
  // before the directory that holds its state.
  stand_in->dir_ = std::move(dir);
  stand_in->process_ = std::move(process);
  return stand_in;
}

zsm::constants::DeploymentValues StandIn::deployment_values() const {
  zsm::constants::DeploymentValues values;
  // The array in DeploymentValues sets the count, so the info must list at least that many hosts,
  // and likewise keys: indexing a const json does not check the range.
  for (std::size_t i = 0; i < values.region_hosts.size(); ++i) values.region_hosts[i] = info_["region_hosts"][i];
  for (std::size_t i = 0; i < values.server_keys.size(); ++i) values.server_keys[i] = info_["server_keys"][i];
  values.client_id_label = info_["label"];
  return values;
}

zsm::testing::HttpRouting StandIn::routing() const {
  zsm::testing::HttpRouting routing;
  routing.ca_file = info_["ca_file"];
  routing.connect_port = info_["https_port"];
  return routing;
}

// "regions" and "region_hosts" run in parallel: the position of the name in the first picks the
// host in the second.
std::string StandIn::host(std::string_view region) const {
  const auto& regions = info_["regions"];
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (regions[i] == region) return info_["region_hosts"][i];
  }
  throw std::invalid_argument("no region " + std::string(region));
}

std::string StandIn::proxy_url(std::string_view user, std::string_view password) const {
  return fmt::format("http://{}:{}@127.0.0.1:{}", user, password, info_["proxy_port"].get<int>());
}

json StandIn::control(std::string_view method, std::string_view path, const json& body) const {
  const std::string url = fmt::format("http://127.0.0.1:{}{}", info_["control_port"].get<int>(), path);
  // CURLOPT_POSTFIELDS keeps the pointer and does not copy the data, so this string has to outlive
  // curl_easy_perform.
  const std::string payload = body.dump();
  const std::string verb(method);
  std::string answer;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
  if (verb != "GET") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  // Keeps control calls direct even when the environment names a proxy.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  const CURLcode rc = curl_easy_perform(h);
  // Stays 0 when no response arrived, so the error text tells a failed connection from a refused
  // request.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK || status != 200) {
    throw std::runtime_error(
        fmt::format("stand-in control {} {} failed ({}, {}): {}", verb, path, curl_easy_strerror(rc), status, answer));
  }
  return json::parse(answer);
}

std::string StandIn::create_app() const { return control("POST", "/apps")["app_id"]; }

json StandIn::issue_token(const std::string& app, std::string_view region) const {
  return control("POST", "/apps/" + app + "/tokens", {{"region", region}});
}

void StandIn::set_faults(const std::string& app, const json& settings) const {
  control("POST", "/apps/" + app + "/faults", settings);
}

std::vector<json> StandIn::requests(const std::string& app) const {
  return control("GET", "/apps/" + app + "/log")["requests"].get<std::vector<json>>();
}

json StandIn::seal(std::string_view plaintext, std::string_view key_base64, std::string_view cipher) const {
  return seal_member("plaintext", plaintext, key_base64, cipher);
}

json StandIn::seal_bytes(std::string_view plaintext_base64, std::string_view key_base64,
                         std::string_view cipher) const {
  return seal_member("plaintext_base64", plaintext_base64, key_base64, cipher);
}

// The member name tells the service how to read the data: "plaintext" for text as it is,
// "plaintext_base64" for encoded bytes.
json StandIn::seal_member(const char* member, std::string_view plaintext, std::string_view key_base64,
                          std::string_view cipher) const {
  json body = {{member, plaintext}, {"cipher", cipher}};
  // An empty key is left out of the body rather than sent as an empty string.
  if (!key_base64.empty()) body["key"] = key_base64;
  return control("POST", "/seal", body);
}

LevelLog::LevelLog(std::string target) : target_(std::move(target)) {
  // The ring keeps the last 256 lines; older ones drop out, so a test that logs more cannot find
  // its first lines.
  sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
  // The empty line ending lets contains compare whole lines: an info message "ready" is kept as
  // exactly "info|ready".
  sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%l|%v", spdlog::pattern_time_type::local, ""));
  // register_logger throws if the name is already taken, so an existing logger for the target has
  // to go first.
  spdlog::drop(target_);
  auto logger = std::make_shared<spdlog::logger>(target_, sink_);
  logger->set_level(spdlog::level::trace);
  spdlog::register_logger(logger);
}

LevelLog::~LevelLog() { spdlog::drop(target_); }

std::vector<std::string> LevelLog::lines() const { return sink_->last_formatted(); }

bool LevelLog::contains(std::string_view line) const {
  for (const auto& l : lines()) {
    if (l == line) return true;
  }
  return false;
}

// Asks for a new token on each call, so two clients of one application do not share one.
zsm::core::SecretsManager bound_client(const StandIn& stand_in, const std::string& app, std::string_view region) {
  auto options = zsm::core::ClientOptions::new_client_options(zsm::storage::InMemoryKeyValueStorage());
  options.token = zsm::SecretString(stand_in.issue_token(app, region)["token"].get<std::string>());
  auto client = zsm::core::SecretsManager::create(std::move(options));
  if (!client) throw std::runtime_error("cannot build a client: " + client.error().display());
  return std::move(*client);
}

std::string exported_config(const zsm::core::SecretsManager& client) {
  const auto kept = client.config.read_storage();
  if (!kept) throw std::runtime_error("cannot read the client's store: " + kept.error().display());
  json store = json::object();
  // Entries go under their JSON names, not the enum values, because start-up reads the store as
  // JSON.
  for (const auto& [key, value] : *kept) store[std::string(zsm::config_keys::json_name(key))] = value;
  const std::string text = store.dump();
  return zsm::utils::bytes_to_base64(zsm::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

zsm::dto::payload::GetPayload get_payload(const zsm::core::SecretsManager& client) {
  using zsm::storage::ConfigKeys;
  zsm::dto::payload::GetPayload payload;
  // A missing client id becomes an empty string, whereas a store that cannot be read makes value()
  // throw.
  payload.client_id = client.config.get(ConfigKeys::KeyClientId).value().value_or("");
  // The public key is derived from the stored private key here, not read from the store.
  if (!client.config.get(ConfigKeys::KeyAppKey).value()) {
    const auto private_key = client.config.get(ConfigKeys::KeyPrivateKey).value().value_or("");
    payload.public_key =
        zsm::utils::bytes_to_base64(zsm::crypto::CryptoUtils::extract_public_key_bytes(private_key).value());
  }
  return payload;
}

json as_json(const zsm::SecretBytes& answer) { return json::parse(answer.begin(), answer.end()); }

}  // namespace zsm_test
