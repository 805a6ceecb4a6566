#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/session_token.hpp"

namespace zevrindb::server {

// What the authentication gate asks of the engine, and nothing more. The
// engine stays out of this header: start-up hands the gate an adapter that
// forwards to it.
class AuthEngineView {
 public:
  template <typename T>
  using Result = boost::asio::awaitable<std::expected<T, core::ZevrinDbError>>;

  virtual ~AuthEngineView() = default;

  // Whether the local secrets vault is locked; false without one. Never waits.
  virtual bool is_locked() const = 0;
  // The stored description of the live session; the lookup restarts the
  // session's idle clock. SessionNotFound when none is live.
  virtual Result<core::json::JsonValue> get_session(core::SessionToken token) = 0;
  // The session token of the connection registered under `connection_id`,
  // when it belongs to the connection group of `token`'s session;
  // SessionNotFound otherwise (caller in no group, unknown identifier,
  // another group).
  virtual Result<core::SessionToken> resolve_connection(core::SessionToken token, std::string connection_id) = 0;
};

}  // namespace zevrindb::server
