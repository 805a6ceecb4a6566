#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace zevrindb::auth {

// The monotonic time source of the session stores and of everything that
// measures lifetimes (rate windows, approval tokens). Holders keep a shared
// handle to the interface so tests can substitute a clock they move by hand.
class IdleClock {
 public:
  virtual ~IdleClock() = default;
  // Time since an origin fixed for the process; never goes back.
  virtual std::chrono::nanoseconds now() const = 0;
};

// The platform's steady clock, measured from the first reading any holder took.
// Wall-clock changes do not move it.
class SystemIdleClock final : public IdleClock {
 public:
  std::chrono::nanoseconds now() const override;
};

// One shared system clock, for holders that need no other.
std::shared_ptr<const IdleClock> system_idle_clock();

// A clock that moves only when told to: lifetimes in tests run without sleeping.
class ManualIdleClock final : public IdleClock {
 public:
  explicit ManualIdleClock(std::chrono::nanoseconds start = {}) : now_(start.count()) {}

  std::chrono::nanoseconds now() const override { return std::chrono::nanoseconds(now_.load()); }
  void advance(std::chrono::nanoseconds by) { now_.fetch_add(by.count()); }

 private:
  std::atomic<std::chrono::nanoseconds::rep> now_;
};

}  // namespace zevrindb::auth
