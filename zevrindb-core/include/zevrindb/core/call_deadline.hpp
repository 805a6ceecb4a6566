#pragma once

// The instant by which a driver call must have given up waiting on its
// server. A client library whose reads have no time-out of their own (libpq,
// a statement's read in the MariaDB client) would otherwise wait for ever on
// a server that accepts bytes but never answers (a stopped process, a frozen
// machine): the kernel still acknowledges, so no TCP time-out ends it.
//
//   const CallDeadline::Scope bounded(deadline);   // on the thread of the call
//   ... driver call: each wait on a socket is armed with SocketDeadline ...
//
// The scope is per thread and nests (an inner one never lengthens an outer
// one); without one a call is unbounded, as long exports and imports are.

#include <chrono>
#include <cstdint>
#include <optional>

namespace zevrindb::core {

class CallDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  static std::optional<Clock::time_point> current() noexcept;
  // Whether the current deadline has passed.
  static bool passed() noexcept;

  class Scope {
   public:
    explicit Scope(std::optional<Clock::time_point> deadline) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::optional<Clock::time_point> previous_;
  };
};

// Shuts a socket down (both ways) at a deadline unless it is disarmed first:
// a blocking read or write on it returns at once, so the client library
// reports a lost connection and the connection is never lent again. The
// socket is never touched once the destructor has returned, so it may be
// closed right after.
class SocketDeadline {
 public:
  using Clock = CallDeadline::Clock;

  SocketDeadline(int socket, Clock::time_point deadline);
  ~SocketDeadline();
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

  // Whether the deadline came first and the socket was shut.
  bool fired() const;

  // Armed with the current call deadline, or none when there is none or the
  // socket is not open.
  static std::optional<SocketDeadline> for_current_call(int socket);

 private:
  std::uint64_t id_;
};

}  // namespace zevrindb::core
