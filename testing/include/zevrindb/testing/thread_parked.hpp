#pragma once

// Whether another thread of this process has gone to sleep on a lock or a
// condition: tests that need "thread A waits before thread B asks" check
// it here instead of sleeping and hoping, which a loaded machine defeats.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <fstream>
#include <string>
#include <thread>

#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::testing {

inline pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True once thread `tid` has stayed inside one of `calls` (system call
// numbers) for `steady` without a break; a brief stop there ends well before
// that. False when `deadline` passes first.
inline bool wait_until_blocked_in(pid_t tid, std::initializer_list<long> calls,
                                  std::chrono::milliseconds steady = std::chrono::milliseconds(100),
                                  std::chrono::seconds deadline = std::chrono::seconds(30)) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  std::chrono::steady_clock::time_point blocked_since{};
  bool blocked = false;
  return wait_until(
      [&] {
        std::ifstream file(path);
        long number = -1;
        const bool inside = static_cast<bool>(file >> number) && std::ranges::find(calls, number) != calls.end();
        const auto now = std::chrono::steady_clock::now();
        if (!inside) {
          blocked = false;
        } else if (!blocked) {
          blocked = true;
          blocked_since = now;
        } else if (now - blocked_since >= steady) {
          return true;
        }
        return false;
      },
      deadline);
}

// Parked on a lock or a condition (a futex wait); an allocator's lock, say,
// is left well before `steady`.
inline bool wait_until_parked(pid_t tid, std::chrono::milliseconds steady = std::chrono::milliseconds(100),
                              std::chrono::seconds deadline = std::chrono::seconds(30)) {
  return wait_until_blocked_in(tid, {SYS_futex}, steady, deadline);
}

// Blocked on a socket or pipe: waiting for it to be readable or writable, or
// inside a read or write that cannot go on.
inline bool wait_until_blocked_on_io(pid_t tid, std::chrono::milliseconds steady = std::chrono::milliseconds(100),
                                     std::chrono::seconds deadline = std::chrono::seconds(30)) {
  return wait_until_blocked_in(tid,
                               {SYS_poll, SYS_ppoll, SYS_select, SYS_pselect6, SYS_epoll_wait, SYS_epoll_pwait,
                                SYS_read, SYS_recvfrom, SYS_recvmsg, SYS_write, SYS_sendto, SYS_sendmsg},
                               steady, deadline);
}

}  // namespace zevrindb::testing
