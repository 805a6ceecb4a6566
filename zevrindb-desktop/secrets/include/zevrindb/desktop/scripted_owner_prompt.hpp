#pragma once

// An owner prompt driven by a test: each question takes the next scripted
// step (an answer at once, or no answer until the test sends one), and the
// prompt records what it was asked. Withdrawing is recorded but the question
// stays held, as with a system prompt that ignores it, so a test can send an
// answer after the asker gave up.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zevrindb/desktop/owner_prompt.hpp"

namespace zevrindb::desktop {

class ScriptedOwnerPrompt final : public OwnerPrompt {
 public:
  // The next unscripted question gets `answer` at once.
  void answer_next(OwnerPromptAnswer answer);
  // The next unscripted question is held. Questions beyond the script are held too.
  void hold_next();

  Withdraw ask(std::string reason, Reply reply) override;

  // Sends `answer` to the oldest held question; false when none is held.
  bool answer_held(OwnerPromptAnswer answer);

  std::size_t asked() const;
  std::size_t withdrawn() const;
  std::vector<std::string> reasons() const;
  // Waits until `count` questions were asked; false when `timeout` passed first.
  bool wait_asked(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::optional<OwnerPromptAnswer>> script_;  // none: hold
  std::deque<Reply> held_;
  std::vector<std::string> reasons_;
  std::size_t withdrawn_ = 0;
};

}  // namespace zevrindb::desktop
