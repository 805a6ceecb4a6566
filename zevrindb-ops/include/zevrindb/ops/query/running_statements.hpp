#pragma once

// The statements running on database servers right now, so that an exit can
// stop them there: left alone, a statement runs on (and commits) after the
// program is gone, and its user never learns the outcome. One registry per
// process, as there is one engine.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::ops::query {

class RunningStatements {
 public:
  static RunningStatements& process();

  // Registered while alive.
  class Entry {
   public:
    // `owner`: the session token the statement runs for.
    Entry(RunningStatements& registry, std::shared_ptr<const core::CancelHandle> cancel, std::string_view statement,
          std::string owner);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    RunningStatements& registry_;
    std::uint64_t id_;
  };

  // Logs each running statement and sends its cancel on the blocking pool,
  // without waiting. How many.
  std::size_t cancel_all();
  // Cancels the statements running for one session and waits for the
  // cancels to go out (blocking); how many.
  std::size_t cancel_owned_by(std::string_view owner);
  // Logs each statement still running, as the program leaves.
  void log_still_running() const;
  // The (redacted) texts of the statements running now.
  std::vector<std::string> statements() const;

 private:
  struct Running {
    std::shared_ptr<const core::CancelHandle> cancel;
    std::string statement;  // redacted
    std::string owner;
  };

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Running> running_;
};

}  // namespace zevrindb::ops::query
