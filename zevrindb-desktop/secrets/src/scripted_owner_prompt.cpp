#include "zevrindb/desktop/scripted_owner_prompt.hpp"

#include <utility>

namespace zevrindb::desktop {

void ScriptedOwnerPrompt::answer_next(OwnerPromptAnswer answer) {
  const std::lock_guard lock(mutex_);
  script_.emplace_back(answer);
}

void ScriptedOwnerPrompt::hold_next() {
  const std::lock_guard lock(mutex_);
  script_.emplace_back(std::nullopt);
}

OwnerPrompt::Withdraw ScriptedOwnerPrompt::ask(std::string reason, Reply reply) {
  std::optional<OwnerPromptAnswer> answer;
  {
    const std::lock_guard lock(mutex_);
    reasons_.push_back(std::move(reason));
    if (!script_.empty()) {
      answer = script_.front();
      script_.pop_front();
    }
    if (!answer) held_.push_back(std::move(reply));
    changed_.notify_all();
  }
  if (answer) reply(*answer);
  return [this] {
    const std::lock_guard lock(mutex_);
    ++withdrawn_;
  };
}

bool ScriptedOwnerPrompt::answer_held(OwnerPromptAnswer answer) {
  Reply reply;
  {
    const std::lock_guard lock(mutex_);
    if (held_.empty()) return false;
    reply = std::move(held_.front());
    held_.pop_front();
  }
  reply(answer);
  return true;
}

std::size_t ScriptedOwnerPrompt::asked() const {
  const std::lock_guard lock(mutex_);
  return reasons_.size();
}

std::size_t ScriptedOwnerPrompt::withdrawn() const {
  const std::lock_guard lock(mutex_);
  return withdrawn_;
}

std::vector<std::string> ScriptedOwnerPrompt::reasons() const {
  const std::lock_guard lock(mutex_);
  return reasons_;
}

bool ScriptedOwnerPrompt::wait_asked(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return reasons_.size() >= count; });
}

}  // namespace zevrindb::desktop
