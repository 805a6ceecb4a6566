#pragma once

// The AI front of one open database session, built afresh for each AI
// request: it looks the provider up, describes the schema to the model
// (reusing the session's cached description), assembles the prompt, calls
// the provider and keeps chat answers in scope.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/channel.hpp"
#include "zevrindb/core/traits/audit_log.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/ops/ai/agent.hpp"
#include "zevrindb/ops/ai/provider.hpp"
#include "zevrindb/ops/ai/schema_context.hpp"
#include "zevrindb/ops/schema/catalogue_cache.hpp"
#include "zevrindb/ops/query/query_history.hpp"
#include "zevrindb/ops/query/query_limits.hpp"

namespace zevrindb::ops::ai {

// One step of building a schema context, for the chat socket's status frames.
struct SchemaLoadProgress {
  std::string phase;
  std::uint8_t percent = 0;  // 10, 40 or 90

  friend bool operator==(const SchemaLoadProgress&, const SchemaLoadProgress&) = default;
};

using ProgressSender = core::ChannelSender<SchemaLoadProgress>;

// What generate_sql, chat and chat_stream answer: the provider's response
// (its content possibly replaced by the refusal) and what the schema context
// tells the user about itself.
struct AIQueryResult {
  AIResponse response;
  std::string schema_summary;
  std::optional<std::string> truncation_warning;
};

class AIQueryEngine {
 public:
  static constexpr std::uint64_t kDefaultMaxTables = 200;
  // The context text is checked against this before each table is written.
  static constexpr std::size_t kMaxContextBytes = 50'000;

  AIQueryEngine(std::shared_ptr<const core::DatabaseDriver> driver, std::shared_ptr<const AIProviderRegistry> registry);

  // What the agent needs to run statements like the query engine does.
  AIQueryEngine with_query_engine(query::QueryLimits settings, std::shared_ptr<core::AuditLog> audit,
                                  std::string session_id, std::shared_ptr<query::QueryHistory> history) &&;
  AIQueryEngine with_schema_cache(std::shared_ptr<SchemaContextCache> cache) &&;
  // Handed to the agent's query engine, which empties it after DDL.
  AIQueryEngine with_catalogue_cache(std::shared_ptr<schema::CatalogueCache> cache) &&;
  // Releasing an earlier sender closes its channel when it was the last one.
  AIQueryEngine with_progress_sender(ProgressSender sender) &&;

  std::uint64_t max_tables() const noexcept { return max_tables_; }
  void set_max_tables(std::uint64_t limit) noexcept { max_tables_ = limit; }

  const std::shared_ptr<const core::DatabaseDriver>& driver() const noexcept { return driver_; }
  const std::shared_ptr<const AIProviderRegistry>& registry() const noexcept { return registry_; }
  const std::optional<query::QueryLimits>& query_settings() const noexcept { return query_settings_; }
  const std::optional<std::string>& session_id() const noexcept { return session_id_; }
  const std::shared_ptr<core::AuditLog>& audit() const noexcept { return audit_; }
  const std::shared_ptr<query::QueryHistory>& history() const noexcept { return history_; }
  const std::shared_ptr<SchemaContextCache>& schema_cache() const noexcept { return schema_cache_; }

  std::vector<ProviderInfo> list_providers() const;

  // Question to SQL under the provider's SQL-only instruction; the answer is
  // neither scope-checked nor extracted here.
  boost::asio::awaitable<AIResult<AIQueryResult>> generate_sql(std::string question, std::string schema,
                                                               std::string provider_type, std::string model) const;
  // `mode` none means "chat".
  boost::asio::awaitable<AIResult<AIQueryResult>> chat(std::string provider_type, std::string model,
                                                       std::vector<ChatMessage> messages, std::string schema,
                                                       std::optional<std::vector<std::string>> focus,
                                                       std::optional<std::string> mode) const;
  // As chat, streaming into `chunks`, which this call owns: it is released on
  // every return, so the receiver sees the channel close once the provider's
  // copy is gone too. A blocked answer gets one more chunk with the refusal.
  boost::asio::awaitable<AIResult<AIQueryResult>> chat_stream(std::string provider_type, std::string model,
                                                              std::vector<ChatMessage> messages, std::string schema,
                                                              std::optional<std::vector<std::string>> focus,
                                                              std::optional<std::string> mode,
                                                              ChunkSender chunks) const;

  // The agent: up to `config.max_iterations` streamed turns, each running
  // the reply's first SQL block under the approval rules, then a final
  // non-streamed answer. Fails only before the loop starts (roles, provider,
  // schema context, missing query support or audit log); the channel ends are
  // released on every return.
  boost::asio::awaitable<AIResult<AIQueryResult>> chat_autonomous(
      std::string provider_type, std::string model, std::vector<ChatMessage> messages, std::string schema,
      std::optional<std::vector<std::string>> focus, AgentEventSender events, AgentConfirmationReceiver confirmations,
      AgentPermitReceiver permits, AgentConfig config) const;
  // Audits the user switching the panel's write approval; without an audit
  // log or a session id there is nothing to write. The log's failure is returned.
  boost::asio::awaitable<AIResult<void>> record_panel_write_approval(bool enabled) const;

  // The cached context for (schema, focus), else one built from the driver's
  // catalogue and cached. Errors are the driver's; nothing is cached then.
  boost::asio::awaitable<AIResult<std::shared_ptr<const SchemaContext>>> build_schema_context(
      std::string schema, std::optional<std::vector<std::string>> focus) const;
  // Never waits: a full or closed channel drops the message.
  void emit_progress(std::uint8_t percent, std::string phase) const;

 private:
  struct Prepared;
  boost::asio::awaitable<AIResult<Prepared>> prepare_chat(const std::string& provider_type,
                                                          const std::vector<ChatMessage>& messages, std::string schema,
                                                          std::optional<std::vector<std::string>> focus,
                                                          const std::optional<std::string>& mode) const;
  AIResult<const AIProvider*> find_provider(const std::string& provider_type) const;

  std::optional<query::QueryLimits> query_settings_;
  std::optional<std::string> session_id_;
  std::shared_ptr<const core::DatabaseDriver> driver_;
  std::shared_ptr<const AIProviderRegistry> registry_;
  std::shared_ptr<core::AuditLog> audit_;
  std::shared_ptr<query::QueryHistory> history_;
  std::shared_ptr<SchemaContextCache> schema_cache_;
  std::shared_ptr<schema::CatalogueCache> catalogue_cache_;
  std::uint64_t max_tables_ = kDefaultMaxTables;
  std::optional<ProgressSender> progress_;
};

}  // namespace zevrindb::ops::ai
