#pragma once

// The owner's confirmation before the master key is handed out. The answer
// has the shape of the system authentication callback that the master-key
// store was written for: confirmed, or failed with an error code (none when
// the system gave no error object). Codes -2 (the user cancelled) and -4
// (the system cancelled) count as a cancel.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zevrindb::desktop {

struct OwnerPromptAnswer {
  static constexpr long kUserCancel = -2;
  static constexpr long kSystemCancel = -4;

  bool confirmed = false;
  std::optional<long> error_code;

  static OwnerPromptAnswer allow() { return {true, std::nullopt}; }
  static OwnerPromptAnswer fail(long code) { return {false, code}; }
  static OwnerPromptAnswer fail_without_error() { return {false, std::nullopt}; }
};

class OwnerPrompt {
 public:
  using Reply = std::move_only_function<void(OwnerPromptAnswer)>;
  // Takes the question back (the dialog closes). An answer already on its
  // way may still arrive; the asker drops it.
  using Withdraw = std::move_only_function<void()>;

  virtual ~OwnerPrompt() = default;

  // Asks the owner to confirm, showing `reason`. Never blocks: `reply` runs
  // at most once, on any thread, possibly before `ask` returns.
  virtual Withdraw ask(std::string reason, Reply reply) = 0;
};

// The owner's dialog, made by `load` on the first question (the program
// loads its window toolkit only then). When `load` gives none, every
// question fails with -4, as without a display.
std::shared_ptr<OwnerPrompt> make_dialog_owner_prompt(std::function<std::shared_ptr<OwnerPrompt>()> load);

// Without a display: answers at once, confirming or failing with -4.
std::shared_ptr<OwnerPrompt> make_headless_owner_prompt(bool allow);

}  // namespace zevrindb::desktop
