#pragma once

// Per model, the order in which to try the wire APIs: the one that answered
// last goes first. Shared by every task of its owner; lives in memory only.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/logging.hpp"

namespace zevrindb::ai {

template <typename T>
class ApiRanking {
 public:
  std::vector<T> order(std::string_view model, const std::vector<T>& fallback) const {
    std::lock_guard lock(mutex_);
    const auto found = orders_.find(model);
    return found != orders_.end() ? found->second : fallback;
  }

  void promote(std::string_view model, const std::vector<T>& fallback, T winner) {
    std::vector<T> current = order(model, fallback);
    const bool changed = current.empty() || current.front() != winner;
    std::vector<T> next{winner};
    bool skipped = false;
    for (const T& entry : current) {
      if (!skipped && entry == winner) {
        skipped = true;
        continue;
      }
      next.push_back(entry);
    }
    if (changed) {
      std::string listed;
      for (const T& entry : next) listed += (listed.empty() ? "" : ", ") + std::string(name_of(entry));
      namespace logging = core::logging;
      logging::info(
          "zevrindb_ai::api_ranking", "AI API rank changed: this API now tried first for the model",
          {logging::field("model", model), logging::field("rank_1", name_of(winner)),
           logging::field("previous_rank_1", current.empty() ? std::string_view("none") : name_of(current.front())),
           logging::field("order", "[" + listed + "]")});
    }
    std::lock_guard lock(mutex_);
    orders_.insert_or_assign(std::string(model), std::move(next));
  }

 private:
  static std::string_view name_of(T value) { return style_name(value); }

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<T>, std::less<>> orders_;
};

}  // namespace zevrindb::ai
