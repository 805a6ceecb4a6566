/*
 * Lets an MCP session sign in to SQL Server with the Entra token of a session that is already
 * open. entra_borrow_for decides whether a connection needs this and borrow_entra_token finds the
 * token. After the new session opens, recheck_entra_lender closes it again if no lender remains
 * for that host and port.
 */
#include <chrono>
#include <utility>

#include "lib/engine_common.hpp"
#include "lib/engine_state.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;

namespace {

bool signs_in_with_entra_token(const core::SavedConnection& connection) {
  const auto kind = core::database_type_from_str(connection.database_type);
  if (!kind || *kind != core::DatabaseType::Mssql || !connection.advanced_options) return false;
  const auto* mssql = connection.advanced_options->get_if<core::MssqlAdvancedOptions>();
  // The mode as stored: an inferred or aad_password mode holds no token.
  return mssql != nullptr && mssql->auth_mode == core::MssqlAuthMode::aad_token;
}

}  // namespace

// Walks all session secrets and keeps the most recent lender: with lending times 10, 30 and 20,
// the 30 replaces the 10 and the 20 is passed over. The result is a copy of that session's
// password field.
std::optional<core::SecretString> Connector::borrow_entra_token(std::string_view host,
                                                                std::optional<std::uint16_t> port) const {
  std::optional<std::pair<std::chrono::steady_clock::time_point, core::SecretString>> latest;
  s_.session_secrets.for_each([&](const std::string&, const SessionSecrets& secrets) {
    if (!secrets.entra_lend_since || !secrets.is_mssql_server(host, port)) return;
    // Ties go to the later one in walk order; a replaced copy wipes itself.
    if (!latest || *secrets.entra_lend_since >= latest->first)
      latest.emplace(*secrets.entra_lend_since, secrets.password);
  });
  if (!latest) return std::nullopt;
  return std::move(latest->second);
}

Connector::EntraBorrow Connector::entra_borrow_for(const core::SavedConnection& connection, bool for_mcp,
                                                   const std::optional<core::SecretString>& supplied) const {
  // An empty result means borrowing does not apply, which callers must tell apart from NoLender. A
  // supplied secret takes precedence over borrowing.
  if (!for_mcp || supplied || !signs_in_with_entra_token(connection)) return {};
  auto token = borrow_entra_token(connection.host, connection.port);
  if (!token) return {Connector::EntraBorrow::Outcome::NoLender, {}};
  logging::info(detail::kSdkTarget, "MCP session using live desktop Entra sign-in",
                {logging::field("conn_id", connection.id)});
  return {Connector::EntraBorrow::Outcome::Borrowed, std::move(*token)};
}

// The strings are taken by value so that the coroutine owns them while it is suspended in the
// disconnect.
Connector::Result<void> Connector::recheck_entra_lender(std::string connection_name, std::string token,
                                                        std::string host, std::optional<std::uint16_t> port,
                                                        bool entra_borrowed) {
  if (!entra_borrowed || has_lendable_session(host, port)) co_return std::expected<void, core::ZevrinDbError>{};
  // The last lender ended while this session was being opened.
  (void)co_await db_.teardown().disconnect(std::move(token));
  // The missing sign-in is reported whether or not the disconnect succeeded.
  co_return std::unexpected(entra_no_sign_in_error(connection_name));
}

}  // namespace zevrindb::sdk
