/*
 * Forwards URL sign-in work to the session manager: decoding a credential blob, and trading a
 * value for a token and back. Each method returns the same internal error when no manager is
 * configured. The string from either create method is what exchange_handoff wraps again as a
 * SessionToken to get a JSON value back.
 */
#include "lib/engine_state.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/sdk/url_sign_in.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace {

core::ZevrinDbError no_manager() { return core::ZevrinDbError::internal("Session manager not configured"); }

}  // namespace

std::expected<auth::CredentialPayload, core::ZevrinDbError> UrlSignIn::decode_url_credentials(
    std::string_view blob) const {
  if (!s_.session_manager) return std::unexpected(no_manager());
  return s_.session_manager->decode_url_credentials(blob);
}

UrlSignIn::Result<std::string> UrlSignIn::create_handoff(std::string blob) {
  // The local shared_ptr keeps the manager alive across the co_await, even if the engine's own
  // pointer is reset meanwhile.
  const std::shared_ptr<auth::SessionManager> manager = s_.session_manager;
  if (!manager) co_return std::unexpected(no_manager());
  // The manager takes JSON, so the plain string is wrapped here; create_handoff_with_ttl gets its
  // JSON ready-made.
  auto token = co_await manager->create_handoff(core::json::JsonValue(std::move(blob)));
  if (!token) co_return std::unexpected(std::move(token.error()));
  co_return token->value();
}

UrlSignIn::Result<std::string> UrlSignIn::create_handoff_with_ttl(core::json::JsonValue value, std::uint64_t ttl_secs) {
  const std::shared_ptr<auth::SessionManager> manager = s_.session_manager;
  if (!manager) co_return std::unexpected(no_manager());
  auto token = co_await manager->create_handoff_with_ttl(std::move(value), ttl_secs);
  if (!token) co_return std::unexpected(std::move(token.error()));
  co_return token->value();
}

UrlSignIn::Result<core::json::JsonValue> UrlSignIn::exchange_handoff(std::string token) {
  const std::shared_ptr<auth::SessionManager> manager = s_.session_manager;
  if (!manager) co_return std::unexpected(no_manager());
  co_return co_await manager->exchange_handoff(core::SessionToken(std::move(token)));
}

}  // namespace zevrindb::sdk
