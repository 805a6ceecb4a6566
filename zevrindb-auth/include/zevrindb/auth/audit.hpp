#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/traits/audit_log.hpp"

namespace zevrindb::auth {

class McpActivityStore;

// The short, non-reversible name of a session in log output and in the MCP
// activity file: the first four bytes of its SHA-256 as 8 lower-case hex digits.
std::string session_id_for_log(std::string_view session_id);

// The program's audit sink: the last 1000 entries of all sessions in memory,
// for the audit route, and every entry with MCP details also appended to the
// MCP activity store before `log` completes. Never fails.
class InMemoryAuditLog final : public core::AuditLog {
 public:
  static constexpr std::size_t kCapacity = 1000;

  InMemoryAuditLog();

  // Attaches the store that receives MCP entries (replacing any before); for
  // use before the log is shared.
  InMemoryAuditLog& with_mcp_activity(std::shared_ptr<McpActivityStore> store);

  boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> log(core::AuditEntry entry) override;

  // Copies of the newest entries logged under exactly this session id (the
  // raw token), newest first, at most `limit`.
  std::vector<core::AuditEntry> recent_for_session(std::string_view session_id, std::size_t limit) const;

 private:
  mutable std::mutex mutex_;
  std::deque<core::AuditEntry> ring_;
  std::shared_ptr<McpActivityStore> activity_;
};

}  // namespace zevrindb::auth
