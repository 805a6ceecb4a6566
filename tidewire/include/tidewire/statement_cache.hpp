#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tidewire/statement.hpp"

namespace tidewire {

struct CachedStatement {
  Statement statement;
  std::chrono::steady_clock::time_point last_used;
  // Handed out by `get` and not yet returned.
  bool in_use = false;
};

// The statements of one connection that own a server cursor, keyed by their
// exact text, so that running a text again re-executes its cursor. Bounded,
// least recently used first out. It runs under the connection's lock and
// has no lock of its own.
//
// Server cursors stay open until the client closes them, so every cursor id
// the cache lets go (evicted, replaced, dropped, forgotten) goes to its list
// of cursors to close, which the connection sends with its next call. An id
// is listed once, and only when neither an entry nor a statement handed out
// by `get` still uses it.
class StatementCache {
 public:
  using Clock = std::chrono::steady_clock;

  // Capacity 0 keeps nothing: `get` always misses and `put` drops.
  explicit StatementCache(std::size_t capacity, std::function<Clock::time_point()> now = &Clock::now);

  // A copy of the idle entry for `sql`, now marked in use; none on a miss or
  // when the entry is in use (the caller then builds a fresh statement).
  std::optional<Statement> get(std::string_view sql);
  // Takes the statement. DDL, cursor 0 and capacity 0 drop it; an entry for
  // the text is replaced and made idle; a full cache evicts its idle entry
  // used longest ago, or grows when every entry is in use.
  void put(std::string_view sql, Statement statement);
  // Ends the use that `get` began: `cursor_id` is the id of the statement it
  // handed out.
  void return_statement(std::string_view sql, std::uint16_t cursor_id);
  // Forgets the entry's cursor (listed for closing once nothing uses it); the
  // entry is then sent with a full parse until a `put` replaces it.
  void mark_cursor_closed(std::string_view sql);
  // A cursor the caller opened and keeps no longer (a statement that was not
  // put): listed for closing unless the cache still uses it.
  void release_cursor(std::uint16_t cursor_id);

  // The cursors to close, in the order they were let go; the list is emptied.
  std::vector<std::uint16_t> take_cursors_to_close();
  const std::vector<std::uint16_t>& cursors_to_close() const noexcept { return to_close_; }

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t size() const noexcept { return entries_.size(); }
  // The entry for `sql`, for inspection.
  const CachedStatement* find(std::string_view sql) const;

 private:
  struct Entry {
    std::string sql;
    CachedStatement cached;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };

  Entry* lookup(std::string_view sql);
  void remove_at(std::size_t index);
  // Lists `cursor_id` for closing when nothing holds it any longer.
  void let_go(std::uint16_t cursor_id);

  std::size_t capacity_;
  std::function<Clock::time_point()> now_;
  // Insertion order; a removal moves the last entry into the gap.
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index_;
  // Cursor ids handed out by `get` and not yet returned, with their counts.
  std::unordered_map<std::uint16_t, std::size_t> lent_;
  std::vector<std::uint16_t> to_close_;
};

}  // namespace tidewire
