#include "zevrindb/auth/idle_clock.hpp"

namespace zevrindb::auth {

std::chrono::nanoseconds SystemIdleClock::now() const {
  // Initialised once, thread-safely, by whichever holder reads first.
  static const auto origin = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin);
}

std::shared_ptr<const IdleClock> system_idle_clock() {
  static const auto clock = std::make_shared<const SystemIdleClock>();
  return clock;
}

}  // namespace zevrindb::auth
