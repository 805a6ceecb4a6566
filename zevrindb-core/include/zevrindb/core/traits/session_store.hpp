#pragma once

// Browser-session and hand-off entries: a JSON value under a session token,
// with a time limit in whole seconds. Shared by many tasks and threads.
//
// What every implementation guarantees:
//   - an entry is live while the whole seconds since it was stored or last
//     renewed are fewer than its limit; a limit of 0 is never live;
//   - `get` of a live entry renews it (a sliding idle limit); `get` of an
//     entry that is no longer live removes it and gives none;
//   - `contains` does not renew;
//   - `take` removes the entry whatever its state and gives the value only if
//     it was live, so a hand-off token works once;
//   - `cleanup_expired` removes every entry that is no longer live and
//     returns how many it removed;
//   - lookups (`get`, `take`, `contains`) never fail.
// Tokens are taken by value so that a pending operation never refers to the
// caller's copy.

#include <cstdint>
#include <expected>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/session_token.hpp"

namespace zevrindb::core {

class SessionStore {
 public:
  template <typename T>
  using Result = boost::asio::awaitable<std::expected<T, ZevrinDbError>>;

  virtual ~SessionStore() = default;

  // With the store's default time limit.
  virtual Result<void> put(SessionToken token, json::JsonValue value) = 0;
  // Replaces an entry under the same token.
  virtual Result<void> put_with_ttl(SessionToken token, json::JsonValue value, std::uint64_t ttl_secs) = 0;
  virtual boost::asio::awaitable<std::optional<json::JsonValue>> get(SessionToken token) = 0;
  // Removing an absent token succeeds.
  virtual Result<void> remove(SessionToken token) = 0;
  virtual boost::asio::awaitable<std::optional<json::JsonValue>> take(SessionToken token) = 0;
  virtual Result<std::uint32_t> cleanup_expired() = 0;
  virtual boost::asio::awaitable<bool> contains(SessionToken token) = 0;
};

}  // namespace zevrindb::core
