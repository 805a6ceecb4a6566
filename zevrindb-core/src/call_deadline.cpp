#include "zevrindb/core/call_deadline.hpp"

#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace zevrindb::core {

namespace {

thread_local std::optional<CallDeadline::Clock::time_point> t_deadline;

// One thread for every armed socket of the process: it sleeps until the
// earliest deadline and shuts what is due. Arming and disarming take its lock,
// and so does the shutdown, so a disarmed socket is never shut.
class Watchdog {
 public:
  using Clock = CallDeadline::Clock;

  static Watchdog& shared() {
    // Never destroyed: its thread may still wait when the process leaves.
    static auto* watchdog = new Watchdog();
    return *watchdog;
  }

  std::uint64_t arm(int socket, Clock::time_point deadline) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t id = ++last_id_;
    armed_.emplace(id, Entry{socket, deadline});
    due_.emplace(deadline, id);
    if (!thread_started_) {
      thread_started_ = true;
      std::thread([this] { watch(); }).detach();
    }
    wake_.notify_one();
    return id;
  }

  void disarm(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    if (const auto found = armed_.find(id); found != armed_.end()) {
      due_.erase({found->second.deadline, id});
      armed_.erase(found);
    }
    fired_.erase(id);
  }

  bool fired(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    return fired_.contains(id);
  }

 private:
  struct Entry {
    int socket;
    Clock::time_point deadline;
  };

  Watchdog() = default;

  [[noreturn]] void watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (due_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto [deadline, id] = *due_.begin();
      if (Clock::now() < deadline) {
        wake_.wait_until(lock, deadline);
        continue;
      }
      due_.erase(due_.begin());
      const auto entry = armed_.find(id);
      ::shutdown(entry->second.socket, SHUT_RDWR);
      armed_.erase(entry);
      fired_.insert(id);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool thread_started_ = false;
  std::uint64_t last_id_ = 0;
  std::map<std::uint64_t, Entry> armed_;
  std::set<std::pair<Clock::time_point, std::uint64_t>> due_;
  std::set<std::uint64_t> fired_;
};

}  // namespace

std::optional<CallDeadline::Clock::time_point> CallDeadline::current() noexcept { return t_deadline; }

bool CallDeadline::passed() noexcept { return t_deadline && Clock::now() >= *t_deadline; }

CallDeadline::Scope::Scope(std::optional<Clock::time_point> deadline) noexcept : previous_(t_deadline) {
  if (deadline && (!t_deadline || *deadline < *t_deadline)) t_deadline = deadline;
}

CallDeadline::Scope::~Scope() { t_deadline = previous_; }

SocketDeadline::SocketDeadline(int socket, Clock::time_point deadline)
    : id_(Watchdog::shared().arm(socket, deadline)) {}

SocketDeadline::~SocketDeadline() { Watchdog::shared().disarm(id_); }

bool SocketDeadline::fired() const { return Watchdog::shared().fired(id_); }

std::optional<SocketDeadline> SocketDeadline::for_current_call(int socket) {
  const auto deadline = CallDeadline::current();
  if (!deadline || socket < 0) return std::nullopt;
  return std::optional<SocketDeadline>(std::in_place, socket, *deadline);
}

}  // namespace zevrindb::core
