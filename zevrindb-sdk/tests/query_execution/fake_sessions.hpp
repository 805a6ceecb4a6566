/*
 * Builds a real ZevrinDb without storage, secret store, vaults or AI registry, and puts sessions
 * straight into it, so no connect step runs. Sessions opened on one FakeEngine get a driver each
 * but share its backend, so their events land in one list. Tests then use the returned token to
 * reach the session through the engine.
 */
#pragma once

// An engine whose sessions run on the event-logging fake driver.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "query_execution/background_run_time.hpp"
#include "query_execution/fake_driver.hpp"
#include "zevrindb/ops/query/query_history.hpp"
#include "zevrindb/sdk/active_session.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/sharded_map.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/manual_clock.hpp"

namespace zevrindb::sdk::testing {

// Leaves the result in the future, so get() can still be called afterwards whatever the answer
// was.
template <typename T>
bool ready_within(std::future<T>& future, std::chrono::milliseconds wait) {
  return future.wait_for(wait) == std::future_status::ready;
}

struct FakeEngine {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<zevrindb::testing::ManualClock> clock = std::make_shared<zevrindb::testing::ManualClock>();
  // Uses `clock`, which therefore has to be declared above it.
  std::unique_ptr<ZevrinDb> engine = std::make_unique<ZevrinDb>(ZevrinDb::Parts{
      .storage_repo = nullptr, .secret_store = nullptr, .vaults = nullptr, .ai_registry = nullptr, .clock = clock});
  int opened = 0;

  // Registers an open session over the fake driver; `conn_hash` none leaves
  // the key out of its info.
  std::string open(std::string host = "db.example.com", std::string database = "app",
                   std::optional<std::string> conn_hash = "hash-app") {
    core::json::JsonObject info;
    info.set("database_type", "postgres");
    info.set("host", std::move(host));
    info.set("database", std::move(database));
    if (conn_hash) info.set("conn_hash", std::move(*conn_hash));
    ActiveSession session;
    session.info = std::move(info);
    session.driver = std::make_shared<FakeDriver>(backend);
    session.history = std::make_shared<ops::query::QueryHistory>(ops::query::QueryHistory::kSessionCapacity);
    // The counter rises first, so the tokens run token-1, token-2 and so on within one engine.
    std::string token = "token-" + std::to_string(++opened);
    engine->insert_session_for_testing(token, std::move(session));
    return token;
  }

  // The session's info member, or none.
  std::optional<std::string> info_text(const std::string& token, std::string_view key) const {
    // Copies the text out inside the callback, since the session pointer is good only during the
    // call. An unknown token, a missing key and a value that is not a string give the same empty
    // answer.
    return engine->sessions().shared(token, [&](const ActiveSession* session) -> std::optional<std::string> {
      if (session == nullptr) return std::nullopt;
      const core::json::JsonValue* value = session->info.as_object().find(key);
      if (value == nullptr || !value->is_string()) return std::nullopt;
      return value->as_string();
    });
  }
};

}  // namespace zevrindb::sdk::testing
