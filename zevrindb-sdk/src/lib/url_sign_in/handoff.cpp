#include "zevrindb/auth/session.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace {

core::ZevrinDbError no_manager() { return core::ZevrinDbError::internal("Session manager not configured"); }

}  // namespace

std::expected<auth::CredentialPayload, core::ZevrinDbError> ZevrinDb::decode_url_credentials(
    std::string_view blob) const {
  if (!session_manager_) return std::unexpected(no_manager());
  return session_manager_->decode_url_credentials(blob);
}

ZevrinDb::Result<std::string> ZevrinDb::create_handoff(std::string blob) {
  const std::shared_ptr<auth::SessionManager> manager = session_manager_;
  if (!manager) co_return std::unexpected(no_manager());
  auto token = co_await manager->create_handoff(core::json::JsonValue(std::move(blob)));
  if (!token) co_return std::unexpected(std::move(token.error()));
  co_return token->value();
}

ZevrinDb::Result<std::string> ZevrinDb::create_handoff_with_ttl(core::json::JsonValue value, std::uint64_t ttl_secs) {
  const std::shared_ptr<auth::SessionManager> manager = session_manager_;
  if (!manager) co_return std::unexpected(no_manager());
  auto token = co_await manager->create_handoff_with_ttl(std::move(value), ttl_secs);
  if (!token) co_return std::unexpected(std::move(token.error()));
  co_return token->value();
}

ZevrinDb::Result<core::json::JsonValue> ZevrinDb::exchange_handoff(std::string token) {
  const std::shared_ptr<auth::SessionManager> manager = session_manager_;
  if (!manager) co_return std::unexpected(no_manager());
  co_return co_await manager->exchange_handoff(core::SessionToken(std::move(token)));
}

}  // namespace zevrindb::sdk
