#include "zevrindb/auth/audit.hpp"

#include <array>
#include <optional>

#include <openssl/sha.h>

#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::auth {
namespace {

constexpr std::string_view kTarget = "zevrindb_auth::audit";

}  // namespace

std::string session_id_for_log(std::string_view session_id) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(session_id.data()), session_id.size(), digest.data());
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out(8, '0');
  for (std::size_t i = 0; i < 4; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

InMemoryAuditLog::InMemoryAuditLog() = default;

InMemoryAuditLog& InMemoryAuditLog::with_mcp_activity(std::shared_ptr<McpActivityStore> store) {
  std::lock_guard lock(mutex_);
  activity_ = std::move(store);
  return *this;
}

boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> InMemoryAuditLog::log(core::AuditEntry entry) {
  std::optional<core::AuditEntry> forwarded;
  std::shared_ptr<McpActivityStore> activity;
  {
    std::lock_guard lock(mutex_);
    activity = activity_;
    if (activity && entry.mcp) forwarded = entry;
    if (ring_.size() >= kCapacity) ring_.pop_front();
    core::logging::debug(kTarget, "Audit: " + entry.details,
                         {core::logging::field("action", core::debug_name(entry.action)),
                          core::logging::field("session", session_id_for_log(entry.session_id)),
                          core::logging::field("success", entry.success)});
    ring_.push_back(std::move(entry));
  }
  // The ring's lock is released before the store's lock is taken: never nested.
  if (forwarded) {
    auto appending = activity->append(std::move(*forwarded));
    co_await std::move(appending);
  }
  co_return std::expected<void, core::ZevrinDbError>{};
}

std::vector<core::AuditEntry> InMemoryAuditLog::recent_for_session(std::string_view session_id,
                                                                   std::size_t limit) const {
  std::vector<core::AuditEntry> out;
  if (limit == 0) return out;
  std::lock_guard lock(mutex_);
  for (auto it = ring_.rbegin(); it != ring_.rend(); ++it) {
    if (it->session_id != session_id) continue;
    out.push_back(*it);
    if (out.size() == limit) break;
  }
  return out;
}

}  // namespace zevrindb::auth
