#pragma once

// Whether a connection that has been resting (pooled, or pinned between a
// user's statements) can still be used, asked before a statement is sent on
// it: a statement must never go out on a dead link, since once it may have
// reached a server it is never sent again.

#include <chrono>

namespace zevrindb::pool {

// Resting longer than this, a connection is pinged before use; younger, only
// its socket is looked at.
inline constexpr std::chrono::seconds kPingAfterRest{5};

// A connection at rest has nothing to read: a readable socket means the
// server said goodbye (a shutdown notice, an error) or closed it. Never blocks.
bool socket_has_news(int fd) noexcept;

// Whether `ping` must decide: the socket has news, or the rest was long.
bool needs_ping(int fd, std::chrono::steady_clock::time_point rested_since) noexcept;

}  // namespace zevrindb::pool
