#pragma once

// Statements held back by the danger check, each under a one-shot token that
// must come back with the very same text, from the same session, within the
// lifetime. One store serves the whole engine.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zevrindb/core/error.hpp"

namespace zevrindb::ops::query {

class PendingConfirmations {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds kLifetime{300};
  // A client that keeps sending dangerous statements must not grow the store
  // without end: past either cap the oldest token goes first.
  static constexpr std::size_t kMaxPerSession = 32;
  static constexpr std::size_t kMaxEntries = 4096;

  PendingConfirmations();
  explicit PendingConfirmations(Clock clock);

  // A fresh token: 24 random bytes in URL-safe base64 without padding (32
  // characters). Fails only when the system's random source does.
  std::expected<std::string, core::ZevrinDbError> issue(std::string_view session_id, std::string_view statement);

  // Removes the token's entry whatever the outcome, then checks it: Auth
  // "Confirmation token invalid or expired", "Confirmation token does not
  // belong to this session" or "Confirmation SQL does not match the pending
  // prompt" (compared byte for byte).
  std::expected<void, core::ZevrinDbError> consume(std::string_view token, std::string_view session_id,
                                                   std::string_view statement);

  // Tokens held now, expired ones included until the next issue or consume.
  std::size_t size() const;

 private:
  struct Entry {
    std::string token;
    std::string session;
    std::string statement;
    std::chrono::steady_clock::time_point expires_at;
  };
  using Entries = std::list<Entry>;  // in issue order, so also in expiry order

  void drop_expired(std::chrono::steady_clock::time_point now);
  void erase(Entries::iterator entry);

  Clock clock_;
  mutable std::mutex mutex_;
  Entries entries_;
  std::unordered_map<std::string_view, Entries::iterator> by_token_;            // views the entry's own token
  std::unordered_map<std::string, std::vector<Entries::iterator>> by_session_;  // oldest first
};

}  // namespace zevrindb::ops::query
