#include <memory>
#include <string>

#include "zevrindb/desktop/owner_prompt.hpp"

namespace zevrindb::desktop {

namespace {

class HeadlessOwnerPrompt final : public OwnerPrompt {
 public:
  explicit HeadlessOwnerPrompt(bool allow) : allow_(allow) {}

  Withdraw ask(std::string, Reply reply) override {
    reply(allow_ ? OwnerPromptAnswer::allow() : OwnerPromptAnswer::fail(OwnerPromptAnswer::kSystemCancel));
    return [] {};
  }

 private:
  bool allow_;
};

}  // namespace

std::shared_ptr<OwnerPrompt> make_headless_owner_prompt(bool allow) {
  return std::make_shared<HeadlessOwnerPrompt>(allow);
}

}  // namespace zevrindb::desktop
