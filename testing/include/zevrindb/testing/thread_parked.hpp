#pragma once

// Whether another thread of this process has gone to sleep on a lock or a
// condition: tests that need "thread A waits before thread B asks" check
// it here instead of sleeping and hoping, which a loaded machine defeats.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::testing {

inline pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True once thread `tid` has stayed inside a futex wait for `steady` without
// a break; a brief wait (an allocator's lock, say) ends well before that.
// False when `deadline` passes first.
inline bool wait_until_parked(pid_t tid, std::chrono::milliseconds steady = std::chrono::milliseconds(100),
                              std::chrono::seconds deadline = std::chrono::seconds(30)) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  std::chrono::steady_clock::time_point parked_since{};
  bool parked = false;
  return wait_until(
      [&] {
        std::ifstream file(path);
        long number = -1;
        const bool in_futex = static_cast<bool>(file >> number) && number == SYS_futex;
        const auto now = std::chrono::steady_clock::now();
        if (!in_futex) {
          parked = false;
        } else if (!parked) {
          parked = true;
          parked_since = now;
        } else if (now - parked_since >= steady) {
          return true;
        }
        return false;
      },
      deadline);
}

}  // namespace zevrindb::testing
