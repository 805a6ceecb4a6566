/*
 * Keeps parsed statements by SQL text for reuse and works out when a server cursor may be closed.
 * get() lends a copy and marks the entry in use, put() stores or replaces a statement, and
 * return_statement() ends the loan. Cursors that lose their entry pass through let_go(), which
 * queues them in to_close_ until take_cursors_to_close() hands them over. entries_ holds the data
 * and index_ maps each text to its position there, so both must change together.
 */
#include "tidewire/statement_cache.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace tidewire {
namespace {

constexpr const char* kTarget = "tidewire::statement_cache";

}  // namespace

StatementCache::StatementCache(std::size_t capacity, std::function<Clock::time_point()> now)
    : capacity_(capacity), now_(std::move(now)) {
  entries_.reserve(capacity);
}

// The pointer leads into entries_, so adding or removing an entry may invalidate it.
StatementCache::Entry* StatementCache::lookup(std::string_view sql) {
  const auto it = index_.find(sql);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

const CachedStatement* StatementCache::find(std::string_view sql) const {
  const auto it = index_.find(sql);
  return it == index_.end() ? nullptr : &entries_[it->second].cached;
}

// Fills the gap with the last entry instead of shifting: removing 0 from A, B, C moves C to 0 and
// sets its index to 0. The key is erased first, because the move overwrites the text it is found
// by.
void StatementCache::remove_at(std::size_t index) {
  index_.erase(entries_[index].sql);
  if (index + 1 != entries_.size()) {
    entries_[index] = std::move(entries_.back());
    index_[entries_[index].sql] = index;
  }
  entries_.pop_back();
}

// An id is queued once, and only when no loan and no entry still uses it; 0 stands for no cursor.
// Callers must drop or change their entry first, or it would still count as a holder.
void StatementCache::let_go(std::uint16_t cursor_id) {
  if (cursor_id == 0 || lent_.contains(cursor_id)) return;
  const bool held = std::any_of(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.cached.statement.cursor_id == cursor_id; });
  if (held || std::find(to_close_.begin(), to_close_.end(), cursor_id) != to_close_.end()) return;
  to_close_.push_back(cursor_id);
}

std::optional<Statement> StatementCache::get(std::string_view sql) {
  if (capacity_ == 0) return std::nullopt;
  Entry* entry = lookup(sql);
  if (entry == nullptr) {
    spdlog::trace("{}: Statement cache miss sql={}", kTarget, sql);
    return std::nullopt;
  }
  CachedStatement& cached = entry->cached;
  // Asking for a statement that is out on loan also refreshes its age.
  cached.last_used = now_();
  if (cached.in_use) {
    spdlog::trace("{}: Statement cache hit but in use, returning fresh sql={}", kTarget, sql);
    return std::nullopt;
  }
  cached.in_use = true;
  const std::uint16_t cursor_id = cached.statement.cursor_id;
  // Loans are counted by cursor id, not by entry, because the entry may get another cursor before
  // the copy comes back.
  if (cursor_id != 0) ++lent_[cursor_id];
  spdlog::trace("{}: Statement cache hit sql={} cursor_id={}", kTarget, sql, cursor_id);
  return cached.statement.clone_for_reuse();
}

void StatementCache::put(std::string_view sql, Statement statement) {
  const std::uint16_t cursor_id = statement.cursor_id;
  if (capacity_ == 0) {
    let_go(cursor_id);
    return;
  }
  if (statement.kind == StatementKind::Ddl) {
    spdlog::trace("{}: Not caching DDL statement sql={}", kTarget, sql);
    let_go(cursor_id);
    return;
  }
  if (cursor_id == 0) {
    spdlog::trace("{}: Not caching statement without cursor_id sql={}", kTarget, sql);
    return;
  }
  // The server handed this id out again, so it is open: it must not be closed.
  std::erase(to_close_, cursor_id);

  if (Entry* entry = lookup(sql)) {
    const std::uint16_t old_cursor = entry->cached.statement.cursor_id;
    entry->cached.statement = std::move(statement);
    entry->cached.in_use = false;
    entry->cached.last_used = now_();
    spdlog::trace("{}: Updated existing cache entry sql={}", kTarget, sql);
    // If a copy with the old cursor is still on loan, let_go() does nothing now and
    // return_statement() tries again.
    if (old_cursor != cursor_id) let_go(old_cursor);
    return;
  }

  std::optional<std::uint16_t> evicted;
  if (entries_.size() >= capacity_) {
    std::optional<std::size_t> oldest;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      // Entries in use are passed over, so only an idle statement can be evicted.
      if (entries_[i].cached.in_use) continue;
      if (!oldest || entries_[i].cached.last_used < entries_[*oldest].cached.last_used) oldest = i;
    }
    if (oldest) {
      spdlog::trace("{}: Evicted LRU statement from cache sql={}", kTarget, entries_[*oldest].sql);
      evicted = entries_[*oldest].cached.statement.cursor_id;
      remove_at(*oldest);
    } else {
      spdlog::warn("{}: Statement cache full and all statements in use sql={}", kTarget, sql);
    }
  }
  spdlog::trace("{}: Adding statement to cache sql={} cursor_id={}", kTarget, sql, cursor_id);
  index_.emplace(std::string(sql), entries_.size());
  entries_.push_back(Entry{std::string(sql), CachedStatement{std::move(statement), now_(), false}});
  // Done once the new entry is in place, so that an id they share is seen as held and not queued.
  if (evicted) let_go(*evicted);
}

void StatementCache::return_statement(std::string_view sql, std::uint16_t cursor_id) {
  if (Entry* entry = lookup(sql)) {
    entry->cached.in_use = false;
    spdlog::trace("{}: Statement returned to cache sql={}", kTarget, sql);
  }
  const auto lent = lent_.find(cursor_id);
  // get() does not count id 0, so a statement without a cursor ends here.
  if (lent == lent_.end()) return;
  if (--lent->second == 0) lent_.erase(lent);
  // A statement replaced or evicted while it was out is let go now.
  let_go(cursor_id);
}

void StatementCache::mark_cursor_closed(std::string_view sql) {
  Entry* entry = lookup(sql);
  if (entry == nullptr || entry->cached.statement.cursor_id == 0) return;
  const std::uint16_t cursor_id = entry->cached.statement.cursor_id;
  // Zeroed before let_go(), which would otherwise find this entry still holding the id.
  entry->cached.statement.cursor_id = 0;
  entry->cached.statement.executed = false;
  spdlog::trace("{}: Cursor closed, reset cursor_id to 0 sql={}", kTarget, sql);
  let_go(cursor_id);
}

void StatementCache::release_cursor(std::uint16_t cursor_id) { let_go(cursor_id); }

// The exchange leaves an empty queue behind, so a queued id is handed over once.
std::vector<std::uint16_t> StatementCache::take_cursors_to_close() { return std::exchange(to_close_, {}); }

}  // namespace tidewire
