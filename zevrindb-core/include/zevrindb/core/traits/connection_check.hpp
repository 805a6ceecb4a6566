#pragma once

// A session whose pinned connection can be checked before a statement is
// sent on it after a rest. Sessions without one are trusted while is_alive.

#include <optional>

namespace zevrindb::core {

class ConnectionCheck {
 public:
  virtual ~ConnectionCheck() = default;
  // Whether the connection still works; may ask the server, so it blocks.
  // False also marks the session poisoned.
  virtual bool check_connection() const = 0;
  // The answer of check_connection when it needs no word from the server
  // (a short rest, a quiet socket), had without blocking; none when only
  // check_connection can tell. False also marks the session poisoned.
  virtual std::optional<bool> check_without_asking() const { return std::nullopt; }
};

}  // namespace zevrindb::core
