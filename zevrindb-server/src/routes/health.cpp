#include "routes/health.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "middleware/auth_tokens.hpp"
#include "routes/answers.hpp"
#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/app_version.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/sdk/engine_stores.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::server::routes::health {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kManifestPath = "/releases/zevrindb/versions.json";
constexpr long kManifestTimeoutMs = 5000;
constexpr std::size_t kManifestMaxBytes = 1'048'576;

std::optional<std::string> env_text(base::Setting setting) { return base::non_empty(setting); }

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  auto& body = *static_cast<std::string*>(out);
  const std::size_t bytes = size * count;
  // A manifest is a few lines; a longer answer is not one.
  if (body.size() + bytes > kManifestMaxBytes) return 0;
  body.append(data, bytes);
  return bytes;
}

// The manifest's `latest` string; none on any failure. https only, no
// redirect, 5 seconds for the whole exchange.
std::optional<std::string> fetch_latest_published_version(const std::string& host,
                                                          const std::optional<std::string>& ca_file) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  const std::string url = "https://" + host + std::string(kManifestPath);
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kManifestTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file->c_str());
  const CURLcode sent = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (sent != CURLE_OK || status < 200 || status > 299) return std::nullopt;
  auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (!manifest.is_object()) return std::nullopt;
  auto latest = manifest.find("latest");
  if (latest == manifest.end() || !latest->is_string()) return std::nullopt;
  return latest->get<std::string>();
}

}  // namespace

asio::awaitable<Response> health(const AppState& state, Request& request, RouteInput&) {
  const auto& engine = state.engine;
  const auto* repository = engine ? sdk::storage_repo_of(*engine).get() : nullptr;

  std::optional<std::string> storage_location;
  if (engine) {
    if (auto token = extract_bearer_token(request)) {
      // Presence only: asking must not keep the session alive.
      if (co_await sdk::service_of<sdk::Teardown>(*engine).session_exists(std::move(*token))) {
        storage_location = repository ? repository->backend_location() : std::string();
      }
    }
  }

  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("status");
  w.string("ok");
  w.key("version");
  w.string(core::kAppVersion);
  w.key("commit");
  w.string(core::kBuildCommit);
  w.key("built_at");
  w.string(core::kBuildTime);
  w.key("storage");
  w.string(repository ? repository->backend_name() : std::string_view("none"));
  w.key("standalone");
  w.boolean(state.standalone);
  w.key("desktop");
  w.boolean(engine && sdk::secret_store_of(*engine) != nullptr);
  w.key("demo_available");
  w.boolean(state.standalone);
  w.key("vault_protection_disabled");
  w.boolean(state.vault_protection_disabled);
  w.key("instance_id");
  w.string(state.instance_id);
  w.key("desktop_app");
  w.boolean(state.desktop_app);
  w.key("mcp_available");
  w.boolean(state.mcp_available);
  if (storage_location) {
    w.key("storage_location");
    w.string(*storage_location);
  }
  w.end_object();

  co_return Response::json(200, std::move(out));
}

asio::awaitable<Response> version_check(const AppState& state, Request&, RouteInput&) {
  if (!state.engine || !sdk::secret_store_of(*state.engine)) {
    co_return error_answer(core::ZevrinDbError::not_found("/api/version-check"));
  }
  std::optional<std::string> latest;
  // Without a manifest host there is nothing to ask.
  if (auto host = env_text("ZEVRINDB_RELEASE_MANIFEST_HOST")) {
    auto fetch = [host = std::move(*host), ca_file = env_text("ZEVRINDB_RELEASE_MANIFEST_CA_FILE")] {
      return fetch_latest_published_version(host, ca_file);
    };
    latest = co_await core::run_blocking(std::move(fetch));
  }
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("latest");
  if (latest) {
    w.string(*latest);
  } else {
    w.null();
  }
  w.end_object();
  co_return data_answer(out);
}

}  // namespace zevrindb::server::routes::health
