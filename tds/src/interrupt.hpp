#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

#include "tds/client.hpp"

namespace tds {

struct Interrupter::State {
  std::atomic<bool> interrupted{false};
  int event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (event_fd >= 0) ::close(event_fd);
  }

  // Forgets an interrupt that was meant for an earlier request.
  void reset() {
    interrupted.store(false);
    std::uint64_t drained = 0;
    if (event_fd >= 0) [[maybe_unused]]
      auto n = ::read(event_fd, &drained, sizeof drained);
  }
};

}  // namespace tds
