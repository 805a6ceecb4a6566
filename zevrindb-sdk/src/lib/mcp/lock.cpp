/*
 * Rules on whether MCP tools may run while the master key is locked, and keeps in memory the
 * passwords they then need. At lock, the retain step copies the passwords of allowlisted "shared"
 * connections into mcp_kept_credentials. Tool requests ask the rule again through
 * mcp_blocked_by_lock, so a settings change counts at the next call, and a rule that no longer
 * holds wipes the kept passwords. The flag mcp_credentials_kept says whether the kept set counts;
 * the code here reads and clears it but does not set it.
 */
#include <string>
#include <utility>

#include "lib/engine_state.hpp"
#include "lib/mcp/mcp_common.hpp"
#include "lib/saved_connect/saved_record.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;
using detail::kMcpNamespace;
using detail::kMcpTarget;

boost::asio::awaitable<bool> McpState::mcp_lock_rule() {
  if (!s_.mcp_available) co_return false;
  auto hydrating = mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return false;
  // One snapshot of the settings feeds all three tests, so a concurrent edit cannot mix old and
  // new values.
  const core::McpSettings settings = s_.mcp_pairing.settings();
  co_return settings.enabled&& settings.tools_while_locked&& settings.remember_paired_clients;
}

boost::asio::awaitable<bool> McpState::mcp_works_while_locked() {
  const bool locked = db_.master_key().is_locked();
  if (locked && !s_.mcp_credentials_kept.load()) co_return false;
  auto ruling = mcp_lock_rule();
  const bool rule = co_await std::move(ruling);
  // Unlocked, the answer is simply what the rule says. Locked, with tools_while_locked just
  // switched off, rule is false, so control passes on and the kept passwords are dropped before
  // false is returned.
  if (!locked || rule) co_return rule;
  mcp_drop_kept_credentials();
  co_return false;
}

boost::asio::awaitable<bool> McpState::mcp_blocked_by_lock() {
  if (!db_.master_key().is_locked()) co_return false;
  auto asking = mcp_works_while_locked();
  const bool works = co_await std::move(asking);
  co_return !works;
}

boost::asio::awaitable<bool> McpState::mcp_retain_credentials_for_lock() {
  auto ruling = mcp_lock_rule();
  if (const bool rule = co_await std::move(ruling); !rule) co_return false;
  const core::McpSettings settings = s_.mcp_pairing.settings();
  // Without a repository there is no profile to walk: the rule holds and nothing is kept.
  if (!s_.storage_repo) co_return true;
  auto loading = s_.storage_repo->load_profile(std::string(kMcpNamespace));
  auto profile = co_await std::move(loading);
  if (!profile) {
    logging::warn(kMcpTarget, "Saved connections unreadable at lock; MCP keeps no passwords while locked",
                  {logging::field("error", profile.error().message())});
    co_return false;
  }
  for (const auto& saved : profile->saved_connections) {
    if (!saved.has_password) continue;
    if (detail::parse_vault_conn_id(saved.id)) continue;
    if (!settings.authorize(core::McpAccess::Connection{saved.id})) continue;
    // A password that is missing or unreadable costs that one connection; the loop goes on and the
    // result stays true.
    auto password = db_.saved_connections().read_saved_connection_password(kMcpNamespace, saved.id);
    if (!password) {
      logging::warn(kMcpTarget,
                    "Could not read an allowlisted connection's password at lock; MCP cannot open it while locked",
                    {logging::field("conn_id", saved.id), logging::field("error", password.error().message())});
    } else if (!*password) {
      logging::warn(kMcpTarget, "Allowlisted connection has no stored password; MCP cannot open it while locked",
                    {logging::field("conn_id", saved.id)});
    } else {
      // A replaced password is wiped when the returned copy goes.
      (void)s_.mcp_kept_credentials.insert(saved.id, std::move(**password));
    }
  }
  co_return true;
}

void McpState::mcp_drop_kept_credentials() {
  // The flag goes first: a tool request that sees it set finds the map full.
  s_.mcp_credentials_kept.exchange(false);
  s_.mcp_kept_credentials.erase_where([](const std::string&, const core::SecretString&) { return true; });
}

std::vector<std::string> McpState::mcp_kept_credential_ids() const {
  return s_.mcp_kept_credentials.keys_where([](const std::string&, const core::SecretString&) { return true; });
}

McpState::Result<void> McpState::mcp_ensure_unlocked_for_tool(std::string client_id, std::string path) {
  auto asking = mcp_blocked_by_lock();
  if (const bool blocked = co_await std::move(asking); !blocked) co_return std::expected<void, core::ZevrinDbError>{};
  auto writing = mcp_audit_denial(std::move(client_id), path + " called while ZevrinDB was locked", std::nullopt,
                                  core::errors::Locked{});
  // Awaited before the return, so the audit call has finished when the caller sees Locked.
  co_await std::move(writing);
  co_return std::unexpected(core::errors::Locked{});
}

}  // namespace zevrindb::sdk
