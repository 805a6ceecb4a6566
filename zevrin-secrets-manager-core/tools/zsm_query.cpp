// zsm_query: sends one fetch to a local stand-in service and prints the
// decrypted answer. A developer and test tool: it replaces the deployment
// values and routes requests to the stand-in, so it is built only with the
// tests.
//
//   zsm_query --standin-info <info.json> [--token <token> | --config <text>]
//             [--request get_secret|get_folders] [--proxy <url>]
//
// --config takes a client configuration text (JSON or its base64) instead of
// a one-time token; with neither, the client finds its token in ZSM_TOKEN.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "zevrin_secrets_manager_core/core/core.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/testing/deployment_values.hpp"
#include "zevrin_secrets_manager_core/testing/http_routing.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zsm = zevrin_secrets_manager_core;
using zsm::storage::ConfigKeys;

namespace {

int usage() {
  std::cerr << "usage: zsm_query --standin-info <info.json> [--token <token> | --config <text>]\n"
               "                 [--request get_secret|get_folders] [--proxy <url>]\n";
  return 2;
}

int fail(std::string_view what) {
  std::cerr << "zsm_query: " << what << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries only the answer.
  spdlog::set_default_logger(spdlog::stderr_color_mt("zsm_query"));
  std::optional<std::string> info_path, token, config, proxy;
  std::string request = "get_secret";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--standin-info")
      info_path = value;
    else if (flag == "--token")
      token = value;
    else if (flag == "--config")
      config = value;
    else if (flag == "--request")
      request = value;
    else if (flag == "--proxy")
      proxy = value;
    else
      return usage();
  }
  if (argc % 2 == 0 || !info_path || (token && config)) return usage();
  if (request != "get_secret" && request != "get_folders") return usage();

  nlohmann::json info;
  try {
    std::ifstream file(*info_path);
    info = nlohmann::json::parse(file);
  } catch (const std::exception& error) {
    return fail(std::string("cannot read the stand-in info file: ") + error.what());
  }

  zsm::constants::DeploymentValues values;
  zsm::testing::HttpRouting routing;
  try {
    for (std::size_t i = 0; i < values.region_hosts.size(); ++i) values.region_hosts[i] = info.at("region_hosts").at(i);
    for (std::size_t i = 0; i < values.server_keys.size(); ++i) values.server_keys[i] = info.at("server_keys").at(i);
    values.client_id_label = info.at("label");
    routing.ca_file = info.at("ca_file");
    routing.connect_port = info.at("https_port");
  } catch (const std::exception& error) {
    return fail(std::string("the stand-in info file lacks a value: ") + error.what());
  }
  zsm::testing::ScopedDeploymentValues deployment(values);
  zsm::testing::ScopedHttpRouting route(routing);

  zsm::storage::InMemoryKeyValueStorage store;
  if (config) {
    auto parsed = zsm::storage::InMemoryKeyValueStorage::create(*config);
    if (!parsed) return fail(parsed.error().display());
    store = std::move(*parsed);
  }
  auto options = zsm::core::ClientOptions::new_client_options(std::move(store));
  if (token) options.token = zsm::SecretString(*token);
  if (proxy) options.proxy_url = zsm::SecretString(*proxy);
  auto client = zsm::core::SecretsManager::create(std::move(options));
  if (!client) return fail(client.error().display());

  zsm::dto::payload::GetPayload payload;
  payload.client_id = client->config.get(ConfigKeys::KeyClientId).value_or(std::nullopt).value_or("");
  if (!client->config.get(ConfigKeys::KeyAppKey).value_or(std::nullopt)) {
    const auto private_key = client->config.get(ConfigKeys::KeyPrivateKey).value_or(std::nullopt).value_or("");
    auto point = zsm::crypto::CryptoUtils::extract_public_key_bytes(private_key);
    if (!point) return fail(point.error().display());
    payload.public_key = zsm::utils::bytes_to_base64(*point);
  }

  auto answer = client->post_query(request, payload);
  if (!answer) return fail(answer.error().display());
  std::fwrite(answer->data(), 1, answer->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
