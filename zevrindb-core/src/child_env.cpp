#include "zevrindb/core/child_env.hpp"

#include <algorithm>

extern char** environ;

namespace zevrindb::core {

ChildEnvironment::ChildEnvironment() {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (std::ranges::find(kSecretEnvironmentNames, name) != kSecretEnvironmentNames.end()) continue;
    entries_.emplace_back(text);
  }
  pointers_.reserve(entries_.size() + 1);
  for (auto& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace zevrindb::core
