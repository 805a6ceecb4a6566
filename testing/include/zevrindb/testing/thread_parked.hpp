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

namespace zevrindb::testing {

inline pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True once thread `tid` has stayed inside a futex wait for `steady` without
// a break; a brief wait (an allocator's lock, say) ends well before that.
// False when `deadline` passes first.
inline bool wait_until_parked(pid_t tid, std::chrono::milliseconds steady = std::chrono::milliseconds(100),
                              std::chrono::seconds deadline = std::chrono::seconds(30)) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  std::chrono::steady_clock::time_point parked_since{};
  bool parked = false;
  while (std::chrono::steady_clock::now() < give_up) {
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
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace zevrindb::testing
