/*
 * Sets up and reads the conversations of the AI tests: it scripts the model's answers as JSON,
 * points a keyless "custom" provider at a given address, and opens sessions whose token goes with
 * later requests. connect() yields that token, namespace_of() turns it into the namespace
 * save_custom() writes to, and get(), post() and open_chat() send it to the server. Chat frames
 * are read singly or up to "ready", and kinds() shortens them for comparison. Setup that goes
 * wrong throws, while an ended socket or a wrong status is recorded as a test failure.
 */
#include "ai/ai_world.hpp"

#include <stdexcept>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "zevrindb/ai/factory.hpp"
#include "zevrindb/ai/retry.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::server::testing {

using nlohmann::json;
using zevrindb::testing::run_sync;

namespace {

// For SQLite the file path travels in `host`; the other fields keep their defaults.
core::ConnectionInfo sqlite_file(const std::string& path) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Sqlite;
  info.host = path;
  return info;
}

}  // namespace

// Pieces {"Hel", "lo"} give four chunks: two deltas, the usage, then [DONE]. dump() escapes line
// breaks inside a piece, so an event stays one `data:` line closed by a blank line.
json streamed_reply(const std::vector<std::string>& pieces, std::string_view model, int chunk_delay_ms) {
  json chunks = json::array();
  for (const std::string& piece : pieces) {
    const json event = {{"model", model}, {"choices", json::array({{{"index", 0}, {"delta", {{"content", piece}}}}})}};
    chunks.push_back("data: " + event.dump() + "\n\n");
  }
  // `choices` needs json::array() to come out as []; empty braces would give null.
  const json usage = {{"model", model},
                      {"choices", json::array()},
                      {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 7}, {"total_tokens", 18}}}};
  chunks.push_back("data: " + usage.dump() + "\n\n");
  chunks.push_back("data: [DONE]\n\n");
  // The headers use explicit json::array calls because nested braces around a pair of strings
  // would become an object instead of a list of [name, value] pairs.
  return json{{"chunks", chunks},
              {"chunk_delay_ms", chunk_delay_ms},
              {"headers", json::array({json::array({"content-type", "text/event-stream"})})},
              {"expect", {{"path", "/v1/chat/completions"}}}};
}

// The body is dumped to text first, so the script carries it as one string and not as a nested
// object.
json whole_reply(std::string_view content, std::string_view model) {
  const json body = {
      {"id", "c1"},
      {"model", model},
      {"choices",
       json::array(
           {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}})},
      {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 2}, {"total_tokens", 5}}}};
  return json{{"status", 200},
              {"headers", json::array({json::array({"content-type", "application/json"})})},
              {"body", body.dump()},
              {"expect", {{"path", "/v1/chat/completions"}}}};
}

sdk::ZevrinDb::AIRegistry custom_registry(const std::string& base_url, std::string model) {
  ai::AIConfig config;
  config.provider = "custom";
  config.model = std::move(model);
  config.base_url = base_url;
  config.keyless = true;
  auto created = run_sync(ai::default_factory().create(config));
  // get_if gives null when the result holds anything but a provider, and the throw reports that
  // before the pointer is used.
  auto* provider = std::get_if<std::unique_ptr<ops::ai::AIProvider>>(&created);
  if (provider == nullptr) throw std::runtime_error("the custom provider was not built");
  auto registry = std::make_shared<ops::ai::AIProviderRegistry>();
  registry->register_provider(std::make_unique<ai::RetryDecorator>(std::move(*provider)));
  return registry;
}

AiWorld::AiWorld(WorldOptions options) : world_(std::move(options)) {}

std::string AiWorld::connect(std::optional<std::string> user) {
  // The counter rises before use, so the first file is ai-1.db and each further session of this
  // world gets a file of its own.
  const std::string path = (files_.path() / ("ai-" + std::to_string(++databases_) + ".db")).string();
  sqlite3* db = nullptr;
  const bool made = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, "CREATE TABLE tracks (id INTEGER PRIMARY KEY, title TEXT)", nullptr, nullptr,
                                 nullptr) == SQLITE_OK;
  // Closed before the check, because sqlite3_open usually hands back a handle even when it fails;
  // closing a null one does nothing.
  sqlite3_close(db);
  if (!made) throw std::runtime_error("the SQLite file was not made");
  sdk::ConnectContext context;
  context.user_id = std::move(user);
  auto token = world_.run(engine().connector().connect_with_context_inner(sqlite_file(path), context));
  if (!token) throw std::runtime_error("connect failed: " + token.error().message());
  engine().connection_groups().register_connection_group(*token);
  return *token;
}

std::string AiWorld::namespace_of(const std::string& token) {
  auto ns = world_.run(engine().session_services().storage_namespace(token));
  if (!ns) throw std::runtime_error("namespace: " + ns.error().message());
  return *ns;
}

void AiWorld::save_custom(const std::string& ns, const std::string& base_url, std::optional<std::string> model) {
  sdk::AISettingsUpdate update;
  update.provider = "custom";
  update.base_url = base_url;
  update.model = std::move(model);
  update.keyless = true;
  auto saved = world_.run(engine().ai().update_ai_settings(ns, std::move(update)));
  if (!saved) throw std::runtime_error("save: " + saved.error().message());
}

ClientResponse AiWorld::get(std::string_view target, const std::string& token) {
  return world_.send("GET", target, world_.as(token));
}

ClientResponse AiWorld::post(std::string_view target, const std::string& token, std::string_view body) {
  return world_.send("POST", target, world_.as(token), body);
}

std::unique_ptr<WsClient> AiWorld::open_chat(const std::string& token) {
  return WsClient::open(world_.port(), "/api/ws/ai-chat", {{"cookie", "zevrindb_session=" + token}});
}

// ADD_FAILURE does not stop the test, so after an ended socket the caller goes on with a null
// value. Text that is not JSON makes parse throw.
json next_frame(WsClient& client) {
  const WsRead read = client.read();
  if (read.ended) {
    ADD_FAILURE() << "the socket ended instead of sending a frame";
    return json();
  }
  return json::parse(read.data);
}

std::vector<json> frames_until_ready(WsClient& client) {
  std::vector<json> frames;
  for (;;) {
    const WsRead read = client.read();
    if (read.ended) {
      ADD_FAILURE() << "the socket ended before \"ready\"";
      return frames;
    }
    frames.push_back(json::parse(read.data));
    // `state` is read for "status" frames only. Frames after this one stay unread for the next
    // call.
    if (frames.back()["type"] == "status" && frames.back()["state"] == "ready") return frames;
  }
}

// A status frame with state "ready" becomes "status:ready"; a frame without a type becomes an
// empty string, so positions still match the input.
std::vector<std::string> kinds(const std::vector<json>& frames) {
  std::vector<std::string> out;
  for (const json& frame : frames) {
    std::string kind = frame.value("type", "");
    // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    if (kind == "status") kind += ":" + frame.value("state", "");
#pragma GCC diagnostic pop
    out.push_back(std::move(kind));
  }
  return out;
}

// The status check is not fatal: the body is printed and then parsed all the same, so a body that
// is not JSON still throws.
json data_of(const ClientResponse& answer) {
  EXPECT_EQ(answer.status, 200u) << answer.body;
  return json::parse(answer.body).value("data", json());
}

}  // namespace zevrindb::server::testing
