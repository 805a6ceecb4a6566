#pragma once

// The server as the AI routes and the chat socket meet it: settings in a
// temporary data directory, secrets in the real secrets file, sessions on
// SQLite files, and the scripted AI peer of the AI client tests playing the
// model behind keyless "custom" providers.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/settings_world.hpp"
#include "support/ws_client.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::server::testing {

// One streamed Chat Completions answer: a server-sent event per piece, then
// the usage and the end mark.
nlohmann::json streamed_reply(const std::vector<std::string>& pieces, std::string_view model = "served-model",
                              int chunk_delay_ms = 0);
// One whole Chat Completions answer with usage 3/2/5.
nlohmann::json whole_reply(std::string_view content, std::string_view model = "served-model");

// A registry whose only provider is a keyless "custom" one at `base_url`.
sdk::ZevrinDb::AIRegistry custom_registry(const std::string& base_url, std::string model);

class AiWorld {
 public:
  explicit AiWorld(WorldOptions options = {});

  SettingsWorld& world() { return world_; }
  sdk::ZevrinDb& engine() { return world_.engine(); }

  // A session on a new SQLite file holding table "tracks"; with `user`, in
  // that user's own namespace.
  std::string connect(std::optional<std::string> user = std::nullopt);
  std::string namespace_of(const std::string& token);
  // Saves and selects a keyless "custom" provider at `base_url` for `ns`.
  void save_custom(const std::string& ns, const std::string& base_url, std::optional<std::string> model);

  ClientResponse get(std::string_view target, const std::string& token);
  ClientResponse post(std::string_view target, const std::string& token, std::string_view body);
  std::unique_ptr<WsClient> open_chat(const std::string& token);

 private:
  SettingsWorld world_;
  zevrindb::testing::TempDir files_;
  int databases_ = 0;
};

// The next frame as JSON; fails the test when the socket ended instead.
nlohmann::json next_frame(WsClient& client);
// Frames up to and including the next {"type": "status", "state": "ready"}.
std::vector<nlohmann::json> frames_until_ready(WsClient& client);
// The "type" of each frame, with the state of "status" frames ("status:ready").
std::vector<std::string> kinds(const std::vector<nlohmann::json>& frames);
// The "data" of an answer, checked for status 200; null when it has none.
nlohmann::json data_of(const ClientResponse& answer);

}  // namespace zevrindb::server::testing
