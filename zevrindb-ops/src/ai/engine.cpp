/*
 * Answers questions about a connected database through a named AI provider. The three chat calls
 * go through prepare_chat, which checks the messages, finds the provider, builds the schema
 * context and composes the system prompt; generate_sql takes a shorter path with a single prompt.
 * chat and chat_stream screen the finished answer and swap a refused one for a canned refusal,
 * while chat_autonomous runs an agent loop on a query engine. That last call needs
 * with_query_engine to have set the limits and the audit log first.
 */
#include "zevrindb/ops/ai/engine.hpp"

#include <chrono>

#include <fmt/format.h>

#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/ops/ai/prompt.hpp"
#include "zevrindb/ops/ai/scope_validator.hpp"
#include "zevrindb/ops/query/query_engine.hpp"

namespace zevrindb::ops::ai {

namespace {

constexpr std::string_view kScopeLogTarget = "zevrinai.scope";
constexpr std::size_t kAgentHistoryCapacity = 250;

// The answer's text is never logged, only what was refused.
void log_blocked(std::string_view tag, std::string_view provider_type, std::string_view model) {
  core::logging::warn(kScopeLogTarget, fmt::format("blocked off-topic response (language={}, provider={}, model={})",
                                                   tag, provider_type, model));
}

}  // namespace

// Carries what prepare_chat worked out over to the chat methods, which move system_prompt out and
// read context again once the answer has arrived.
struct AIQueryEngine::Prepared {
  // Borrowed from the registry, which owns the provider; registry_ must keep it alive until the
  // call ends.
  const AIProvider* provider = nullptr;
  std::shared_ptr<const SchemaContext> context;
  // Display name of the database type. inspection_block compares it letter for letter, and
  // canned_refusal gets it too.
  std::string kind;
  std::string system_prompt;
};

AIQueryEngine::AIQueryEngine(std::shared_ptr<const core::DatabaseDriver> driver,
                             std::shared_ptr<const AIProviderRegistry> registry)
    : driver_(std::move(driver)), registry_(std::move(registry)) {}

// Works on an rvalue only and returns the moved object, so the with_ calls can be chained on a
// temporary. Limits and audit log are what chat_autonomous insists on; the audit log together with
// session_id also turns on the entries of record_panel_write_approval.
AIQueryEngine AIQueryEngine::with_query_engine(query::QueryLimits settings, std::shared_ptr<core::AuditLog> audit,
                                               std::string session_id,
                                               std::shared_ptr<query::QueryHistory> history) && {
  query_settings_ = settings;
  audit_ = std::move(audit);
  session_id_ = std::move(session_id);
  history_ = std::move(history);
  return std::move(*this);
}

AIQueryEngine AIQueryEngine::with_schema_cache(std::shared_ptr<SchemaContextCache> cache) && {
  schema_cache_ = std::move(cache);
  return std::move(*this);
}

AIQueryEngine AIQueryEngine::with_catalogue_cache(std::shared_ptr<schema::CatalogueCache> cache) && {
  catalogue_cache_ = std::move(cache);
  return std::move(*this);
}

AIQueryEngine AIQueryEngine::with_progress_sender(ProgressSender sender) && {
  progress_.emplace(std::move(sender));
  return std::move(*this);
}

std::vector<ProviderInfo> AIQueryEngine::list_providers() const { return registry_->list_providers(); }

// Turns the registry's null for an unknown type into an error that names the type and tells the
// caller where to find the valid ones.
AIResult<const AIProvider*> AIQueryEngine::find_provider(const std::string& provider_type) const {
  if (const AIProvider* provider = registry_->get(provider_type)) return provider;
  return std::unexpected(core::ZevrinDbError(core::errors::AIServiceError{
      "AI provider '" + provider_type + "' not found", "Use /api/ai/providers to list available providers"}));
}

// The provider is looked up before the schema is built, so an unknown type costs no schema read.
// The prompt puts the schema text first and the question after it; the provider's response is
// returned together with the summary and warning of the context.
boost::asio::awaitable<AIResult<AIQueryResult>> AIQueryEngine::generate_sql(std::string question, std::string schema,
                                                                            std::string provider_type,
                                                                            std::string model) const {
  auto provider = find_provider(provider_type);
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  auto building = build_schema_context(std::move(schema), std::nullopt);
  auto context = co_await std::move(building);
  if (!context) co_return std::unexpected(std::move(context.error()));
  std::string prompt = fmt::format(
      "Given the following database schema, write a SQL query to answer this question.\n"
      "Only output the SQL query, no explanation.\n\n{}\n\nQuestion: {}\n\nSQL:",
      (*context)->text, question);
  auto asking = (*provider)->generate_sql(std::move(model), std::move(prompt));
  auto response = co_await std::move(asking);
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return AIQueryResult{std::move(*response), (*context)->summary, (*context)->warning};
}

// Takes provider_type, messages and mode by reference although it is a coroutine: it runs only
// once awaited, and the callers keep these in their own frames until it has finished. A caller may
// move messages away only after that.
boost::asio::awaitable<AIResult<AIQueryEngine::Prepared>> AIQueryEngine::prepare_chat(
    const std::string& provider_type, const std::vector<ChatMessage>& messages, std::string schema,
    std::optional<std::vector<std::string>> focus, const std::optional<std::string>& mode) const {
  // Roles first: a bad message costs no lookup and no schema read.
  for (const ChatMessage& message : messages) {
    if (auto valid = message.validate_role(); !valid) co_return std::unexpected(std::move(valid.error()));
  }
  auto provider = find_provider(provider_type);
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  auto building = build_schema_context(std::move(schema), std::move(focus));
  auto context = co_await std::move(building);
  if (!context) co_return std::unexpected(std::move(context.error()));
  Prepared prepared;
  prepared.provider = *provider;
  prepared.context = std::move(*context);
  prepared.kind = std::string(core::display_name(driver_->database_type()));
  // Without a mode the prompt is the chat one. value_or gives a temporary string, which lasts
  // until the call has returned its own std::string, so the string_view parameter stays valid.
  prepared.system_prompt = build_system_prompt(prepared.kind, mode.value_or("chat"), prepared.context->text);
  co_return prepared;
}

boost::asio::awaitable<AIResult<AIQueryResult>> AIQueryEngine::chat(std::string provider_type, std::string model,
                                                                    std::vector<ChatMessage> messages,
                                                                    std::string schema,
                                                                    std::optional<std::vector<std::string>> focus,
                                                                    std::optional<std::string> mode) const {
  auto preparing = prepare_chat(provider_type, messages, std::move(schema), std::move(focus), mode);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  // messages can be moved now, since prepare_chat has finished reading them. model is passed
  // without a move because log_blocked may need it below.
  auto asking = prepared->provider->chat(model, std::move(messages), std::move(prepared->system_prompt));
  auto response = co_await std::move(asking);
  if (!response) co_return std::unexpected(std::move(response.error()));
  // A tag means the answer is refused. Only content is replaced, so the other fields of the
  // response stay as they came.
  if (const auto tag = validate_response(response->content)) {
    log_blocked(*tag, provider_type, model);
    response->content = canned_refusal(prepared->kind);
  }
  co_return AIQueryResult{std::move(*response), prepared->context->summary, prepared->context->warning};
}

boost::asio::awaitable<AIResult<AIQueryResult>> AIQueryEngine::chat_stream(
    std::string provider_type, std::string model, std::vector<ChatMessage> messages, std::string schema,
    std::optional<std::vector<std::string>> focus, std::optional<std::string> mode, ChunkSender chunks) const {
  // Held in a local so that the release on every return is plain to see.
  const ChunkSender own = std::move(chunks);
  auto preparing = prepare_chat(provider_type, messages, std::move(schema), std::move(focus), mode);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  auto streaming = prepared->provider->chat_stream(model, std::move(messages), std::move(prepared->system_prompt), own);
  auto response = co_await std::move(streaming);
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (const auto tag = validate_response(response->content)) {
    log_blocked(*tag, provider_type, model);
    std::string refusal = canned_refusal(prepared->kind);
    // The blocked text is already on the client's screen; this tells it why.
    auto sending = own.send("\n\n---\n\n**Response blocked.** " + refusal);
    (void)co_await std::move(sending);
    // The client gets the refusal behind a divider and a bold lead, the returned response only the
    // bare refusal. The move comes last because the chunk above was built from a copy of the text.
    response->content = std::move(refusal);
  }
  co_return AIQueryResult{std::move(*response), prepared->context->summary, prepared->context->warning};
}

boost::asio::awaitable<AIResult<AIQueryResult>> AIQueryEngine::chat_autonomous(
    std::string provider_type, std::string model, std::vector<ChatMessage> messages, std::string schema,
    std::optional<std::vector<std::string>> focus, AgentEventSender events, AgentConfirmationReceiver confirmations,
    AgentPermitReceiver permits, AgentConfig config) const {
  // The coroutine keeps a reference to the mode: it must outlive the awaited call.
  const std::optional<std::string> mode = "autonomous";
  auto preparing = prepare_chat(provider_type, messages, std::move(schema), std::move(focus), mode);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  // with_query_engine fills both this and audit_, and the query engine below is built from the
  // two.
  if (!query_settings_) {
    co_return std::unexpected(core::ZevrinDbError(core::errors::AIServiceError{
        "Autonomous mode requires query engine configuration",
        "This is an internal error \u2014 AI engine was not initialized with query support"}));
  }
  if (!audit_) {
    co_return std::unexpected(
        core::ZevrinDbError(core::errors::AIServiceError{"Autonomous mode requires audit logging", "Internal error"}));
  }

  // The session's history is used when there is one; otherwise this run gets a new one of its own.
  std::shared_ptr<query::QueryHistory> history =
      history_ ? history_ : std::make_shared<query::QueryHistory>(kAgentHistoryCapacity);
  query::QueryEngine engine =
      query::QueryEngine::with_history(driver_, *query_settings_, audit_, session_id_.value_or(""), std::move(history));
  // Writes by the agent then clear the session's schema description.
  if (schema_cache_) engine = std::move(engine).with_schema_cache(schema_cache_);
  if (catalogue_cache_) engine = std::move(engine).with_catalogue_cache(catalogue_cache_);

  // engine and prepared stay in this frame until the loop has ended, so it can use them by
  // reference. The channels are moved in, while model is not, because the fallback below needs it.
  auto running = run_agent_loop(*prepared->provider, model, std::move(messages), std::move(prepared->system_prompt),
                                prepared->kind, engine, std::move(events), std::move(confirmations), std::move(permits),
                                std::move(config));
  std::optional<AIResponse> last = co_await std::move(running);
  // No answer from the loop still counts as success: the result then has empty text with the
  // requested model and provider type.
  AIResponse response =
      last ? std::move(*last) : AIResponse{"", std::move(model), std::move(provider_type), std::nullopt};
  co_return AIQueryResult{std::move(response), prepared->context->summary, prepared->context->warning};
}

// Without an audit log or a session id nothing is recorded and the call succeeds. The details text
// is the same both ways, so the action alone tells granting from revoking.
boost::asio::awaitable<AIResult<void>> AIQueryEngine::record_panel_write_approval(bool enabled) const {
  if (!audit_ || !session_id_) co_return AIResult<void>();
  core::AuditEntry entry{
      .timestamp = core::UtcTimestamp(std::chrono::system_clock::now()),
      .session_id = *session_id_,
      .action =
          enabled ? core::AuditAction::AiPanelWriteApprovalGranted : core::AuditAction::AiPanelWriteApprovalRevoked,
      .details = "ZevrinAI panel write approval changed",
      .duration_ms = 0,
      .success = true,
      .mcp = std::nullopt,
  };
  auto logging = audit_->log(std::move(entry));
  co_return co_await std::move(logging);
}

}  // namespace zevrindb::ops::ai
