#pragma once

// A session whose pinned connection can be checked before a statement is
// sent on it after a rest. Sessions without one are trusted while is_alive.

namespace zevrindb::core {

class ConnectionCheck {
 public:
  virtual ~ConnectionCheck() = default;
  // Whether the connection still works; may ask the server, so it blocks.
  // False also marks the session poisoned.
  virtual bool check_connection() const = 0;
};

}  // namespace zevrindb::core
