#include "zevrindb/server/log_controller.hpp"

#include <mutex>

namespace zevrindb::server {

struct LogController::Shared {
  // Held across the setter and the update: overlapping calls cannot record
  // their texts in the other order than they applied them.
  std::mutex apply_mutex;
  mutable std::mutex current_mutex;
  std::string current;
  Setter setter;
};

LogController::LogController(std::string initial, Setter setter) : shared_(std::make_shared<Shared>()) {
  shared_->current = std::move(initial);
  shared_->setter = std::move(setter);
}

std::string LogController::get_level() const {
  std::lock_guard lock(shared_->current_mutex);
  return shared_->current;
}

std::expected<void, std::string> LogController::set_level(std::string_view filter) const {
  std::lock_guard apply(shared_->apply_mutex);
  if (auto applied = shared_->setter(filter); !applied) return std::unexpected(std::move(applied.error()));
  std::lock_guard lock(shared_->current_mutex);
  shared_->current = std::string(filter);
  return {};
}

}  // namespace zevrindb::server
