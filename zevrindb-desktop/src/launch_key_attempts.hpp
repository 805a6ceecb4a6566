#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zevrindb_desktop {

// Wrong launch keys per caller address: a few may come in any second; past
// them the address's wrong keys are held off, for twice as long each time it
// goes on guessing, and a quiet minute forgives it. The right key is never
// held: every local process shares 127.0.0.1, so one that guesses must not
// lock the page out, and with 256 random bits a guess cannot succeed anyway.
// Nor does the right key clear the record, which is not the page's.
class LaunchKeyAttempts {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int kFreePerSecond = 5;
  static constexpr std::chrono::seconds kFirstHold{1};
  static constexpr std::chrono::seconds kLongestHold{60};
  static constexpr std::chrono::seconds kForgiveAfter{60};

  explicit LaunchKeyAttempts(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Whether a wrong key from `address` is answered as wrong now.
  bool allowed(const std::string& address);
  // A wrong key; true for the ones worth logging: the first of a run, and
  // each that starts a hold.
  bool failed(const std::string& address);

 private:
  struct Record {
    std::chrono::steady_clock::time_point second_began;
    int in_second = 0;
    std::chrono::steady_clock::duration hold{};
    std::chrono::steady_clock::time_point held_until;
    std::chrono::steady_clock::time_point last_failure;
  };
  // Past this many addresses, those forgiven are dropped.
  static constexpr std::size_t kSweepAbove = 1024;

  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Record> records_;
};

}  // namespace zevrindb_desktop
