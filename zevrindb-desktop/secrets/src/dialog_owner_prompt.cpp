#include <mutex>
#include <utility>

#include "zevrindb/desktop/owner_prompt.hpp"

namespace zevrindb::desktop {

namespace {

class DialogOwnerPrompt final : public OwnerPrompt {
 public:
  explicit DialogOwnerPrompt(std::function<std::shared_ptr<OwnerPrompt>()> load) : load_(std::move(load)) {}

  Withdraw ask(std::string reason, Reply reply) override {
    std::call_once(loaded_, [this] {
      if (load_) dialog_ = load_();
    });
    if (!dialog_) {
      reply(OwnerPromptAnswer::fail(-4));
      return [] {};
    }
    return dialog_->ask(std::move(reason), std::move(reply));
  }

 private:
  std::function<std::shared_ptr<OwnerPrompt>()> load_;
  std::once_flag loaded_;
  std::shared_ptr<OwnerPrompt> dialog_;
};

}  // namespace

std::shared_ptr<OwnerPrompt> make_dialog_owner_prompt(std::function<std::shared_ptr<OwnerPrompt>()> load) {
  return std::make_shared<DialogOwnerPrompt>(std::move(load));
}

}  // namespace zevrindb::desktop
